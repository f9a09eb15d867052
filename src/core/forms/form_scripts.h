#pragma once
// The scripts a form keeps for other PDF software: fields whose value is worked out from
// other fields, or whose entry is formatted or checked as it is typed. The program never runs
// them; it only finds them, so that the person filling in the form can be told.
#include "core/document/session.h"
#include "core/forms/fields.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace vivuruzoriz::forms {

struct ScriptedField {
    QString name;
    QString calculation;  // the script that works the value out; empty when none
    bool checks_entry = false;  // format, keystroke or validate scripts (date formats aside)
};

// The fields with scripts the program doesn't run, in the order given.
QList<ScriptedField> scripted_fields(const PdfSession& session, const QList<FormField>& fields);

// The calculated fields whose script reads the named field, in order: those that stay as they
// are when it changes.
QStringList calculated_from(const QList<ScriptedField>& scripted, const QString& name);

}  // namespace vivuruzoriz::forms
