#pragma once
// One HTTPS GET, streamed to a sink block by block.
#include <QString>

#include <functional>
#include <stdexcept>

namespace vivuruzoriz::update {

// Takes one block of the body; answers false to stop reading early. While the transfer
// waits (connecting, or a server that sends nothing) it is also called with an empty block
// about once a second, so that its answer can stop a stalled transfer.
using Sink = std::function<bool(const char* data, qsizetype size)>;
// Fetches the address into the sink. Throws UpdateError for an address that is not HTTPS,
// FetchFailed for a network failure or an HTTP error status.
using Fetch = std::function<void(const QString& url, const Sink& sink)>;

// A network failure; the reason is short text such as "HTTP 404".
class FetchFailed : public std::runtime_error {
public:
    explicit FetchFailed(const QString& reason) : std::runtime_error(reason.toStdString()), reason_(reason) {}
    const QString& reason() const noexcept { return reason_; }

private:
    QString reason_;
};

// A network failure of the HTTPS client (its own error code) in our words, as a short
// clause: "the server didn't answer for 30 seconds".
QString network_reason(int client_code);

// Certificates are checked by the system's trust store; `extra_ca_file` (tests give their
// own authority here) replaces that store, and never turns the checks off.
Fetch https_fetch(const QString& extra_ca_file = QString());

}  // namespace vivuruzoriz::update
