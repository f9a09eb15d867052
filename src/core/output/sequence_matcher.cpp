#include "core/output/sequence_matcher.h"

#include <QHash>

#include <algorithm>
#include <tuple>
#include <vector>

namespace vivuruzoriz::compare {
namespace {

struct Run {
    int i = 0, j = 0, size = 0;
};

class Matcher {
public:
    Matcher(const QList<int>& a, const QList<int>& b) : a_(a), b_(b), len_(size_t(b.size()) + 1, 0), next_(len_)
    {
        for (int j = 0; j < b.size(); ++j)
            where_[b[j]].push_back(j);
        // Each element of a looked up once, not once per range it is searched in.
        static const std::vector<int> none;
        in_b_.reserve(size_t(a.size()));
        for (int x : a) {
            const auto it = where_.constFind(x);
            in_b_.push_back(it == where_.constEnd() ? &none : &*it);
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
            const std::vector<int>& js = *in_b_[size_t(i)];
            for (auto p = std::lower_bound(js.begin(), js.end(), blo); p != js.end() && *p < bhi; ++p) {
                const int j = *p;
                const int k = (j > blo ? len_[size_t(j)] : 0) + 1;
                next_[size_t(j) + 1] = k;
                next_touched.push_back(j + 1);
                if (k > best.size)
                    best = {i - k + 1, j - k + 1, k};
            }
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
                best = {alo, blo, 0};
                break;
            }
        }
        for (int t : touched)
            len_[size_t(t)] = 0;
        return best;
    }

    qsizetype work_ = 0;
    bool exhausted_ = false;

private:
    const QList<int>& a_;
    const QList<int>& b_;
    QHash<int, std::vector<int>> where_;
    std::vector<const std::vector<int>*> in_b_;  // where each element of a stands in b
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
