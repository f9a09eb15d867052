#pragma once
// The few calls into the desktop system that Qt does not cover: the program's identity in
// the taskbar or menu bar, the login session and foreground permission of the hand-over,
// and becoming the application that opens PDF files. Only Windows and macOS have them;
// elsewhere the stand-in below does nothing and reports nothing known.
#include <QString>

#include <optional>

class QWidget;

namespace vivuruzoriz {

inline const QString APP_USER_MODEL_ID = QStringLiteral("DaroruzeZozidazi.VivuruzoRIZ");
inline const QString PDF_TYPE = QStringLiteral("com.adobe.pdf");

class PlatformShell {
public:
    virtual ~PlatformShell() = default;

    // Before the application object exists: groups the windows under the program's own
    // taskbar identity (Windows) or names the menu bar (macOS).
    virtual void set_app_user_model_id() {}
    virtual bool set_app_name(const QString& name) { return false; }
    // The login session, part of the single-instance name where sessions share a machine.
    virtual int session_id() { return 0; }
    // Lets the running copy bring its window forward when a later start hands over.
    virtual void allow_foreground() {}

    // Whether this is an installed copy on a system where the program can become the
    // default PDF application.
    virtual bool available() { return false; }
    // Whether the program already opens PDF files; unknown where the system cannot say.
    virtual std::optional<bool> is_default() { return std::nullopt; }
    virtual bool make_default(QWidget* window, bool tell = true) { return false; }
    // The first-start question; asked only where the system allows the program to ask.
    virtual void offer_at_first_start(QWidget* window) {}
};

// This system's shell calls; on Linux the stand-in that does nothing.
PlatformShell& platform_shell();

}  // namespace vivuruzoriz
