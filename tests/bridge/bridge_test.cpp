/*
 * Runs commands through the bridge and checks the JSON replies, then tests the task runner and the
 * command table on their own. A bridge test binds handlers to known command names, calls them by
 * name, and reads an envelope with "ok" and either "value" or "error". The later bridge tests hold
 * handlers inside a call to show that calls do not queue behind each other.
 */
#include "bridge/bridge.hpp"

#include "bridge/command_error.hpp"

#include "support/core_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <chrono>
#include <future>
#include <thread>

namespace qs {
namespace {

using namespace std::chrono_literals;
using json = qs::bridge::Json;

// bridge, table and crash come from the harness. A test must bind its handlers before it calls
// them; a name left unbound is refused.
struct BridgeFixture : ::testing::Test, test::CoreHarness {

    // Calls through the asynchronous path and waits for the reply.
    json call(const std::string& name, const json& args) {
        std::promise<std::string> reply;
        auto answer = reply.get_future();
        bridge.invoke(name, args, [&](std::string text) { reply.set_value(std::move(text)); });
        // get() blocks until the callback has delivered the text, so calls made through here run
        // one after another.
        return json::parse(answer.get());
    }
};

TEST_F(BridgeFixture, UnknownAndUnboundNamesAreRefusedWithoutRunning) {
    json unknown = call("format_disk", json::object());
    EXPECT_EQ(unknown["ok"], false);
    EXPECT_NE(unknown["error"].get<std::string>().find("format_disk"), std::string::npos);

    // A known name whose subsystem is not built yet is refused the same way.
    json unbound = call("launch_premiere", json::object());
    EXPECT_EQ(unbound["ok"], false);
    EXPECT_NE(unbound["error"].get<std::string>().find("launch_premiere"), std::string::npos);

    // Matching is exact: case and whole string.
    table.bind("get_platform_info", [](const bridge::Arguments&, bridge::CommandContext&) {
        return json{{"os", "linux"}};
    });
    // The handler is bound, yet a change of case or a trailing blank must miss it.
    EXPECT_EQ(call("GET_PLATFORM_INFO", json::object())["ok"], false);
    EXPECT_EQ(call("get_platform_info ", json::object())["ok"], false);
    EXPECT_EQ(call("get_platform_info", json::object())["value"]["os"], "linux");
}

TEST_F(BridgeFixture, ResultsAndErrorsTravelAsEnvelopes) {
    std::atomic<int> ran{0};
    table.bind("start_installer_download", [&](const bridge::Arguments& a, bridge::CommandContext&) -> json {
        a.required<bool>("includeInstaller");
        a.required<bool>("includeCcx");
        ++ran;
        return nullptr;
    });
    table.bind("get_disk_space", [](const bridge::Arguments&, bridge::CommandContext&) -> json {
        throw bridge::CommandError::io_errno(ENOENT);
    });
    table.bind("install_ccx", [](const bridge::Arguments&, bridge::CommandContext&) -> json {
        throw bridge::CommandMessage("Adobe Creative Cloud is not installed");
    });
    // Members keep the order the command wrote them in.
    table.bind("get_version_info", [](const bridge::Arguments&, bridge::CommandContext&) {
        json result = json::object();
        result["qs_version"] = "2.1.0";
        result["installer_version"] = "1.0.3";
        return result;
    });

    EXPECT_EQ(call("start_installer_download", {{"includeInstaller", true}, {"includeCcx", false}}),
              json({{"ok", true}, {"value", nullptr}}));
    // The key is in snake case, so required() throws before the counter moves and it stays at 1.
    json refused = call("start_installer_download", {{"include_installer", true}, {"includeCcx", false}});
    EXPECT_EQ(refused["ok"], false);
    EXPECT_NE(refused["error"].get<std::string>().find("includeInstaller"), std::string::npos);
    EXPECT_EQ(ran.load(), 1);

    // The errno becomes the system's description behind an "IO error: " prefix, while a
    // CommandMessage travels unchanged.
    EXPECT_EQ(call("get_disk_space", {{"path", "/nowhere"}})["error"], "IO error: No such file or directory");
    EXPECT_EQ(call("install_ccx", json::object())["error"], "Adobe Creative Cloud is not installed");
    // Compared as raw text because a comparison of parsed values could hide a change in member
    // order.
    EXPECT_EQ(bridge.invoke_now("get_version_info", json::object()),
              R"({"ok":true,"value":{"qs_version":"2.1.0","installer_version":"1.0.3"}})");
}

TEST_F(BridgeFixture, AFaultInsideACommandIsAnErrorAndTheCoreGoesOn) {
    table.bind("get_disk_space", [](const bridge::Arguments&, bridge::CommandContext&) -> json {
        return json::parse("{");  // the JSON library's own exception
    });
    // An int is no std::exception, so no text can be taken from it and the reply says "unknown
    // exception".
    table.bind("launch_app", [](const bridge::Arguments&, bridge::CommandContext&) -> json { throw 42; });
    table.bind("get_platform_info",
               [](const bridge::Arguments&, bridge::CommandContext&) -> json { return "still here"; });

    const json parse_fault = call("get_disk_space", {{"path", "/"}});
    EXPECT_EQ(parse_fault["ok"], false);
    // The rest of the text is the JSON library's own wording, so just the prefix is fixed.
    EXPECT_TRUE(parse_fault["error"].get<std::string>().starts_with("command get_disk_space failed unexpectedly: "));
    EXPECT_EQ(call("launch_app", json::object())["error"], "command launch_app failed unexpectedly: unknown exception");
    EXPECT_EQ(call("get_platform_info", json::object())["value"], "still here");

    const auto reports = crash.messages();
    // The successful third call adds no report. ASSERT stops here on a wrong count, since
    // reports[1] is read below.
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& report : reports) EXPECT_EQ(report.level, crash::Level::Error);
    EXPECT_EQ(reports[1].text, "command launch_app failed unexpectedly: unknown exception");
}

TEST(TaskRunner, AnEscapingExceptionIsReportedAndTheRunnerGoesOn) {
    // Declared outside the block so that they outlive the runner, whose handler writes to them.
    std::vector<std::string> faults;
    std::mutex mutex;
    {
        platform::TaskRunner tasks([&](const std::string& what) {
            std::lock_guard lock(mutex);
            faults.push_back(what);
        });
        tasks.spawn([] { throw std::runtime_error("resume record unwritable"); });
        tasks.spawn([] { throw 7; });
        std::promise<int> done;
        tasks.spawn([&] { done.set_value(1); });
        EXPECT_EQ(done.get_future().get(), 1);
        // done only shows that the third task ran; the failing two may still be reporting.
        tasks.wait_idle();
        EXPECT_EQ(tasks.running(), 0u);
    }
    // Which of the two tasks reports first is not fixed.
    std::sort(faults.begin(), faults.end());
    EXPECT_EQ(faults, (std::vector<std::string>{"resume record unwritable", "unknown exception"}));
}

TEST_F(BridgeFixture, SlowCallsNeverDelayOtherCalls) {
    // Many calls that block until released: with a small fixed pool the
    // quick call below would wait behind them.
    std::promise<void> release;
    // The handler calls all wait on the same event, which a shared_future allows from many
    // threads.
    std::shared_future<void> released = release.get_future().share();
    table.bind("install_ccx", [released](const bridge::Arguments&, bridge::CommandContext&) -> json {
        released.wait();
        return "slow";
    });
    table.bind("get_platform_info", [](const bridge::Arguments&, bridge::CommandContext&) -> json { return "quick"; });

    constexpr int kSlow = 16;
    // Sized once and never grown: the callbacks keep references to its promises.
    std::vector<std::promise<std::string>> slow(kSlow);
    std::vector<std::future<std::string>> answers;
    for (auto& p : slow) {
        answers.push_back(p.get_future());
        bridge.invoke("install_ccx", json::object(), [&p](std::string t) { p.set_value(t); });
    }

    EXPECT_EQ(call("get_platform_info", json::object())["value"], "quick");
    // A zero wait just polls: none of the 16 may have answered before the release.
    for (auto& a : answers) EXPECT_EQ(a.wait_for(0ms), std::future_status::timeout);

    // Must come before the get() calls, which would otherwise block for ever.
    release.set_value();
    for (auto& a : answers) EXPECT_EQ(json::parse(a.get())["value"], "slow");
}

TEST_F(BridgeFixture, TwoSlowCallsRunAtTheSameTime) {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    table.bind("get_disk_space", [&](const bridge::Arguments& a, bridge::CommandContext&) -> json {
        int now = ++inside;
        most = std::max(most.load(), now);
        // Keeps a call inside long enough for the other to enter; run in turn, the count would
        // never pass 1.
        std::this_thread::sleep_for(300ms);
        --inside;
        return a.required<std::string>("path");
    });
    std::promise<std::string> first, second;
    bridge.invoke("get_disk_space", {{"path", "/a"}}, [&](std::string t) { first.set_value(t); });
    bridge.invoke("get_disk_space", {{"path", "/b"}}, [&](std::string t) { second.set_value(t); });
    EXPECT_EQ(json::parse(first.get_future().get())["value"], "/a");
    EXPECT_EQ(json::parse(second.get_future().get())["value"], "/b");
    EXPECT_EQ(most.load(), 2);
}

TEST(CommandTable, BindingANameOutsideTheTableIsAProgrammingError) {
    // The set of names is fixed, so bind() refuses a new one at once with logic_error, not at the
    // first call.
    bridge::CommandTable table;
    EXPECT_THROW(table.bind("rm_rf", [](const bridge::Arguments&, bridge::CommandContext&) { return json(); }),
                 std::logic_error);
}

}  // namespace
}  // namespace qs
