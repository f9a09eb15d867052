// PowerPoint slides and Word 97-2003 output.
#include "core/mupdf/export_writers.h"
#include "core/mupdf/pages_copy.h"
#include "core/mupdf/redact_apply.h"
#include "core/mupdf/structured_text.h"
#include "core/output/export_formats.h"
#include "core/output/export_word.h"
#include "core/output/pptx_writer.h"
#include "core/output/windows_office.h"
#include "core/storage/files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz::output {
namespace {

const QString STAGE = QStringLiteral("Exporting page");
constexpr double EMU_PER_POINT = 12700;
// PowerPoint opens slides from 1 inch to 56 inches a side.
constexpr qint64 MIN_SLIDE = 914400;
constexpr qint64 MAX_SLIDE = 51206400;

}  // namespace

QString export_pptx(const mupdf::Document& doc, const QList<int>& pages_in, const QString& target,
                    const ExportOptions& options, const Progress& progress)
{
    const QList<int> pages = check_pages(doc, pages_in);
    const int total = int(pages.size());
    const QSizeF first = doc.page_bounds(pages[0]).size();
    const qint64 slide_w = std::clamp(qint64(first.width() * EMU_PER_POINT), MIN_SLIDE, MAX_SLIDE);
    const qint64 slide_h = std::clamp(qint64(first.height() * EMU_PER_POINT), MIN_SLIDE, MAX_SLIDE);

    // The pages without their text: what is left is the slide pictures.
    mupdf::Document scratch = mupdf::Document::create();
    QList<int> positions;
    for (int n = 0; n < total; ++n)
        positions << n;
    mupdf::copy_pages(scratch, doc, pages, positions, mupdf::OutsideTargets::Dropped);
    for (int n = 0; n < total; ++n)
        mupdf::remove_page_text(scratch, n);

    {
        AtomicTarget out(target);
        PptxWriter pptx(out.temp(), slide_w, slide_h);
        for (int n = 0; n < total; ++n) {
            tick(progress, n, total, STAGE);
            Slide slide;
            slide.png = mupdf::png_bytes(render(scratch, n, options.dpi), options.dpi);
            const mupdf::StructuredText page = mupdf::structured_text(doc, pages[n]);
            const double sx = std::trunc(double(slide_w) / page.size.width());
            const double sy = std::trunc(double(slide_h) / page.size.height());
            for (const mupdf::PageBlock& block : top_to_bottom(page.blocks)) {
                if (block.kind != mupdf::PageBlockKind::Text || block.box.isEmpty())
                    continue;
                const QRectF box = page.to_display.map_rect(block.box);
                SlideTextBox text;
                text.box = QRect(int(box.left() * sx), int(box.top() * sy), int(std::max(box.width(), 4.0) * sx),
                                 int(std::max(box.height(), 4.0) * sy));
                for (const mupdf::PageLine& line : block.lines) {
                    QList<SlideRun> runs;
                    for (const mupdf::PageSpan& span : line.spans) {
                        if (span.text.isEmpty())
                            continue;
                        runs << SlideRun{span.text, std::max(1.0, span.size), (span.flags & mupdf::SPAN_BOLD) != 0,
                                         (span.flags & mupdf::SPAN_ITALIC) != 0, span.srgb};
                    }
                    text.paragraphs << runs;
                }
                slide.text_boxes << text;
            }
            pptx.add(slide);
        }
        pptx.finish();
        scratch.close();
        out.commit();
    }
    tick(progress, total, total, STAGE);
    return target;
}

QString export_doc(mupdf::Document& doc, const QList<int>& pages_in, const QString& target,
                   const ExportOptions& options, const Progress& progress, QStringList* notes)
{
    const QList<int> pages = check_pages(doc, pages_in);
    if (!office::available(QStringLiteral("word")))
        throw PdfError(QStringLiteral("Word 97-2003 needs Microsoft Word on this computer."));
    QTemporaryDir work(QDir(QDir::tempPath()).filePath(QStringLiteral("vivuruzoriz-word-XXXXXX")));
    if (!work.isValid())
        throw PdfError(QStringLiteral("A working folder for Microsoft Word couldn't be made: %1").arg(work.errorString()));
    const QString docx = work.filePath(QStringLiteral("document.docx"));
    const QString old = work.filePath(QStringLiteral("document.doc"));
    export_docx(doc, pages, docx, options, progress, notes);
    tick(progress, 0, 0, QStringLiteral("Saving as Word 97-2003 with Microsoft Word…"));
    office::word_save_as(docx, old, office::WORD_97_2003);
    QFile in(old);
    if (!in.open(QIODevice::ReadOnly))
        throw PdfError(QStringLiteral("Microsoft Word didn't write the Word 97-2003 file."));
    {
        AtomicTarget out(target);
        storage::write_into_reserved(out.temp(), in.readAll());
        out.commit();
    }
    return target;
}

}  // namespace vivuruzoriz::output
