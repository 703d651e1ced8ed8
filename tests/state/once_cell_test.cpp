/*
 * Checks a cell that is filled at most once, on demand. An initialiser that yields nothing leaves
 * it empty so a later caller can try again, and callers that arrive together get the value of a
 * single run.
 */
#include "state/once_cell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace qs {
namespace {

TEST(OnceCell, FailedInitialisationLeavesTheCellEmptyForTheNextCaller) {
    state::OnceCell<std::string> cell;
    EXPECT_EQ(cell.get_or_try_init([]() -> std::optional<std::string> { return std::nullopt; }), std::nullopt);
    EXPECT_EQ(cell.get(), std::nullopt);
    EXPECT_EQ(cell.get_or_try_init([] { return std::optional<std::string>("2.1.0"); }), "2.1.0");
    // Filled: never initialised again.
    EXPECT_EQ(cell.get_or_try_init([] { return std::optional<std::string>("9.9.9"); }), "2.1.0");
}

TEST(OnceCell, ConcurrentCallersShareOneInitialisation) {
    state::OnceCell<std::string> cell;
    std::atomic<int> attempts{0};
    std::vector<std::thread> threads;
    std::vector<std::string> results(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            // Each thread writes its own element of a vector sized beforehand, so the results need
            // no lock.
            results[i] = *cell.get_or_try_init([&] {
                ++attempts;
                // Holds the initialiser open long enough for the other threads to arrive while it
                // runs.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return std::optional<std::string>("1.4.2");
            });
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(attempts.load(), 1);
    for (const auto& r : results) EXPECT_EQ(r, "1.4.2");
}

}  // namespace
}  // namespace qs
