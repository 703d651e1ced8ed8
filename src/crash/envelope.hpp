#pragma once
// The service's envelope: a header line, an item header line and the event.

#include "crash/endpoint.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace qs::crash {

// "application/x-sentry-envelope" body for one event.
std::string make_envelope(const nlohmann::json& event, const Endpoint& endpoint);

// The value of the X-Sentry-Auth header.
std::string auth_header_value(const Endpoint& endpoint);

// Serialises JSON, replacing bytes that are not UTF-8: report texts may
// quote file names and tool output in any encoding.
std::string dump_json(const nlohmann::json& value);

}  // namespace qs::crash
