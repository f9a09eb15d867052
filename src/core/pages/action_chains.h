#pragma once
// Action chains that lead to pages being deleted: which go-tos go, which follow the page that
// takes over, and the chain that is left.
#include "core/pages/page_targets.h"

#include <QHash>
#include <QList>
#include <QSet>

namespace vivuruzoriz::page_refs {

// What becomes of an action: a go-to follows its page (a named destination on a page that
// is taken over moves where it is defined); any other action stays.
Fate action_fate(const Pages& p, const Obj& action, int* page);

// Whether an action of the chain from action on goes to a deleted page.
bool chain_changes(const Pages& p, const Obj& action);

// A chain without its go-tos to deleted pages: each takes with it only itself, and the
// actions that followed it take its place; a go-to to a page that is taken over leads to
// its successor. Actions are copied, never changed, as other owners may share them (a
// shared one is copied once); a loop is cut where it closes.
class ChainSettler {
public:
    explicit ChainSettler(const Pages& p) : p_(p) {}

    // The actions that take the place of action (none when nothing of it is left). The
    // chain is walked with a list of its own, not the C stack: chains run long.
    QList<Obj> settle(const Obj& action);

    // The chain from action on as one value for its owner's entry (/A, an /AA entry,
    // /OpenAction): null when nothing of it is left; when several actions are left, the
    // first leads and the others follow what followed it.
    Obj settled(const Obj& action);

private:
    // What takes the place of action once what followed it settled to `next`.
    QList<Obj> finish(const Obj& action, int num, const QList<Obj>& next);
    Obj copy_without_next(const Obj& action) const;
    Obj array_of(const QList<Obj>& actions) const;

    const Pages& p_;
    QHash<int, QList<Obj>> done_;
    QSet<int> open_;
};

}  // namespace vivuruzoriz::page_refs
