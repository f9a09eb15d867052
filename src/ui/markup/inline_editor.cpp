/*
 * Lets text be typed and formatted in place, laid out with the font, spacing and margins the host
 * gives through the options. Changes of text or format go through report_growth_, which first
 * applies the spacing and then tells the host the content height; spacing_ is set meanwhile, so
 * changes made by the layout work don't start it again. Formats are counted in code points while
 * Qt's cursors count UTF-16 units, so two index helpers convert between them. Editing ends once:
 * whichever of finish and cancel comes first sets done_, and later calls do nothing.
 */
#include "ui/markup/inline_editor.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vivuruzoriz {
namespace {

const QString NOTE_BACKGROUND = QStringLiteral("#fff7c2");
const QString NOTE_TEXT = QStringLiteral("#1a1a1a");
const QString NOTE_BORDER = QStringLiteral("#c9a800");
const QString EDIT_BORDER = QStringLiteral("#1e5adc");

QString hex(const QColor& color) { return color.name(QColor::HexRgb); }

// A property set on the fragment wins; a missing one is read from the fallback font, so untouched
// text under a bold default font counts as bold.
Format format_of(const QTextCharFormat& format, const QFont& fallback)
{
    Format out;
    out.bold = (format.hasProperty(QTextFormat::FontWeight) ? format.fontWeight() : fallback.weight()) >=
               QFont::DemiBold;
    out.italic = format.hasProperty(QTextFormat::FontItalic) ? format.fontItalic() : fallback.italic();
    // Qt keeps underlining as an underline style, not under the font's own property.
    const bool underline_set =
        format.hasProperty(QTextFormat::TextUnderlineStyle) || format.hasProperty(QTextFormat::FontUnderline);
    out.underline = underline_set ? format.fontUnderline() : fallback.underline();
    out.strikeout = format.hasProperty(QTextFormat::FontStrikeOut) ? format.fontStrikeOut() : fallback.strikeOut();
    return out;
}

// Sets all four properties, so merging the result also clears formats the text had before.
QTextCharFormat char_format(const Format& format)
{
    QTextCharFormat out;
    out.setFontWeight(format.bold ? QFont::Bold : QFont::Normal);
    out.setFontItalic(format.italic);
    out.setFontUnderline(format.underline);
    out.setFontStrikeOut(format.strikeout);
    return out;
}

// Sets only the properties that are given, so a merge leaves the others in the text as they are.
QTextCharFormat char_format(const FormatChanges& changes)
{
    QTextCharFormat out;
    if (changes.bold)
        out.setFontWeight(*changes.bold ? QFont::Bold : QFont::Normal);
    if (changes.italic)
        out.setFontItalic(*changes.italic);
    if (changes.underline)
        out.setFontUnderline(*changes.underline);
    if (changes.strikeout)
        out.setFontStrikeOut(*changes.strikeout);
    return out;
}

// A surrogate pair counts as one and a lone surrogate also as one: a letter followed by a pair is
// three UTF-16 units but gives 2.
int code_points(const QString& text)
{
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

// Leading white space stays; text made of nothing but these characters becomes empty.
QString without_trailing_space(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1] == QLatin1Char(' ') || text[end - 1] == QLatin1Char('\t') ||
                       text[end - 1] == QLatin1Char('\n') || text[end - 1] == QLatin1Char('\r') ||
                       text[end - 1] == QChar::LineSeparator || text[end - 1] == QChar::ParagraphSeparator))
        --end;
    return text.left(end);
}

}  // namespace

// 12.5 gives 12, 13.5 gives 14 and 3 gives 4.
int editor_pixel_size(double font_size) { return std::max(4, int(std::nearbyint(font_size))); }

