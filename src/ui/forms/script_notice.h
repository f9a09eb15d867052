#pragma once
// What the person filling in a form is told about its scripts, which never run here.
#include "core/forms/form_scripts.h"

#include <QList>
#include <QString>

#include <optional>

namespace vivuruzoriz {

// As the form opens (no field): the fields that scripts work out or check. When a field was
// changed: the fields worked out from it, else its own entry scripts. None: nothing to say.
std::optional<QString> script_notice(const QList<forms::ScriptedField>& scripted,
                                     const std::optional<QString>& changed);

}  // namespace vivuruzoriz
