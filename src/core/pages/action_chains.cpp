/*
 * Judges each action of a chain by the page its go-to leads to and rebuilds the chain from copies,
 * last actions first. ChainSettler::settle walks down the /Next entries and hands each action to
 * finish once all that follows it has settled; settled then folds the resulting list into one
 * value. Results for indirect actions stay in done_ for the settler's lifetime, so later chains
 * that reach the same object get the same copies.
 */
#include "core/pages/action_chains.h"

#include "core/mupdf/tree_walk.h"

#include <optional>
#include <vector>

namespace vivuruzoriz::page_refs {

Fate action_fate(const Pages& p, const Obj& action, int* page)
{
    *page = -1;
    if (!is_goto(action))
        return Fate::Keep;
    const Obj target = action.get("D");
    *page = dest_page(p, target);
    const Fate fate = p.fate(*page);
    return fate == Fate::Move && is_named(target) ? Fate::Keep : fate;
}

bool chain_changes(const Pages& p, const Obj& action)
{
    bool changes = false;
    mupdf::walk_objects(action, next_actions, [&](const Obj& a) {
        int page;
        changes = action_fate(p, a, &page) != Fate::Keep;
        return !changes;
    });
    return changes;
}

QList<Obj> ChainSettler::settle(const Obj& action)
{
    struct Frame {
        Obj action;
        int num;
        QList<Obj> following;  // its /Next entries
        int at = 0;
        QList<Obj> next;  // what they settled to
    };
    std::vector<Frame> stack;
    // The result at once, or a frame pushed whose result comes when it is finished.
    const auto enter = [&](const Obj& a) -> std::optional<QList<Obj>> {
        if (!a.is_dict())
            return a ? QList<Obj>{a} : QList<Obj>{};
        // Direct objects get 0 and are tracked in neither done_ nor open_.
        const int num = a.is_indirect() ? a.num() : 0;
        if (num) {
            if (done_.contains(num))
                return done_.value(num);
            // Reached again while still being settled: in A -> B -> A the second A yields nothing,
            // so B ends the chain.
            if (open_.contains(num))
                return QList<Obj>{};
            open_.insert(num);
        }
        stack.push_back({a, num, next_actions(a)});
        return std::nullopt;
    };
    if (auto r = enter(action))
        return *r;
    while (true) {
        Frame& f = stack.back();
        if (f.at < f.following.size()) {
            const Obj n = f.following[f.at++];
            if (auto r = enter(n))
                stack.back().next += *r;
            continue;
        }
        QList<Obj> out = finish(f.action, f.num, f.next);
        stack.pop_back();
        if (stack.empty())
            return out;
        stack.back().next += out;
    }
}

Obj ChainSettler::settled(const Obj& action)
{
    const QList<Obj> actions = settle(action);
    if (actions.size() < 2)
        return actions.value(0);
    // With A dropped and its /Next [X, Y], where Z follows X, the list is [X, Y] and the result is
    // X with /Next [Z, Y]. X is copied first because done_ may hold it for other chains.
    const Obj first = actions.front().resolve();
    Obj head = copy_without_next(first);
    QList<Obj> next = next_actions(first);
    next += actions.mid(1);
    head.put("Next", array_of(next));
    return head;
}

QList<Obj> ChainSettler::finish(const Obj& action, int num, const QList<Obj>& next)
{
    int page;
    const Fate fate = action_fate(p_, action, &page);
    QList<Obj> out;
    if (fate == Fate::Drop) {
        // With B dropped from A -> B -> C, B settles to [C], which becomes A's /Next.
        out = next;
    } else {
        Obj copy = copy_without_next(action);
        if (fate == Fate::Move)
            copy.put("D", moved_dest(p_, action.get("D"), page));
        if (!next.isEmpty())
            copy.put("Next", next.size() == 1 ? next.front() : array_of(next));
        out.append(copy);
    }
    if (num) {
        // Shared from now on: only indirect objects may be in two places.
        for (Obj& o : out)
            if ((o.is_dict() || o.is_array()) && !o.is_indirect())
                o = p_.doc.add_object(o);
        open_.remove(num);
        done_.insert(num, out);
    }
    return out;
}

Obj ChainSettler::copy_without_next(const Obj& action) const
{
    Obj copy = p_.doc.new_dict(action.dict_len());
    for (int i = 0; i < action.dict_len(); ++i) {
        const QByteArray key = action.key_at(i);
        if (key != "Next")
            copy.put(key.constData(), action.value_at(i));
    }
    return copy;
}

Obj ChainSettler::array_of(const QList<Obj>& actions) const
{
    Obj array = p_.doc.new_array(int(actions.size()));
    for (const Obj& a : actions)
        array.push(a);
    return array;
}

}  // namespace vivuruzoriz::page_refs
