#include "core/forms/form_detect.h"

#include "core/base/error_log.h"
#include "core/forms/field_objects.h"
#include "core/forms/form_detect_internal.h"
#include "core/forms/form_detect_parts.h"
#include "core/forms/picture_shapes.h"
#include "core/mupdf/ocr_engine.h"
#include "core/mupdf/page_paths.h"
#include "core/mupdf/render.h"
#include "core/mupdf/text_page.h"
#include "core/pages/page_coords.h"
#include "core/recognition/ocr.h"
#include "core/recognition/ocr_quality.h"
#include "core/recognition/scan_image.h"
#include "core/recognition/scan_image_internal.h"
#include "core/recognition/scan_pictures.h"

#include <QHash>
#include <QRegularExpression>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

namespace vivuruzoriz::forms {

namespace detect {

bool ends_with_prompt(const QString& text)
{
    const QString t = QString(text).remove(QRegularExpression(QStringLiteral("\\s+$")));
    return t.endsWith(QLatin1Char(':')) || t.endsWith(QLatin1Char('?'));
}


QString join_left_to_right(QList<DWord> taken)
{
    std::stable_sort(taken.begin(), taken.end(), [](const DWord& a, const DWord& b) { return a.r.x0 < b.r.x0; });
    QStringList parts;
    for (const DWord& w : taken)
        parts.append(w.text);
    return parts.join(QLatin1Char(' '));
}


QString label_left(const Words& words, double x0, double y)
{
    QList<DWord> near;
    words.each(y - LABEL_BESIDE, y + LABEL_BESIDE, [&](const DWord& w) {
        if (w.r.x1 <= x0 + 2)
            near.append(w);
    });
    std::stable_sort(near.begin(), near.end(), [](const DWord& a, const DWord& b) { return a.r.x1 > b.r.x1; });
    QList<DWord> taken;
    double edge = x0;
    for (const DWord& w : near) {
        // Forms set their labels in a column and start the blanks at one place further right.
        if (edge - w.r.x1 > (taken.isEmpty() ? LABEL_COLUMN_GAP : LABEL_REACH))
            break;
        taken.append(w);
        edge = std::min(edge, w.r.x0);
    }
    return join_left_to_right(taken);
}

QString label_above(const Words& words, double x0, double x1, double y)
{
    QList<DWord> row;
    double lowest = -1e300;
    words.each(y - LABEL_REACH, y - 4, [&](const DWord& w) {
        if (y - w.r.y1 < LABEL_REACH && h_overlap(w.r.x0, w.r.x1, x0, x1) > -LABEL_REACH) {
            row.append(w);
            lowest = std::max(lowest, w.r.y1);
        }
    });
    QList<DWord> taken;
    for (const DWord& w : row)
        if (std::abs(w.r.y1 - lowest) <= 4)
            taken.append(w);
    return join_left_to_right(taken);
}

}  // namespace detect

namespace {

using namespace detect;


QString trim_underscores(const QString& text)
{
    qsizetype a = 0;
    qsizetype b = text.size();
    while (a < b && text[a] == QLatin1Char('_'))
        ++a;
    while (b > a && text[b - 1] == QLatin1Char('_'))
        --b;
    return text.mid(a, b - a).trimmed();
}

// The page's words, underscores and box glyphs left out.
QList<DWord> text_words(const mupdf::PageText& text)
{
    QList<DWord> words;
    for (const mupdf::TextBlock& block : text.blocks) {
        for (const mupdf::TextLine& line : block.lines) {
            QString current;
            QRectF box;
            auto close = [&] {
                if (current.isEmpty())
                    return;
                const QString t = trim_underscores(current);
                const bool glyph = t.size() == 1 && BOX_GLYPHS.contains(t[0]);
                if (!t.isEmpty() && !glyph)
                    words.append({r_of(box), t});
                current.clear();
            };
            for (const mupdf::TextChar& ch : line.chars) {
                if (QChar::isSpace(ch.c)) {
                    close();
                    continue;
                }
                box = current.isEmpty() ? ch.box : box.united(ch.box);
                current += QString::fromUcs4(&ch.c, 1);
            }
            close();
        }
    }
    return words;
}

// Typed blanks: runs of underscores, at the baseline.
QList<Piece> underscore_runs(const mupdf::PageText& text)
{
    QList<Piece> pieces;
    for (const mupdf::TextBlock& block : text.blocks) {
        for (const mupdf::TextLine& line : block.lines) {
            std::optional<Piece> run;
            int count = 0;
            auto close = [&] {
                if (run && count >= MIN_UNDERSCORES)
                    pieces.append(*run);
                run.reset();
                count = 0;
            };
            for (const mupdf::TextChar& ch : line.chars) {
                if (ch.c != U'_') {
                    close();
                    continue;
                }
                const QRectF b = ch.box.normalized();
                if (run && std::abs(b.left() - run->x1) < 2) {
                    run->x1 = b.right();
                    ++count;
                } else {
                    close();
                    run = Piece{b.left(), b.right(), ch.origin.y()};
                    count = 1;
                }
            }
            close();
        }
    }
    return pieces;
}

// A box with rounded corners, as web browsers draw text inputs, text areas and check boxes:
// one outline of straight sides on the edges of its bounds and curves at its corners. Its
// sides are no lines to write on.
std::optional<R> rounded_box(const mupdf::PagePath& path)
{
    bool curved = false;
    R b{1e300, 1e300, -1e300, -1e300};
    for (const mupdf::PathItem& item : path.items) {
        if (item.kind != "l" && item.kind != "c")
            return std::nullopt;
        curved = curved || item.kind == "c";
        for (const QPointF& p : item.points)
            b = {std::min(b.x0, p.x()), std::min(b.y0, p.y()), std::max(b.x1, p.x()), std::max(b.y1, p.y())};
    }
    if (!curved || b.w() < CHECK_MIN || b.h() < CHECK_MIN)
        return std::nullopt;
    const double corner = std::min(b.w(), b.h()) / 3;
    const auto near_corner = [&](const QPointF& p) {
        return std::min(p.x() - b.x0, b.x1 - p.x()) <= corner && std::min(p.y() - b.y0, b.y1 - p.y()) <= corner;
    };
    for (const mupdf::PathItem& item : path.items) {
        const QPointF a = item.points.first();
        const QPointF z = item.points.last();
        if (item.kind == "c") {
            if (!near_corner(a) || !near_corner(z))
                return std::nullopt;
            continue;
        }
        const bool across = std::abs(a.y() - z.y()) < 0.5 &&
                            (std::abs(a.y() - b.y0) < 0.5 || std::abs(a.y() - b.y1) < 0.5);
        const bool upright = std::abs(a.x() - z.x()) < 0.5 &&
                             (std::abs(a.x() - b.x0) < 0.5 || std::abs(a.x() - b.x1) < 0.5);
        if (!across && !upright)
            return std::nullopt;
    }
    return b;
}

// Drawn lines (and thin bars) and empty stroked boxes. Short strokes count too: a rule may
// be drawn as a run of them, and only makes a line once merged (merge_lines). Upright
// rules are kept apart: with lines across they make boxes (ruled_boxes).
void vector_lines_and_boxes(const mupdf::Document& doc, int index, QList<Piece>& lines, QList<R>& boxes,
                            QList<Upright>& uprights)
{
    for (const mupdf::PagePath& path : mupdf::page_paths(doc, index)) {
        const bool stroked = path.color.has_value();
        const bool empty = !path.fill || std::all_of(path.fill->begin(), path.fill->end(), [](double v) { return v > 0.97; });
        if (stroked && empty) {
            if (const std::optional<R> box = rounded_box(path)) {
                boxes.append(*box);
                continue;
            }
        }
        for (const mupdf::PathItem& item : path.items) {
            if (item.kind == "l" && item.points.size() >= 2) {
                const QPointF a = item.points[0];
                const QPointF b = item.points[1];
                if (std::abs(a.y() - b.y()) < 1.0 && std::abs(a.x() - b.x()) >= MIN_STROKE)
                    lines.append({std::min(a.x(), b.x()), std::max(a.x(), b.x()), (a.y() + b.y()) / 2});
                else if (std::abs(a.x() - b.x()) < 1.0 && std::abs(a.y() - b.y()) >= MIN_STROKE)
                    uprights.append({(a.x() + b.x()) / 2, std::min(a.y(), b.y()), std::max(a.y(), b.y())});
            } else if (item.kind == "re") {
                const R r = r_of(item.rect);
                if (r.h() <= 1.6 && r.w() >= MIN_STROKE)
                    lines.append({r.x0, r.x1, (r.y0 + r.y1) / 2});
                else if (r.w() <= 1.6 && r.h() >= MIN_STROKE)
                    uprights.append({(r.x0 + r.x1) / 2, r.y0, r.y1});
                else if (r.w() >= CHECK_MIN && r.h() >= CHECK_MIN && stroked && empty)
                    boxes.append(r);
            }
        }
    }
}

// The page's own resources, or the nearest inherited ones.
mupdf::Obj page_resources(const mupdf::Document& doc, int index)
{
    mupdf::Obj node = doc.page_object(index);
    for (int depth = 0; depth < 64 && node.is_dict(); ++depth) {
        const mupdf::Obj res = node.get("Resources").resolve();
        if (res.is_dict())
            return res;
        node = node.get("Parent").resolve();
    }
    return mupdf::Obj();
}

int image_count(const mupdf::Document& doc, int index)
{
    const mupdf::Obj xobjects = page_resources(doc, index).get("XObject").resolve();
    int count = 0;
    for (int i = 0; xobjects.is_dict() && i < xobjects.dict_len(); ++i)
        if (xobjects.value_at(i).resolve().get("Subtype").is_name("Image"))
            ++count;
    return count;
}

// Where a scanned page's blanks are looked for: the page as displayed, turned the way its
// text reads and levelled, in points, y down. Left, above and right are then the reader's,
// and a box scanned askew is found by its own edges rather than its wider bounds.
struct Frame {
    PageGeometry turned;  // the page's own geometry with the turn added to its rotation
    int turn = 0;         // degrees clockwise past the page's rotation
    double tilt = 0;      // degrees the turned page is levelled by, counterclockwise positive

