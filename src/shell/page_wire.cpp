#include "shell/page_wire.hpp"

#include "bridge/bridge.hpp"
#include "bridge/json.hpp"

namespace qs::shell {

std::string page_token_script(std::string_view token) {
    // Not writable and not configurable, so no later script can swap it.
    const bridge::Json descriptor{{"value", std::string(token)}};
    return R"(Object.defineProperty(window, "__quorelPageToken", )" + descriptor.dump() + ");";
}

std::string event_delivery_script(std::string_view batch_json) {
    // JSON text is a JavaScript expression; the receiver may be missing while
    // a new document is still loading.
    std::string script = "window.__quorel && window.__quorel.receive(";
    script += batch_json;
    script += ");";
    return script;
}

std::string_view next_frame_script() {
    return "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));";
}

std::string not_json_text_reply() { return bridge::error_envelope("a call must be JSON text"); }

}  // namespace qs::shell
