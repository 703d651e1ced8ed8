/*
 * Crashes a separate child program on purpose and checks what reaches a receiver on loopback,
 * since a process that dies by a signal cannot check its own report. Each test starts the child
 * with a mode, an endpoint, a report folder and an environment name, waits for its end, and then
 * looks at the received requests and the .crash files in the folder. An accepted report leaves no
 * file, while a refused one stays until a later start delivers it.
 */
#include "platform/folders.hpp"
#include "support/http_receiver.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. Inside the namespaces below it would name another
// variable than the C library's.
extern char** environ;

namespace qs {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The defaults stand for a child that could not be started: neither signalled nor exited with 0,
// so checks for either outcome fail.
struct ChildResult {
    bool signalled = false;
    int signal = 0;
    int exit_code = -1;
};

// Runs the crash child with SENTRY_ENVIRONMENT set to `environment`.
ChildResult run_child(const std::string& mode, const std::string& endpoint, const std::filesystem::path& dir,
                      const std::string& environment) {
    // The inherited entry is left out, not just followed by a new one, because with two entries it
    // is not certain which the child would read. The name with its equals sign is 19 characters
    // long.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "SENTRY_ENVIRONMENT=", 19) != 0) env_strings.emplace_back(*e);
    env_strings.push_back("SENTRY_ENVIRONMENT=" + environment);
    // No core files from the crashes we cause on purpose.
    env_strings.push_back("ASAN_OPTIONS=disable_coredump=1");
    // Pointers are taken only after the last string is added, since growth of the vector could
    // move the strings. The null pointer ends the list for posix_spawn.
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string program = QS_CRASH_CHILD;
    std::string dir_text = dir.string();
    std::string mode_arg = mode, endpoint_arg = endpoint;
    char* argv[] = {program.data(), mode_arg.data(), endpoint_arg.data(), dir_text.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return {};
    int status = 0;
    // A signal to the test process can interrupt the wait. Without another try, status would still
    // be 0, which reads as a clean exit with code 0.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ChildResult result;
    if (WIFSIGNALED(status)) {
        result.signalled = true;
        result.signal = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    }
    return result;
}

std::vector<std::filesystem::path> report_files(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".crash") files.push_back(entry.path());
    return files;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Skips the header and item lines and parses everything after them, so only white space may follow
// the event.
json event_of(const std::string& envelope) {
    const std::size_t second = envelope.find('\n', envelope.find('\n') + 1);
    return json::parse(envelope.substr(second + 1));
}

// The signal and the reported type are separate because they can differ: an uncaught exception
// dies by SIGABRT but is reported as std::terminate with the exception's text.
struct CrashCase {
    const char* mode;
    int signal;             // what the child dies by
    const char* type;       // exception type sent
    const char* value;      // exception value sent
    const char* mechanism;
};

// GoogleTest finds this by the argument's type and shows the mode in its output instead of the raw
// bytes of the struct.
void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.mode; }

class CrashCapture : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashCapture, ACrashIsSentInTheRunThatCrashedWhichStillDiesByItsSignal) {
    const CrashCase& c = GetParam();
    test::TempDir dir;
    test::HttpReceiver receiver(test::Reply{.status = 200});
    const std::string endpoint = "http://feedc0de@127.0.0.1:" + std::to_string(receiver.port()) + "/77";

    // The requests are read as soon as this returns, with no further wait, so delivery has to be
    // finished before the crashed process ends.
    const ChildResult crashed = run_child(c.mode, endpoint, dir.path(), "crashed-run");
    ASSERT_TRUE(crashed.signalled) << "exit code " << crashed.exit_code;
    EXPECT_EQ(crashed.signal, c.signal);
    // No second start: the crashed run handed its report to the delivery run.
    ASSERT_EQ(receiver.requests().size(), 1u) << "one report per crash, none lost, none doubled";
    EXPECT_TRUE(report_files(dir.path()).empty()) << "accepted, so deleted";

