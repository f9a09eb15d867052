#pragma once
// The Edit PDF side panel: the format of the selected lines, turning, replacing, deleting and
// colouring the selected objects, text recognition and the outlines of what can be edited.
#include <QMap>
#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace vivuruzoriz {

class EditController;
class TextFormatter;
class WindowServices;
class TextFormatBar;

// A section heading of a side panel.
QLabel* _heading(const QString& text, QWidget* parent);

class EditPanel : public QWidget {
    Q_OBJECT
public:
    // Its format bar joins `text_format`'s bars.
    EditPanel(WindowServices* window, EditController* edit, TextFormatter* text_format);

    TextFormatBar* format_bar = nullptr;
    QLabel* format_hint = nullptr;
    QLabel* objects_hint = nullptr;
    QMap<QString, QPushButton*> object_buttons;  // "flip_v", "flip_h", "rotate_ccw", "rotate_cw", "replace", "delete"
    QPushButton* color = nullptr;
    QPushButton* ocr = nullptr;
    QCheckBox* bounds = nullptr;

    void update_from_selection();

signals:
    // The Recognize Text button.
    void recognizeTextRequested();

private:
    void pick_shape_color_();

    WindowServices* w_;
    EditController* edit_;
    TextFormatter* text_format_;
};

}  // namespace vivuruzoriz
