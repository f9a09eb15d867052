/*
 * Finds the longest run of equal elements that two lists share, searches what is left before and
 * after it in the same way, and turns the gaps between the runs into opcodes. diff_opcodes keeps
 * the ranges still to search on a stack of its own, so long lists don't deepen the call stack. One
 * Matcher serves the whole comparison: its index of b is built once, and its count of work runs on
 * from range to range, so the work limit is for all of them together.
 */
#include "core/output/sequence_matcher.h"

#include <QHash>

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace vivuruzoriz::compare {
namespace {

struct Run {
    int i = 0, j = 0, size = 0;
};

// in_b_ holds pointers into places_, so places_ must keep its size once the constructor is done,
// and a copied Matcher would still point into the first one's array.
class Matcher {
public:
    Matcher(const QList<int>& a, const QList<int>& b) : a_(a), b_(b), len_(size_t(b.size()) + 1, 0), next_(len_)
    {
        // Where each element stands in b: one array grouped by element, not a list per
        // element. Each element of a is looked up once, not once per range searched.
        const int n = int(b.size());
        int low = 0, high = -1;
        for (int x : b) {
            low = std::min(low, x);
            high = std::max(high, x);
        }
        // Interned texts are numbered from 0 up: those index an array directly.
        const bool dense = low >= 0 && high < 4 * n + 1024;
        // With 10 elements in b, numbers up to 1063 use the array. An empty b leaves high at -1:
        // the array is empty and every lookup gives -1.
        std::vector<int> group_of_value(dense ? size_t(high) + 1 : 0, -1);
        QHash<int, int> group_of_key;
        const auto group = [&](int x) -> int {
            if (dense)
                return x >= 0 && x <= high ? group_of_value[size_t(x)] : -1;
            return group_of_key.value(x, -1);
        };
        std::vector<int> group_of_j(static_cast<size_t>(n));
        std::vector<int> starts;
        for (int j = 0; j < n; ++j) {
            int g = group(b[j]);
            if (g < 0) {
                g = int(starts.size());
                starts.push_back(0);
                if (dense)
                    group_of_value[size_t(b[j])] = g;
                else
                    group_of_key.insert(b[j], g);
            }
            ++starts[size_t(g)];
            group_of_j[size_t(j)] = g;
        }
        // Turns counts into start offsets: 2, 1, 3 become 0, 2, 3, and the total 6 is added as the
        // end of the last group.
        int sum = 0;
        for (int& s : starts)
            sum += std::exchange(s, sum);
        starts.push_back(sum);
        places_.resize(size_t(n));
        std::vector<int> fill(starts.begin(), starts.end() - 1);
        // Going up through j keeps each group sorted, which the binary search in longest needs.
        for (int j = 0; j < n; ++j)
            places_[size_t(fill[size_t(group_of_j[size_t(j)])]++)] = j;
        in_b_.reserve(size_t(a.size()));
        for (int x : a) {
            const int g = group(x);
            const int* at = places_.data();
            in_b_.push_back(g < 0 ? Span{} : Span{at + starts[size_t(g)], at + starts[size_t(g) + 1]});
        }
    }

    // The longest equal run in a[alo, ahi) x b[blo, bhi); earliest in a, then in b.
    Run longest(int alo, int ahi, int blo, int bhi, qsizetype max_work)
    {
        Run best{alo, blo, 0};
        // len_[j + 1] is the length of the equal run ending at a[i - 1], b[j].
        std::vector<int>& touched = touched_;
        std::vector<int>& next_touched = next_touched_;
        touched.clear();
        for (int i = alo; i < ahi; ++i) {
            next_touched.clear();
            const Span js = in_b_[size_t(i)];
            for (const int* p = std::lower_bound(js.begin, js.end, blo); p != js.end && *p < bhi; ++p) {
                const int j = *p;
                const int k = (j > blo ? len_[size_t(j)] : 0) + 1;
                // Kept apart from len_, since the next j may still need the previous row's len_[j
                // + 1].
                next_[size_t(j) + 1] = k;
                next_touched.push_back(j + 1);
                if (k > best.size)
                    best = {i - k + 1, j - k + 1, k};
            }
            // The old entries go first: a place can be in both lists, and clearing it later would
            // wipe its new length.
            for (int t : touched)
                len_[size_t(t)] = 0;
            for (int t : next_touched)
                len_[size_t(t)] = next_[size_t(t)];
            for (int t : next_touched)
                next_[size_t(t)] = 0;
            std::swap(touched, next_touched);
            work_ += qsizetype(touched.size()) + 1;
            if (max_work >= 0 && work_ > max_work) {
                exhausted_ = true;
                // A run found halfway may not be the longest, so none is reported and the range
                // stays a gap.
                best = {alo, blo, 0};
                break;
            }
        }
        // Leaves len_ all zero for the next range, after a break as well.
        for (int t : touched)
            len_[size_t(t)] = 0;
        return best;
    }

    qsizetype work_ = 0;
    bool exhausted_ = false;

private:
    const QList<int>& a_;
    const QList<int>& b_;
    struct Span {
        const int* begin = nullptr;
        const int* end = nullptr;
    };
    std::vector<int> places_;
    std::vector<Span> in_b_;  // where each element of a stands in b
    std::vector<int> touched_, next_touched_;
    std::vector<int> len_;
    std::vector<int> next_;
};

}  // namespace

QList<Opcode> diff_opcodes(const QList<int>& a, const QList<int>& b, const std::function<bool()>& keep_going,
                           qsizetype max_work)
{
    Matcher m(a, b);
    std::vector<Run> runs;
    std::vector<std::tuple<int, int, int, int>> todo{{0, int(a.size()), 0, int(b.size())}};
    bool stopped = false;
    qsizetype next_ask = 0;
    while (!todo.empty()) {
        const auto [alo, ahi, blo, bhi] = todo.back();
        todo.pop_back();
        if (stopped)
            continue;
        // Asked before the first range and then about every 200000 steps, but only between ranges.
        if (keep_going && m.work_ >= next_ask) {
            next_ask = m.work_ + 200000;
            if (!keep_going()) {
                stopped = true;
                continue;
            }
        }
        const Run r = m.longest(alo, ahi, blo, bhi, max_work);
        if (m.exhausted_)
            stopped = true;
        if (r.size == 0)
            continue;
        runs.push_back(r);
        // A side with nothing left in one of the lists can't match, so it isn't searched.
        if (alo < r.i && blo < r.j)
            todo.emplace_back(alo, r.i, blo, r.j);
        if (r.i + r.size < ahi && r.j + r.size < bhi)
            todo.emplace_back(r.i + r.size, ahi, r.j + r.size, bhi);
    }
    std::sort(runs.begin(), runs.end(), [](const Run& x, const Run& y) { return std::tie(x.i, x.j) < std::tie(y.i, y.j); });
    std::vector<Run> merged;
    for (const Run& r : runs) {
        if (!merged.empty() && merged.back().i + merged.back().size == r.i && merged.back().j + merged.back().size == r.j)
            merged.back().size += r.size;
        else
            merged.push_back(r);
    }
    // An empty run at both ends, so that the loop also reports the gap after the last match. For 1
    // 2 3 against 1 4 3 the runs start at 0, 2 and 3, and the one gap is Replace, [1, 2) by [1,
    // 2).
    merged.push_back({int(a.size()), int(b.size()), 0});
    QList<Opcode> ops;
    int i = 0, j = 0;
    for (const Run& r : merged) {
        if (i < r.i && j < r.j)
            ops.append({Opcode::Tag::Replace, i, r.i, j, r.j});
        else if (i < r.i)
            ops.append({Opcode::Tag::Delete, i, r.i, j, r.j});
        else if (j < r.j)
            ops.append({Opcode::Tag::Insert, i, r.i, j, r.j});
        i = r.i + r.size;
        j = r.j + r.size;
    }
    return ops;
}

}  // namespace vivuruzoriz::compare
