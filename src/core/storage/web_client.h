#pragma once
// The process-wide set-up of libcurl, shared by the update check and timestamp servers.

namespace vivuruzoriz {

// Initialises libcurl once. Transfers run with CURLOPT_NOSIGNAL (they happen on worker
// threads), so a server that drops the connection would raise SIGPIPE and end the whole
// program: broken pipes are ignored here instead, and become write errors.
void prepare_web_client();

}  // namespace vivuruzoriz
