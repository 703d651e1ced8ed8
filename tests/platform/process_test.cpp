#include "platform/process.hpp"
#include "platform/text.hpp"

#include "support/env_var.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace qs {
namespace {

using namespace std::chrono_literals;

platform::ProcessOutput sh(const std::string& script, const platform::ProcessOptions& options = {}) {
    return platform::run_process({"/bin/sh", "-c", script}, options);
}

// Whether pid is still a process of any kind, zombies included.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// A zombie keeps its /proc entry with state Z until someone reaps it.
bool is_zombie(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The process name stands in parentheses and may itself hold spaces or a ')', so the search
    // runs from the end. In "12 (sh) Z 1" the last ')' is at index 6 and the state letter at 8,
    // hence close + 2.
    const auto close = line.rfind(')');
    return close != std::string::npos && line.compare(close + 2, 1, "Z") == 0;
}

// Polls pred every 10 ms until it holds or the limit passes. pred runs repeatedly, so it must bear
// being called again.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look after the deadline, in case the condition came true during the final sleep.
    return pred();
}

TEST(RunProcess, CapturesSeveralMebibytesOnBothStreamsAtOnce) {
    // Interleaved chunks, and then a long stretch on standard error alone: a
    // runner that read one pipe at a time would stall on the full other one.
    const std::string program = R"(
import sys
out, err = sys.stdout.buffer, sys.stderr.buffer
a = bytes(range(256)) * 256
b = bytes(reversed(range(256))) * 256
for _ in range(48):
    out.write(a); out.flush(); err.write(b); err.flush()
for _ in range(48):
    err.write(b)
err.flush()
out.write(b"end")
)";
    const platform::ProcessOutput result = platform::run_process({QS_PYTHON3, "-c", program});
    ASSERT_TRUE(result.success()) << result.err.substr(0, 200);
    std::string a, b;
    for (int i = 0; i < 256; ++i) a.push_back(static_cast<char>(i));
    for (int i = 255; i >= 0; --i) b.push_back(static_cast<char>(i));
    std::string expected_out, expected_err;
    // The script's a is this 256-byte table 256 times over, written 48 times: 48 * 256 copies, or
    // 3 MiB, before "end". Standard error gets 48 + 48 writes, so 6 MiB.
    for (int i = 0; i < 48 * 256; ++i) expected_out += a;
    expected_out += "end";
    for (int i = 0; i < 96 * 256; ++i) expected_err += b;
    EXPECT_EQ(result.out.size(), expected_out.size());
    EXPECT_EQ(result.err.size(), expected_err.size());
    // Compared as a bool so that a mismatch does not print megabytes; the size checks above give
    // the first hint.
    EXPECT_TRUE(result.out == expected_out);
    EXPECT_TRUE(result.err == expected_err);
}

TEST(RunProcess, ReportsExitCodesAndSignals) {
    struct Case {
        std::string script;
        std::optional<int> exit_code;
        std::optional<int> signal;
    };
    // $$ is the shell's own pid, so the last two scripts end the direct child by a signal, which
    // leaves no exit code.
    const Case cases[] = {
        {"exit 0", 0, std::nullopt},
        {"exit 3", 3, std::nullopt},
        {"exit 255", 255, std::nullopt},
        {"kill -TERM $$", std::nullopt, SIGTERM},
        {"kill -KILL $$", std::nullopt, SIGKILL},
    };
    for (const auto& c : cases) {
        const platform::ProcessOutput r = sh(c.script);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.script;
        EXPECT_EQ(r.signal, c.signal) << c.script;
        // An empty optional never equals 0, so the signal cases expect success() to be false.
        EXPECT_EQ(r.success(), c.exit_code == 0) << c.script;
        EXPECT_FALSE(r.timed_out);
    }
}

TEST(RunProcess, PassesArgumentsVerbatimWithEmptyInputAndNoShell) {
    // No shell between us and the program: these reach it as they stand.
    const std::vector<std::string> argv{"printf", "[%s]\\n", "a b", "'q'", "\"d\"", "$(touch x)", "`id`", "*", ""};
    // printf repeats its format for each remaining argument, so every argument gets its own
    // bracketed line, and the empty last one shows as [].
    const platform::ProcessOutput r = platform::run_process(argv);
    EXPECT_EQ(r.out, "[a b]\n['q']\n[\"d\"]\n[$(touch x)]\n[`id`]\n[*]\n[]\n");
    // Standard input is empty: cat ends at once with nothing.
    const platform::ProcessOutput cat = platform::run_process({"cat"});
    EXPECT_TRUE(cat.success());
    EXPECT_EQ(cat.out, "");
}

TEST(RunProcess, ChildInheritsNoOtherDescriptors) {
    const int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    // Below 3 the descriptor would pass for a standard stream, and the listing could not reveal a
    // leak.
    ASSERT_GE(fd, 3);
    const platform::ProcessOutput r = sh("ls /proc/$$/fd");
    ::close(fd);
    EXPECT_EQ(r.out, "0\n1\n2\n");
}

