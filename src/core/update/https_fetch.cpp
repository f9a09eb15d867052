/*
 * Streams the body of one HTTPS address into a caller's sink through libcurl. https_fetch() hands
 * out a function that carries the certificate path, and each call of it runs fetch_once(), which
 * sets up a handle of its own and blocks until curl is done. Meanwhile curl calls on_body() and
 * on_progress(), which pass data or an empty block to the sink and note its stop or exception in
 * one shared Transfer. fetch_once() then turns these notes or curl's code into a plain return or
 * an exception, with network_reason() supplying the words.
 */
#include "core/update/https_fetch.h"

#include "core/storage/app_info.h"
#include "core/storage/web_client.h"
#include "core/update/manifest.h"
#include "core/update/update_errors.h"

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <mutex>

namespace vivuruzoriz::update {

namespace {

// What the callbacks leave for fetch_once() to read after curl has returned. The sink is borrowed,
// so it must live until then; the error stays empty unless the sink threw.
struct Transfer {
    const Sink* sink = nullptr;
    std::exception_ptr error;
    bool stopped = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Exceptions must not cross curl's C frames: keep it and stop the transfer.
    try {
        // curl takes a returned count other than `bytes` as a failed write and ends the transfer,
        // so 0 serves as the stop signal.
        if (!(*transfer->sink)(data, static_cast<qsizetype>(bytes))) {
            transfer->stopped = true;
            return 0;
        }
    } catch (...) {
        transfer->error = std::current_exception();
        return 0;
    }
    return bytes;
}

// Called by the client about once a second even while nothing arrives: the sink hears an
// empty block, so a Cancel or a quit stops a stalled transfer at once instead of after the
// time-out.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(user);
    try {
        // The signal is the reverse of on_body()'s: here a nonzero answer ends the transfer and 0
        // lets it go on.
        if (!(*transfer->sink)(nullptr, 0)) {
            transfer->stopped = true;
            return 1;
        }
    } catch (...) {
        transfer->error = std::current_exception();
        return 1;
    }
    return 0;
}

// A stop by the sink returns normally, just as a complete body does, so the caller must remember
// its own false answer. Blocks handed over before a failure are not taken back.
void fetch_once(const QString& url, const Sink& sink, const QByteArray& ca_file)
{
    // curl's protocol limit below would also refuse such an address, but as FetchFailed; this test
    // gives UpdateError before any network work.
    if (!url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        throw UpdateError(QStringLiteral("Updates are only fetched over HTTPS (not “%1”).").arg(url));

    prepare_web_client();

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        throw FetchFailed(QStringLiteral("no network handle"));
    // curl keeps a pointer to this list, not a copy, so it must outlive curl_easy_perform().
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Cache-Control: no-cache"), &curl_slist_free_all);
    const QByteArray address = url.toUtf8();
    const QByteArray agent = (APP_NAME + QStringLiteral("-updater")).toUtf8();
    Transfer transfer;
    transfer.sink = &sink;

    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, address.constData());
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.constData());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // Only HTTPS, also after a redirect.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.constData());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(TIMEOUT));
    // A read that brings nothing for TIMEOUT seconds ends the transfer.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(TIMEOUT));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Without this, the page sent with a 404 would reach the sink as if it were the file, and curl
    // would report success.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // curl's progress calls are off by default; without this line on_progress() would never run.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(h);
    // The order matters: an exception or a stop in the sink also makes curl return an error code,
    // which would hide the real cause if it were looked at first.
    if (transfer.error)
        std::rethrow_exception(transfer.error);
    if (transfer.stopped || code == CURLE_OK)
        return;
    if (code == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        throw FetchFailed(QStringLiteral("HTTP %1").arg(status));
    }
    throw FetchFailed(network_reason(code));
}

}  // namespace

// Codes that mean the same to a user share one clause. A code without a case keeps its number, so
// CURLE_WRITE_ERROR (23) gives "network error 23".
QString network_reason(int client_code)
{
    switch (static_cast<CURLcode>(client_code)) {
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("the server didn't answer for %1 seconds").arg(TIMEOUT);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QStringLiteral("the server's name couldn't be found; is the computer online?");
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("the server didn't accept the connection");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return QStringLiteral("the server's certificate couldn't be trusted");
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("no secure connection could be made");
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QStringLiteral("the server sent it to an address that isn't HTTPS");
    case CURLE_TOO_MANY_REDIRECTS:
        return QStringLiteral("the server sent it on to other addresses too many times");
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return QStringLiteral("the connection broke off");
    case CURLE_OUT_OF_MEMORY:
        return QStringLiteral("there wasn't enough memory");
    default:
        return QStringLiteral("network error %1").arg(client_code);
    }
}

// The path is converted once and captured by value, so the returned function doesn't depend on the
// argument's lifetime and can be called repeatedly.
Fetch https_fetch(const QString& extra_ca_file)
{
    const QByteArray ca = extra_ca_file.toLocal8Bit();
    return [ca](const QString& url, const Sink& sink) { fetch_once(url, sink, ca); };
}

}  // namespace vivuruzoriz::update
