#include "core/document/lent_copy.h"

#include <exception>

namespace vivuruzoriz {

namespace {

// Drawing still owed to the document is done before it is lent: once lent, the session's
// thread can't touch it.
mupdf::Document settled(PdfSession& session)
{
    session.finish_looks();
    return session.doc().share();
}

}  // namespace

LentCopy::LentCopy(PdfSession& session, const mupdf::WriteOptions& options)
    : doc_(settled(session)), options_(options), loan_(nullptr, doc_.raw()), borrowed_(loan_.borrower())
{
    if (options_.open_password.isEmpty())
        options_.open_password = session.password().value_or(QString());
    LoanNotices::instance();  // made here, so it lives on the session's thread
}

namespace {

// Runs write on the lent documents and gives them back whatever it does.
QByteArray while_lent(mupdf::DocumentLoan::Borrower& loan, const QString& unwanted,
                      const std::function<QByteArray()>& write)
{
    if (!loan.begin())
        throw PdfError(unwanted);
    QByteArray bytes;
    std::exception_ptr error;
    try {
        bytes = write();
    } catch (...) {
        error = std::current_exception();
    }
    loan.give_back();
    emit LoanNotices::instance().returned();
    if (error)
        std::rethrow_exception(error);
    return bytes;
}

}  // namespace

QByteArray LentCopy::take()
{
    const QByteArray bytes = while_lent(borrowed_, QStringLiteral("The copy of the document was no longer wanted."),
                                        [this] {
                                            // Let go of before the loan ends, as the session may have
                                            // closed: then the last handle is this one.
                                            mupdf::Document doc = std::move(doc_);
                                            return doc.write_unchanged();
                                        });
    // Writing as asked (collection, no encryption) would change the open document's own
    // objects in memory: done on a copy of its own instead, after the loan.
    mupdf::Document copy = mupdf::Document::open_bytes(bytes);
    if (copy.needs_password() && !copy.authenticate(options_.open_password))
        throw PdfError(QStringLiteral("The copy of the document couldn't be opened with its password."));
    return copy.write(options_);
}

namespace {

std::function<QByteArray()> settled_writer(PdfSession& session)
{
    session.finish_looks();
    return session.recovery_writer();
}

}  // namespace

LentRecovery::LentRecovery(PdfSession& session)
    : write_(settled_writer(session)), subject_(session.doc().raw()), loan_(nullptr, subject_),
      borrowed_(loan_.borrower())
{
    LoanNotices::instance();
}

QByteArray LentRecovery::take()
{
    return while_lent(borrowed_, QStringLiteral("The recovery copy of the document was no longer wanted."), [this] {
        const std::function<QByteArray()> write = std::move(write_);  // let go of while still lent
        return write();
    });
}

LoanNotices& LoanNotices::instance()
{
    static LoanNotices notices;
    return notices;
}

}  // namespace vivuruzoriz
