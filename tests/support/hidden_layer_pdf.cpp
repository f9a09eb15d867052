/*
 * Builds PDFs in which some text is drawn but belongs to optional content that is off.
 * hidden_layer_pdf writes its hidden text in plain Helvetica codes; encoded_layer_pdf draws a line
 * through codes that only a ToUnicode map explains, and encoded_line makes codes and map together.
 * In both, the marked content names a property, the resources lead from it to a layer or
 * membership, and the catalog's /OFF list decides which layers are on. References are literal
 * numbers, so the objects have to stay in the order listed.
 */
#include "hidden_layer_pdf.h"
#include "pdf_builder.h"

#include <QList>
#include <QString>

#include <utility>

namespace vivuruzoriz::test {

QByteArray hidden_layer_pdf(bool scan)
{
    // /H leads through the page's /Properties to object 5, the layer the catalog lists as off. The
    // first text stands outside the BDC and EMC pair and stays visible.
    const QByteArray content = "BT /F1 12 Tf 72 720 Td (Visible words) Tj ET "
                               "/OC /H BDC BT /F1 12 Tf 72 700 Td (Classified plan) Tj ET EMC";
    const QByteArray picture = "q 300 0 0 300 100 300 cm /Im Do Q";
    QByteArray kids = "3 0 R";
    if (scan)
        kids += " 8 0 R";
    // Object 7, the picture, is there even when no page draws it, which keeps the numbers fixed.
    // Its four bytes sit in a string literal, so none of them may be zero: the conversion to
    // QByteArray would stop there.
    QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [5 0 R] /D << /OFF [5 0 R] >> >> >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray(scan ? "2" : "1") + " >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 6 0 R >> "
        "/Properties << /H 5 0 R >> >> /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /OCG /Name (Draft) >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 "
        "/Length 4 >>\nstream\n\x10\x80\x80\x10\nendstream",
    };
    // These must come last and in this order, as objects 8 and 9, to match the reference added to
    // kids and the page's /Contents.
    if (scan) {
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im 7 0 R >> "
                       ">> /Contents 9 0 R >>");
        objects.append("<< /Length " + QByteArray::number(picture.size()) + " >>\nstream\n" + picture + "\nendstream");
    }
    return pdf_from_objects(objects);
}

