#pragma once
// The New Signature and New Initials dialog: a drawing pad, a name typed in script fonts
// or an imported photo, in one chosen ink, saved as a transparent PNG.
#include "core/signing/visual.h"

#include <QByteArray>
#include <QColor>
#include <QDialog>
#include <QList>
#include <QPainterPath>
#include <QPair>
#include <QString>
#include <QWidget>

#include <optional>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace vivuruzoriz {

// The named inks of the ink list, in order; the list's third entry picks any colour.
inline const QList<QPair<QString, signing::Rgb>> INKS{{QStringLiteral("Blue"), signing::INK_BLUE},
                                                      {QStringLiteral("Black"), signing::INK_BLACK}};
inline const QString CUSTOM_INK = QStringLiteral("Custom…");

QColor to_qcolor(const signing::Rgb& rgb);
signing::Rgb to_rgb(const QColor& color);
// The first letter of every word that begins with a letter, in upper case.
QString initials_of(const QString& name);

// A pad the user signs on with the mouse, a pen or a finger. Strokes are the plain
// polylines of the pointer positions.
class DrawPad : public QWidget {
    Q_OBJECT
public:
    explicit DrawPad(QWidget* parent = nullptr);

    QList<QPainterPath> strokes;
    std::optional<QPainterPath> stroke;  // the one being drawn
    QColor ink;

    void clear();
    bool is_empty() const;
    // The strokes at scale times the pad's size, cleared and cropped. Throws PdfError
    // "Draw your signature first." for an empty pad.
    QByteArray to_png(double scale = 3.0, const std::optional<QColor>& ink = std::nullopt) const;

signals:
    void changed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

class SignatureCaptureDialog : public QDialog {
    Q_OBJECT
public:
    explicit SignatureCaptureDialog(const QString& kind = QStringLiteral("signature"),
                                    const QString& default_name = {}, QWidget* parent = nullptr);

    void set_ink(const signing::Rgb& rgb);
    // Clears the picture's background; a failure is shown in the error line and the
    // picture chosen before stays.
    void use_image(const QByteArray& bytes);
    // The picture of the tab shown, in the chosen ink. Throws PdfError.
    QByteArray build_png();
    std::optional<QByteArray> png() const { return png_; }
    QString label() const;
    signing::Rgb ink() const { return ink_; }
    // Asks for a picture file and uses it.
    void choose_image();

    QString kind;
    QTabWidget* tabs = nullptr;
    DrawPad* pad = nullptr;
    QLineEdit* typed = nullptr;
    QButtonGroup* font_group = nullptr;
    QList<QRadioButton*> font_buttons;
    QLabel* import_preview = nullptr;
    QComboBox* ink_list = nullptr;
    QLineEdit* save_as = nullptr;
    QLabel* error_line = nullptr;
    QPushButton* save_button = nullptr;

private:
    void ink_chosen_(int index);
    void refresh_fonts_();
    void refresh_preview_();
    void save_();

    signing::Rgb ink_ = signing::INK_BLUE;
    std::optional<signing::Rgb> custom_ink_;
    std::optional<QByteArray> imported_;
    std::optional<QByteArray> png_;
};

}  // namespace vivuruzoriz
