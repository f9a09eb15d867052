// Saving a slightly damaged file (an object recorded at a wrong place) keeps every change:
// nothing a save reads may start MuPDF's repair, which rebuilds the object table from the
// file and throws the changes in memory away. Where a repair did throw them away, the save
// says so and writes nothing.
#include "core/document/session.h"
#include "core/markup/markup.h"
#include "core/mupdf/document.h"
#include "core/mupdf/signatures_write.h"
#include "core/pages/page_structure.h"
#include "damaged_pdfs.h"
#include "pdf_builder.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

struct Case {
    const char* name;
    XrefKind kind;
    Misplacement damage;
};

const Case CASES[] = {
    {"table, shifted", XrefKind::Table, Misplacement::Shifted},
    {"table, at another object", XrefKind::Table, Misplacement::AtOtherObject},
    {"stream, shifted", XrefKind::Stream, Misplacement::Shifted},
    {"stream, at another object", XrefKind::Stream, Misplacement::AtOtherObject},
    {"stream, not in its object stream", XrefKind::Stream, Misplacement::NotInItsStream},
    {"table, an orphan shifted", XrefKind::Table, Misplacement::OrphanShifted},
    {"stream, an orphan shifted", XrefKind::Stream, Misplacement::OrphanShifted},
};

// A reader touching the misplaced object outside a save (drawing the page that uses it, say).
void read_misplaced(PdfSession& s, Misplacement damage)
{
    s.doc().object(misplaced_number(damage)).resolve();
}

QByteArray second_page_text(const QString& path)
{
    QByteArray text;
    run_tool(QStringLiteral("pdftotext"), {"-f", "2", "-l", "2", path, "-"}, &text);
    return text.trimmed();
}

bool tools_present()
{
    return tool_available(QStringLiteral("qpdf")) && tool_available(QStringLiteral("pdfinfo")) &&
           tool_available(QStringLiteral("pdftotext"));
}

void rotate_and_note(PdfSession& s)
{
    rotate_pages(s, {0}, 90);
    MarkupSpec note{.mark_id = new_id(), .page = 0, .kind = Kind::NOTE, .rect = {100, 100, 120, 120}};
    note.text = QStringLiteral("look");
    add_markup(s, note);
    s.mark_modified();
}

QStringList folder(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

}  // namespace

bool has_note(const QStringList& annotations) { return annotations.contains("/Text|u:look"); }

// Opened without a repair (the page tree is sound), rotated and noted, saved over itself
// and as another file: the object at the wrong place is read from where it is and nothing
// the save reads repairs.
TEST(RepairFreeSave, EditsOfADamagedFileAreSavedWhole)
{
    if (!tools_present())
        GTEST_SKIP() << "qpdf, pdfinfo and pdftotext are needed to read the saved file independently";
    for (const Case& c : CASES) {
        for (const bool over_itself : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (over_itself ? ", saved" : ", saved as"));
            QTemporaryDir dir;
            const QString path = write_file(dir, "damaged.pdf", misplaced_object_pdf(c.kind, c.damage));
            auto s = PdfSession::open(path);
            ASSERT_FALSE(s->was_repaired()) << "the damage must not show at opening";
            rotate_and_note(*s);
            const QString out = over_itself ? path : dir.filePath("saved.pdf");
            if (over_itself)
                s->save();
            else
                s->save_as(out);
            EXPECT_EQ(run_tool(QStringLiteral("qpdf"), {"--check", out}), 0);
            EXPECT_EQ(first_page_rotation(out), 90);
            EXPECT_TRUE(has_note(first_page_annotations(out))) << first_page_annotations(out).join(", ").toStdString();
            EXPECT_EQ(second_page_text(out), "Two");
        }
    }
}

// Snapshots and recovery copies of a damaged file hold the changes too.
TEST(RepairFreeSave, SnapshotsAndRecoveryCopiesOfADamagedFileHoldTheChanges)
{
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = write_file(dir, "damaged.pdf", misplaced_object_pdf(c.kind, c.damage));
        auto s = PdfSession::open(path);
        rotate_and_note(*s);
        for (const QByteArray& bytes : {s->snapshot(), s->recovery_bytes()}) {
            mupdf::Document copy = mupdf::Document::open_bytes(bytes);
            EXPECT_EQ(copy.page_object(0).get("Rotate").to_int(), 90);
            const mupdf::Obj annots = copy.page_object(0).get("Annots");
            int notes = 0;
            for (int i = 0; i < annots.len(); ++i)
                notes += annots.at(i).get("Subtype").is_name("Text") ? 1 : 0;
            EXPECT_EQ(notes, 1);
        }
        EXPECT_FALSE(mupdf::was_repaired(s->doc()));
    }
}

// A repair before the first change throws nothing away: the changes made after it are
// saved. One after a change (reading the object once the change was made) loses it in memory:
// the save says so and leaves the file as it was, and so do the undo snapshot and the
// recovery copy, which would otherwise stand in for the work.
TEST(RepairFreeSave, ARepairThatThrewChangesAwayFailsTheSaveAndWritesNothing)
{
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        {
            QTemporaryDir dir;
            const QString path = write_file(dir, "damaged.pdf", misplaced_object_pdf(c.kind, c.damage));
            auto s = PdfSession::open(path);
            read_misplaced(*s, c.damage);
            rotate_and_note(*s);
            s->save();
            mupdf::Document back = mupdf::Document::open_file(path);
            EXPECT_EQ(back.page_object(0).get("Rotate").to_int(), 90);
            EXPECT_GE(back.page_object(0).get("Annots").len(), 1);
        }
        // MuPDF reads an object its stream lacks as missing, without a repair.
        if (c.damage == Misplacement::NotInItsStream)
            continue;
        QTemporaryDir dir;
        const QByteArray original = misplaced_object_pdf(c.kind, c.damage);
        const QString path = write_file(dir, "damaged.pdf", original);
        auto s = PdfSession::open(path);
        rotate_pages(*s, {0}, 90);
        read_misplaced(*s, c.damage);
        rotate_and_note(*s);
        ASSERT_TRUE(mupdf::was_repaired(s->doc())) << "reading the object must have repaired the file";
        const QString sentence =
            QStringLiteral("damaged.pdf is damaged, and reading it again lost the changes that were not saved yet. "
                           "Nothing was written.");
        for (int attempt = 0; attempt < 4; ++attempt) {
            try {
                switch (attempt) {
                case 0: s->save(); break;
                case 1: s->save_as(dir.filePath("copy.pdf")); break;
                case 2: s->snapshot(); break;
                case 3: s->recovery_bytes(); break;
                }
                ADD_FAILURE() << "attempt " << attempt << " went through";
            } catch (const PdfError& e) {
                EXPECT_EQ(e.message(), sentence);
            }
        }
        EXPECT_EQ(read_file(path), original);
        EXPECT_EQ(folder(dir), QStringList{"damaged.pdf"});
    }
}
