#pragma once
// Cutting text into the sentences a voice speaks one at a time, and the speaking rate as
// a speed factor.
#include <QString>
#include <QStringList>

namespace vivuruzoriz::speech {

// The longest sentence, in characters, handed to a voice.
inline constexpr int SENTENCE_LIMIT = 280;

// Paragraphs split at blank lines and form feeds; inside one, white space runs become one
// space and sentences end after . ! ? ; : when a space and then a quote, "(", a capital
// or a digit follow. Sentences longer than limit are cut at a comma or a space.
QStringList sentences(const QString& text, int limit = SENTENCE_LIMIT);

// A long first sentence cut once more, so the first sound comes sooner: one or two parts.
QStringList split_first(const QString& sentence);

// 2^(rate/10) with the rate clamped to -10..10: 0.5, 1 and 2 at -10, 0 and 10.
double speed_from_rate(int rate);

}  // namespace vivuruzoriz::speech
