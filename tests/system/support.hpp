#pragma once
// What the system-service tests share: environment variables set for one
// test, the stand-ins on PATH, and a temporary system root.

#include "support/env_var.hpp"
#include "support/temp_dir.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qs::test {

// `folder` first on PATH.
inline std::string path_with(const std::filesystem::path& folder) {
    const char* old = std::getenv("PATH");
    return folder.string() + ":" + (old != nullptr ? old : "/usr/bin:/bin");
}

inline void write_text(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

inline std::vector<std::string> read_lines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Polls until `done` holds or `limit` passes; the last answer of `done`.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Whether a process this test program started still runs. One that has ended
// but is not yet collected by its reaper (a zombie) has done its work.
inline bool own_child_running() {
    const std::string parent = std::to_string(::getpid());
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::ifstream in(it->path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;  // not a process, or gone
        // "pid (name) state ppid ...": the name may hold blanks and brackets.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        std::string ppid;
        fields >> state >> ppid;
        if (ppid == parent && state != "Z" && state != "X") return true;
    }
    return false;
}

// Waits until every process this test program started has ended, so that
// whatever they were to record is there (or never will be).
inline bool children_ended(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return eventually([] { return !own_child_running(); }, limit);
}

// A temporary folder that stands for "/" for fixed system paths.
struct SystemRoot {
    TempDir dir;
    EnvVar root{"QS_SYSTEM_ROOT", dir.path().string()};
    std::filesystem::path operator/(const std::filesystem::path& absolute) const {
        return dir.path() / absolute.relative_path();
    }
};

}  // namespace qs::test