InlineTextEditor::InlineTextEditor(const QString& text, InlineEditorOptions options, QWidget* parent)
    : QTextEdit(parent), options_(std::move(options)), color_(options_.color)
{
    wrap_ = options_.wrap && !options_.single_line;
    QFont font;
    font.setFamilies(options_.families);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(editor_pixel_size(options_.font_size));
    font.setBold(options_.bold);
    font.setItalic(options_.italic);
    setFont(font);
    // The document needs the font as well as the widget: char_formats falls back to the document's
    // default font.
    document()->setDefaultFont(font);
    document()->setDocumentMargin(BOX_PADDING);
    setFrameShape(QFrame::NoFrame);
    setMinimumSize(1, 1);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    // Pasted text comes in as plain words, without fonts or colours from elsewhere.
    setAcceptRichText(false);
    setLineWrapMode(wrap_ ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    apply_look_();
    // Lines wrap where the drawn text's unhinted widths make them wrap.
    if (options_.text_place)
        document()->setUseDesignMetrics(true);
    setPlainText(text);
    apply_line_spacing_();
    moveCursor(QTextCursor::End);
    // Connected only after the first text is set, so filling the editor doesn't call the host's
    // on_resize from inside the constructor.
    connect(this, &QTextEdit::textChanged, this, &InlineTextEditor::report_growth_);
    // By the next turn the host has placed the editor, so its width is the real one.
    QTimer::singleShot(0, this, &InlineTextEditor::report_growth_);
}

void InlineTextEditor::apply_look_()
{
    // A note keeps its fixed colours; the colour from the options isn't used for it.
    if (options_.note) {
        setStyleSheet(QStringLiteral("QTextEdit { background: %1; color: %2; border: 1px solid %3; }")
                          .arg(NOTE_BACKGROUND, NOTE_TEXT, NOTE_BORDER));
        setPlaceholderText(QStringLiteral("Type your note…"));
        return;
    }
    const QString background = options_.opaque ? QStringLiteral("white") : QStringLiteral("transparent");
    setStyleSheet(QStringLiteral("QTextEdit { background: %1; color: %2; border: 1px dashed %3; }")
                      .arg(background, hex(color_), EDIT_BORDER));
}

void InlineTextEditor::set_text_format(const QFont& font, const QColor& color)
{
    setFont(font);
    document()->setDefaultFont(font);
    if (!options_.note) {
        color_ = color;
        // Only the first match is replaced. The border's colour isn't preceded by "color: ", so
        // the border and background stay as they are.
        static const QRegularExpression first_color(QStringLiteral("color: #[0-9a-fA-F]{6}"));
        QString sheet = styleSheet();
        const QRegularExpressionMatch match = first_color.match(sheet);
        if (match.hasMatch())
            sheet.replace(match.capturedStart(), match.capturedLength(), QStringLiteral("color: ") + hex(color));
        setStyleSheet(sheet);
    }
    report_growth_();
}

// A line break has no fragment of its own, so it takes the format of the character before it, or
// the default format at the very start. Bold "ab", a break and plain "c" give four entries: bold,
// bold, bold, plain.
QList<Format> InlineTextEditor::char_formats() const
{
    QList<Format> out;
    const QFont fallback = document()->defaultFont();
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block != document()->begin())
            out.append(out.isEmpty() ? Format{} : out.last());
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const Format format = format_of(fragment.charFormat(), fallback);
            const int count = code_points(fragment.text());
            for (int i = 0; i < count; ++i)
                out.append(format);
        }
    }
    return out;
}

Runs InlineTextEditor::runs(const Format& base) const
{
    const QString text = toPlainText();
    QList<Format> formats = char_formats();
    // Cut to the same trimmed length as the text finish hands over, so no run reaches past the
    // committed words.
    formats = formats.mid(0, code_points(without_trailing_space(text)));
    return make_runs(formats, base);
}