namespace {

const QString HIDDEN_LINE = QStringLiteral("Reserve pilot: Harriet Quimby");

// The codes of the hidden line (1, 2, … in order of first use), `width` bytes each, as a
// hex string, and the ToUnicode map that reads them.
std::pair<QByteArray, QByteArray> encoded_line(int width)
{
    // A character's place in letters plus one is its code, so repeats share a code: "Reserve"
    // becomes 1 2 3 2 4 5 2. The whole line needs 19 codes.
    QString letters;
    QByteArray codes;
    for (const QChar c : HIDDEN_LINE) {
        if (!letters.contains(c))
            letters += c;
        const int code = int(letters.indexOf(c)) + 1;
        // Padded to whole bytes: code 10 is 0a at width 1 and 000a at width 2.
        codes += QByteArray::number(code, 16).rightJustified(2 * width, '0');
    }
    QByteArray map = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                     "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                     "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n1 begincodespacerange\n";
    // The code space must have as many bytes as the codes, or a reader would split the string in
    // the wrong places.
    map += width == 1 ? "<00> <FF>\n" : "<0000> <FFFF>\n";
    map += "endcodespacerange\n" + QByteArray::number(letters.size()) + " beginbfchar\n";
    // At width 1 the first entry is <01> <0052>, which reads code 1 as R.
    for (qsizetype i = 0; i < letters.size(); ++i)
        map += "<" + QByteArray::number(int(i) + 1, 16).rightJustified(2 * width, '0') + "> <" +
               QByteArray::number(letters[i].unicode(), 16).rightJustified(4, '0') + ">\n";
    map += "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
    // The angle brackets make codes a complete hex string, ready to stand before Tj.
    return {"<" + codes + ">", map};
}

QByteArray stream(const QByteArray& dict, const QByteArray& data)
{
    return "<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

}  // namespace

QByteArray encoded_layer_pdf(Concealment how, bool line)
{
    // Objects: 5 OCG Reserve (off), 6 OCG Crew (on), 7 the membership, 8 Helvetica, 9 the
    // TrueType font, 10 its map, 11 the Type0 font, 12 its CID font, 13 its map, 14 the
    // descriptor, 15 the note, 16 the note's appearance.
    const bool cid = how == Concealment::AllOffMembership || how == Concealment::Expression;
    // Identity-H reads two bytes a code, the simple TrueType font one.
    const auto [codes, map] = encoded_line(cid ? 2 : 1);
    const QByteArray shown = "BT /F1 12 Tf 72 720 Td (Flight roster) Tj ET\n";
    // /M is the membership in object 7, /L the layer in object 5.
    const QByteArray hidden = cid ? "/OC /M BDC BT /F3 12 Tf 72 700 Td " + codes + " Tj ET EMC\n"
                                  : "/OC /L BDC BT /F2 12 Tf 72 700 Td " + codes + " Tj ET EMC\n";
    // In this case the line moves from the page contents to the appearance in object 16, and only
    // then does the page list the note. The note's own /F 2 hides it on top of the layer.
    const bool in_note = how == Concealment::HiddenNoteLayer;
    // Used by the page and by the note's appearance, so /F2 and /L mean the same in both.
    const QByteArray resources = "<< /Font << /F1 8 0 R /F2 9 0 R /F3 11 0 R >> /Properties << /L 5 0 R /M 7 0 R >> >>";
    // Crew is on, so both forms come out off: /AllOff wants it off, and /Not turns its state
    // round.
    const QByteArray membership = how == Concealment::Expression ? "<< /Type /OCMD /OCGs [6 0 R] /VE [/Not 6 0 R] >>"
                                                                 : "<< /Type /OCMD /OCGs [6 0 R] /P /AllOff >>";
    // One width for each code from /FirstChar 1 to /LastChar 40, which leaves room beyond the
    // line's 19 codes.
    const QByteArray widths = "[" + QByteArray("500 ").repeated(40) + "]";
    return pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [5 0 R 6 0 R] /D << /OFF [5 0 R] >> >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources +
            (in_note ? " /Annots [15 0 R]" : "") + " /Contents 4 0 R >>",
        stream("", shown + (line && !in_note ? hidden : QByteArray())),
        "<< /Type /OCG /Name (Reserve) >>",
        "<< /Type /OCG /Name (Crew) >>",
        membership,
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /TrueType /BaseFont /BCDEEE+LiberationSans /FirstChar 1 /LastChar 40 /Widths " +
            widths + " /FontDescriptor 14 0 R /ToUnicode 10 0 R >>",
        stream("", map),
        "<< /Type /Font /Subtype /Type0 /BaseFont /AAAAAA+Arial /Encoding /Identity-H /DescendantFonts [12 0 R] "
        "/ToUnicode 13 0 R >>",
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /AAAAAA+Arial /CIDSystemInfo << /Registry (Adobe) "
        "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 14 0 R /DW 500 /CIDToGIDMap /Identity >>",
        stream("", map),
        "<< /Type /FontDescriptor /FontName /BCDEEE+LiberationSans /Flags 4 /FontBBox [0 -200 1000 900] "
        "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>",
        "<< /Type /Annot /Subtype /FreeText /Rect [72 600 400 620] /F 2 /DA (/F1 12 Tf 0 g) /AP << /N 16 0 R >> >>",
        stream("/Type /XObject /Subtype /Form /BBox [0 0 328 20] /Resources " + resources,
               line && in_note ? "/OC /L BDC BT /F2 12 Tf 2 5 Td " + codes + " Tj ET EMC" : QByteArray()),
    });
}

}  // namespace vivuruzoriz::test
