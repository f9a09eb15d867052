#pragma once
// Longest-common-run matching of two sequences (Ratcliff/Obershelp, no junk heuristics):
// the differences between two lists of lines or words.
#include <QList>

#include <functional>

namespace vivuruzoriz::compare {

struct Opcode {
    enum class Tag { Replace, Delete, Insert };
    Tag tag = Tag::Replace;
    int a0 = 0, a1 = 0;  // [a0, a1) of the old sequence
    int b0 = 0, b1 = 0;  // [b0, b1) of the new sequence

    bool operator==(const Opcode&) const = default;
};

// Elements are interned texts (equal texts, equal ids). Only the differing gaps are
// returned, in order. keep_going is asked now and then; answering false stops the search
// and leaves the ranges not searched yet as replaced. max_work (steps of the search, about
// one per pair of equal elements looked at; negative for no limit) does the same, so that
// long unrelated sequences full of repeated elements cannot take hours.
QList<Opcode> diff_opcodes(const QList<int>& a, const QList<int>& b, const std::function<bool()>& keep_going = {},
                           qsizetype max_work = -1);

}  // namespace vivuruzoriz::compare