    // Turned about the middle of the turned page, as the picture is levelled.
    QPointF levelled(QPointF p, double degrees) const
    {
        const QSizeF size = turned.displayed_size();
        const double cx = size.width() / 2;
        const double cy = size.height() / 2;
        const double a = degrees * M_PI / 180;
        const double dx = p.x() - cx;
        const double dy = p.y() - cy;
        return {cx + std::cos(a) * dx + std::sin(a) * dy, cy - std::sin(a) * dx + std::cos(a) * dy};
    }
    // A rectangle keeps its size and moves with its middle: fields and words stand level.
    R to_frame(const R& r) const
    {
        const QRectF d = to_display(turned, QRectF(r.x0, r.y0, r.w(), r.h()));
        const QPointF c = levelled(d.center(), tilt);
        return {c.x() - d.width() / 2, c.y() - d.height() / 2, c.x() + d.width() / 2, c.y() + d.height() / 2};
    }
    R from_frame(const R& r) const
    {
        const QPointF c = levelled(QPointF((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2), -tilt);
        return r_of(from_display(turned, QRectF(c.x() - r.w() / 2, c.y() - r.h() / 2, r.w(), r.h())));
    }
};

// The page drawn in grey as displayed, with the lines, boxes and writing found in it.
struct PagePicture {
    PageGeometry geometry;
    // A scanned page's picture is turned and levelled into its frame, where its rectangles lie.
    std::optional<Frame> frame;
    cv::Mat levelled;  // that picture, for recognition
    double px = 0;  // pixels a point
    int width = 0;
    int height = 0;
    PictureShapes shapes;
};

// With a frame (a scanned page), the picture is turned by the frame's turn and levelled; the
// frame takes the tilt found.
PagePicture page_picture(const mupdf::Document& doc, int index, double dpi, Frame* frame = nullptr)
{
    PagePicture picture;
    picture.geometry = page_geometry(doc, index);
    const QSizeF shown = picture.geometry.displayed_size();
    double px = dpi / 72.0;
    const double area = shown.width() * shown.height() * px * px;
    if (area > MAX_PICTURE_PIXELS)
        px *= std::sqrt(MAX_PICTURE_PIXELS / area);
    const mupdf::RgbPixels rgb = mupdf::render_page(doc, index, px);
    QByteArray gray(qsizetype(rgb.width) * rgb.height, Qt::Uninitialized);
    for (int y = 0; y < rgb.height; ++y) {
        const auto* row = reinterpret_cast<const unsigned char*>(rgb.samples.constData()) + qsizetype(y) * rgb.stride;
        for (int x = 0; x < rgb.width; ++x) {
            const unsigned char* p = row + 3 * x;
            gray[qsizetype(y) * rgb.width + x] = char((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
        }
    }
    int width = rgb.width;
    int height = rgb.height;
    if (frame) {
        cv::Mat shown(height, width, CV_8UC1, gray.data());
        frame->turned = picture.geometry;
        frame->turned.rotation = (picture.geometry.rotation + frame->turn) % 360;
        auto [upright, tilt] = scans::straighten(scans::turned_clockwise(shown, frame->turn));
        frame->tilt = tilt;
        picture.levelled = upright.data == shown.data ? upright.clone() : upright;
        width = upright.cols;
        height = upright.rows;
        gray = QByteArray(reinterpret_cast<const char*>(picture.levelled.data), qsizetype(width) * height);
        picture.frame = *frame;
    }
    picture.px = px;
    picture.width = width;
    picture.height = height;
    picture.shapes = picture_shapes(gray, width, height, width, int(MIN_LINE * px), 4 * px, CHECK_MIN * px);
    return picture;
}

// A scanned page's recognized words, without what the recogniser made of the answer line.
// The levelled picture is read, as a page of its own whose points are the frame's: a box's
// side scanned askew is no letter there.
QList<DWord> ocr_words(const PagePicture& picture, const std::function<bool()>& keep_going,
                       ocr::EnglishShare* english = nullptr)
{
    const std::optional<QString> tessdata = ocr::find_tessdata();
    if (!tessdata || picture.levelled.empty())
        return {};
    QList<mupdf::OcrPiece> found;
    try {
        mupdf::Document scratch = mupdf::Document::create();
        const double w = picture.levelled.cols / picture.px;
        const double h = picture.levelled.rows / picture.px;
        mupdf::Obj resources = scratch.new_dict(1);
        mupdf::Obj xobjects = scratch.new_dict(1);
        xobjects.put("Im0", scans::add_picture(scratch, picture.levelled, false));
        resources.put("XObject", xobjects);
        const QByteArray content =
            "q " + QByteArray::number(w, 'f', 3) + " 0 0 " + QByteArray::number(h, 'f', 3) + " 0 0 cm /Im0 Do Q";
        scratch.insert_page(-1, QRectF(0, 0, w, h), 0, resources, content);
        const auto ask = [&keep_going](double) { return !keep_going || keep_going(); };
        const mupdf::OcrPage page = mupdf::ocr_page(scratch, 0, {QStringLiteral("eng"), *tessdata, OCR_DPI, ask});
        if (page.aborted)
            return {};
        found = page.words;
        if (english) {
            QList<ocr::OcrWord> read;
            for (const mupdf::OcrPiece& w : found)
                read.append({w.box, w.text});
            *english = ocr::english_share(read);
        }
    } catch (...) {
        // Without words the page's blanks only lose their labels (a stopped page is dropped
        // by the caller, and is no failure).
        if (!keep_going || keep_going())
            log_recovered(QStringLiteral("Recognizing the words of a scanned form page"), std::current_exception(),
                          QStringLiteral("The page's blanks are found without their labels."));
        return {};
    }
    QList<DWord> words;
    for (const mupdf::OcrPiece& w : found) {
        if (w.text.trimmed().isEmpty())
            continue;
        QString text = trim_underscores(w.text);
        // A box's side right after its label is read as a bar or bracket at the word's end
        // ("name:|"): the word keeps only its letters' share of the width.
        R r = r_of(w.box);
        const qsizetype whole = text.size();
        while (text.size() > 1 && QStringLiteral("|[]{}()!").contains(text.back()))
            text.chop(1);
        if (text.size() < whole)
            r.x1 = r.x0 + r.w() * double(text.size()) / double(whole);
        // Specks of a scan's noise read as letters are lower than any printed word.
        if (text.isEmpty() || r.h() < 4)
            continue;
        const auto letters = std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
        if (letters < 0.6 * text.size())
            continue;
        QString raw = w.text;
        while (raw.endsWith(QLatin1Char('_')))
            raw.chop(1);
        r.x1 = std::min(r.x1, r.x0 + double(std::min(raw.size(), text.size())) * r.h() * 0.8);
        words.append({r, text});
    }
    return words;
}

// A scanned page's lines and boxes, found in its picture: in its frame's points, or unrotated
// ones for a picture without a frame.
void picture_lines_and_boxes(const PagePicture& picture, QList<Piece>& lines, QList<R>& boxes)
{
    const double px = picture.px;
    auto to_points = [&](const QRect& r) {
        const QRectF shown_rect(r.x() / px, r.y() / px, r.width() / px, r.height() / px);
        return picture.frame ? r_of(shown_rect) : r_of(from_display(picture.geometry, shown_rect));
    };
    for (const QRect& line : picture.shapes.lines) {
        const R r = to_points(line);
        if (r.w() >= r.h())
            lines.append({r.x0, r.x1, (r.y0 + r.y1) / 2});
    }
    for (const QRect& box : picture.shapes.boxes)
        boxes.append(to_points(box));
}

// The share of a rectangle's pixels that hold writing, leaving out margin_x pixels at its left
// and right and margin_y at its top and bottom (the box's own edges).
double writing_share(const PagePicture& picture, const R& rect, double margin_x, double margin_y)
{
    const QRectF at(rect.x0, rect.y0, rect.w(), rect.h());
    const QRectF shown = picture.frame ? at : to_display(picture.geometry, at);
    const int x0 = std::max(0, int(std::ceil(shown.left() * picture.px + margin_x)));
    const int y0 = std::max(0, int(std::ceil(shown.top() * picture.px + margin_y)));
    const int x1 = std::min(picture.width, int(std::floor(shown.right() * picture.px - margin_x)));
    const int y1 = std::min(picture.height, int(std::floor(shown.bottom() * picture.px - margin_y)));
    if (x1 <= x0 || y1 <= y0 || picture.shapes.writing.size() < qsizetype(picture.width) * picture.height)
        return 0;
    qsizetype ink = 0;
    for (int y = y0; y < y1; ++y) {
        const char* row = picture.shapes.writing.constData() + qsizetype(y) * picture.width;
        ink += std::count_if(row + x0, row + x1, [](char v) { return v != 0; });
    }
    return double(ink) / (double(x1 - x0) * double(y1 - y0));
}

// Nothing printed on the page is hidden under a new field: a check box marked inside is made
// ticked; a space to write in that holds writing (a filled-in answer that recognition could
// not read, a signature) is no blank.
void read_answers(const PagePicture& picture, QList<Found>& found)
{
    QList<Found> kept;
    for (Found f : std::as_const(found)) {
        const R& r = f.blank.rect;
        if (f.blank.probe == Probe::TICK)  // the middle of the box, clear of its edges however thick
            f.blank.on = writing_share(picture, r, 0.25 * r.w() * picture.px, 0.25 * r.h() * picture.px) > TICKED;
        else if (f.blank.probe == Probe::WRITING && writing_share(picture, r, 3, 2) > WRITTEN)
            continue;
        kept.append(f);
    }
    found = kept;
}

// A rule drawn as a run of short strokes or dashes joined into one line: pieces on one row
// that touch or nearly touch.
QList<Piece> merge_lines(QList<Piece> pieces)
{
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
        const double ya = round_even(a.y);
        const double yb = round_even(b.y);
        return ya != yb ? ya < yb : a.x0 < b.x0;
    });
    QList<Piece> merged;
    for (const Piece& p : pieces) {
        if (!merged.isEmpty() && std::abs(p.y - merged.last().y) < 2 && p.x0 <= merged.last().x1 + JOIN_SLACK)
            merged.last().x1 = std::max(merged.last().x1, p.x1);
        else
            merged.append(p);
    }
    return merged;
}

// Upright rules drawn in pieces, joined like lines (merge_lines) with the axes swapped.
QList<Upright> merge_uprights(const QList<Upright>& rules)
{
    QList<Piece> lying;
    for (const Upright& r : rules)
        lying.append({r.y0, r.y1, r.x});
    QList<Upright> merged;
    for (const Piece& p : merge_lines(lying))
        merged.append({p.y, p.x0, p.x1});
    return merged;
}

// Boxes drawn as four separate rules, as word processors and TeX draw framed answer boxes and
// table cells: two uprights of the same height, joined at their tops and bottoms by lines.
// Each upright pairs with the nearest one to its right, so a row of cells gives each cell.
// Rules across a column split it into the cells of its rows when it is part of a table: it
// has a column beside it or words in it. An empty frame with lines across is a box of lines
// to write on, kept whole.
QList<R> ruled_boxes(const QList<Piece>& lines, const QList<Upright>& uprights, const QList<DWord>& words)
{
    const auto across = [&](double y, double x0, double x1) {
        return std::any_of(lines.begin(), lines.end(), [&](const Piece& p) {
            return std::abs(p.y - y) < JOIN_SLACK && p.x0 <= x0 + JOIN_SLACK && p.x1 >= x1 - JOIN_SLACK;
        });
    };
    QList<R> columns;
    for (const Upright& left : uprights) {
        std::optional<R> nearest;
        for (const Upright& right : uprights) {
            if (right.x - left.x < CHECK_MIN || (nearest && right.x >= nearest->x1) ||
                std::abs(right.y0 - left.y0) >= JOIN_SLACK || std::abs(right.y1 - left.y1) >= JOIN_SLACK)
                continue;
            const double top = std::min(left.y0, right.y0);
            const double bottom = std::max(left.y1, right.y1);
            if (across(top, left.x, right.x) && across(bottom, left.x, right.x))
                nearest = R{left.x, top, right.x, bottom};
        }
        if (nearest)
            columns.append(*nearest);
    }
    QList<R> boxes;
    for (const R& column : columns) {
        const bool beside = std::any_of(columns.begin(), columns.end(), [&](const R& o) {
            return std::abs(o.y0 - column.y0) < JOIN_SLACK && std::abs(o.y1 - column.y1) < JOIN_SLACK &&
                   (std::abs(o.x0 - column.x1) < JOIN_SLACK || std::abs(o.x1 - column.x0) < JOIN_SLACK);
        });
        const bool written = std::any_of(words.begin(), words.end(), [&](const DWord& w) {
            const double cx = (w.r.x0 + w.r.x1) / 2;
            const double cy = (w.r.y0 + w.r.y1) / 2;
            return cx > column.x0 && cx < column.x1 && cy > column.y0 && cy < column.y1;
        });
        double top = column.y0;
        if (beside || written) {
            QList<double> rows;
            for (const Piece& p : lines)
                if (p.y > column.y0 && p.y < column.y1 && p.x0 <= column.x0 + JOIN_SLACK && p.x1 >= column.x1 - JOIN_SLACK)
                    rows.append(p.y);
            std::sort(rows.begin(), rows.end());
            for (double y : rows)
                if (y - top >= CHECK_MIN && column.y1 - y >= CHECK_MIN) {
                    boxes.append(R{column.x0, top, column.x1, y});
                    top = y;
                }
        }
        boxes.append(R{column.x0, top, column.x1, column.y1});
    }
    return boxes;
}

// A line that is the top or bottom of one of these boxes is no line to write on.
bool box_edge(const Piece& p, const QList<R>& boxes)
{
    return std::any_of(boxes.begin(), boxes.end(), [&](const R& b) {
        return (std::abs(p.y - b.y0) < JOIN_SLACK || std::abs(p.y - b.y1) < JOIN_SLACK) &&
               h_overlap(p.x0, p.x1, b.x0, b.x1) > 0.5 * b.w();
    });
}

bool has_text_on(const Words& words, const Piece& p)
{
    bool found = false;
    words.each(p.y - TEXT_ON_LINE, p.y + 2 + words.tallest(), [&](const DWord& w) {
        if (found || w.r.y0 > p.y + 2 || w.r.y1 < p.y - TEXT_ON_LINE)
            return;
        const double width = w.r.w();
        if (h_overlap(w.r.x0, w.r.x1, p.x0, p.x1) > 0.25 * width)
            found = true;
    });
    return found;
}

double room_above(const Words& words, const Piece& p)
{
    double room = ROOM_ABOVE;
    words.each(p.y - ROOM_ABOVE, p.y + 1, [&](const DWord& w) {
        if (h_overlap(w.r.x0, w.r.x1, p.x0, p.x1) > 0)
            room = std::min(room, p.y - w.r.y1);
    });
    return room;
}

bool on_typed_blank(const QList<Piece>& typed, const Piece& p)
{
    return std::any_of(typed.begin(), typed.end(), [&](const Piece& t) {
        return std::abs(t.y - p.y) <= 2 && h_overlap(t.x0, t.x1, p.x0, p.x1) > 0;
    });
}

// Blanks on lines: a line long enough and with nothing written on it, labelled by the words
// left of it, else by a prompt above it or the typed blank it lies on; a line right under
// one labelled from above takes the same label.
void blanks_on_lines(const Words& words, const QList<Piece>& merged, const QList<Piece>& typed, int page,
                     bool signatures, QList<Found>& found)
{
    struct Last {
        QString label;
        double x0 = 0, y = 0;
        bool from_left = false;
    };
    std::optional<Last> last;
    for (const Piece& p : merged) {
        if (p.x1 - p.x0 < MIN_LINE || has_text_on(words, p))
            continue;
        const double room = room_above(words, p);
        const double height = std::max(10.0, std::min(FIELD_HEIGHT, room - 1));
        const R rect{p.x0, p.y - height, p.x1, p.y - 0.5};
        QString label = _clean(label_left(words, p.x0, p.y));
        bool from_left = true;
        if (label.isEmpty()) {
            from_left = false;
            // A line under the last one takes its label, unless words between them label it.
            bool words_between = false;
            if (last)
                words.each(last->y + 1, p.y - 4, [&](const DWord& w) {
                    words_between = words_between || h_overlap(w.r.x0, w.r.x1, p.x0, p.x1) > 0;
                });
            const bool follows = last && !last->from_left && std::abs(p.x0 - last->x0) < 60 && p.y - last->y > 0 &&
                                 p.y - last->y < 45 && !words_between;
            const QString above = label_above(words, p.x0, p.x1, p.y);
            if (follows)
                label = last->label;
            else if (ends_with_prompt(above) || on_typed_blank(typed, p))
                label = _clean(above);
            else
                continue;
        }
        last = Last{label, p.x0, p.y, from_left};
        found.append({label, Blank{page, rect, _kind_for(label, signatures)}});
    }
}

struct TLine {
    R r;
    QString text;
};

QList<TLine> text_lines(const QList<DWord>& all)
{
    QList<DWord> words = all;
    std::stable_sort(words.begin(), words.end(), [](const DWord& a, const DWord& b) {
        const double ya = round_even(a.r.y1);
        const double yb = round_even(b.r.y1);
        return ya != yb ? ya < yb : a.r.x0 < b.r.x0;
    });
    QList<TLine> lines;
    for (const DWord& w : words) {
        if (!lines.isEmpty()) {
            TLine& l = lines.last();
            if (std::abs(w.r.y1 - l.r.y1) < SAME_LINE && w.r.x0 - l.r.x1 < 30) {
                l.r.x1 = w.r.x1;
                l.r.y0 = std::min(l.r.y0, w.r.y0);
                l.text += QLatin1Char(' ') + w.text;
                continue;
            }
        }
        lines.append({w.r, w.text});
    }
    return lines;
}

// Open prompts: "Phone:" with nothing after it to the text's right edge, and nothing under it.
void open_prompts(const QList<DWord>& words, int page, bool signatures, QList<Found>& found)
{
    const QList<TLine> lines = text_lines(words);
    if (lines.isEmpty())
        return;
    double right = lines.first().r.x1;
    for (const TLine& l : lines)
        right = std::max(right, l.r.x1);
    QList<R> taken;
    for (const Found& f : found)
        taken.append(f.blank.rect);
    for (const TLine& l : lines) {
        const QString text = QString(l.text).remove(QRegularExpression(QStringLiteral("\\s+$")));
        const qsizetype count = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size();
        const bool prompt = (text.endsWith(QLatin1Char(':')) && count <= SHORT_LABEL_WORDS) ||
                            (text.endsWith(QLatin1Char('?')) && count <= 14);
        if (!prompt || right - l.r.x1 < 108)
            continue;
        const bool more_on_line = std::any_of(lines.begin(), lines.end(), [&](const TLine& o) {
            return &o != &l && std::abs(o.r.y1 - l.r.y1) <= SAME_LINE && o.r.x0 > l.r.x1;
        });
        if (more_on_line)
            continue;
        const double height = l.r.h();
        const bool content_below = std::any_of(lines.begin(), lines.end(), [&](const TLine& o) {
            const double below = o.r.y0 - l.r.y1;
            return &o != &l && below > 0 && below < 1.6 * height && o.r.x0 < l.r.x0 + INDENT &&
                   !ends_with_prompt(o.text);
        });
        // A blank right under the prompt is its answer ("Comments:" over a box).
        const bool blank_below = std::any_of(taken.begin(), taken.end(), [&](const R& t) {
            const double below = t.y0 - l.r.y1;
            return below > -2 && below < 1.6 * height && t.x0 < l.r.x0 + INDENT && t.x1 > l.r.x0;
        });
        if (content_below || blank_below)
            continue;
        const R rect{l.r.x1 + PROMPT_GAP, l.r.y0 - 2, right, l.r.y1 + 2};
        if (std::any_of(taken.begin(), taken.end(), [&](const R& t) { return overlaps(t, rect); }))
            continue;
        const QString label = _clean(l.text);
        found.append({label, Blank{page, rect, _kind_for(label, signatures)}});
    }
}

// The blanks as a reader meets them: rows from the top, each from the left; a blank belongs to
// a row when its middle lies within the first one's half height of the row's middle. Without a
// frame the rectangles are unrotated and are ordered as the page is shown.
void in_reading_order(QList<Found>& found, const std::optional<PageGeometry>& shown)
{
    struct Placed {
        QRectF at;
        Found found;
    };
    QList<Placed> placed;
    for (const Found& f : std::as_const(found)) {
        const QRectF r(f.blank.rect.x0, f.blank.rect.y0, f.blank.rect.w(), f.blank.rect.h());
        placed.append({shown ? to_display(*shown, r) : r, f});
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.at.center().y() < b.at.center().y(); });
    QList<Placed> row;
    found.clear();
    const auto close_row = [&] {
        std::stable_sort(row.begin(), row.end(), [](const Placed& a, const Placed& b) { return a.at.left() < b.at.left(); });
        for (const Placed& p : std::as_const(row))
            found.append(p.found);
        row.clear();
    };
    for (const Placed& p : std::as_const(placed)) {
        const double reach = std::max(SAME_LINE, std::min(row.isEmpty() ? 0.0 : row.first().at.height() / 2, FIELD_HEIGHT / 2));
        if (!row.isEmpty() && p.at.center().y() - row.first().at.center().y() > reach)
            close_row();
        row.append(p);
    }
    close_row();
}

QList<R> widget_rects(const mupdf::Document& doc, int index)
{
    QList<R> rects;
    const mupdf::Obj annots = doc.page_object(index).get("Annots").resolve();
    if (!annots.is_array())
        return rects;
    const mupdf::PageBoxes boxes = mupdf::page_boxes(doc, index);
    for (int i = 0; i < annots.len(); ++i) {
        const mupdf::Obj annot = annots.at(i).resolve();
        if (!annot.get("Subtype").is_name("Widget"))
            continue;
        if (const std::optional<QRectF> r = number_rect(annot.get("Rect")))
            rects.append(r_of(unrotated_from_pdf(boxes, *r)));
    }
    return rects;
}

}  // namespace

QString _clean(const QString& label)
{
    static const QRegularExpression empty_brackets(QStringLiteral("\\(\\s*\\)"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString text = QString(label).remove(empty_brackets);
    QString kept;
    for (QChar c : text)
        if (c.isLetterOrNumber() || c == QLatin1Char('_') || c.isSpace() || c == QLatin1Char('-') ||
            c == QLatin1Char('#') || c == QLatin1Char('/'))
            kept += c;
    text = kept.trimmed().replace(spaces, QStringLiteral(" "));
    if (text.size() > 60) {
        text = text.left(60);
        const qsizetype space = text.lastIndexOf(QLatin1Char(' '));
        if (space >= 0)
            text = text.left(space);
    }
    auto strip = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('/'); };
    qsizetype a = 0;
    qsizetype b = text.size();
    while (a < b && strip(text[a]))
        ++a;
    while (b > a && strip(text[b - 1]))
        --b;
    return text.mid(a, b - a);
}

FieldKind _kind_for(const QString& label, bool signatures)
{
    static const QRegularExpression date_word(QStringLiteral("\\bdate\\b"));
    const QString lower = label.toLower();
    if (signatures && (lower.contains(QLatin1String("signature")) || lower.contains(QLatin1String("sign here")) ||
                       lower.startsWith(QLatin1String("signed"))))
        return FieldKind::SIGNATURE;
    if (lower.contains(date_word))
        return FieldKind::DATE;
    return FieldKind::TEXT;
}

QList<FieldSpec> detect_page(const mupdf::Document& doc, int index, bool signatures,
                             const std::function<bool()>& keep_going)
{
    const mupdf::PageText text = mupdf::extract_text(doc, index);
    QList<DWord> words = text_words(text);
    QList<Piece> typed = underscore_runs(text);
    QList<Piece> pieces = typed;
    QList<R> boxes;
    QList<Piece> drawn;
    QList<Upright> uprights;
    vector_lines_and_boxes(doc, index, drawn, boxes, uprights);
    const QList<Piece> drawn_merged = merge_lines(drawn);
    QList<R> ruled = ruled_boxes(drawn_merged, merge_uprights(uprights), words);
    boxes += ruled;
    const bool drawn_lines =
        std::any_of(drawn_merged.begin(), drawn_merged.end(), [](const Piece& p) { return p.x1 - p.x0 >= MIN_LINE; });
    pieces += drawn;

    const bool scanned = words.isEmpty() || (image_count(doc, index) == 1 && typed.isEmpty() && !drawn_lines);
    std::optional<PagePicture> picture;
    std::optional<Frame> frame;
    if (scanned) {
        frame.emplace();
        picture = page_picture(doc, index, OCR_DPI, &*frame);
        // A page scanned the wrong way up reads as hardly any English words: its direction
        // tells how to turn it, and it is read again so. The reading with more real words wins.
        QList<DWord> read;
        if (words.isEmpty()) {
            ocr::EnglishShare english;
            read = ocr_words(*picture, keep_going, &english);
            std::optional<int> turn;
            try {
                if (english.judged >= 3 && 2 * english.english < english.judged && (!keep_going || keep_going()))
                    turn = scans::page_direction(picture->levelled, picture->px * 72);
            } catch (...) {
                log_recovered(QStringLiteral("Finding which way up a scanned form page reads"), std::current_exception(),
                              QStringLiteral("The page is read as it is shown."));
            }
            if (turn && *turn % 360 != 0) {
                Frame turned;
                turned.turn = *turn;
                PagePicture again = page_picture(doc, index, OCR_DPI, &turned);
                ocr::EnglishShare english_turned;
                QList<DWord> reread = ocr_words(again, keep_going, &english_turned);
                if (english_turned.english > english.english) {
                    frame = turned;
                    picture = std::move(again);
                    read = reread;
                }
            }
        }
        // What the page's text and drawings give is measured in the frame too.
        const auto lying = [&](QList<Piece>& list) {
            QList<Piece> kept;
            for (const Piece& p : std::as_const(list)) {
                const R r = frame->to_frame({p.x0, p.y, p.x1, p.y});
                if (r.w() >= r.h())
                    kept.append({r.x0, r.x1, (r.y0 + r.y1) / 2});
            }
            list = kept;
        };
        lying(typed);
        lying(pieces);
        for (R& b : boxes)
            b = frame->to_frame(b);
        for (R& b : ruled)
            b = frame->to_frame(b);
        if (words.isEmpty())
            words = read;
        else
            for (DWord& w : words)
                w.r = frame->to_frame(w.r);
        QList<Piece> picture_lines;
        QList<R> picture_boxes;
        picture_lines_and_boxes(*picture, picture_lines, picture_boxes);
        for (const Piece& p : picture_lines) {
            // The top and bottom edges of a frame or a text box are not lines to write on; on a
            // page scanned askew an edge's middle lies further inside the box's bounds.
            const bool frame_edge = std::any_of(picture_boxes.begin(), picture_boxes.end(), [&](const R& b) {
                const double reach = 4 + 0.02 * b.w();
                return (b.h() > CHECK_MAX || b.w() >= MIN_LINE) &&
                       (std::abs(p.y - b.y0) <= reach || std::abs(p.y - b.y1) <= reach) && p.x0 >= b.x0 - 4 &&
                       p.x1 <= b.x1 + 4;
            });
            if (!frame_edge)
                pieces.append(p);
        }
        boxes += picture_boxes;
    }

    const Words index_words(words);
    QList<Found> found;
    QList<Piece> merged = merge_lines(pieces);
    merged.removeIf([&](const Piece& p) { return box_edge(p, ruled); });
    blanks_on_lines(index_words, merged, typed, index, signatures, found);
    const double page_width = page_geometry(doc, index).displayed_size().width();
    blanks_in_boxes(index_words, boxes, index, page_width, signatures, found);
    for (R box : bracket_and_glyph_boxes(text)) {
        if (frame)
            box = frame->to_frame(box);
        const QString label = _clean(label_right(index_words, box));
        if (!label.isEmpty())
            found.append({label, Blank{index, box, FieldKind::CHECKBOX, false, Probe::NONE}});
    }
    open_prompts(words, index, signatures, found);
    if (!found.isEmpty()) {
        if (!picture)
            picture = page_picture(doc, index, INK_DPI);
        read_answers(*picture, found);
    }

    QList<R> widgets = widget_rects(doc, index);
    if (frame)
        for (R& w : widgets)
            w = frame->to_frame(w);
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const Found& f) {
                                   return std::any_of(widgets.begin(), widgets.end(),
                                                      [&](const R& w) { return overlaps(w, f.blank.rect); });
                               }),
                found.end());

    in_reading_order(found, frame ? std::nullopt : std::optional(page_geometry(doc, index)));

    QHash<QString, int> counts;
    for (const Found& f : found)
        ++counts[f.label.isEmpty() ? QStringLiteral("Text") : f.label];
    QHash<QString, int> seen;
    QList<FieldSpec> specs;
    for (const Found& f : found) {
        const QString key = f.label.isEmpty() ? QStringLiteral("Text") : f.label;
        const int n = ++seen[key];
        FieldSpec spec;
        spec.name = counts[key] > 1 || f.label.isEmpty() ? QStringLiteral("%1 %2").arg(key).arg(n) : key;
        spec.kind = f.blank.kind;
        spec.page = f.blank.page;
        const R r = frame ? frame->from_frame(f.blank.rect) : f.blank.rect;
        spec.rect = {r.x0, r.y0, r.x1, r.y1};
        spec.multiline = f.blank.multiline;
        spec.tooltip = f.label;
        if (spec.kind == FieldKind::CHECKBOX && f.blank.on)
            spec.value = true;
        if (spec.kind == FieldKind::DATE)
            spec.date_format = QStringLiteral("mm/dd/yyyy");
        specs.append(spec);
    }
    return specs;
}

