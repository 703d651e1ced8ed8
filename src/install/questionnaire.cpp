#include "install/questionnaire.hpp"

#include "bridge/json.hpp"
#include "platform/folders.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>

namespace qs::install {
namespace {

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Created with the default permissions (0666 less the umask), like the
// file it replaces would have been.
bool write_and_replace(const std::filesystem::path& file, const std::string& text) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const auto temp = file.parent_path() / ("." + file.filename().string() + "." + std::to_string(random()));
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        const bool written = write_all(fd, text) && ::fsync(fd) == 0;
        const bool closed = ::close(fd) == 0;
        if (written && closed && ::rename(temp.c_str(), file.c_str()) == 0) return true;
        ::unlink(temp.c_str());
        return false;
    }
    return false;
}

}  // namespace

std::filesystem::path questionnaire_folder() {
    const std::filesystem::path relative = std::filesystem::path("Library") / "Application Support" / "Quorel" /
                                           "Quorel Studio";
    if (auto home = home_folder()) return *home / relative;
    return relative;
}

std::string questionnaire_json(const std::string& version, const std::string& persona,
                               std::chrono::system_clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    Json record;
    record["installer_version"] = version;
    record["persona"] = persona;
    record["timestamp"] = static_cast<std::uint64_t>(seconds < 0 ? 0 : seconds);
    return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void record_questionnaire(const std::string& version, const std::optional<std::string>& persona) {
    if (!persona) return;
    const std::filesystem::path folder = questionnaire_folder();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    (void)write_and_replace(folder / "questionnaire.json",
                            questionnaire_json(version, *persona, std::chrono::system_clock::now()));
}

}  // namespace qs::install
