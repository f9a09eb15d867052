/*
 * Splits a picture row into an action, which holds the data and belongs to the menu, and a widget,
 * which draws that data and turns a click back into a trigger. createWidget() joins the two.
 */
#pragma once
// A menu row that shows a picture beside its text: the saved signatures and initials, and
// the Stamp menu's stamps.
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>
#include <QWidgetAction>

#include <optional>

namespace vivuruzoriz {

class SignatureMenuAction : public QWidgetAction {
    Q_OBJECT
public:
    SignatureMenuAction(const std::optional<QPixmap>& picture, const QString& text, QMenu* menu,
                        const QSize& picture_size = QSize(150, 44));

    const std::optional<QPixmap>& picture() const { return picture_; }
    QSize picture_size() const { return picture_size_; }

protected:
    QWidget* createWidget(QWidget* parent) override;

private:
    // An empty optional and a null pixmap are treated alike: the row shows a blank framed box of
    // the same size, so texts stay aligned.
    std::optional<QPixmap> picture_;
    QSize picture_size_;
};

class _SignatureRow : public QWidget {
    Q_OBJECT
public:
    _SignatureRow(SignatureMenuAction* action, QWidget* parent);

    bool highlighted() const { return highlighted_; }
    void set_highlighted(bool on);
    QLabel* picture_box = nullptr;
    QLabel* text_label = nullptr;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Not owned. The row reads it while being built and triggers it on a click.
    SignatureMenuAction* action_;
    bool highlighted_ = false;
};

}  // namespace vivuruzoriz
