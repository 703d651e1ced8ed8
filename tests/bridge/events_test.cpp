/*
 * Checks the event emitter with sinks that record what they get. One test covers which names are
 * accepted and that both sinks receive the same events; the other emits from several threads at
 * once.
 */
#include "bridge/events.hpp"
#include "support/recording_event_sink.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace qs {
namespace {

TEST(Events, NamesAreValidatedAndPayloadReachesEverySink) {
    bridge::EventEmitter emitter;
    test::RecordingEventSink a, b;
    EXPECT_TRUE(emitter.emit("download-progress", 1));  // no sink yet: lost, never replayed
    emitter.attach(a);
    emitter.attach(b);
    EXPECT_TRUE(emitter.emit("download-complete", nullptr));
    EXPECT_FALSE(emitter.emit("bad name", nullptr));
    EXPECT_FALSE(emitter.emit("", nullptr));
    // Quotes and brackets are refused in a name, while the payload below may hold them and must
    // arrive unchanged.
    EXPECT_FALSE(emitter.emit("x\"});alert(1);//", nullptr));
    EXPECT_TRUE(emitter.emit("download-error", "HTTP error: \"quoted\"\n</script>"));
    for (auto* sink : {&a, &b}) {
        auto events = sink->events();
        // Neither the event sent before attach nor the three refused names are in the record.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].name, "download-complete");
        EXPECT_TRUE(events[0].payload.is_null());
        EXPECT_EQ(events[1].payload, "HTTP error: \"quoted\"\n</script>");
    }
}

TEST(Events, EmissionFromManyThreadsKeepsEachThreadsOrder) {
    bridge::EventEmitter emitter;
    test::RecordingEventSink sink;
    emitter.attach(sink);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own name, e0 to e3, so its events can be picked out; no order is
            // checked between threads.
            for (int i = 0; i < 200; ++i) emitter.emit("e" + std::to_string(t), i);
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) {
        auto mine = sink.named("e" + std::to_string(t));
        ASSERT_EQ(mine.size(), 200u);
        for (int i = 0; i < 200; ++i) EXPECT_EQ(mine[i].payload, i);
    }
}

}  // namespace
}  // namespace qs
