#include "shell/page_wire.hpp"

#include "bridge/events.hpp"
#include "shell/page_channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qs {

using bridge::Json;

namespace {

// The JSON text between a script's fixed head and tail, or a failure.
Json argument_of(std::string_view script, std::string_view head, std::string_view tail) {
    EXPECT_TRUE(script.starts_with(head)) << script;
    EXPECT_TRUE(script.ends_with(tail)) << script;
    if (!script.starts_with(head) || !script.ends_with(tail)) return Json();
    script.remove_prefix(head.size());
    script.remove_suffix(tail.size());
    return Json::parse(script);
}

// Whatever a text holds, it stays one JSON string inside the script and
// cannot end the call early.
const std::string kAwkwardTexts[] = {
    "0123456789abcdef0123456789abcdef",
    R"(");alert(1);//)",
    R"(\"}); x = ({")",
    "</script><script>",
    "line\nbreak \u2028 \u2029 \t",
    "caf\u00e9 \U0001F3B5",
};

TEST(PageWire, TheTokenScriptDefinesExactlyTheGivenToken) {
    for (const std::string& token : kAwkwardTexts) {
        SCOPED_TRACE(token);
        const Json descriptor = argument_of(shell::page_token_script(token),
                                            R"(Object.defineProperty(window, "__quorelPageToken", )", ");");
        EXPECT_EQ(descriptor, Json::object({{"value", token}}));
    }
}

TEST(PageWire, EventsReachThePageVerbatimInsideOneReceiverCall) {
    bridge::EventEmitter emitter;
    shell::EventBatcher batcher([] {});
    emitter.attach(batcher);
    batcher.listen("tick");

    Json payloads = Json::array();
    for (const std::string& text : kAwkwardTexts) payloads.push_back(text);
    // Members keep the order the core wrote them in; numbers keep their form.
    payloads.push_back(Json{{"total_bytes", 4096}, {"downloaded_bytes", 0}, {"phase", "downloading"}});
    payloads.push_back(Json::array({0.1, 1e300, -3, 18446744073709551615u, true, nullptr, Json::object()}));

    Json expected = Json::array();
    for (const Json& payload : payloads) {
        emitter.emit("tick", payload);
        expected.push_back(Json{{"event", "tick"}, {"payload", payload}});
    }
    const auto batch = batcher.take_batch();
    ASSERT_TRUE(batch);
    EXPECT_EQ(*batch, expected.dump());
    EXPECT_EQ(argument_of(shell::event_delivery_script(*batch), "window.__quorel && window.__quorel.receive(", ");"),
              expected);
}

}  // namespace
}  // namespace qs
