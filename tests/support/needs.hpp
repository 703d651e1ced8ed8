#pragma once
// For tests that need a system tool or right (setpriv, unshare, chattr, a
// tmpfs mount, the superuser). A developer machine without it skips them
// with the reason; CI installs and grants everything they need, so there a
// missing piece fails the test instead of skipping it silently.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace qs::test {

inline bool running_in_ci() {
    const char* ci = std::getenv("CI");
    if (ci == nullptr) return false;
    const std::string_view value(ci);
    return !value.empty() && value != "false" && value != "0";
}

}  // namespace qs::test

// A statement like GTEST_SKIP(): QS_SKIP_OR_FAIL_IN_CI() << "needs setpriv";
#define QS_SKIP_OR_FAIL_IN_CI()                                                                          \
    return GTEST_MESSAGE_AT_(__FILE__, __LINE__,                                                         \
                             ::qs::test::running_in_ci() ? "CI must be able to run this test: " : "",   \
                             ::qs::test::running_in_ci() ? ::testing::TestPartResult::kFatalFailure      \
                                                         : ::testing::TestPartResult::kSkip)
