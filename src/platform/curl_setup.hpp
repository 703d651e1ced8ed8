#pragma once
// libcurl set-up shared by every HTTP user in the core.

#include <curl/curl.h>

#include <string>

namespace qs::platform {
// libcurl's process-wide set-up, done once however many threads ask first.
// Call before the first curl_easy_init.
void init_curl_once();

// Peer and host verification on, and `extra_ca_file` (when not empty) trusted
// besides the system store. The string must outlive the handle's transfers.
void apply_trust(CURL* handle, const std::string& extra_ca_file);
}  // namespace qs::platform
