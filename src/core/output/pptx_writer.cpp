/*
 * Writes a PowerPoint file as a zip of XML parts, one slide per page picture with editable text
 * boxes above it. Each call to add stores a slide's picture, relationships and XML at once and
 * raises slides_. finish then uses that count to write the parts that list the slides, along with
 * the one master, layout and theme they share, and closes the zip. So add comes first, once per
 * slide, and finish once at the end. Parts refer to each other by relationship ids that rels
 * numbers by position, which ties the order of each list to the ids in the XML.
 */
#include "core/output/pptx_writer.h"

#include "core/base/errors.h"
#include "core/output/export_formats.h"
#include "core/output/office_zip.h"

#include <QFile>


#include <algorithm>
#include <cmath>

namespace vivuruzoriz::output {
namespace {

const QByteArray DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const QByteArray NS = "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                      "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";
const QByteArray REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
const QByteArray CT = "application/vnd.openxmlformats-officedocument.";

// Takes whole numbers only, as the positions, sizes and ids written with it must be integers in
// the XML.
QByteArray num(qint64 v)
{
    return QByteArray::number(v);
}

// Ids follow the order of the list, starting at rId1. Callers write these ids into their XML by
// hand, so inserting or moving an entry redirects the existing references. Types and targets go in
// unescaped and must already be valid in an attribute.
QByteArray rels(const QList<std::pair<QByteArray, QByteArray>>& targets)
{
    QByteArray out = DECL + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (int i = 0; i < targets.size(); ++i)
        out += "<Relationship Id=\"rId" + num(i + 1) + "\" Type=\"" + targets[i].first + "\" Target=\"" +
               targets[i].second + "\"/>";
    return out + "</Relationships>";
}

// Each shape tree has to open with these group properties. They use shape id 1, so shapes on a
// slide are numbered from 2.
const QByteArray EMPTY_TREE = "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>"
                              "<p:grpSpPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/>"
                              "<a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"0\" cy=\"0\"/></a:xfrm></p:grpSpPr>";

// The smallest complete theme: the twelve colours the format demands, one font set for headings
// and body, and the style lists. Slides, layout and master reach it through the master's
// relationships.
QByteArray theme()
{
    QByteArray colors;
    const std::pair<const char*, const char*> scheme[] = {
        {"dk1", "000000"},     {"lt1", "FFFFFF"},     {"dk2", "44546A"},     {"lt2", "E7E6E6"},
        {"accent1", "4472C4"}, {"accent2", "ED7D31"}, {"accent3", "A5A5A5"}, {"accent4", "FFC000"},
        {"accent5", "5B9BD5"}, {"accent6", "70AD47"}, {"hlink", "0563C1"},  {"folHlink", "954F72"}};
    // Starts from a QByteArray because two plain character pointers can't be joined with +.
    for (const auto& [name, rgb] : scheme)
        colors += QByteArray("<a:") + name + "><a:srgbClr val=\"" + rgb + "\"/></a:" + name + ">";
    const QByteArray fonts = "<a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/>";
    const QByteArray fill = "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>";
    const QByteArray line = "<a:ln w=\"6350\"><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:ln>";
    const QByteArray effect = "<a:effectStyle><a:effectLst/></a:effectStyle>";
    // The format wants at least three entries in each of the fill, line, effect and background
    // lists, so the same plain entry is repeated three times.
    return DECL + "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Office Theme\">"
                  "<a:themeElements><a:clrScheme name=\"Office\">" + colors + "</a:clrScheme>"
                  "<a:fontScheme name=\"Office\"><a:majorFont>" + fonts + "</a:majorFont><a:minorFont>" + fonts +
           "</a:minorFont></a:fontScheme><a:fmtScheme name=\"Office\"><a:fillStyleLst>" + fill + fill + fill +
           "</a:fillStyleLst><a:lnStyleLst>" + line + line + line + "</a:lnStyleLst><a:effectStyleLst>" + effect +
           effect + effect + "</a:effectStyleLst><a:bgFillStyleLst>" + fill + fill + fill +
           "</a:bgFillStyleLst></a:fmtScheme></a:themeElements><a:objectDefaults/><a:extraClrSchemeLst/></a:theme>";
}

// Turns one box into a shape. Position and size go out without conversion, so they must already be
// in the format's own unit, EMU (914400 to the inch). Wrapping and autofit are off and the insets
// are zero, so PowerPoint keeps the given line breaks and text size and starts the text at the
// box's edge.
QByteArray text_box(const SlideTextBox& box, int id)
{
    QByteArray out = "<p:sp><p:nvSpPr><p:cNvPr id=\"" + num(id) + "\" name=\"TextBox " + num(id - 1) +
                     "\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x=\"" + num(box.box.x()) +
                     "\" y=\"" + num(box.box.y()) + "\"/><a:ext cx=\"" + num(box.box.width()) + "\" cy=\"" +
                     num(box.box.height()) +
                     "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:noFill/></p:spPr>"
                     "<p:txBody><a:bodyPr wrap=\"none\" lIns=\"0\" tIns=\"0\" rIns=\"0\" bIns=\"0\"><a:noAutofit/>"
                     "</a:bodyPr><a:lstStyle/>";
    // A text body must hold at least one paragraph, so a box without any gets a single empty one.
    const QList<QList<SlideRun>> paragraphs = box.paragraphs.isEmpty() ? QList<QList<SlideRun>>{{}} : box.paragraphs;
    for (int i = 0; i < paragraphs.size(); ++i) {
        const QList<SlideRun>& para = paragraphs[i];
        out += "<a:p>";
        // Both lists may be shorter than the paragraphs. A missing height means normal spacing,
        // and a missing direction means left to right.
        const double height = i < box.line_heights.size() ? box.line_heights[i] : 0;
        const bool rtl = i < box.right_to_left.size() && box.right_to_left[i];
        if (height > 0 || rtl) {
            out += rtl ? "<a:pPr rtl=\"1\" algn=\"r\">" : "<a:pPr>";
            // Exact line spacing in hundredths of a point, so 14.4 points become 1440. It is
            // capped at 158400, which is 1584 points, the most the format allows.
            if (height > 0)
                out += "<a:lnSpc><a:spcPts val=\"" + num(std::clamp<qint64>(std::lround(height * 100), 0, 158400)) +
                       "\"/></a:lnSpc>";
            out += "</a:pPr>";
        }
        for (const SlideRun& run : para) {
            // Hundredths of a point, within what PowerPoint accepts.
            const qint64 size = std::clamp<qint64>(qint64(std::lround(run.size * 100)), 100, 400000);
            out += "<a:r><a:rPr lang=\"en-US\" sz=\"" + num(size) + "\"";
            if (run.bold)
                out += " b=\"1\"";
            if (run.italic)
                out += " i=\"1\"";
            // Only the low 24 bits count, and the zeros on the left are needed for six digits:
            // 0x0000ff is "ff" as a number and comes out as 0000FF. The fill must stand before the
            // typeface, since the schema fixes the order of these elements.
            out += " dirty=\"0\"><a:solidFill><a:srgbClr val=\"" +
                   QByteArray::number(run.srgb & 0xffffff, 16).rightJustified(6, '0').toUpper() + "\"/></a:solidFill>";
            if (!run.typeface.isEmpty())
                out += "<a:latin typeface=\"" + xml_escape(run.typeface).toUtf8() + "\"/>";
            // Text comes from outside and may hold &, < or >, so it is escaped. It is stored as
            // UTF-8 to agree with the XML declaration.
            out += "</a:rPr><a:t>" + xml_escape(run.text).toUtf8() + "</a:t></a:r>";
        }
        out += "</a:p>";
    }
    return out + "</p:txBody></p:sp>";
}

}  // namespace

// Width and height are the size of the whole presentation in EMU. They set both the slide size in
// finish and the size of each page picture in add, so one file can't mix page sizes.
PptxWriter::PptxWriter(const QString& path, qint64 width, qint64 height) : zip_(path, QStringLiteral("PowerPoint")), width_(width), height_(height)
{
}

void PptxWriter::add(const Slide& slide)
{
    // Counted up before use, so part names start at 1, the same range finish loops over.
    const QByteArray n = num(++slides_);
    zip_.put(QStringLiteral("ppt/media/image%1.png").arg(slides_), slide.png);
    // The layout takes rId1 and the picture rId2, the id that the blip element below embeds.
    zip_.put(QStringLiteral("ppt/slides/_rels/slide%1.xml.rels").arg(slides_),
        rels({{REL + "slideLayout", "../slideLayouts/slideLayout1.xml"}, {REL + "image", "../media/image" + n + ".png"}}));
    // Shapes are drawn in document order, so the picture has to come first to lie behind the text.
    // It is stretched over the full slide, and a PNG of other proportions would be distorted.
    QByteArray xml = DECL + "<p:sld " + NS + "><p:cSld><p:spTree>" + EMPTY_TREE +
                     "<p:pic><p:nvPicPr><p:cNvPr id=\"2\" name=\"Page picture\"/><p:cNvPicPr><a:picLocks "
                     "noChangeAspect=\"1\"/></p:cNvPicPr><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed=\"rId2\"/>"
                     "<a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
                     "<a:ext cx=\"" + num(width_) + "\" cy=\"" + num(height_) +
                     "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr></p:pic>";
    // Ids 1 and 2 belong to the tree and the picture. The first box gets id 3 and, as text_box
    // subtracts one, the name "TextBox 2".
    int id = 3;
    for (const SlideTextBox& box : slide.text_boxes)
        xml += text_box(box, id++);
    xml += "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>";
    zip_.put(QStringLiteral("ppt/slides/slide%1.xml").arg(slides_), xml);
}

// Writes what depends on the final number of slides. A slide added afterwards would be missing
// from the content types and the slide list, and the zip is closed by then.
void PptxWriter::finish()
{
    QByteArray types = DECL + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                              "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                              "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                              "<Default Extension=\"png\" ContentType=\"image/png\"/>"
                              "<Override PartName=\"/ppt/presentation.xml\" ContentType=\"" + CT +
                       "presentationml.presentation.main+xml\"/>"
                       "<Override PartName=\"/ppt/slideMasters/slideMaster1.xml\" ContentType=\"" + CT +
                       "presentationml.slideMaster+xml\"/>"
                       "<Override PartName=\"/ppt/slideLayouts/slideLayout1.xml\" ContentType=\"" + CT +
                       "presentationml.slideLayout+xml\"/>"
                       "<Override PartName=\"/ppt/theme/theme1.xml\" ContentType=\"" + CT + "theme+xml\"/>"
                       "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
                       "<Override PartName=\"/docProps/app.xml\" ContentType=\"" + CT + "extended-properties+xml\"/>";
    // Slides need an entry each, because the default for the xml extension would declare them as
    // plain XML. Their pictures are covered by the png default.
    for (int i = 1; i <= slides_; ++i)
        types += "<Override PartName=\"/ppt/slides/slide" + num(i) + ".xml\" ContentType=\"" + CT +
                 "presentationml.slide+xml\"/>";
    zip_.put(QStringLiteral("[Content_Types].xml"), types + "</Types>");
    zip_.put(QStringLiteral("_rels/.rels"),
        rels({{REL + "officeDocument", "ppt/presentation.xml"},
              {"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties", "docProps/core.xml"},
              {REL + "extended-properties", "docProps/app.xml"}}));
    zip_.put(QStringLiteral("docProps/core.xml"),
        DECL + "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:creator>VivuruzoRIZ</dc:creator></cp:coreProperties>");
    zip_.put(QStringLiteral("docProps/app.xml"),
        DECL + "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
               "<Application>VivuruzoRIZ</Application><Slides>" + num(slides_) + "</Slides></Properties>");

    // Master and theme take rId1 and rId2, so slide i is rId(i + 2). The presentation XML below
    // relies on this.
    QList<std::pair<QByteArray, QByteArray>> targets{{REL + "slideMaster", "slideMasters/slideMaster1.xml"},
                                                     {REL + "theme", "theme/theme1.xml"}};
    QByteArray ids;
    for (int i = 1; i <= slides_; ++i) {
        targets.append({REL + "slide", "slides/slide" + num(i) + ".xml"});
        // Slide ids must be 256 or higher, so slide 1 gets id 256 and rId3, and slide 2 gets 257
        // and rId4. The order of this list is the order in which slides are shown.
        ids += "<p:sldId id=\"" + num(255 + i) + "\" r:id=\"rId" + num(i + 2) + "\"/>";
    }
    zip_.put(QStringLiteral("ppt/_rels/presentation.xml.rels"), rels(targets));
    zip_.put(QStringLiteral("ppt/presentation.xml"),
        DECL + "<p:presentation " + NS + "><p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rId1\"/>"
               "</p:sldMasterIdLst><p:sldIdLst>" + ids + "</p:sldIdLst><p:sldSz cx=\"" + num(width_) + "\" cy=\"" +
            num(height_) + "\"/><p:notesSz cx=\"6858000\" cy=\"9144000\"/></p:presentation>");
    // The layout's id has to differ from the master's 2147483648 in the presentation part, as both
    // are drawn from one range. Its rId1 is the first entry in the master's relationships written
    // next. The colour map ties names such as bg1 to the theme's colours.
    zip_.put(QStringLiteral("ppt/slideMasters/slideMaster1.xml"),
        DECL + "<p:sldMaster " + NS + "><p:cSld><p:spTree>" + EMPTY_TREE +
            "</p:spTree></p:cSld><p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" "
            "accent2=\"accent2\" accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" accent6=\"accent6\" "
            "hlink=\"hlink\" folHlink=\"folHlink\"/><p:sldLayoutIdLst><p:sldLayoutId id=\"2147483649\" r:id=\"rId1\"/>"
            "</p:sldLayoutIdLst></p:sldMaster>");
    zip_.put(QStringLiteral("ppt/slideMasters/_rels/slideMaster1.xml.rels"),
        rels({{REL + "slideLayout", "../slideLayouts/slideLayout1.xml"}, {REL + "theme", "../theme/theme1.xml"}}));
    zip_.put(QStringLiteral("ppt/slideLayouts/slideLayout1.xml"),
        DECL + "<p:sldLayout " + NS + " type=\"blank\" preserve=\"1\"><p:cSld name=\"Blank\"><p:spTree>" + EMPTY_TREE +
            "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>");
    // Master and layout point at each other: the master lists the layout, and the layout names its
    // master here. Slides name only the layout and get to the master and theme through it.
    zip_.put(QStringLiteral("ppt/slideLayouts/_rels/slideLayout1.xml.rels"),
        rels({{REL + "slideMaster", "../slideMasters/slideMaster1.xml"}}));
    zip_.put(QStringLiteral("ppt/theme/theme1.xml"), theme());
    zip_.close();
}

}  // namespace vivuruzoriz::output
