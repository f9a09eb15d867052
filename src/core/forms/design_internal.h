#pragma once
// design.cpp's own helper, not for other features.
#include "core/forms/design.h"

namespace vivuruzoriz::forms {

// Field bits a spec sets: ReadOnly, Required, Multiline, MultiSelect and Edit.
int _flags(const FieldSpec& spec);

}  // namespace vivuruzoriz::forms
