/*
 * Sends page messages through a dispatcher and checks both the reply and what the host was asked
 * to do. A message is JSON text with an operation and its arguments; the reply is an envelope with
 * ok and either value or error. The sender's address is checked first of all in importance: a
 * message from a foreign origin has no effect, whatever it asks. Operations then run a command,
 * change the batcher's listeners or call the host, and the fixture's call() makes each exchange
 * look synchronous.
 */
#include "shell/page_dispatcher.hpp"

#include "system/commands.hpp"

#include "support/core_harness.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <vector>

namespace qs {
namespace {

// Stands in for the window: records what the page asked of it.
struct RecordingHost : PageHost {
    std::vector<std::string> opened;
    int closes = 0;
    // Lets a test make the host throw for an address that the dispatcher has already accepted.
    bool fail_open = false;

    void open_url(const std::string& url) override {
        if (fail_open) throw std::runtime_error("no handler for the address");
        opened.push_back(url);
    }
    void close_window() override { ++closes; }
    WindowInfo window_info() const override { return {"Quorel Studio Installer", 800, 600}; }
};

constexpr const char* kPage = "quorel://app/index.html";

// Members are built in the order of declaration, and the dispatcher needs the bridge, the batcher
// and the host, so it has to stay last.
struct PageDispatcherTest : ::testing::Test, test::CoreHarness {
    int flushes = 0;
    EventBatcher batcher{[this] { ++flushes; }};
    RecordingHost host;
    PageDispatcher dispatcher{bridge, batcher, host};

    // Runs before each test: without the registration invoke would find no command, and without
    // the attachment emitted events would never reach the batcher.
    void SetUp() override {
        register_system_commands(table);
        events.attach(batcher);
    }

