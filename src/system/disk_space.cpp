/*
 * Finds the size and free space of the disk under a path by running df and reading the second line
 * it prints. disk_space() climbs to a folder that exists, turns away a path whose volume is not
 * mounted, and hands df's decoded output to parse_df_output(), which splits the line at blanks and
 * scales two fields to bytes. Nothing is kept between calls. Missing figures come back as nullopt,
 * while a df that cannot be started is thrown as a CommandError.
 */
#include "system/disk_space.hpp"

#include "bridge/command_error.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "system/content_location.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>
#include <vector>

namespace qs::system {
namespace {

std::vector<std::string_view> split_white_space(std::string_view line) {
    constexpr std::string_view blanks = " \t\v\f\r\n";
    std::vector<std::string_view> fields;
    for (std::size_t at = line.find_first_not_of(blanks); at != std::string_view::npos;
         at = line.find_first_not_of(blanks, at)) {
        // The last field has no blank after it: the search gives npos, which the minimum turns
        // into the line's end. The next search then starts there, finds nothing and ends the loop.
        const std::size_t end = std::min(line.find_first_of(blanks, at), line.size());
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

std::uint64_t kibibytes_to_bytes(std::string_view field) {
    std::uint64_t blocks = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), blocks);
    // The whole field must be digits: "12x", "-" and a number too large for 64 bits give 0.
    if (error != std::errc{} || end != field.data() + field.size()) return 0;
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max() / 1024;
    // A count that fits but would overflow when multiplied is held at the largest value instead of
    // wrapping round to a small one.
    return blocks > most ? std::numeric_limits<std::uint64_t>::max() : blocks * 1024;
}

// Compares device and inode after following links, so two spellings of one folder match. When
// either query fails the answer is false.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace

void to_json(bridge::Json& json, const DiskSpaceInfo& info) {
    json = bridge::Json{{"total_bytes", info.total_bytes}, {"available_bytes", info.available_bytes}};
}

std::optional<DiskSpaceInfo> parse_df_output(std::string_view output) {
    const std::size_t first_end = output.find('\n');
    if (first_end == std::string_view::npos) return std::nullopt;
    // When the output ends right after the header this is an empty line, which the field count
    // below rejects.
    std::string_view line = output.substr(first_end + 1);
    line = line.substr(0, line.find('\n'));
    const auto fields = split_white_space(line);
    if (fields.size() < 4) return std::nullopt;
    // "/dev/disk1 1000 400 600 40% /" gives 1024000 total and 614400 available bytes; the used
    // blocks in the third field are passed over.
    return DiskSpaceInfo{.total_bytes = kibibytes_to_bytes(fields[1]),
                         .available_bytes = kibibytes_to_bytes(fields[3])};
}

std::optional<DiskSpaceInfo> disk_space(const std::string& path, std::chrono::milliseconds time_limit) {
    const auto existing = nearest_existing(path);
    if (!existing) return std::nullopt;
    // "/Volumes/NAME/..." climbs to "/Volumes" when NAME is not mounted;
    // those would be the start-up disk's figures, not the missing volume's.
    if (*existing != std::filesystem::path(path) && same_file(*existing, platform::system_path(kVolumesFolder)))
        return std::nullopt;
    platform::ProcessOutput result;
    try {
        // "--": a folder whose name starts with "-" is still a path to df.
        result = platform::run_process({"df", "-k", "--", existing->string()},
                                       platform::ProcessOptions{.time_limit = time_limit});
    } catch (const std::system_error& e) {
        throw bridge::CommandError::io_starting("df", e.code());
    }
    if (!result.success()) return std::nullopt;
    return parse_df_output(platform::decode_utf8_lossy(result.out));
}

}  // namespace qs::system
