/*
 * Prepares the process for libcurl behind a once flag, so threads calling together wait for one
 * finished set-up.
 */
#include "core/storage/web_client.h"

#include <curl/curl.h>

#include <mutex>

#ifndef _WIN32
#include <csignal>
#endif

namespace vivuruzoriz {

void prepare_web_client()
{
    static std::once_flag once;
    std::call_once(once, [] {
#ifndef _WIN32
        std::signal(SIGPIPE, SIG_IGN);
#endif
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

}  // namespace vivuruzoriz
