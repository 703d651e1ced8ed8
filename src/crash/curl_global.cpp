#include "crash/curl_global.hpp"

#include <curl/curl.h>

#include <mutex>

namespace qs {
void init_curl_once() {
    static std::once_flag once;
    // Never undone: curl_global_cleanup at exit would race with senders
    // still running in detached work.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
}  // namespace qs
