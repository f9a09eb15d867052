/*
 * Builds a 132-object PDF in memory, mostly out of five chains of 24 nodes: forms, attachments,
 * destinations, page labels and form fields. Each node but the last names its successor four
 * times, so a level adds one object to a chain but multiplies the paths through it by four. Object
 * numbers are laid out first, as runs that follow one another, and the references into the chains
 * are computed from them. The bodies go into a list by number, and pdf_from_objects turns that
 * list into the file. The bookmarks form cycles instead: each is the other's /Next, and the first
 * is its own child.
 */
#include "doubled_paths.h"

#include "pdf_builder.h"

namespace vivuruzoriz::test {

namespace {

// Shared by all five chains. It has to stay above 8, because form 8 is the one that draws the
// extra text.
constexpr int LEVELS = 24;

QByteArray ref(int num) { return QByteArray::number(num) + " 0 R"; }

// The same reference four times over.
QByteArray four(int num) { return ref(num) + " " + ref(num) + " " + ref(num) + " " + ref(num); }

// /Length counts the data alone, not the newline put before endstream.
QByteArray stream(const QByteArray& dict_entries, const QByteArray& data)
{
    return "<< " + dict_entries + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

}  // namespace

QByteArray doubled_paths_pdf()
{
    // Each run begins where the one before ends: forms 9 to 32, files 33 to 56, the attachment's
    // data 57, dests 58 to 81, labels 82 to 105, fields 106 to 129, outline 130.
    const int forms = 9, files = forms + LEVELS, file_data = files + LEVELS, dests = file_data + 1,
              labels = dests + LEVELS, fields = labels + LEVELS, outline = fields + LEVELS;
    // The two bookmarks take the numbers after the outline's root, hence 132 slots.
    QList<QByteArray> objs(outline + 2);
    // Object numbers start at 1 and list positions at 0. A number that is never set would leave an
    // empty body in the list.
    auto set = [&](int num, const QByteArray& body) { objs[num - 1] = body; };
    set(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + ref(fields) + "] >> /Names << /EmbeddedFiles " +
               ref(files) + " /Dests " + ref(dests) + " >> /PageLabels " + ref(labels) + " /Outlines " +
               ref(outline) + " >>");
    set(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 5 0 R /Resources << /Font << /F1 7 0 R "
           ">> /XObject << /A " + ref(forms) + " /B " + ref(forms) + " /C " + ref(forms) + " /D " + ref(forms) +
           " >> >> >>");
    set(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 6 0 R /Resources << /Font << /F1 7 0 R "
           ">> >> /Annots [" + ref(fields + LEVELS - 1) + "] >>");
    set(5, stream("", "BT /F1 14 Tf 20 150 Td (Secret plans) Tj ET q /A Do Q"));
    set(6, stream("", "BT /F1 14 Tf 20 150 Td (Second page) Tj ET"));
    set(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    set(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    for (int i = 0; i < LEVELS; ++i) {
        // The last node holds the real entry and no kids, which ends the chain.
        const bool last = i == LEVELS - 1;
        // At the last level this is number 33, the first files node, so it may be used only when
        // last is false.
        const QByteArray next = ref(forms + i + 1);
        // Form 8 has a font of its own.
        const QByteArray font = i == 8 ? "/Font << /F9 8 0 R >> " : "";
        set(forms + i, stream("/Type /XObject /Subtype /Form /BBox [0 0 300 200] /Resources << " + font +
                                  (last ? QByteArray()
                                        : "/XObject << /A " + next + " /B " + next + " /C " + next + " /D " + next + " >> ") + ">>",
                              (i == 8 ? QByteArray("BT /F9 10 Tf 20 50 Td (Deep) Tj ET ") : QByteArray()) +
                                  (last ? QByteArray() : QByteArray("q /A Do Q"))));
        set(files + i, last ? "<< /Names [(notes.txt) << /Type /Filespec /F (notes.txt) /EF << /F " + ref(file_data) +
                                  " >> >>] >>"
                            : "<< /Kids [" + four(files + i + 1) + "] >>");
        set(dests + i, last ? QByteArray("<< /Names [(there) [4 0 R /Fit]] >>")
                            : "<< /Kids [" + four(dests + i + 1) + "] >>");
        set(labels + i, last ? QByteArray("<< /Nums [0 << /S /r >>] >>")
                             : "<< /Kids [" + four(labels + i + 1) + "] >>");
        // Field 0 is the root and has no parent; the other 23 name one parent each, although that
        // parent lists them four times.
        const QByteArray parent = i > 0 ? " /Parent " + ref(fields + i - 1) : QByteArray();
        set(fields + i, last ? "<< /T (leaf) /FT /Tx /V (kept secret) /Type /Annot /Subtype /Widget /Rect [20 20 200 "
                               "40] /P 4 0 R" + parent + " >>"
                             : "<< /T (f" + QByteArray::number(i) + ")" + parent + " /Kids [" +
                                   four(fields + i + 1) + "] >>");
    }
    set(file_data, stream("/Type /EmbeddedFile", "attached words"));
    set(outline, "<< /Type /Outlines /First " + ref(outline + 1) + " /Last " + ref(outline + 2) + " /Count 2 >>");
    set(outline + 1, "<< /Title (One) /Parent " + ref(outline) + " /Next " + ref(outline + 2) + " /First " +
                         ref(outline + 1) + " /Dest [4 0 R /Fit] >>");
    set(outline + 2, "<< /Title (Two) /Parent " + ref(outline) + " /Next " + ref(outline + 1) + " /Dest [4 0 R /Fit] >>");
    return test::pdf_from_objects(objs);
}

}  // namespace vivuruzoriz::test
