/*
 * Pins the percentage as done over total, with zero for a zero total and values above 100 let
 * through.
 */
#include "state/download_progress.hpp"

#include <gtest/gtest.h>

namespace qs {
TEST(DownloadProgress, PercentRule) {
    state::DownloadProgress p;
    EXPECT_EQ(p.percent(), 0.0);  // total unknown
    p.set(200, 50);
    EXPECT_DOUBLE_EQ(p.percent(), 25.0);
    p.set(100, 150);  // not clamped
    EXPECT_DOUBLE_EQ(p.percent(), 150.0);
    p.set(0, 10);
    EXPECT_EQ(p.percent(), 0.0);
}
}  // namespace qs
