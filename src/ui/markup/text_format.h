#pragma once
// The font, size, styles and colour of text: the bars that show and change them, and the
// formatter that decides what a change applies to (the text being typed, the selected
// texts, or the next text) and keeps every bar in step.
#include "core/editing/line_edits.h"
#include "core/editing/text_lines.h"
#include "core/fonts/fonts.h"
#include "core/markup/markup.h"
#include "ui/services/roles.h"

#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVariantMap>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <tuple>
#include <utility>

namespace vivuruzoriz {

class MarkupController;
using TextFormatRoles = Roles<DocumentSteps, UserMessages, PageSelection, UserLibraries>;
class PdfSession;

inline const QSet<QString> FORMAT_KEYS{QStringLiteral("font"),      QStringLiteral("font_size"),
                                       QStringLiteral("bold"),      QStringLiteral("italic"),
                                       QStringLiteral("underline"), QStringLiteral("strikeout"),
                                       QStringLiteral("color")};
inline constexpr std::array<double, 20> SIZES{6,  7,  8,  9,  10, 11, 12, 14, 16, 18,
                                              20, 24, 28, 32, 36, 48, 60, 72, 96, 144};

// Screen families that show a family as it will be drawn in the PDF. Fonts only in the
// document are lent to Qt from the programs the core already read, for this process only
// and within a bound on their number and size.
QStringList screen_families(const QString& family, bool bold = false, bool italic = false,
                            mupdf::Document* doc = nullptr, const QString& text = {});
// Screen families of the fonts typed text falls back to for letters its own font lacks, in the
// order the PDF writer tries them and lent to Qt from the very files it draws with: left to
// the system's choice, a letter would be shown (and lines wrapped) in another font than drawn.
QStringList fallback_screen_families(bool bold = false, bool italic = false);
// The on-page editor's families for a family: its screen families, the fallbacks, then the
// usual sans families.
QStringList typing_families(const QString& family, bool bold = false, bool italic = false,
                            mupdf::Document* doc = nullptr, const QString& text = {});
// The on-page editor's font for a format; page scene units are points.
QFont editor_font(const QVariantMap& format, mupdf::Document* doc = nullptr, const QString& text = {});

// "color" of a format: red, green and blue from 0 to 1.
QVariantList color_value(const QColor& color);
QColor color_of(const QVariant& value);

class TextFormatBar : public QWidget {
    Q_OBJECT
public:
    static inline const QString DOCUMENT_SUFFIX = QStringLiteral(" (in this document)");

    explicit TextFormatBar(QWidget* parent = nullptr, int rows = 1);

    QComboBox* font_box = nullptr;
    QComboBox* size_box = nullptr;
    QMap<QString, QToolButton*> buttons;
    QToolButton* color_button = nullptr;
    std::function<std::optional<QColor>(const QColor& initial, const QString& title)> pick_color;
    // Called before the font box shows or searches its list: the document's fonts are read
    // then, not at every selection.
    std::function<void()> list_fonts;
    bool previews = true;

    // None: nothing to format. enabled: the keys that may change; none means all.
    void show_format(const std::optional<QVariantMap>& format,
                     const std::optional<QSet<QString>>& enabled = std::nullopt);
    void set_document_fonts(const QStringList& families, mupdf::Document* doc = nullptr);
    void set_previews(bool on, mupdf::Document* doc = nullptr);
    bool filled() const { return filled_; }

signals:
    void changed(const QVariantMap& change);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fill_fonts_();
    void preview_document_fonts_(mupdf::Document* doc);
    void emit_font_(const QString& text);
    void emit_size_(const QString& text);
    void pick_color_();
    void show_color_(const QColor& color);

    bool updating_ = false;
    bool filled_ = false;
    QStringList document_families_;
    QMap<QString, QStringList> document_previews_;
    QColor shown_color_ = Qt::black;
};

class TextFormatter : public QObject {
    Q_OBJECT
public:
    TextFormatter(TextFormatRoles window, MarkupController* markup);

    TextFormatRoles w;
    MarkupController* markup;
    QList<TextFormatBar*> bars;
    QToolBar* toolbar = nullptr;

    struct Target {
        QString kind;  // "typing", "placed", "lines", "next" or "none"
        QVariantMap typing;
        QStringList item_ids;
        std::optional<Kind> next;
        QList<editing::TextLine> lines;  // Edit PDF's selected page lines
    };

    // Edit PDF's page text lines, filled in where Edit PDF is built: the selected lines
    // (none outside Edit PDF), whether its Add Text tool is armed, whether a line is
    // underlined, and the changes to the selected lines. Edit PDF also calls schedule()
    // when its mode, tool or selection changes.
    struct EditLines {
        std::function<QList<editing::TextLine>()> selected;
        std::function<bool()> adding_text;
        std::function<bool(const editing::TextLine&)> underlined;
        std::function<void()> toggle_underline;
        std::function<void(const std::array<double, 3>&)> recolor;
        std::function<void(const editing::Restyle&)> restyle;
    };
    EditLines edit_lines;

    void add_bar(TextFormatBar* bar);
    void schedule();
    void apply_font_previews();
    Target target() const;
    std::pair<std::optional<QVariantMap>, std::optional<QSet<QString>>> current_format() const;
    void update();
    void apply(const QVariantMap& change);
    // "keep", "closest", or none for cancel.
    std::optional<QString> ask_missing_letters(const Face& face, const QString& missing, bool can_keep);

private:
    std::pair<std::optional<QVariantMap>, std::optional<QSet<QString>>> format_of_(const Target& t) const;
    QString target_text_(const Target& target) const;
    void apply_to_lines_(const QVariantMap& change, const QList<editing::TextLine>& lines);
    // Reads the fonts of those pages (none: every page) not read since they last changed.
    void read_document_fonts_(PdfSession& session, const std::optional<QList<int>>& wanted);
    void list_all_fonts_();
    void show_document_fonts_(PdfSession& session);
    QTimer timer_;
    // Each page's fonts as last read; a step reads again only the pages it names.
    struct PageFonts {
        const PdfSession* session = nullptr;
        QString path;
        int index = -1;  // of the undo stack when last seen
        QList<std::optional<QList<PageFontRef>>> pages;  // by page index; none: not read yet
        QSet<int> changed;
        bool all = true;
        bool listed = false;     // document_families_ names the fonts of the pages read
        bool announced = false;  // the step under way named the pages it changed
        bool failed = false;     // read again after the next change, not at every selection
    };
    PageFonts page_fonts_;
    QStringList document_families_;
};

}  // namespace vivuruzoriz
