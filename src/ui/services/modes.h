#pragma once
// The window's interaction modes. Form is viewing and form filling, Markup is Comment; the
// edit controller holds Edit and Design (Edit PDF and Prepare Form). None is ever stored or
// shown, so they have no names.
namespace vivuruzoriz {

enum class Mode { FORM, MARKUP, EDIT, DESIGN };

}  // namespace vivuruzoriz
