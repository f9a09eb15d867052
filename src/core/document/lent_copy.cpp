#include "core/document/lent_copy.h"

#include <exception>

namespace vivuruzoriz {

LentCopy::LentCopy(PdfSession& session, const mupdf::WriteOptions& options)
    : doc_(session.doc()), options_(options)
{
    LoanNotices::instance();  // made here, so it lives on the session's thread
}

QByteArray LentCopy::take()
{
    if (!loan_.begin())
        throw PdfError(QStringLiteral("The copy of the document was no longer wanted."));
    QByteArray bytes;
    std::exception_ptr error;
    try {
        bytes = doc_.write(options_);
    } catch (...) {
        error = std::current_exception();
    }
    loan_.give_back();
    emit LoanNotices::instance().returned();
    if (error)
        std::rethrow_exception(error);
    return bytes;
}

LoanNotices& LoanNotices::instance()
{
    static LoanNotices notices;
    return notices;
}

}  // namespace vivuruzoriz
