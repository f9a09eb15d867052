/*
 * Turns PDF pages into a Word document by reading each page into a flow of items and handing it to
 * a writer. When text recognition is asked for, scanned pages are first swapped for pages of real
 * text in a working copy, and everything after that reads from the copy. The file is written under
 * a temporary name and committed once the writer has finished. A page that can't be read stays
 * empty and leaves a note, whose number is turned into the document's own page number at the end.
 * The self-test sends a tiny page through the same reader and writer.
 */
#include "core/output/export_word.h"

#include "core/mupdf/ocr_engine.h"
#include "core/mupdf/pages_edit.h"
#include "core/mupdf/structured_text.h"
#include "core/mupdf/convert_text.h"
#include "core/output/export_formats.h"
#include "core/output/font_kinds.h"
#include "core/output/page_flow.h"
#include "core/output/word_writer.h"
#include "core/recognition/ocr.h"
#include "core/base/files.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

namespace vivuruzoriz::output {
namespace {

// A PDF string of WinAnsi bytes, or empty when a character has no WinAnsi code.
QByteArray winansi_string(const QString& text)
{
    // The characters for codes 0x80 to 0x9F, where the index plus 0x80 is the code: the bullet
    // U+2022 stands at index 21 and gets 0x95. A 0 marks a code without a character.
    static const char16_t HIGH[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    QByteArray out = "(";
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        int code = -1;
        if ((u >= 0x20 && u < 0x7f) || (u >= 0xa0 && u <= 0xff))
            code = u;
        // Runs only when the direct ranges gave no code. The test for 0 keeps a null character
        // from matching an unassigned slot.
        for (int i = 0; code < 0 && i < 32; ++i) {
            if (HIGH[i] == u && u != 0)
                code = 0x80 + i;
        }
        // One character without a code gives up the whole word. The empty result differs from the
        // "()" that an empty text gives.
        if (code < 0)
            return {};
        // Brackets and the backslash have a meaning inside a PDF string and must be escaped, or
        // the string would end early or swallow a character.
        if (code == '(' || code == ')' || code == '\\')
            out += '\\';
        out += char(code);
    }
    return out + ")";
}

// The scanned page becomes a blank page of its displayed size with the recognized words
// drawn as ordinary Helvetica text, so the Word writer gets text instead of a picture.
void replace_with_text_page(mupdf::Document& work, int index, const QList<ocr::OcrWord>& words)
{
    // The size and the mapping to display coordinates come from the old page, so they are read
    // before it is replaced.
    const mupdf::StructuredText shape = mupdf::structured_text(work, index);
    const double w = shape.size.width();
    const double h = shape.size.height();
    const mupdf::TextFont helv = mupdf::TextFont::standard("Helvetica");
    QByteArray content;
    for (const ocr::OcrWord& word : words) {
        const QRectF box = shape.to_display.map_rect(word.rect);
        if (box.isEmpty())
            continue;
        const QByteArray shown = winansi_string(word.text);
        if (shown.isEmpty())
            continue;
        double unit = 0;
        for (QChar ch : word.text)
            unit += helv.advance(helv.glyph(ch.unicode()));
        if (unit <= 0)
            continue;
        // The unit is the word's width at size 1, so width / unit is the size that just fills the
        // box. For a box 50 wide and 12 high with a unit of 2.5, the width allows 20 and the
        // height 14.4, so 14.4 is used. Nothing goes below 4.
        const double size = std::max(4.0, std::min(box.height() * 1.2, box.width() / unit));
        const double x = box.left();
        // The baseline is put a fifth of the height above the box's bottom. Display coordinates
        // run downward and PDF ones upward: on a page 800 high, a box from 100 to 120 has its
        // baseline at 116, written as 684.
        const double baseline = box.bottom() - 0.2 * box.height();
        content += "BT /helv " + QByteArray::number(size, 'f', 2) + " Tf 0 g " + QByteArray::number(x, 'f', 2) + " " +
                   QByteArray::number(h - baseline, 'f', 2) + " Td " + shown + " Tj ET\n";
    }
    // The encoding has to match the bytes winansi_string makes, and the name helv below has to
    // match the one in the content.
    mupdf::Obj font = work.new_dict();
    font.put("Type", mupdf::Document::new_name("Font"));
    font.put("Subtype", mupdf::Document::new_name("Type1"));
    font.put("BaseFont", mupdf::Document::new_name("Helvetica"));
    font.put("Encoding", mupdf::Document::new_name("WinAnsiEncoding"));
    mupdf::Obj fonts = work.new_dict();
    fonts.put("helv", work.add_object(font));
    mupdf::Obj resources = work.new_dict();
    resources.put("Font", fonts);
    // Inserting first pushes the scanned page to index + 1, where it is then deleted. The page
    // count and the other pages' indexes are the same afterwards, which export_docx relies on.
    work.insert_page(index, QRectF(0, 0, w, h), 0, resources, content);
    mupdf::delete_pages(work, {index + 1});
}

}  // namespace

QString renumber_pages(const QString& message, const QList<int>& pages)
{
    static const QRegularExpression page_n(QStringLiteral("\\bpage (\\d+)\\b"));
    QString out;
    // The end of the text already copied. A number out of range is skipped without moving it, so
    // its words go out unchanged with the next piece. With pages {4, 9}, "page 2" becomes "page
    // 10".
    qsizetype last = 0;
    for (auto it = page_n.globalMatch(message); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        bool ok = false;
        const qlonglong n = m.captured(1).toLongLong(&ok);
        if (!ok || n < 1 || n > pages.size())
            continue;
        out += QStringView(message).mid(last, m.capturedStart() - last);
        out += QStringLiteral("page %1").arg(pages[int(n - 1)] + 1);
        last = m.capturedEnd();
    }
    out += QStringView(message).mid(last);
    return out;
}

QString export_docx(mupdf::Document& doc, const QList<int>& pages_in, const QString& target,
                    const ExportOptions& options, const Progress& progress, QStringList* notes)
{
    const QList<int> pages = check_pages(doc, pages_in);
    const int total = int(pages.size());
    const std::optional<PageRecognizer> ocr = options.ocr_missing_text ? current_recognizer() : std::nullopt;
    // Raised before any page is read or file created.
    if (options.ocr_missing_text && !ocr)
        throw OcrUnavailable();

    // Scanned pages are recognized into a working copy first, so the writer gets their text.
    std::optional<mupdf::Document> work;
    QList<int> work_pages = pages;
    if (ocr) {
        for (int n = 0; n < total; ++n) {
            if (!ocr->needs_ocr(doc, pages[n]))
                continue;
            // The copy is made at the first scanned page, so a document that needs no recognition
            // is never duplicated. The caller's document isn't changed.
            if (!work) {
                mupdf::WriteOptions w;
                work = mupdf::Document::open_bytes(doc.write(w));
            }
            tick(progress, n, total, QStringLiteral("Recognizing text (OCR) on page"));
            const QList<ocr::OcrWord> words = ocr::recognize_page(*work, pages[n], options.ocr_language,
                                                                  ocr::DEFAULT_DPI, ocr::require_tessdata());
            replace_with_text_page(*work, pages[n], words);
        }
    }
    mupdf::Document& source = work ? *work : doc;
    // Bold and the face's kind from the fonts themselves, not MuPDF's guess from their names.
    FontKinds kinds(source);

    QStringList problems;
    {
        AtomicTarget out(target);
        const QString lang = document_language(source);
        WordWriter writer(out.temp(), pages, lang == QStringLiteral("en") ? QStringLiteral("en-US") : lang);
        tick(progress, 0, 0, QStringLiteral("Analyzing the page layout…"));
        for (int n = 0; n < total; ++n) {
            tick(progress, n, total, QStringLiteral("Reading page"));
            // Stays empty when the reading fails and is still added below, so the page keeps its
            // place in the Word file.
            PageFlow flow;
            try {
                flow = page_flow(source, work_pages[n], &kinds);
            } catch (const mupdf::MupdfError& e) {
                // A cancelled export must stop here and not be noted as an unreadable page.
                if (e.is_aborted())
                    throw;
                // A page MuPDF can't read costs that page only; the rest still comes out.
                problems << QStringLiteral("Word export: page %1 couldn't be read and was left empty (%2).")
                                .arg(n + 1)
                                .arg(e.reason());
            }
            writer.add_page(pages[n], flow);
        }
        tick(progress, 0, total, QStringLiteral("Writing page"));
        // The writer has to finish the file before the commit moves it into place.
        writer.finish();
        out.commit();
    }
    if (notes) {
        for (const QString& p : problems)
            notes->append(renumber_pages(p, pages));
    }
    tick(progress, total, total, QStringLiteral("Writing page"));
    return target;
}

void check_word_converter()
{
    // Declared first so that the folder outlives the writer and the file opened in it.
    QTemporaryDir dir;
    if (!dir.isValid())
        throw PdfError(QStringLiteral("no temporary folder for the test file"));
    // A word and a picture, through the page reading and the writer an export uses.
    mupdf::Document doc = mupdf::Document::create();
    mupdf::Obj xobjects = doc.new_dict();
    // Four by four grey pixels of 3 bytes each: 12 bytes a row, 48 in all.
    xobjects.put("Im0", mupdf::add_rgb_image(doc, mupdf::RgbPixels{4, 4, 12, QByteArray(48, char(0x80))}));
    mupdf::Obj resources = doc.new_dict();
    resources.put("XObject", xobjects);
    doc.insert_page(-1, QRectF(0, 0, 200, 100), 0, resources,
                    "BT /F1 12 Tf 20 50 Td (Hello) Tj ET q 40 0 0 40 120 30 cm /Im0 Do Q");
    const QString path = dir.filePath(QStringLiteral("check.docx"));
    const PageFlow flow = page_flow(doc, 0);
    if (std::none_of(flow.items.begin(), flow.items.end(), [](const FlowItem& i) { return i.kind == FlowKind::Picture; }))
        throw PdfError(QStringLiteral("the page's picture was not read"));
    {
        WordWriter writer(path, {0});
        writer.add_page(0, flow);
        writer.finish();
    }
    QFile f(path);
    // A .docx is a ZIP archive, which starts with PK. ZIP keeps its entries' names uncompressed,
    // so the picture's path below can be found without unpacking anything.
    if (!f.open(QIODevice::ReadOnly) || f.read(2) != "PK")
        throw PdfError(QStringLiteral("the Word writer wrote no .docx file"));
    if (!f.readAll().contains("word/media/image1.png"))
        throw PdfError(QStringLiteral("the .docx file holds no picture"));
}

}  // namespace vivuruzoriz::output
