#pragma once
// A web page printed to PDF by a headless Chromium-family browser. The browser runs in a
// process group of its own and is ended with everything it started as soon as it reports
// the PDF written, on time-out or on Cancel.
#include "core/base/errors.h"
#include "core/base/progress.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace vivuruzoriz::web_capture {

inline constexpr int TIMEOUT_S = 120;
inline constexpr int EXIT_GRACE_S = 3;
inline constexpr int POLL_MS = 200;
// Keep a fresh profile's extensions, sync, updates and other services from starting,
// which would keep the browser running long after the PDF is written.
inline const QStringList QUIET_FLAGS{
    QStringLiteral("--disable-extensions"),
    QStringLiteral("--disable-component-extensions-with-background-pages"),
    QStringLiteral("--disable-background-networking"),
    QStringLiteral("--disable-sync"),
    QStringLiteral("--disable-component-update"),
    QStringLiteral("--disable-default-apps"),
    QStringLiteral("--no-service-autorun"),
    QStringLiteral("--disable-breakpad"),
    QStringLiteral("--mute-audio"),
};

// VIVURUZORIZ_BROWSER when it names a file, then the Windows install folders of Edge and
// Chrome, then msedge, google-chrome, chromium and chrome on the search path.
std::optional<QString> find_browser();
// "Microsoft Edge", "Google Chrome" or "the browser", for messages.
QString browser_name(const std::optional<QString>& browser = std::nullopt);
// The URL to load: an existing file as a file: URI, http, https and file addresses as
// typed, anything without a scheme behind "https://". Throws PdfError otherwise.
QString normalize_address(const QString& text);
// The whole command line, executable first. Never runs through a shell.
QStringList browser_args(const QString& browser, const QString& profile, const QString& out, const QString& url);
// Prints the page into target (replacing it) and gives target. progress hears the seconds
// waited so far as its stage; answering false cancels with Canceled. For a
// worker thread.
QString web_page_to_pdf(const QString& address, const QString& target, int timeout = TIMEOUT_S,
                        const Progress& progress = {});

// The address without any "user:password@" part, for remembering it.
QString without_credentials(const QString& address);

}  // namespace vivuruzoriz::web_capture
