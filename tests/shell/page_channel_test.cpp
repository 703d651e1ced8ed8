/*
 * Runs the page's side of the channel without a window: tests hand in JSON messages and compare
 * the JSON envelopes that come back. EventBatcher queues events the page listens to, asks for a
 * flush through a callback and gives the queue out as one JSON array. PageDispatcher checks and
 * carries out a single message, while PageChannel joins both and leaves its work on the host's UI
 * queues. RecordingHost takes the window's place and notes what was asked of it. The fixtures
 * register commands and attach the emitter in SetUp, which has to happen before a test sends or
 * emits anything.
 */
#include "shell/page_channel.hpp"

#include "shell/page_wire.hpp"

#include "system/commands.hpp"

#include "support/core_harness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qs {

using bridge::Json;

namespace {

TEST(EventBatcher, OneFlushPerBurstInEmissionOrderOnlyForListenedEvents) {
    int scheduled = 0;
    // The callback only counts requests. Draining is a separate step, so the test decides when a
    // flush takes place by calling take_batch().
    shell::EventBatcher batcher([&] { ++scheduled; });
    bridge::EventEmitter emitter;
    emitter.attach(batcher);

    emitter.emit("download-progress", Json{{"percent", 1}});  // nobody listens yet: lost
    EXPECT_EQ(scheduled, 0);
    // With nothing queued the batch is nullopt, not an empty array, so a caller need not run a
    // script for it.
    EXPECT_EQ(batcher.take_batch(), std::nullopt);

    batcher.listen("download-progress");
    batcher.listen("download-complete");
    emitter.emit("download-progress", Json{{"percent", 2}});
    emitter.emit("installer-log", "not listened");
    emitter.emit("download-progress", Json{{"percent", 3}});
    emitter.emit("download-complete", nullptr);
    EXPECT_EQ(scheduled, 1);  // the burst asked for one flush
    EXPECT_EQ(*batcher.take_batch(),
              R"([{"event":"download-progress","payload":{"percent":2}},)"
              R"({"event":"download-progress","payload":{"percent":3}},)"
              R"({"event":"download-complete","payload":null}])");
    EXPECT_EQ(batcher.take_batch(), std::nullopt);

    // After a flush the next event asks again; after unlisten nothing arrives.
    emitter.emit("download-complete", "x");
    EXPECT_EQ(scheduled, 2);
    // Unlistening stops later events but keeps those already queued: "x" is still in the next
    // batch, "y" is not.
    batcher.unlisten("download-complete");
    batcher.unlisten("never-listened");
    emitter.emit("download-complete", "y");
    EXPECT_EQ(*batcher.take_batch(), R"([{"event":"download-complete","payload":"x"}])");

    // A new document starts without listeners or leftovers.
    emitter.emit("download-progress", 4);
    // This drops the queued 4 as well as the subscription, so 5 finds no listener afterwards.
    batcher.forget_listeners();
    EXPECT_EQ(batcher.take_batch(), std::nullopt);
    emitter.emit("download-progress", 5);
    EXPECT_EQ(batcher.take_batch(), std::nullopt);
}

TEST(EventBatcher, EventsFromManyThreadsArriveOnceAndInOrderWhileFlushing) {
    std::atomic<int> scheduled{0};
    shell::EventBatcher batcher([&] { ++scheduled; });
    batcher.listen("tick");

    // The last sequence number seen from each producer; -1 makes 0 the first one expected.
    std::vector<int> last(4, -1);
    std::size_t received = 0;
    // Called by the consumer thread and, only after that thread is joined, by the test's own
    // thread. That is why last and received need no lock.
    auto drain = [&] {
        auto batch = batcher.take_batch();
        if (!batch) return;
        for (const auto& item : Json::parse(*batch)) {
            // A payload is producer * 1000 + sequence number: 2037 is item 37 of producer 2, so
            // last[2] must be 36 at that point. This works while a producer sends fewer than 1000
            // items.
            const int value = item["payload"].get<int>();
            EXPECT_EQ(value % 1000, last[value / 1000] + 1);  // per thread, emission order
            last[value / 1000] = value % 1000;
            ++received;
        }
    };

    std::atomic<bool> producing{true};
    std::thread consumer([&] {
        while (producing) drain();
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([&, t] {
            // deliver() is given the payload as finished JSON text, and a bare integer is valid
            // JSON.
            for (int i = 0; i < 500; ++i) batcher.deliver("tick", std::to_string(t * 1000 + i));
        });
    for (auto& p : producers) p.join();
    // Cleared only after the producers are joined, so flushing overlaps with the whole production.
    producing = false;
    consumer.join();
    // Takes what arrived after the consumer's last look at the queue; without it the total could
    // fall short.
    drain();
    // 4 producers with 500 events each: a lost event lowers the count, a repeated one raises it.
    EXPECT_EQ(received, 2000u);
    // How many flushes are asked for depends on how the threads interleave, so only the lower
    // bound is fixed.
    EXPECT_GE(scheduled.load(), 1);
}

// Stands in for the window: records what the page asked of it. Work for
// the UI thread waits in two queues, run by run_ui().
struct RecordingHost : shell::PageHost {
    std::vector<std::string> opened;
    int closes = 0;
    // When set, open_url() throws before it records, so a failed attempt leaves nothing in opened.
    bool fail_open = false;
    std::vector<std::string> scripts;
    std::deque<std::function<void()>> ui_work;
    std::deque<std::function<void()>> idle_work;

    void dispatch(std::function<void()> work) override { ui_work.push_back(std::move(work)); }
    void dispatch_idle(std::function<void()> work) override { idle_work.push_back(std::move(work)); }
    void evaluate_script(const std::string& script) override { scripts.push_back(script); }
    // As a UI loop does: idle work only once nothing else waits.
    void run_ui() {
        while (!ui_work.empty() || !idle_work.empty()) {
            // Chosen again on each pass, so UI work queued by an idle item runs before the next
            // idle item.
            auto& queue = ui_work.empty() ? idle_work : ui_work;
            // Moved into a local and popped before the call, so the work may queue more work while
            // it runs; the loop then picks that up.
            auto work = std::move(queue.front());
            queue.pop_front();
            work();
        }
    }

    void open_url(const std::string& url) override {
        if (fail_open) throw std::runtime_error("no handler for the address");
        opened.push_back(url);
    }
    void close_window() override { ++closes; }
    shell::WindowInfo window_info() const override { return {"Quorel Studio Installer", 800, 600}; }
};

constexpr const char* kPage = "quorel://app/index.html";
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// Bases are constructed before members, and members in order of declaration. So bridge exists by
// the time dispatcher is built, and batcher and host have to stay declared above it.
struct PageDispatcherTest : ::testing::Test, test::CoreHarness {
    int flushes = 0;
    shell::EventBatcher batcher{[this] { ++flushes; }};
    RecordingHost host;
    shell::PageDispatcher dispatcher{bridge, batcher, host, kToken};

    void SetUp() override {
        system::register_commands(table);
        events.attach(batcher);
    }

    // Sends the text exactly as given, with no token added, and blocks until the reply is there.
    // The promise makes this work whether the reply comes from inside handle() or from another
    // thread.
    Json call(const std::string& text, const char* sender = kPage) {
        std::promise<std::string> reply;
        auto answer = reply.get_future();
        int calls = 0;
        dispatcher.handle(sender, text, [&](std::string envelope) {
            // Counted before the promise is set, so the count includes this reply once get()
            // returns.
            ++calls;
            reply.set_value(std::move(envelope));
        });
        Json result = Json::parse(answer.get());
        // Lets running tasks finish before calls is read and before the locals captured by the
        // callback go out of scope.
        tasks.wait_idle();
        EXPECT_EQ(calls, 1);
        return result;
    }
    // As the page's helpers send it: with the top frame's token.
    Json call(Json message, const char* sender = kPage) {
        // Overwrites a token the message already has. Tests that need a wrong or absent token must
        // send text through the other overload.
        if (message.is_object()) message["token"] = kToken;
        return call(message.dump(), sender);
    }
};

TEST_F(PageDispatcherTest, InvokeRunsCommandsAndAnswersEnvelopes) {
    EXPECT_EQ(call(Json{{"op", "invoke"}, {"cmd", "get_platform_info"}, {"args", Json::object()}})["value"]["is_macos"],
              false);
    // args may be absent or null.
    EXPECT_EQ(call(Json{{"op", "invoke"}, {"cmd", "get_platform_info"}})["ok"], true);
    EXPECT_EQ(call(Json{{"op", "invoke"}, {"cmd", "get_platform_info"}, {"args", nullptr}})["ok"], true);

    // The operation itself is allowed, so this message gets as far as the command lookup, and the
    // error names the command rather than the operation.
    const Json unknown = call(Json{{"op", "invoke"}, {"cmd", "read_file"}, {"args", {{"path", "/etc/passwd"}}}});
    EXPECT_EQ(unknown["ok"], false);
    EXPECT_EQ(unknown["error"], "command read_file not found");

    // Absent and null arguments pass, but an array is refused, as is a command name that is not a
    // string.
    EXPECT_EQ(call(Json{{"op", "invoke"}, {"cmd", "get_platform_info"}, {"args", Json::array()}})["ok"], false);
    EXPECT_EQ(call(Json{{"op", "invoke"}, {"cmd", 5}})["ok"], false);
}

TEST_F(PageDispatcherTest, OperationsOutsideThePermissionListAreRefusedWithoutEffect) {
    // All of these are sent with the right token, so the operation is what gets them refused.
    // Names are matched by case ("INVOKE" fails), and an operation that is a number or absent is
    // refused too.
    const Json refused[] = {
        {{"op", "read_file"}, {"path", "/etc/passwd"}},
        {{"op", "emit"}, {"event", "download-complete"}},
        {{"op", "eval"}, {"script", "1"}},
        {{"op", "set_title"}, {"title", "x"}},
        {{"op", "INVOKE"}, {"cmd", "get_platform_info"}},
        {{"op", 1}},
        {{"cmd", "get_platform_info"}},
    };
    for (const auto& message : refused) {
        SCOPED_TRACE(message.dump());
        const Json reply = call(message);
        EXPECT_EQ(reply["ok"], false);
        EXPECT_TRUE(reply["error"].is_string());
    }
    EXPECT_EQ(call(Json{{"op", "read_file"}})["error"], "operation `read_file` is not allowed");
    for (const char* text : {"not json", "[1,2]", "\"invoke\"", "null", ""}) {
        SCOPED_TRACE(text);
        // The explicit std::string selects the overload that sends raw text; as a Json value the
        // text would arrive quoted.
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
        // The token is correct here, which leaves the sender's address as the only reason to
        // refuse.
        const Json reply = call(message, sender);
        EXPECT_EQ(reply["ok"], false);
        EXPECT_EQ(reply["error"], "calls are accepted only from the installer's own page");
    }
    EXPECT_EQ(host.closes, 0);
    // The same message from the page's own address works, so its content was not what stopped the
    // others.
    EXPECT_EQ(call(message)["ok"], true);
    EXPECT_EQ(host.closes, 1);
}

TEST_F(PageDispatcherTest, OnlyTheTopFrameWithItsTokenIsHeard) {
    // Other frames share the main frame's address but were never given the token.
    const Json close{{"op", "close_window"}};
    // Null stands for a message without a token. The others are empty, wrong in the last
    // character, cut to half, one character too long, and not a string, so the whole value and its
    // length must match.
    for (const Json& token : {Json(nullptr), Json(""), Json("0123456789abcdef0123456789abcdee"),
                              Json("0123456789abcdef"), Json(std::string(kToken) + "0"), Json(1)}) {
        SCOPED_TRACE(token.dump());
        Json message = close;
        if (!token.is_null()) message["token"] = token;
        // Dumped here on purpose: passing the Json itself would replace the token under test with
        // the right one.
        const Json reply = call(message.dump());
        // The wording is the same as for a wrong address, so the reply does not tell which of the
        // two checks failed.
        EXPECT_EQ(reply["error"], "calls are accepted only from the installer's own page");
    }
    EXPECT_EQ(host.closes, 0);
    EXPECT_TRUE(shell::make_page_token() != shell::make_page_token());
    // 256 bits in 64 characters is 4 bits for each character.
    EXPECT_EQ(shell::make_page_token().size(), 64u);  // 256 random bits
}

TEST_F(PageDispatcherTest, HostileMessagesGetAnErrorAndTheCoreKeepsAnswering) {
    // Nested about 50,000 levels deep (100 KB): refused before any value is built.
    const std::string deep = std::string(R"({"op":"invoke","cmd":"get_platform_info","token":")") + kToken +
                             R"(","args":{"a":)" + std::string(50'000, '[') + std::string(50'000, ']') + "}}";
    // The call is put together as text, because the Json overload would first have to build and
    // dump the nested value itself.
    EXPECT_EQ(call(deep)["error"], "a call may not nest deeper than 256 levels");
    // Brackets inside strings are text, not nesting.
    EXPECT_EQ(call(Json{{"op", "invoke"}, {"cmd", "get_platform_info"}, {"args", {{"x", std::string(100'000, '[')}}}})["ok"],
              true);
    Json shallow = Json::array();
    for (int i = 0; i < 200; ++i) shallow = Json::array({std::move(shallow)});
    // The loop wraps an empty array 200 times, giving 201 levels; with the args object and the
    // message around it that is 203, still below the limit of 256.
    EXPECT_EQ(call(Json{{"op", "invoke"}, {"cmd", "get_platform_info"}, {"args", {{"x", shallow}}}})["ok"], true);

    // A NUL would hide the rest of the text from whoever reads it as a C string.
    std::string with_nul = Json{{"op", "close_window"}, {"token", kToken}}.dump();
    // Inserted before the closing brace, so the text stays one object. The NUL is added as a char
    // because a literal containing it would end there when converted to std::string.
    with_nul.insert(with_nul.size() - 1, std::string(",\"x\":\"") + '\0' + "\"");
    EXPECT_EQ(call(with_nul)["error"], "a call must not contain NUL characters");
    EXPECT_EQ(host.closes, 0);

    // The JSON reader would silently keep the last of two answers.
    const std::string twice = std::string(R"({"op":"invoke","cmd":"run_installer","token":")") + kToken +
                              R"(","args":{"choices":{"standalone":true,"vst2":true,"vst3":true,"au":true,)"
                              R"("aax":true,"premiere_ccx":false,"vst2":false}}})";
    // vst2 is true at first and false at the end, so keeping the last value would quietly drop a
    // choice. The error gives the path of the repeated key.
    EXPECT_EQ(call(twice)["error"], "a call may not give a key twice: /args/choices/vst2");

    // A long address is checked in linear time (a recursive matcher overflowed).
    const std::string long_url = "https://example.org/" + std::string(1 << 20, 'a');
    EXPECT_EQ(call(Json{{"op", "open_url"}, {"url", long_url}})["ok"], true);
    // The only unacceptable character is the last one, after more than a million good ones, so the
    // check has to read to the end.
    EXPECT_EQ(call(Json{{"op", "open_url"}, {"url", long_url + "\x7f"}})["ok"], false);

    EXPECT_EQ(call(Json{{"op", "window_info"}})["ok"], true);
}

TEST_F(PageDispatcherTest, TextThatDoesNotParseGetsTheReplyTheBackendGivesARawObject) {
    const Json not_text = Json::parse(shell::not_json_text_reply());
    EXPECT_EQ(not_text, (Json{{"ok", false}, {"error", "a call must be JSON text"}}));
    for (const char* text : {"not json", "{", "", R"({"op":"invoke",})"}) {
        SCOPED_TRACE(text);
        // These texts carry no token and still get the parse error, so parsing comes before the
        // token check.
        EXPECT_EQ(call(std::string(text)), not_text);
    }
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
    // Exactly the accepted addresses, in call order and unchanged: a refused one never gets to the
    // host.
    EXPECT_EQ(host.opened, (std::vector<std::string>{"https://www.quorel.example/contact/technical-support/",
                                                     "mailto:support@quorel.example", "tel:0123456789", "http://ab"}));
    EXPECT_EQ(call(Json{{"op", "open_url"}})["ok"], false);

    // From here on the host throws, and the dispatcher has to turn the exception into an error
    // envelope that includes its text.
    host.fail_open = true;
    const Json failed = call(Json{{"op", "open_url"}, {"url", "https://www.quorel.example/"}});
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["error"], "could not open the address: no handler for the address");
}

TEST_F(PageDispatcherTest, ListenDecidesWhichEventsReachThePage) {
    events.emit("download-progress", 1);
    EXPECT_EQ(batcher.take_batch(), std::nullopt);

    EXPECT_EQ(call(Json{{"op", "listen"}, {"event", "download-progress"}}), (Json{{"ok", true}, {"value", nullptr}}));
    events.emit("download-progress", 2);
    EXPECT_EQ(*batcher.take_batch(), R"([{"event":"download-progress","payload":2}])");

    EXPECT_EQ(call(Json{{"op", "unlisten"}, {"event", "download-progress"}})["ok"], true);
    events.emit("download-progress", 3);
    EXPECT_EQ(batcher.take_batch(), std::nullopt);

    // An event name is checked before it is listened to; a space or an exclamation mark is
    // refused, and so is a missing name.
    EXPECT_EQ(call(Json{{"op", "listen"}, {"event", "bad name!"}})["ok"], false);
    EXPECT_EQ(call(Json{{"op", "listen"}})["ok"], false);
}

TEST_F(PageDispatcherTest, PageChangesAndCommandNamesBecomeBreadcrumbsButNothingElseDoes) {
    EXPECT_EQ(call(Json{{"op", "page_shown"}, {"page", "license"}}), (Json{{"ok", true}, {"value", nullptr}}));
    // Outside input: only the wizard's own page names are kept.
    for (const Json& page : {Json("/Users/alice/secret"), Json("License"), Json(std::string(5000, 'w')), Json(3)})
        EXPECT_EQ(call(Json{{"op", "page_shown"}, {"page", page}})["ok"], false);
    EXPECT_EQ(call(Json{{"op", "page_shown"}})["ok"], false);
    // A command leaves its name, never its arguments; an unknown one nothing.
    call(Json{{"op", "invoke"}, {"cmd", "get_platform_info"}, {"args", {{"path", "/Users/alice"}}}});
    call(Json{{"op", "invoke"}, {"cmd", "/Users/alice"}});
    // The exact comparison also shows that the refused pages, the arguments and the unknown
    // command left no entry.
    EXPECT_EQ(crash.breadcrumbs(), (std::vector<std::string>{"page:license", "command:get_platform_info"}));
}

TEST_F(PageDispatcherTest, WindowOperations) {
    EXPECT_EQ(call(Json{{"op", "window_info"}})["value"],
              (Json{{"title", "Quorel Studio Installer"}, {"width", 800}, {"height", 600}}));
    // An operation with no result still answers with an explicit null value.
    EXPECT_EQ(call(Json{{"op", "close_window"}}), (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(host.closes, 1);
}

struct PageChannelTest : ::testing::Test, test::CoreHarness {
    RecordingHost host;
    shell::PageChannel channel{bridge, host, kToken};
    // For each reply, how many event scripts the page had run before it.
    std::vector<std::size_t> scripts_before_reply;

    void SetUp() override {
        system::register_commands(table);
        events.attach(channel.events());
    }
    // Unlike PageDispatcherTest::call() this does not wait for the answer. Tests call
    // host.run_ui() before they look at what was recorded.
    void send(Json message) {
        message["token"] = kToken;
        channel.receive(kPage, message.dump(),
                        [this](std::string) { scripts_before_reply.push_back(host.scripts.size()); });
    }
};

TEST_F(PageChannelTest, WaitingEventsReachThePageBeforeTheNextReply) {
    send(Json{{"op", "listen"}, {"event", "download-progress"}});
    host.run_ui();
    EXPECT_EQ(scripts_before_reply, (std::vector<std::size_t>{0}));

    // The event waits for an idle turn; a reply that comes first takes it along.
    events.emit("download-progress", Json{{"percent", 5}});
    send(Json{{"op", "window_info"}});
    host.run_ui();
    EXPECT_EQ(scripts_before_reply, (std::vector<std::size_t>{0, 1}));
    // One script only: the idle flush requested by the event finds the batch already taken and has
    // nothing left to run.
    EXPECT_EQ(host.scripts, (std::vector<std::string>{R"(window.__quorel && window.__quorel.receive()"
                                                      R"([{"event":"download-progress","payload":{"percent":5}}]);)"}));

    // Without a reply the idle turn delivers it; a new document drops what waits.
    events.emit("download-progress", 6);
    host.run_ui();
    EXPECT_EQ(host.scripts.size(), 2u);
    events.emit("download-progress", 7);
    channel.new_document();
    // 7 was queued and is dropped with the old document; 8 comes after the listeners were
    // forgotten. An idle flush still waiting therefore adds no third script.
    events.emit("download-progress", 8);
    host.run_ui();
    EXPECT_EQ(host.scripts.size(), 2u);
}

}  // namespace
}  // namespace qs
