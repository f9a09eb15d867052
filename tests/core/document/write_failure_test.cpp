// A save the writer fails on names the damaged object by reading the objects again: the
// library's own words, in whatever form or language, don't decide what the user reads.
#include "core/document/session.h"
#include "core/document/write_failure.h"
#include "core/mupdf/context.h"
#include "pdf_builder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

// One page, and an object 4 that holds a dictionary no reader can parse.
QByteArray with_broken_object()
{
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>",
        "<< 5 6 >>",
    });
}

const QString NOT_SAVED = QStringLiteral("copy.pdf was not saved: object 4 of the document is damaged and couldn't "
                                         "be written again. No file was changed, and your changes are still open.");

}  // namespace

TEST(WriteFailure, TheObjectNamedIsTheOneThatCannotBeReadWhateverTheLibrarySaid)
{
    QTemporaryDir dir;
    const QString broken = test::write_file(dir, QStringLiteral("broken.pdf"), with_broken_object());
    const QString sound = test::write_file(dir, QStringLiteral("sound.pdf"), test::numbered_pdf(2));
    struct Case {
        const char* name;
        QString path;
        QString words;  // the library's
        QString shown;
    };
    const QList<Case> cases{
        {"another object named", broken, QStringLiteral("cannot load object (12 0 R) into cache"), NOT_SAVED},
        {"reworded and translated", broken, QStringLiteral("impossible de lire l'objet 12 (12 0 R)"), NOT_SAVED},
        {"no object named", broken, QStringLiteral("invalid key in dict"), NOT_SAVED},
        {"nothing unreadable", sound, QStringLiteral("cannot load object (12 0 R) into cache"),
         QStringLiteral("copy.pdf was not saved: a part of the document is damaged and couldn't be written again. "
                        "No file was changed, and your changes are still open.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto session = PdfSession::open(c.path);
        const PdfError e = not_saved(session->doc(), QStringLiteral("copy.pdf"),
                                     mupdf::MupdfError(0, QStringLiteral("Damaged."), c.words));
        EXPECT_EQ(e.message(), c.shown);
        EXPECT_EQ(e.detail(), c.words);  // for the log
    }
}
