#pragma once
// How form_detect.cpp names and types a blank from its label, also reached by its tests.
#include "core/forms/fields.h"

#include <QString>

namespace vivuruzoriz::forms {

// A label as a field name: punctuation out, at most 60 characters cut at a word.
QString _clean(const QString& label);
// Text, date or (when wanted) signature, from the label's words.
FieldKind _kind_for(const QString& label, bool signatures);

}  // namespace vivuruzoriz::forms
