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

class WindowHost;
class TextFormatBar;

// A section heading of a side panel.
QLabel* _heading(const QString& text, QWidget* parent);

class EditPanel : public QWidget {
    Q_OBJECT
public:
    explicit EditPanel(WindowHost* window);

    TextFormatBar* format_bar = nullptr;
    QLabel* format_hint = nullptr;
    QLabel* objects_hint = nullptr;
    QMap<QString, QPushButton*> object_buttons;  // "flip_v", "flip_h", "rotate_ccw", "rotate_cw", "replace", "delete"
    QPushButton* color = nullptr;
    QPushButton* ocr = nullptr;
    QCheckBox* bounds = nullptr;

    void update_from_selection();

private:
    void pick_shape_color_();

    WindowHost* w_;
};

}  // namespace vivuruzoriz
