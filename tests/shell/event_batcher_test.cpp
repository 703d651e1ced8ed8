/*
 * Checks how events gather in a batcher until take_batch() hands them over as one JSON array. One
 * test works on a single thread through an attached emitter and follows the callback counter from
 * burst to burst. The other calls deliver() straight from four producer threads while a consumer
 * drains, and checks that nothing is lost, doubled or reordered within a thread.
 */
#include "shell/event_batcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qs {
namespace {

TEST(EventBatcher, OneFlushPerBurstInEmissionOrderOnlyForListenedEvents) {
    int scheduled = 0;
    // The callback only counts, so nothing drains by itself and a burst ends exactly where the
    // test calls take_batch().
    EventBatcher batcher([&] { ++scheduled; });
    EventEmitter emitter;
    emitter.attach(batcher);

    emitter.emit("download-progress", Json{{"percent", 1}});  // nobody listens yet: lost
    EXPECT_EQ(scheduled, 0);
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
    batcher.unlisten("download-complete");
    batcher.unlisten("never-listened");
    emitter.emit("download-complete", "y");
    EXPECT_EQ(*batcher.take_batch(), R"([{"event":"download-complete","payload":"x"}])");

    // A new document starts without listeners or leftovers.
    emitter.emit("download-progress", 4);
    batcher.forget_listeners();
    EXPECT_EQ(batcher.take_batch(), std::nullopt);
    emitter.emit("download-progress", 5);
    EXPECT_EQ(batcher.take_batch(), std::nullopt);
}

TEST(EventBatcher, EventsFromManyThreadsArriveOnceAndInOrderWhileFlushing) {
    std::atomic<int> scheduled{0};
    EventBatcher batcher([&] { ++scheduled; });
    batcher.listen("tick");

    std::vector<int> last(4, -1);
    std::size_t received = 0;
    auto drain = [&] {
        auto batch = batcher.take_batch();
        if (!batch) return;
        for (const auto& item : Json::parse(*batch)) {
            const int value = item["payload"].get<int>();
            // A payload is t * 1000 + i: 2037 is item 37 of producer 2, so last[2] must hold 36.
            // The initial -1 makes 0 the expected first item.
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
            for (int i = 0; i < 500; ++i) batcher.deliver("tick", std::to_string(t * 1000 + i));
        });
    for (auto& p : producers) p.join();
    producing = false;
    consumer.join();
    // The consumer may stop with events still queued, so one more drain after the joins fetches
    // the rest before the count.
    drain();
    EXPECT_EQ(received, 2000u);
    // The number of requests depends on how drains fall between deliveries, so only a lower bound
    // holds.
    EXPECT_GE(scheduled.load(), 1);
}

}  // namespace
}  // namespace qs
