#pragma once

namespace qs {
// libcurl's process-wide set-up, done once however many threads ask first.
// Call before the first curl_easy_init.
void init_curl_once();
}  // namespace qs