// Walks the text and skips the second half of each surrogate pair. An index past the end gives the
// text's length, and a negative one gives 0.
int InlineTextEditor::utf16_position_(int index) const
{
    const QString text = toPlainText();
    int count = 0;
    qsizetype i = 0;
    for (; i < text.size() && count < index; ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return int(i);
}

int InlineTextEditor::code_point_index_(int position) const
{
    return code_points(toPlainText().left(position));
}

void InlineTextEditor::set_runs(const Format& base, const Runs& runs)
{
    const QString text = toPlainText();
    const int length = code_points(text);
    // Counted in characters, as the runs are stored.
    QList<Format> formats(length, base);
    // Runs are clamped to the text, so parts outside it are ignored; where two overlap, the later
    // one wins. Characters in no run keep the base format.
    for (const FormatRun& run : runs)
        for (int i = std::max(0, run.start); i < std::min(length, run.end); ++i)
            formats[i] = run.format();
    const int position = textCursor().position();
    QTextCursor cursor(document());
    int start = 0;
    // Neighbours with equal formats are merged in one go: bold, bold, plain, plain, bold gives the
    // ranges 0-2, 2-4 and 4-5. Each end is converted to UTF-16 before the cursor takes it.
    while (start < length) {
        int end = start + 1;
        while (end < length && formats[end] == formats[start])
            ++end;
        cursor.setPosition(utf16_position_(start));
        cursor.setPosition(utf16_position_(end), QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(char_format(formats[start]));
        start = end;
    }
    QTextCursor restored = textCursor();
    // Moves the anchor along with the cursor, so a selection made before the call is dropped.
    restored.setPosition(std::min(position, int(text.size())));
    setTextCursor(restored);
    // Further typing takes the last character's format wherever the cursor stands, or the base
    // format in an empty text.
    setCurrentCharFormat(char_format(formats.isEmpty() ? base : formats.last()));
}

std::optional<Format> InlineTextEditor::selection_format() const
{
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return std::nullopt;
    const int from = code_point_index_(cursor.selectionStart());
    const int to = code_point_index_(cursor.selectionEnd());
    const QList<Format> formats = char_formats();
    if (to <= from || from >= formats.size())
        return std::nullopt;
    // Starts with everything on, and each selected character can only switch a format off. A
    // selection that is half bold therefore reports bold as false.
    Format all{true, true, true, true};
    for (int i = from; i < std::min(to, int(formats.size())); ++i) {
        all.bold = all.bold && formats[i].bold;
        all.italic = all.italic && formats[i].italic;
        all.underline = all.underline && formats[i].underline;
        all.strikeout = all.strikeout && formats[i].strikeout;
    }
    return all;
}

bool InlineTextEditor::format_selection(const FormatChanges& changes)
{
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return false;
    cursor.mergeCharFormat(char_format(changes));
    // Heavier or slanted letters can wrap elsewhere, so the height is reported again.
    report_growth_();
    return true;
}

void InlineTextEditor::format_all(const FormatChanges& changes)
{
    const QTextCharFormat format = char_format(changes);
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    all.mergeCharFormat(format);
    // Further typing takes the change too, without touching the user's selection.
    QTextCursor cursor = textCursor();
    // The change is merged over the format at the cursor, so making everything bold keeps italic
    // typing italic.
    QTextCharFormat typing = cursor.charFormat();
    typing.merge(format);
    if (!cursor.hasSelection())
        setCurrentCharFormat(typing);
    report_growth_();
}

double InlineTextEditor::content_height() const
{
    // The plain-text layout counts its document height in lines; the blocks know their pixels.
    const QTextFrameFormat frame = document()->rootFrame()->frameFormat();
    // place_text_ moves the text by the root frame's top margin, so that margin has to count in
    // the height.
    double height = frame.topMargin() + frame.bottomMargin();
    auto* layout = document()->documentLayout();
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        height += layout->blockBoundingRect(block).height();
    return height + 2;
}

// Takes the wider of two measures: whole lines unwrapped but in the widget's own font, and the
// lines as laid out with their real formats. The first sees past wrapping, the second sees letters
// made wider by bold.
double InlineTextEditor::natural_width() const
{
    const QFontMetricsF metrics(font());
    double widest = 0;
    for (const QString& line : toPlainText().split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        if (!layout)
            continue;
        for (int i = 0; i < layout->lineCount(); ++i)
            widest = std::max(widest, layout->lineAt(i).naturalTextWidth());
    }
    return widest + 2 * BOX_PADDING + 8;
}

QPointF InlineTextEditor::baseline_inset()
{
    // The style sheet's border counts only once the editor is polished.
    ensurePolished();
    // Once laid out, the first line as drawn: a letter from a taller fallback font lowers it,
    // and a scrolled view moves it.
    const QTextBlock first = document()->begin();
    const QTextLayout* layout = first.layout();
    // An empty text or one not laid out yet has no drawn letter to measure, so the font's ascent
    // and the margins below stand in.
    if (layout && layout->lineCount() > 0 && !toPlainText().isEmpty()) {
        const QTextLine line = layout->lineAt(0);
        const QRectF block = document()->documentLayout()->blockBoundingRect(first).translated(
            -horizontalScrollBar()->value(), -verticalScrollBar()->value());
        // The layout counts from the viewport's corner; adding its position gives a point counted
        // from the editor's corner.
        const QPointF port = viewport()->geometry().topLeft();
        return {port.x() + block.left() + line.x(), port.y() + block.top() + line.y() + line.ascent()};
    }
    const double margin = document()->documentMargin();
    const QRect inner = contentsRect();
    return {inner.left() + margin, inner.top() + margin + QFontMetricsF(font()).ascent()};
}

double InlineTextEditor::below_baseline()
{
    ensurePolished();
    // QRect::bottom is the last row inside the rectangle, so with a height of 30 and a border of 1
    // the last term is 30 - 28 = 2.
    return QFontMetricsF(font()).descent() + document()->documentMargin() + (height() - contentsRect().bottom());
}

void InlineTextEditor::finish()
{
    if (done_)
        return;
    // Set before the callback runs: if the host takes the focus or removes the editor in it, a
    // late focus check can't commit a second time.
    done_ = true;
    const QString text = without_trailing_space(toPlainText());
    const double height = content_height();
    if (options_.on_commit)
        options_.on_commit(text, height);
}

void InlineTextEditor::cancel()
{
    if (done_)
        return;
    done_ = true;
    if (options_.on_cancel)
        options_.on_cancel();
}

void InlineTextEditor::report_growth_()
{
    // Block formats and margins set by apply_line_spacing_ can emit textChanged, which would lead
    // straight back here.
    if (spacing_)
        return;
    apply_line_spacing_();
    // Measured after the spacing is applied, since the fixed line height decides how tall the
    // content is. Once the editing is done the host gets no more sizes.
    if (!done_ && options_.on_resize)
        options_.on_resize(content_height());
}

// A place from text_place wins. If there is none, the distance comes from line_spacing, and if
// that is unset too, Qt's own layout stays.
void InlineTextEditor::apply_line_spacing_()
{
    const std::optional<TextPlace> place =
        options_.text_place ? options_.text_place(toPlainText(), width()) : std::nullopt;
    if (!place && !options_.line_spacing)
        return;
    // Lines typed on the page sit as far apart as they will be drawn; Qt would space them by
    // its own font's height, which differs from the drawn text's leading.
    const double spacing = place ? place->line_spacing : options_.line_spacing(toPlainText());
    QTextBlockFormat format;
    format.setLineHeight(spacing, QTextBlockFormat::FixedHeight);
    // When every block already has this spacing the merge below is skipped, so ordinary typing
    // doesn't rewrite the format of the whole document.
    bool same = true;
    for (QTextBlock block = document()->begin(); block.isValid() && same; block = block.next())
        same = block.blockFormat().lineHeightType() == QTextBlockFormat::FixedHeight &&
               std::abs(block.blockFormat().lineHeight() - spacing) < 1e-6;
    spacing_ = true;
    // Text the program draws in another font is typed in that font: a word cut inside breaks
    // at the same letter.
    if (place && !place->families.isEmpty() && font().families() != place->families) {
        QFont drawn = font();
        drawn.setFamilies(place->families);
        setFont(drawn);
        document()->setDefaultFont(drawn);
    }
    if (!same) {
        QTextCursor all(document());
        all.select(QTextCursor::Document);
        all.mergeBlockFormat(format);
    }
    // Comes last because it measures the first baseline, which depends on the font and line height
    // set above.
    if (place)
        place_text_(*place);
    spacing_ = false;
}

void InlineTextEditor::place_text_(const TextPlace& place)
{
    // The root frame's margins put the text where the box will draw it: its left edge, the
    // width it wraps at, and its first baseline as laid out with the fixed line height.
    // Measured inside the style sheet's border, which may not have placed the viewport yet.
    ensurePolished();
    const QRect port = contentsRect();
    QTextFrameFormat frame = document()->rootFrame()->frameFormat();
    auto differs = [](double a, double b) { return std::abs(a - b) > 1e-3; };
    // With place.left 10 and a contents rectangle starting at 1, the left margin is 9. If that
    // rectangle is 200 wide and lines wrap at 150, the right margin is 200 - 9 - 150 = 41; it
    // stops at 0 when the wrap width doesn't fit.
    const double left = place.left - port.left();
    const double right = std::max(0.0, port.width() - left - place.wrap_width);
    if (differs(frame.leftMargin(), left) || differs(frame.rightMargin(), right)) {
        frame.setLeftMargin(left);
        frame.setRightMargin(right);
        document()->rootFrame()->setFrameFormat(frame);
    }
    // Qt lays lines out on whole pixels here and there, so the top margin is found by a few
    // measured steps from the same start each time: typing and reopening show the same place.
    const auto first_baseline = [this, port](double top) -> std::optional<double> {
        // Reads the frame format afresh, so the side margins set above are kept when the top
        // margin changes.
        QTextFrameFormat format = document()->rootFrame()->frameFormat();
        if (std::abs(format.topMargin() - top) > 1e-6) {
            format.setTopMargin(top);
            document()->rootFrame()->setFrameFormat(format);
        }
        const QTextBlock first = document()->begin();
        const QRectF block = document()->documentLayout()->blockBoundingRect(first);
        const QTextLayout* layout = first.layout();
        if (!layout || layout->lineCount() == 0)
            return std::nullopt;
        const QTextLine line = layout->lineAt(0);
        return port.top() + block.top() + line.y() + line.ascent();
    };
    // The first guess takes 0.8 of the line spacing as the room above the baseline: baseline 20,
    // contents top 1 and spacing 15 give 20 - 1 - 12 = 7.
    double top = place.baseline - port.top() - 0.8 * place.line_spacing;
    double best = top;
    double best_error = std::numeric_limits<double>::infinity();
    // Each step moves the margin by the error just measured: if a top of 7 puts the baseline at
    // 21.5 instead of 20, the next try is 5.5. Whole-pixel rounding can make a later try worse, so
    // the best one is remembered, and four tries bound the work.
    for (int step = 0; step < 4; ++step) {
        const std::optional<double> baseline = first_baseline(top);
        if (!baseline)
            return;
        const double error = place.baseline - *baseline;
        if (std::abs(error) < std::abs(best_error)) {
            best = top;
            best_error = error;
        }
        if (std::abs(error) < 0.05)
            break;
        top += error;
    }
    // The last margin tried may not be the best, so the best is set again; if it is already in
    // place nothing changes.
    first_baseline(best);
}

void InlineTextEditor::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    // Only text_place is given the width, so a resize matters to it alone. While spacing_ is set
    // the margins are already being worked out.
    if (!spacing_ && options_.text_place)
        apply_line_spacing_();
}

// Escape cancels. Enter finishes in a single-line editor or with Ctrl held, and otherwise breaks
// the line. These keys are accepted here, so they don't travel on to the parent widgets.
void InlineTextEditor::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        cancel();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (options_.single_line || event->modifiers().testFlag(Qt::ControlModifier)) {
            event->accept();
            finish();
            return;
        }
        // A plain line break: Shift+Enter would otherwise insert a line separator.
        event->accept();
        // The break starts a new block, which char_formats counts as one character, just as
        // toPlainText gives one line break for it. Selected text is replaced.
        textCursor().insertText(QStringLiteral("\n"));
        return;
    }
    QTextEdit::keyPressEvent(event);
}

