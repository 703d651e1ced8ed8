#pragma once
// The crash-report endpoint: https://PUBLIC_KEY@HOST[:PORT][/PATH]/PROJECT_ID.
// Plain http is accepted only for loopback hosts, where the tests' receivers
// listen; reports may carry paths and error texts, so they never travel in
// the clear to another machine.

#include <stdexcept>
#include <string>
#include <string_view>

namespace qs::crash {

class InvalidEndpoint : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct Endpoint {
    std::string scheme;      // "https", or "http" for a loopback host
    std::string public_key;
    std::string host;        // as written in the URL: an IPv6 address keeps its brackets
    std::string port;        // empty: the scheme's default
    std::string path;        // prefix before the project id, "" or "/a/b"
    std::string project_id;  // decimal digits

    // The endpoint as the service's clients write it (the envelope's "dsn").
    std::string dsn() const;
    // {scheme}://{host}[:{port}]{path}/api/{project_id}/envelope/
    std::string envelope_url() const;
};

// Throws InvalidEndpoint with a text naming what is wrong. The text never
// repeats the endpoint, which could hold a secret.
Endpoint parse_endpoint(std::string_view text);

bool is_loopback_host(std::string_view host);

}  // namespace qs::crash