    const test::ReceivedRequest request = receiver.requests()[0];
    EXPECT_EQ(request.target, "/api/77/envelope/");
    EXPECT_EQ(request.header("X-Sentry-Auth"), "Sentry sentry_version=7, sentry_key=feedc0de, sentry_client=qs-mini-installer/1.0.3");
    const json event = event_of(request.body);
    EXPECT_EQ(event.at("level"), "fatal");
    EXPECT_EQ(event.at("release"), "qs-mini-installer@1.0.3");
    EXPECT_EQ(event.at("environment"), "crashed-run") << "reported under the run that crashed";
    const json& exception = event.at("exception").at("values").at(0);
    EXPECT_EQ(exception.at("type"), c.type);
    EXPECT_EQ(exception.at("value"), c.value);
    EXPECT_EQ(exception.at("mechanism").at("type"), c.mechanism);
    EXPECT_EQ(exception.at("mechanism").at("handled"), false);
    // Where it happened and after what, and nothing personal.
    EXPECT_GE(exception.at("stacktrace").at("frames").size(), 2u);
    EXPECT_FALSE(event.at("debug_meta").at("images").empty());
    const json& crumbs = event.at("breadcrumbs").at("values");
    ASSERT_EQ(crumbs.size(), 3u);
    EXPECT_EQ(crumbs[1].at("message"), "start_installer_download");
    EXPECT_EQ(crumbs[2].at("message").get<std::string>().rfind("opened ~/Library/notes.txt on smb://<host>/Shared", 0),
              0u);
    // Searches the whole body, so a home path in a module name or a stack frame would be found as
    // well as one in a breadcrumb.
    if (const auto home = platform::home_folder()) {
        EXPECT_EQ(request.body.find(home->string()), std::string::npos);
    }

    // Nothing is left for the next start.
    EXPECT_EQ(run_child("send", endpoint, dir.path(), "sending-run").exit_code, 0);
    EXPECT_EQ(receiver.requests().size(), 1u);
}

TEST(CrashDelivery, AReportTheServiceDidNotTakeIsSentByTheNextStart) {
    test::TempDir dir;
    test::HttpReceiver receiver(test::Reply{.status = 503});
    const std::string endpoint = "http://feedc0de@127.0.0.1:" + std::to_string(receiver.port()) + "/77";

    const ChildResult crashed = run_child("segv", endpoint, dir.path(), "crashed-run");
    ASSERT_TRUE(crashed.signalled);
    EXPECT_EQ(crashed.signal, SIGSEGV);
    // One attempt only: the crashed run does not try again after a refusal.
    ASSERT_EQ(receiver.requests().size(), 1u);
    const auto files = report_files(dir.path());
    ASSERT_EQ(files.size(), 1u) << "kept for a later start";
    EXPECT_NE(read_text(files[0]).find("type=SIGSEGV\n"), std::string::npos);

    // The same receiver keeps its port and its record, so the endpoint stays valid, request 0 is
    // the refused attempt and request 1 the later one.
    receiver.set_reply(test::Reply{.status = 200});
    EXPECT_EQ(run_child("send", endpoint, dir.path(), "sending-run").exit_code, 0);
    ASSERT_EQ(receiver.requests().size(), 2u);
    EXPECT_TRUE(report_files(dir.path()).empty());
    const json event = event_of(receiver.requests()[1].body);
    // The file is named by the event id, so the id was fixed when the report was written, not when
    // it was sent.
    EXPECT_EQ(event.at("event_id"), files[0].stem().string());
    // Both attempts sent the same event, so the service can drop a repeat.
    EXPECT_EQ(event_of(receiver.requests()[0].body).at("event_id"), event.at("event_id"));
}

// The mode is both the child's argument and the end of the test's name, so it must be unique and
// hold only characters GoogleTest allows in a name.
INSTANTIATE_TEST_SUITE_P(
    FatalFaults, CrashCapture,
    ::testing::Values(CrashCase{"segv", SIGSEGV, "SIGSEGV", "Segmentation fault", "signalhandler"},
                      CrashCase{"abort", SIGABRT, "SIGABRT", "Abort", "signalhandler"},
                      CrashCase{"overflow", SIGSEGV, "SIGSEGV", "Segmentation fault", "signalhandler"},
                      CrashCase{"terminate", SIGABRT, "std::terminate", "boom from crash_child", "terminate"}),
    [](const ::testing::TestParamInfo<CrashCase>& param_info) { return std::string(param_info.param.mode); });

TEST(CrashCaptureStart, AnInvalidEndpointStopsTheChildBeforeAnythingRuns) {
    test::TempDir dir;
    // This mode would die by SIGSEGV if it ran, so SIGABRT shows that the child stopped before
    // reaching it.
    const ChildResult result = run_child("segv", "https://key@reports.example/not-a-project", dir.path(), "x");
    // InvalidEndpoint escapes main: std::terminate, without crash handlers.
    EXPECT_TRUE(result.signalled);
    EXPECT_EQ(result.signal, SIGABRT);
    EXPECT_TRUE(report_files(dir.path()).empty());
}

}  // namespace
}  // namespace qs
