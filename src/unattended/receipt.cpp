/*
 * Renders the receipt as JSON text and puts it on disk so that a reader finds either the old file
 * or the complete new one. write_receipt makes the folder, opens it once and does the rest
 * relative to that descriptor: create a temporary file, write, flush, close, rename. Failures come
 * back as error codes, mostly errno taken right after the failing call.
 */
#include "unattended/receipt.hpp"

#include "bridge/json.hpp"
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <random>

namespace qs::unattended {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Makes the missing folders of `folder`, each 0755 whatever the umask.
std::error_code make_folders(const std::filesystem::path& folder) {
    std::error_code ec;
    // An error here counts as not being a directory; mkdir then reports the real cause. With only
    // /a present, /a/b/c makes /a/b first, then c.
    if (std::filesystem::is_directory(folder, ec)) return {};
    if (folder.has_relative_path() && folder.parent_path() != folder)
        if (const std::error_code parent = make_folders(folder.parent_path())) return parent;
    if (::mkdir(folder.c_str(), 0755) != 0) return errno == EEXIST ? std::error_code() : last_error();
    if (::chmod(folder.c_str(), 0755) != 0) return last_error();
    return {};
}

}  // namespace

std::string iso8601_utc(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::seconds>(time));
    std::tm utc{};
    if (::gmtime_r(&seconds, &utc) == nullptr) return "1970-01-01T00:00:00Z";
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, length);
}

std::string receipt_json(const Receipt& receipt) {
    // nlohmann's ordered_json keeps the members in the order written.
    nlohmann::ordered_json json;
    json["version"] = receipt.version ? nlohmann::ordered_json(*receipt.version) : nlohmann::ordered_json(nullptr);
    json["components"] = receipt.components;
    json["content_location"] = receipt.content_location;
    json["time"] = iso8601_utc(receipt.time);
    json["package_md5"] = receipt.package_md5;
    json["installer_version"] = receipt.installer_version;
    // Bytes that are not valid UTF-8 become the replacement character, where the library's default
    // handler would throw.
    return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::error_code write_receipt(const std::filesystem::path& file, std::string_view text) {
    const std::filesystem::path folder = file.parent_path();
    if (const std::error_code made = make_folders(folder)) return made;
    const platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return last_error();

    const std::string name = file.filename().string();
    std::random_device random;
    std::string temp;
    platform::UniqueFd out;
    for (int attempt = 0; attempt < 16 && out.get() < 0; ++attempt) {
        temp = "." + name + "." + std::to_string(random());
        // O_EXCL makes a taken name fail with EEXIST, and only that is worth a new random suffix;
        // after 16 tries the loop gives up.
        out.reset(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (out.get() < 0 && errno != EEXIST) return last_error();
    }
    if (out.get() < 0) return std::make_error_code(std::errc::file_exists);
    // The argument is evaluated before the call, so closing and unlinking here cannot overwrite
    // the errno it was built from.
    const auto abandon = [&](std::error_code error) {
        out.reset();
        (void)::unlinkat(dir.get(), temp.c_str(), 0);
        return error;
    };
    // The mode is the receipt's own, whatever the umask of the tool that started us.
    if (::fchmod(out.get(), 0644) != 0 || !platform::write_all(out.get(), text) || !platform::flush_to_disk(out.get()))
        return abandon(last_error());
    // Closing can still report a write error, so it comes before the rename. release() gives the
    // descriptor up first, which keeps it from being closed twice.
    if (::close(out.release()) != 0) return abandon(last_error());
    // The rename replaces a link at the name instead of following it.
    if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) return abandon(last_error());
    (void)::fsync(dir.get());
    // The new receipt already stands under its name, so a failed folder flush is not reported.
    return {};
}

}  // namespace qs::unattended
