#pragma once
// Showing the values a form stores when its looks leave the drawing to the reader
// (show_stored_values), a few widgets at a time: the window answers between the steps on a
// large form.
#include "core/document/session.h"
#include "core/forms/fields.h"

#include <QDeadlineTimer>
#include <QList>
#include <QPair>
#include <QSet>

namespace vivuruzoriz::forms {

class StoredValueLooks {
public:
    // `fields` are the document's as list_fields gives them; nothing is drawn before step(),
    // and nothing at all when show_stored_values would draw nothing (no /NeedAppearances, or a
    // signed document).
    StoredValueLooks(const PdfSession& session, const QList<FormField>& fields);
    // Draws on, page by page, until `deadline` has passed (one widget at least); gives the
    // pages it drew looks on. Once all are drawn, the form no longer asks readers to draw its
    // fields (/NeedAppearances) when every widget has a look of its own.
    QSet<int> step(PdfSession& session, const QDeadlineTimer& deadline);
    bool done() const { return next_ >= widgets_.size(); }
    int drawn() const { return drawn_; }

private:
    QList<FormField> fields_;
    QList<QPair<qsizetype, qsizetype>> widgets_;  // (field, widget), in page order
    qsizetype next_ = 0;
    int drawn_ = 0;
    bool settled_ = false;
};

}  // namespace vivuruzoriz::forms