bool InlineTextEditor::event(QEvent* event)
{
    // Only a click elsewhere, a window change or Tab can end the typing; other reasons, such as an
    // opening popup menu, don't. The check waits one turn, so that the widget that gets the focus
    // is known by then.
    if (event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::MouseFocusReason || reason == Qt::ActiveWindowFocusReason || reason == Qt::TabFocusReason)
            QTimer::singleShot(0, this, &InlineTextEditor::check_focus_);
    }
    return QTextEdit::event(event);
}

void InlineTextEditor::check_focus_()
{
    if (done_)
        return;
    QWidget* widget = QApplication::focusWidget();
    // With no focus widget an open popup is looked at instead. If there is neither, as after
    // switching to another program, the loop is skipped and the text is committed.
    if (!widget)
        widget = QApplication::activePopupWidget();
    // Going up through the parents lets a button inside a marked bar count as the bar itself.
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        // Focus back in the editor, or in a bar that formats the text being typed.
        if (w == this || w->property(KEEPS_EDITOR).toBool())
            return;
    }
    finish();
}

// The rectangle's old height isn't used, so a box also shrinks when lines are deleted: with a
// minimum of 18, content of 35 gives 35 and content of 10 gives 18.
QRectF grown_rect(const QRectF& rect, double content_height, double min_height)
{
    return QRectF(rect.left(), rect.top(), rect.width(), std::max(min_height, content_height));
}

}  // namespace vivuruzoriz
