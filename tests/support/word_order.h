#pragma once
// How much of a text's word order a reading keeps.
#include <QList>
#include <QString>

#include <algorithm>
#include <vector>

namespace vivuruzoriz::test {

// The share of reference's words that other has in the same order: the longest common
// word sequence over the reference's length.
inline double word_order(const QList<QString>& reference, const QList<QString>& other)
{
    if (reference.isEmpty())
        return 0;
    std::vector<int> row(size_t(other.size()) + 1, 0), next(row.size(), 0);
    for (const QString& word : reference) {
        for (qsizetype j = 0; j < other.size(); ++j)
            next[size_t(j) + 1] = word == other[j] ? row[size_t(j)] + 1 : std::max(row[size_t(j) + 1], next[size_t(j)]);
        std::swap(row, next);
    }
    return double(row.back()) / double(reference.size());
}

}  // namespace vivuruzoriz::test
