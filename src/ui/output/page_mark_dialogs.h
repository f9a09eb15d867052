#pragma once
// The settings dialogs of page marks: header and footer (also as page numbers and Bates
// numbering), watermark and background; and the colour button they share.
#include "core/output/page_marks.h"

#include <QDialog>
#include <QMap>
#include <QPushButton>

#include <optional>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace vivuruzoriz {

class PageRangeEdit;

inline const QMap<QString, QString> POSITION_LABELS{
    {QStringLiteral("top_left"), QStringLiteral("Top left")},
    {QStringLiteral("top_center"), QStringLiteral("Top center")},
    {QStringLiteral("top_right"), QStringLiteral("Top right")},
    {QStringLiteral("bottom_left"), QStringLiteral("Bottom left")},
    {QStringLiteral("bottom_center"), QStringLiteral("Bottom center")},
    {QStringLiteral("bottom_right"), QStringLiteral("Bottom right")}};

// Holds a colour (channels 0 to 1) and shows it; a click opens the colour chooser.
class ColorButton : public QPushButton {
    Q_OBJECT
public:
    ColorButton(const page_marks::MarkColor& color, QWidget* parent = nullptr);
    page_marks::MarkColor color;
    // Shows `color` again after it was set directly.
    void show_color();

private:
    void choose_();
};

// "#RRGGBB" of a colour with channels from 0 to 1.
QString color_name(const page_marks::MarkColor& color);
// "black" or "white", whichever reads better on the colour.
QString text_color_on(const page_marks::MarkColor& color);

class HeaderFooterDialog : public QDialog {
    Q_OBJECT
public:
    HeaderFooterDialog(int page_count, const QList<int>& selected, const QString& preset = QStringLiteral("header"),
                       QWidget* parent = nullptr);
    QList<int> pages() const;
    page_marks::HeaderFooterSpec spec() const;
    void load(const page_marks::HeaderFooterSpec& spec);

    QMap<QString, QLineEdit*> boxes;  // by position
    QComboBox* font_box;
    QCheckBox* bold_box;
    QDoubleSpinBox* size_box;
    ColorButton* color_button;
    QDoubleSpinBox* margin_box;
    QSpinBox* first_number_box;
    QLineEdit* prefix_edit;
    QLineEdit* suffix_edit;
    QSpinBox* start_box;
    QSpinBox* digits_box;
    PageRangeEdit* pages_edit;
    QDialogButtonBox* buttons;
};

class WatermarkDialog : public QDialog {
    Q_OBJECT
public:
    WatermarkDialog(int page_count, const QList<int>& selected, QWidget* parent = nullptr);
    QList<int> pages() const;
    page_marks::WatermarkSpec spec() const;
    void load(const page_marks::WatermarkSpec& spec);
    // Throws when the picture can't be read; the dialog then keeps what it had.
    void use_image_file(const QString& path);

    QRadioButton* text_radio;
    QLineEdit* text_edit;
    QRadioButton* image_radio;
    QLabel* image_label;
    QPushButton* choose_button;
    ColorButton* color_button;
    QSpinBox* opacity_box;
    QSpinBox* rotation_box;
    QSpinBox* size_box;
    QCheckBox* behind_box;
    PageRangeEdit* pages_edit;
    QDialogButtonBox* buttons;

private:
    std::optional<QByteArray> image_;
};

class BackgroundDialog : public QDialog {
    Q_OBJECT
public:
    BackgroundDialog(int page_count, const QList<int>& selected, QWidget* parent = nullptr);
    QList<int> pages() const;
    page_marks::BackgroundSpec spec() const;
    void load(const page_marks::BackgroundSpec& spec);
    void use_image_file(const QString& path);

    QRadioButton* color_radio;
    ColorButton* color_button;
    QRadioButton* picture_radio;
    QLabel* picture_label;
    QPushButton* choose_button;
    QSpinBox* size_box;
    QSpinBox* opacity_box;
    PageRangeEdit* pages_edit;
    QDialogButtonBox* buttons;

private:
    std::optional<QByteArray> image_;
};

}  // namespace vivuruzoriz