TEST(RunProcess, KillsChildAndItsGroupAtTheTimeLimit) {
    const auto start = std::chrono::steady_clock::now();
    // The background sleep keeps the output pipe open too; it must die with its parent.
    const platform::ProcessOutput r = sh("sleep 30 & echo $!; wait", platform::ProcessOptions{300ms});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_FALSE(r.exit_code);
    EXPECT_FALSE(r.success());
    EXPECT_LT(took, 10s);
    // The shell prints the background pid before it waits, so this also needs output captured
    // before the kill to be kept.
    const pid_t grandchild = std::stoi(r.out);
    // The orphan is not ours to reap, and whoever adopts it may be slow to do so; a zombie
    // therefore counts as dead.
    EXPECT_TRUE(eventually([&] { return !process_exists(grandchild) || is_zombie(grandchild); }));
}

TEST(RunProcess, TimeLimitAlsoCoversAChildThatClosedItsStreams) {
    // Both pipes reach end of file at once while the child sleeps on, so the limit must hold while
    // waiting for the exit too, not just while reading.
    const platform::ProcessOutput r = sh("exec >/dev/null 2>&1; sleep 30", platform::ProcessOptions{300ms});
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
    const platform::ProcessOutput quick = sh("echo done", platform::ProcessOptions{30s});
    EXPECT_FALSE(quick.timed_out);
    EXPECT_EQ(quick.out, "done\n");
    EXPECT_TRUE(quick.success());
}

TEST(RunProcess, ProgramThatCannotStartThrowsWithTheSystemsReason) {
    test::TempDir dir;
    const auto not_executable = dir / "plain";
    std::ofstream(not_executable) << "#!/bin/sh\n";
    ::chmod(not_executable.c_str(), 0644);
    struct Case {
        std::string program;
        int code;
    };
    // A search path of our own: a folder on the caller's that this account
    // may not search turns "not found" into "permission denied".
    const test::EnvVar path("PATH", dir.path().string());
    const Case cases[] = {
        {"qs-no-such-program-anywhere", ENOENT},
        {(dir / "missing").string(), ENOENT},
        {not_executable.string(), EACCES},
    };
    for (const auto& c : cases) {
        try {
            platform::run_process({c.program, "x"});
            ADD_FAILURE() << c.program << " started";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), c.code) << c.program << ": " << e.what();
        }
        EXPECT_THROW(platform::start_detached({c.program}), std::system_error) << c.program;
    }
    EXPECT_THROW(platform::run_process({}), std::system_error);
}

TEST(RunProcess, FindsProgramsOnTheSearchPath) {
    test::TempDir dir;
    const auto tool = dir / "qs-hello-tool";
    std::ofstream(tool) << "#!/bin/sh\necho \"hello $1\"\n";
    ::chmod(tool.c_str(), 0755);
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.path().string() + ":" + saved).c_str(), 1);
    const platform::ProcessOutput r = platform::run_process({"qs-hello-tool", "you"});
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(r.out, "hello you\n");
}

TEST(StartDetached, ReturnsAtOnceAndLeavesNoZombie) {
    test::TempDir dir;
    const auto marker = dir / "ran";
    const auto start = std::chrono::steady_clock::now();
    // The argument after the script becomes $0, which passes the path without quoting it into the
    // script. The 0.3 s sleep exceeds the 250 ms bound below, so a call that waited for the child
    // would fail.
    const pid_t pid = platform::start_detached_pid({"/bin/sh", "-c", "sleep 0.3; touch \"$0\"", marker.string()});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(marker); }));
    // A zombie still counts as existing here, so this holds only once the child has been reaped,
    // which the test never does itself.
    EXPECT_TRUE(eventually([&] { return !process_exists(pid); })) << "child " << pid << " was not reaped";
}

TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string out;
    };
    // A truncated but so far valid prefix yields one replacement: F0 9F 8E gives one. 80 may not
    // follow E0, so E0 80 AF breaks at every byte and gives three. Literals such as "a\xFF" "b"
    // are split because the hex escape would otherwise swallow the b.
    const Case cases[] = {
        {"", ""},
        {"plain ascii\r\n", "plain ascii\r\n"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"a\xFF" "b", "a" + r + "b"},
        {"\x80\x80", r + r},                              // lone continuation bytes
        {"\xC0\xAF", r + r},                              // overlong lead never valid
        {"\xE0\x80\xAF", r + r + r},                      // overlong three-byte form
        {"\xED\xA0\x80", r + r + r},                      // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},              // above U+10FFFF
        {"\xE2\x82", r},                                  // truncated at the end: one
        {"\xE2\x82" "A", r + "A"},                        // truncated in the middle
        {"\xF0\x9F\x8E", r},                              // truncated four-byte form
        {"\xF0\x9F\x8E\xE2\x82\xAC", r + "\xE2\x82\xAC"}, // next sequence starts afresh
        {"\xC3", r},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::decode_utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace qs