    Json call(const std::string& text, const char* sender = kPage) {
        std::promise<std::string> reply;
        auto answer = reply.get_future();
        int calls = 0;
        // The lambda holds references to the locals above, so this method must not return before
        // the answer has come; waiting on the future ensures that.
        dispatcher.handle(sender, text, [&](std::string envelope) {
            ++calls;
            reply.set_value(std::move(envelope));
        });
        Json result = Json::parse(answer.get());
        // An answer given twice might come late, so the count is compared only once the tasks are
        // idle.
        tasks.wait_idle();
        EXPECT_EQ(calls, 1);
        return result;
    }
    Json call(const Json& message, const char* sender = kPage) { return call(message.dump(), sender); }
};

TEST_F(PageDispatcherTest, InvokeRunsCommandsAndAnswersEnvelopes) {
    EXPECT_EQ(call(Json{{"op", "invoke"}, {"cmd", "get_platform_info"}, {"args", Json::object()}})["value"]["is_macos"],
              false);
    // args may be absent or null.
    EXPECT_EQ(call(Json{{"op", "invoke"}, {"cmd", "get_platform_info"}})["ok"], true);
    EXPECT_EQ(call(Json{{"op", "invoke"}, {"cmd", "get_platform_info"}, {"args", nullptr}})["ok"], true);

    // invoke is a permitted operation, so it is the missing command that fails, and the error
    // names it.
    const Json unknown = call(Json{{"op", "invoke"}, {"cmd", "read_file"}, {"args", {{"path", "/etc/passwd"}}}});
    EXPECT_EQ(unknown["ok"], false);
    EXPECT_EQ(unknown["error"], "command read_file not found");

    // args must be an object if given at all, and cmd must be a string.
    EXPECT_EQ(call(Json{{"op", "invoke"}, {"cmd", "get_platform_info"}, {"args", Json::array()}})["ok"], false);
    EXPECT_EQ(call(Json{{"op", "invoke"}, {"cmd", 5}})["ok"], false);
}

TEST_F(PageDispatcherTest, OperationsOutsideThePermissionListAreRefusedWithoutEffect) {
    const Json refused[] = {
        {{"op", "read_file"}, {"path", "/etc/passwd"}},
        {{"op", "emit"}, {"event", "download-complete"}},
        {{"op", "eval"}, {"script", "1"}},
        {{"op", "set_title"}, {"title", "x"}},
        {{"op", "INVOKE"}, {"cmd", "get_platform_info"}},
        {{"op", 1}},
        {{"cmd", "get_platform_info"}},
    };
    // The message is traced so that a failure tells which row caused it.
    for (const auto& message : refused) {
        SCOPED_TRACE(message.dump());
        const Json reply = call(message);
        EXPECT_EQ(reply["ok"], false);
        EXPECT_TRUE(reply["error"].is_string());
    }
    // The error quotes the operation that was asked for.
    EXPECT_EQ(call(Json{{"op", "read_file"}})["error"], "operation `read_file` is not allowed");
    for (const char* text : {"not json", "[1,2]", "\"invoke\"", "null", ""}) {
        SCOPED_TRACE(text);
        // Covers text that is not JSON, an empty text, and valid JSON that is not an object. The
        // std::string picks the raw overload, since a const char* would convert to Json as well.
        EXPECT_EQ(call(std::string(text))["ok"], false);
    }
    EXPECT_TRUE(host.opened.empty());
    EXPECT_EQ(host.closes, 0);
}

TEST_F(PageDispatcherTest, OnlyOurOwnOriginIsHeard) {
    const Json message{{"op", "close_window"}};
    for (const char* sender : {"https://evil.example/", "quorel://app.evil/index.html", "quorel://app@evil/",
                               "quorel://evil/index.html", "about:blank", ""}) {
        SCOPED_TRACE(sender);
        const Json reply = call(message, sender);
        EXPECT_EQ(reply["ok"], false);
        EXPECT_EQ(reply["error"], "calls are accepted only from the installer's own page");
    }
    EXPECT_EQ(host.closes, 0);
    // The message that was refused six times now works, so only the sender made the difference.
    EXPECT_EQ(call(message)["ok"], true);
    EXPECT_EQ(host.closes, 1);
}

TEST_F(PageDispatcherTest, OpenUrlFollowsThePatternTable) {
    struct Case {
        const char* url;
        bool opened;
    };
    const Case cases[] = {
        {"https://www.quorel.example/contact/technical-support/", true},
        {"mailto:support@quorel.example", true},
        {"tel:0123456789", true},
        {"http://ab", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https://a", false},
        {"quorel://app/index.html", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(call(Json{{"op", "open_url"}, {"url", c.url}})["ok"], c.opened);
    }
    // Refused addresses never get as far as the host, and accepted ones arrive unchanged in table
    // order.
    EXPECT_EQ(host.opened, (std::vector<std::string>{"https://www.quorel.example/contact/technical-support/",
                                                     "mailto:support@quorel.example", "tel:0123456789", "http://ab"}));
    EXPECT_EQ(call(Json{{"op", "open_url"}})["ok"], false);

    host.fail_open = true;
    // The host's exception turns into an error reply, with its text after a fixed prefix, instead
    // of leaving the page without an answer.
    const Json failed = call(Json{{"op", "open_url"}, {"url", "https://www.quorel.example/"}});
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["error"], "could not open the address: no handler for the address");
}

TEST_F(PageDispatcherTest, ListenDecidesWhichEventsReachThePage) {
    events.emit("download-progress", 1);
    EXPECT_EQ(batcher.take_batch(), std::nullopt);

    // The comparison covers the whole envelope: an operation with nothing to return still sends
    // value, as null.
    EXPECT_EQ(call(Json{{"op", "listen"}, {"event", "download-progress"}}), (Json{{"ok", true}, {"value", nullptr}}));
    events.emit("download-progress", 2);
    EXPECT_EQ(*batcher.take_batch(), R"([{"event":"download-progress","payload":2}])");

    EXPECT_EQ(call(Json{{"op", "unlisten"}, {"event", "download-progress"}})["ok"], true);
    // Once unlisten is answered, a new event is dropped at once, so there is no batch to take.
    events.emit("download-progress", 3);
    EXPECT_EQ(batcher.take_batch(), std::nullopt);

    // A malformed event name and a missing one are both refused.
    EXPECT_EQ(call(Json{{"op", "listen"}, {"event", "bad name!"}})["ok"], false);
    EXPECT_EQ(call(Json{{"op", "listen"}})["ok"], false);
}

TEST_F(PageDispatcherTest, WindowOperations) {
    EXPECT_EQ(call(Json{{"op", "window_info"}})["value"],
              (Json{{"title", "Quorel Studio Installer"}, {"width", 800}, {"height", 600}}));
    // Closing is answered like any other call, and the count shows that the host was asked exactly
    // once.
    EXPECT_EQ(call(Json{{"op", "close_window"}}), (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(host.closes, 1);
}

}  // namespace
}  // namespace qs
