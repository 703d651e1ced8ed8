// Generated content locations through the real /bin/sh by way of the
// osascript stand-in: the recorded file holds exactly the trimmed location
// and no generated text ever runs as a command.

#include "install/installation.hpp"
#include "install/privileged_script.hpp"
#include "platform/text.hpp"
#include "bridge/command_error.hpp"
#include "standin_machine.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <stdexcept>

namespace qs {
namespace {

using test::slurp;

constexpr int kLocations = 3'000;  // each runs the record's whole command list: keep CI quick
constexpr int kPerRun = 50;  // locations per osascript run (one argument stays under 128 KiB)

class LocationGenerator {
public:
    LocationGenerator(std::uint32_t seed, std::string base, std::string canary)
        : random_(seed), base_(std::move(base)), canary_(std::move(canary)) {}

    std::string next() {
        std::string location = pick(kEnds) + base_;
        const int parts = between(1, 3);
        for (int p = 0; p < parts; ++p) {
            std::string part;
            const int pieces = between(1, 5);
            for (int i = 0; i < pieces; ++i) part += piece();
            if (part == "." || part == "..") part += "x";
            location += "/" + part;
        }
        return location + pick(kEnds);
    }

    // A location with a line break or another control character inside a
    // folder name, never at the ends (where trimming would take it away).
    std::string next_with_control() {
        return pick(kEnds) + base_ + "/" + piece() + pick(kControls) + piece() + "x" + pick(kEnds);
    }

private:
    inline static const std::vector<std::string> kEnds{"", "", " ", "\t", "  \u00A0", "\u3000", " \r\n"};
    inline static const std::vector<std::string> kControls{"\n", "\r", "\r\n", "\x01", "\x1b", "\x7f",
                                                           "\u0085", "\u2028", "\u2029", "\t"};
    std::string piece() {
        static const std::vector<std::string> plain{
            "a", "Sample", "Lib", " ", "'", "\"", "\\", "'\\''", "%", "%s", "%n", "*", "?", "[a-z]", "-", "-rf",
            "--", "-n", "\u00E9", "\u65E5\u672C", "\U0001F3B5", "\u00A0", "$HOME", "${IFS}", "!", "&&", ";", "|",
            ">", "<", "#", "~", "\\\"", "\\n", "\\'", "''", "\"\"", "{a,b}", "\\\\", "=", "(", ")"};
        const int kind = between(0, 9);
        // Injection attempts that would create the canary if anything ran.
        if (kind == 0) return "$(touch " + canary_ + ")";
        if (kind == 1) return "`touch " + canary_ + "`";
        if (kind == 2) return "';touch " + canary_ + ";'";
        if (kind == 3) return "\";touch " + canary_ + ";\"";
        if (kind == 4) return "'\\'';touch " + canary_ + ";#";
        return pick(plain);
    }
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    const std::string& pick(const std::vector<std::string>& from) {
        return from[static_cast<std::size_t>(between(0, static_cast<int>(from.size()) - 1))];
    }

    std::mt19937 random_;
    std::string base_;
    std::string canary_;
};

// Tens of thousands of folders: in memory where the machine offers it, so
// the disk's speed does not decide the test's.
class ScratchFolder {
public:
    ScratchFolder() {
        std::error_code ec;
        const bool shm = std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0;
        std::string pattern = ((shm ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path()) /
                               "qs-locations-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

TEST(ContentLocationProperty, EveryGeneratedLocationIsRecordedExactlyAndNothingElseRuns) {
    const test::StandinMachine machine;  // the osascript stand-in under its system root
    const ScratchFolder scratch;
    const auto canary = scratch.path() / "canary";
    const std::uint32_t seed = 20261215;
    LocationGenerator generate(seed, (scratch.path() / "loc").string(), canary.string());

    for (int run = 0; run < kLocations / kPerRun; ++run) {
        std::vector<std::pair<std::string, std::filesystem::path>> cases;
        // Two halves side by side in the one shell: the machine's cores
        // share the child processes.
        std::string halves[2];
        for (int i = 0; i < kPerRun; ++i) {
            std::string& script = halves[i % 2];
            const std::string raw = generate.next();
            const std::optional<std::string> location = install::checked_content_location(raw);
            ASSERT_TRUE(location) << raw;
            // One content-location file per case, so every write is checked.
            const auto file = scratch.path() / "sys" / std::to_string(run * kPerRun + i) / "Quorel" /
                              "Quorel Studio" / "samplesPath.txt";
            script += "( " + install::content_location_commands(*location, file, ::getuid()) + ") || echo " +
                      std::to_string(i) + " >&2; ";
            cases.emplace_back(raw, file);
        }
        const std::string script = "( " + halves[0] + ") & ( " + halves[1] + ") & wait";
        const platform::ProcessOutput result = platform::run_process(
            {machine.in_root("/usr/bin/osascript").string(), "-e", install::administrator_script(script)});
        ASSERT_TRUE(result.success()) << "seed " << seed << ": " << result.err.substr(0, 2000);
        ASSERT_EQ(result.err, "") << "seed " << seed;
        for (const auto& [raw, file] : cases) {
            const std::string expected(platform::trim_white_space(raw));
            ASSERT_EQ(slurp(file), expected) << "seed " << seed << ", location " << testing::PrintToString(raw);
        }
        ASSERT_FALSE(std::filesystem::exists(canary)) << "seed " << seed << ": an injected command ran";
    }

    for (int i = 0; i < 2'000; ++i) {
        const std::string raw = generate.next_with_control();
        EXPECT_THROW(install::checked_content_location(raw), bridge::CommandError) << testing::PrintToString(raw);
    }
}

}  // namespace
}  // namespace qs
