#pragma once
// The loaded images (executable and shared libraries) a crash report lists
// so that the service can symbolicate its stack with the debug files.
//
// The crash handler copies the file-backed mappings of the process into the
// report as "image=" lines, raw; the delivery run turns them into images and
// reads each file's build id, which names its debug file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs::crash {

// Async-signal-safe: writes "image=START-END PERMS OFFSET DEV INODE PATH"
// lines for the mappings of files that are executable or start a file
// (Linux; elsewhere nothing yet).
void write_image_lines(int fd) noexcept;

struct Image {
    std::string path;
    std::uint64_t start = 0;  // where the file's first byte is mapped
    std::uint64_t end = 0;    // end of its last mapping

    bool contains(std::uint64_t address) const { return address >= start && address < end; }
};

// Groups the lines by file, in the order first seen.
std::vector<Image> images_from_lines(const std::vector<std::string>& lines);

// The GNU build id of an ELF file, as lower-case hex; nullopt when it has
// none or is not a readable ELF file.
std::optional<std::string> read_build_id(const std::string& path);

// The service's debug id for a build id: its first 16 bytes as a GUID with
// the first three fields little-endian ("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx").
std::string debug_id_from_build_id(std::string_view build_id_hex);

}  // namespace qs::crash
