/*
 * Wraps one event for sending and builds the matching authentication value. make_envelope
 * serialises header, item header and event through dump_json, one per line.
 */
#include "crash/envelope.hpp"

#include "config/identity.hpp"
#include "crash/event.hpp"

#include <chrono>

namespace qs::crash {

std::string dump_json(const nlohmann::json& value) {
    // An indent of -1 gives compact output without line breaks, which keeps each part on its line.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string make_envelope(const nlohmann::json& event, const Endpoint& endpoint) {
    // Serialised first because the item header states its length in bytes; the same string must
    // then be sent unchanged.
    const std::string payload = dump_json(event);
    const nlohmann::json header = {
        {"event_id", event.value("event_id", "")},
        {"dsn", endpoint.dsn()},
        {"sent_at", rfc3339_utc(std::chrono::system_clock::now())},
    };
    const nlohmann::json item = {{"type", "event"}, {"length", payload.size()}};
    return dump_json(header) + "\n" + dump_json(item) + "\n" + payload + "\n";
}

std::string auth_header_value(const Endpoint& endpoint) {
    return "Sentry sentry_version=7, sentry_key=" + endpoint.public_key +
           ", sentry_client=" + std::string(config::identity::package_name) + "/" +
           std::string(config::identity::version);
}

}  // namespace qs::crash
