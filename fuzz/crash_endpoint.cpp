// The crash-report endpoint a build is configured with. One that parses
// writes back (as the envelope's "dsn") to text that parses the same; plain
// http only reaches loopback; a refusal never quotes the text, which could
// hold a secret.

#include "crash/endpoint.hpp"

#include "fuzz_support.hpp"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qs;
    const std::string_view text = fuzz::text_of(data, size);
    crash::Endpoint e;
    try {
        e = crash::parse_endpoint(text);
    } catch (const crash::InvalidEndpoint& error) {
        const std::string what = error.what();
        if (text.size() >= 24 && text.find(' ') == std::string_view::npos)
            QS_FUZZ_CHECK(what.find(text) == std::string::npos);
        return 0;
    }
    QS_FUZZ_CHECK(e.scheme == "https" || (e.scheme == "http" && crash::is_loopback_host(e.host)));
    QS_FUZZ_CHECK(!e.public_key.empty() && !e.host.empty() && !e.project_id.empty());
    QS_FUZZ_CHECK(e.path.empty() || (e.path.front() == '/' && e.path.back() != '/'));

    const crash::Endpoint again = crash::parse_endpoint(e.dsn());
    QS_FUZZ_CHECK(again.scheme == e.scheme && again.public_key == e.public_key && again.host == e.host &&
                  again.port == e.port && again.path == e.path && again.project_id == e.project_id);
    QS_FUZZ_CHECK(again.dsn() == e.dsn());

    const std::string url = e.envelope_url();
    QS_FUZZ_CHECK(url.starts_with(e.scheme + "://" + e.host));
    QS_FUZZ_CHECK(url.ends_with("/api/" + e.project_id + "/envelope/"));
    QS_FUZZ_CHECK(url.find(e.public_key + "@") == std::string::npos);
    return 0;
}
