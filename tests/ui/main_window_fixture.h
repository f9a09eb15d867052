#pragma once
// Main windows under test: a private profile, PDFs written into a temporary folder and
// scripted answers to every box and file dialog the windows show.
#include "core/markup/markup.h"
#include "pdf_builder.h"
#include "ui/services/document.h"
#include "ui/shell/main_window.h"
#include "ui/services/window_dialogs.h"
#include "ui/shell/window_options.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoCommand>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace vivuruzoriz::test {

// A markup rectangle against the expected one, side by side, within tolerance points.
// Puts password protection on the file in place: it opens only with open_password.
inline void lock_pdf(const QString& path, const QString& open_password, const QString& permissions_password = {})
{
    Protection protection;
    protection.open_password = open_password;
    protection.permissions_password = permissions_password;
    protect_pdf_file(path, protection);
}

inline void expect_rect(const Rect& got, const QRectF& want, double tolerance = 1.5)
{
    EXPECT_NEAR(got.x0, want.left(), tolerance) << "x0";
    EXPECT_NEAR(got.y0, want.top(), tolerance) << "y0";
    EXPECT_NEAR(got.x1, want.right(), tolerance) << "x1";
    EXPECT_NEAR(got.y1, want.bottom(), tolerance) << "y1";
}

struct AskedBox {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button;
};

// The next scripted answer; none (a cancel) once they have run out.
template <class T>
std::optional<T> next_answer(std::deque<std::optional<T>>& answers)
{
    std::optional<T> answer;
    if (!answers.empty()) {
        answer.swap(answers.front());
        answers.pop_front();
    }
    return answer;
}

// Answers in the order given; a box without a scripted answer gets Cancel (or OK when
// that is its only button), and a password prompt without one is cancelled.
class ScriptedDialogs : public WindowDialogs {
public:
    std::deque<QMessageBox::StandardButton> answers;
    std::deque<std::optional<QString>> passwords;
    QStringList files_to_open;
    QString save_target;
    QList<AskedBox> boxes;
    QStringList password_prompts;

    QMessageBox::StandardButton box(QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton default_button) override
    {
        boxes.append({icon, title, text, buttons, default_button});
        if (!answers.empty()) {
            const auto answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return buttons == QMessageBox::Ok ? QMessageBox::Ok : QMessageBox::Cancel;
    }
    // Boxes with buttons of their own words: answered by the index of the button, in order;
    // without an answer, the first button with the reject role.
    std::deque<int> choices;
    QList<QStringList> choice_buttons;
    int choose(QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text,
               const QList<std::pair<QString, QMessageBox::ButtonRole>>& buttons, int default_button) override
    {
        boxes.append({icon, title, text, QMessageBox::NoButton, QMessageBox::NoButton});
        QStringList labels;
        int reject = -1;
        for (int i = 0; i < buttons.size(); ++i) {
            labels.append(buttons[i].first);
            if (reject < 0 && buttons[i].second == QMessageBox::RejectRole)
                reject = i;
        }
        choice_buttons.append(labels);
        (void)default_button;
        if (!choices.empty()) {
            const int answer = choices.front();
            choices.pop_front();
            return answer;
        }
        return reject;
    }
    std::optional<QString> password(QWidget*, const QString& title, const QString& prompt) override
    {
        password_prompts.append(title + QStringLiteral("|") + prompt);
        return next_answer(passwords);
    }
    QStringList open_files(QWidget*, const QString&, const QString&, const QString&) override { return files_to_open; }
    QStringList save_starts;  // where each save dialog started
    QString save_file(QWidget*, const QString&, const QString& start, const QString&) override
    {
        save_starts.append(start);
        return save_target;
    }

    // Colour and text prompts: answered in order, cancelled when nothing is scripted.
    std::deque<std::optional<QColor>> colors;
    std::deque<std::optional<QString>> texts;
    QStringList prompts;  // "title|initial colour or text"
    std::optional<QColor> color(QWidget*, const QString& title, const QColor& initial) override
    {
        prompts.append(title + QStringLiteral("|") + initial.name());
        return next_answer(colors);
    }
    std::optional<QString> text(QWidget*, const QString& title, const QString&, const QString& initial) override
    {
        prompts.append(title + QStringLiteral("|") + initial);
        return next_answer(texts);
    }
};

// A change that only marks the stack: redo and undo count how often they ran.
class CountingCommand : public QUndoCommand {
public:
    explicit CountingCommand(int* runs, const QString& text = QStringLiteral("Change")) : runs_(runs)
    {
        setText(text);
    }
    void redo() override { ++*runs_; }
    void undo() override { --*runs_; }

private:
    int* runs_;
};

// Runs answer on the next modal dialog of type D once it shows; fails the test when none
// shows within five seconds.
template <class D, class F>
void when_modal(F answer)
{
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, tries] {
        if (auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            answer(dialog);
        } else if (++*tries > 500) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "the expected dialog never showed";
        }
    });
    timer->start(10);
}

class MainWindowTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString profile_dir;
    ScriptedDialogs* dialogs = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        profile_dir = dir.filePath(QStringLiteral("profile"));
        auto scripted = std::make_unique<ScriptedDialogs>();
        dialogs = scripted.get();
        set_window_dialogs(std::move(scripted));
    }

    void TearDown() override
    {
        for (MainWindow* window : MainWindow::open_windows()) {
            for (const auto& doc : window->documents)
                doc->undo_stack->setClean();
            window->close();
        }
        for (const auto& window : MainWindow::_windows) {
            if (window)
                delete window.data();
        }
        flush();
        MainWindow::_windows.clear();
        set_window_dialogs(nullptr);
    }

    static void flush()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    MainWindow* make_window(WindowOptions options = {})
    {
        auto* window = new MainWindow(profile_dir, std::nullopt, options);
        window->show();
        return window;
    }

    QString pdf(const QString& name, int pages = 2) { return write_file(dir, name, numbered_pdf(pages)); }

    // A page with a signed signature field, which the session counts as a digital signature.
    QString signed_pdf(const QString& name)
    {
        const QByteArray bytes = pdf_from_objects({
            "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
            "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /Rect [0 0 0 0] /F 132 /P 3 0 R /V 5 0 R >>",
            "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 0 0 0] "
            "/Contents <00> >>",
        });
        return write_file(dir, name, bytes);
    }

    QList<QString> box_titles() const
    {
        QList<QString> out;
        for (const auto& box : dialogs->boxes)
            out.append(box.title);
        return out;
    }
};

}  // namespace vivuruzoriz::test
