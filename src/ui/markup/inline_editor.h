#pragma once
// The one on-page text editor: the user types where the text will sit, in its final font,
// size and colour. It only edits and reports; its host places, grows and removes it.
#include "core/markup/placed_text.h"

#include <QColor>
#include <QFont>
#include <QTextEdit>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vivuruzoriz {

inline const QStringList TEXT_FONT_FAMILIES{QStringLiteral("Helvetica"), QStringLiteral("Arial"),
                                            QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans"),
                                            QStringLiteral("Noto Sans")};
// Equals placed text's own padding, so the typed text and the drawn text line up.
inline constexpr double BOX_PADDING = 2.0;
// A widget with this property set true may take the focus without ending the typing.
inline constexpr const char* KEEPS_EDITOR = "keepsTextEditor";

// Where text is drawn in a box, in points from its top-left: the left edge, the first
// baseline, the distance between baselines and the width lines wrap at.
struct TextPlace {
    double left = 0;
    double baseline = 0;
    double line_spacing = 0;
    double wrap_width = 0;
    QStringList families;  // the drawn text's font, for letters to take the room they will take
};

struct InlineEditorOptions {
    double font_size = 12.0;
    QColor color = Qt::black;
    bool note = false;
    std::function<void(const QString& text, double content_height)> on_commit;
    std::function<void()> on_cancel;
    std::function<void(double content_height)> on_resize;
    QStringList families = TEXT_FONT_FAMILIES;
    bool bold = false;
    bool italic = false;
    bool single_line = false;
    bool opaque = false;
    bool wrap = true;
    // The distance between baselines the text will be drawn with, for its words; unset, the
    // font's own.
    std::function<double(const QString& text)> line_spacing;
    // Where the text will be drawn in the editor's box, for its words and the box's width;
    // none, where Qt puts it. Overrides line_spacing.
    std::function<std::optional<TextPlace>(const QString& text, double width)> text_place;
};

// Some of bold, italic, underline and strikeout; unset keys stay as they are.
struct FormatChanges {
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underline;
    std::optional<bool> strikeout;
};

// Pixel size of the editor's font: the size rounded half to even, at least 4.
int editor_pixel_size(double font_size);

class InlineTextEditor : public QTextEdit {
    Q_OBJECT
public:
    InlineTextEditor(const QString& text, InlineEditorOptions options, QWidget* parent = nullptr);

    bool note() const { return options_.note; }
    bool single_line() const { return options_.single_line; }
    bool wrap() const { return wrap_; }
    bool done() const { return done_; }

    void set_text_format(const QFont& font, const QColor& color);
    // One format per character (code point) of the plain text, line breaks included.
    QList<Format> char_formats() const;
    Runs runs(const Format& base) const;
    void set_runs(const Format& base, const Runs& runs);
    // None without a selection of at least one character.
    std::optional<Format> selection_format() const;
    bool format_selection(const FormatChanges& changes);
    void format_all(const FormatChanges& changes);

    double content_height() const;
    double natural_width() const;
    // Where the first line's baseline starts, from the editor's top-left corner, and how
    // far below a baseline the editor must reach to show descenders whole.
    QPointF baseline_inset();
    double below_baseline();

    Q_INVOKABLE void finish();
    Q_INVOKABLE void cancel();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void report_growth_();
    void check_focus_();
    // UTF-16 position in the document of a code-point index into the plain text.
    int utf16_position_(int index) const;
    int code_point_index_(int position) const;
    void apply_look_();
    void apply_line_spacing_();
    void place_text_(const TextPlace& place);

    InlineEditorOptions options_;
    bool wrap_ = true;
    bool done_ = false;
    bool spacing_ = false;  // applying the line spacing
    QColor color_;
};

// The same left, top and width, at least min_height high and as high as the content.
QRectF grown_rect(const QRectF& rect, double content_height, double min_height);

}  // namespace vivuruzoriz
