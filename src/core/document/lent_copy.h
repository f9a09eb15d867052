#pragma once
// The bytes of the open document, written on a worker while the window goes on. Writing a
// long document takes a large part of a second; done on the session's thread it would
// freeze the window before every job that works on a copy.
#include "core/document/session.h"
#include "core/mupdf/context.h"
#include "core/mupdf/document.h"
#include "core/base/document_loan.h"

#include <QByteArray>
#include <QObject>

#include <functional>

namespace vivuruzoriz {

// Made on the session's thread, which lends its documents to the worker that calls take()
// (mupdf::DocumentLoan says how); start that worker at once. The copy holds the document
// itself, so the session may close and go meanwhile: a copy not yet begun is then no longer
// wanted, and one under way is finished without the session's thread waiting for it.
class LentCopy {
public:
    LentCopy(PdfSession& session, const mupdf::WriteOptions& options);

    // On the worker, once: the document's bytes as they stand, unsaved changes included.
    // The loan ends once the document's bytes are out, also when writing fails; the open
    // document is left as it was.
    QByteArray take();

private:
    mupdf::Document doc_;  // before loan_: shared while it can still be touched
    mupdf::WriteOptions options_;
    mupdf::DocumentLoan loan_;
    mupdf::DocumentLoan::Borrower borrowed_;
};

// The session's recovery copy (PdfSession::recovery_bytes), written on a worker while the
// session's thread lends its documents; made and ended as LentCopy.
class LentRecovery {
public:
    explicit LentRecovery(PdfSession& session);

    // On the worker, once. The loan ends once the bytes are out, also when writing fails.
    QByteArray take();

private:
    std::function<QByteArray()> write_;  // before loan_: taken while the session can be touched
    const void* subject_;
    mupdf::DocumentLoan loan_;
    mupdf::DocumentLoan::Borrower borrowed_;
};

// Says when lent documents are back, so that work put off while they were lent (renders of
// pages, thumbnails) starts again. returned() arrives through the receivers' event loops.
class LoanNotices : public QObject {
    Q_OBJECT
public:
    static LoanNotices& instance();

signals:
    void returned();
};

}  // namespace vivuruzoriz