QList<FieldSpec> detect_fields(const mupdf::Document& doc, const QList<int>& pages, bool signatures,
                               const Progress& progress, int* finished)
{
    const QString stage = QStringLiteral("Looking at page");
    QList<FieldSpec> specs;
    const int total = int(pages.size());
    if (finished)
        *finished = 0;
    bool stopped = false;
    int done = 0;
    // Tesseract asks far more often than a progress call should cost (one may wait for the
    // window to paint): the callback is asked again only after a while.
    using Clock = std::chrono::steady_clock;
    Clock::time_point asked = Clock::now();
    const auto keep_going = [&] {
        if (!stopped && Clock::now() - asked >= std::chrono::milliseconds(200)) {
            stopped = !report(progress, done, total, stage);
            asked = Clock::now();
        }
        return !stopped;
    };
    for (; done < total; ++done) {
        if (!report(progress, done, total, stage))
            return specs;
        asked = Clock::now();
        QList<FieldSpec> page = detect_page(doc, pages[done], signatures, keep_going);
        if (stopped)
            return specs;
        specs += page;
        if (finished)
            *finished = done + 1;
    }
    report(progress, total, total, stage);
    return specs;
}

int add_detected_fields(PdfSession& session, const QList<FieldSpec>& specs)
{
    QSet<QString> taken = field_names(session);
    int made = 0;
    for (FieldSpec spec : specs) {
        if (taken.contains(spec.name)) {
            const QString base = spec.name;
            for (int n = 2;; ++n) {
                const QString name = QStringLiteral("%1 %2").arg(base).arg(n);
                if (!taken.contains(name)) {
                    spec.name = name;
                    break;
                }
            }
        }
        taken.insert(spec.name);
        create_field(session, spec);
        ++made;
    }
    return made;
}

}  // namespace vivuruzoriz::forms
