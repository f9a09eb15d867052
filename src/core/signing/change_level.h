#pragma once
// How far a change to a signed document goes, as a signature's rules judge it.
namespace vivuruzoriz::signing {

// Ordered from harmless to anything.
enum class ChangeLevel { None, LongTermValidation, FormFilling, Annotations, Other };

}  // namespace vivuruzoriz::signing
