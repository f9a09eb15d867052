#pragma once
// Built-in searches for the kinds of numbers and addresses people most often redact.
#include <QList>
#include <QRegularExpression>
#include <QString>

namespace vivuruzoriz {

struct Preset {
    QString key;
    QString label;  // also the label of the marks it makes
    QRegularExpression pattern;
    QString example;  // shown as the tooltip "e.g. {example}"
};

// In their display order: ssn, phone, email, account.
const QList<Preset>& presets();
// The preset with that key; null when there is none.
const Preset* preset(const QString& key);

}  // namespace vivuruzoriz
