/*
 * Records which files are mapped into a crashing process and later works out what they were.
 * write_image_lines runs in the crash handler and copies the chosen lines of /proc/self/maps
 * without interpreting them further. In a later run images_from_lines merges those lines into one
 * address range per file, read_build_id looks up the id inside an ELF file, and
 * debug_id_from_build_id rearranges it. Both halves read numbers with hex_field, which is why it
 * neither allocates nor throws.
 */
#include "crash/images.hpp"

#include "crash/signal_safe_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#if __has_include(<elf.h>)
#include <elf.h>
#define QS_HAVE_ELF 1
#endif

namespace qs::crash {
namespace {

// Longer lines are dropped whole, since a cut path would name another file.
constexpr std::size_t max_line = 1024;
constexpr std::size_t max_image_lines = 4096;

// Moves `p` to the first character that is not a lower-case hex digit. Without any digit it
// returns 0 and leaves `p` in place, so callers check the separator that follows.
std::uint64_t hex_field(const char*& p, const char* end) noexcept {
    std::uint64_t value = 0;
    for (; p < end; ++p) {
        const char c = *p;
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else break;
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return value;
}

// A mapping worth listing: backed by a file (path from '/'), and either
// executable or the start of the file (where the image address is).
bool wanted(const char* line, std::size_t length) noexcept {
    std::size_t i = 0;
    while (i < length && line[i] != ' ') ++i;
    // Needs the space, four permission letters and another space, six characters; otherwise perms
    // + 5 would lie beyond the line.
    if (length - i < 6) return false;
    const char* perms = line + i + 1;
    const char* p = perms + 5;  // "r-xp "
    const std::uint64_t offset = hex_field(p, line + length);
    for (; p < line + length; ++p)
        if (*p == '/') return perms[2] == 'x' || offset == 0;
    return false;
}

}  // namespace

// Uses stack buffers and plain system calls only, because a crash may have left the heap or a lock
// in a bad state. If the maps can't be opened, the report simply has no images.
void write_image_lines(int fd) noexcept {
#if defined(__linux__)
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) return;
    char buffer[4096];
    char line[max_line];
    std::size_t length = 0;
    bool overlong = false;
    std::size_t written = 0;
    for (;;) {
        const ssize_t n = ::read(maps, buffer, sizeof buffer);
        // A signal can interrupt the read before any data arrives; that is not the end of the
        // file.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c != '\n') {
                // `line` and `length` live outside the read loop because a line may begin in one
                // buffer and end in the next.
                if (length < sizeof line) line[length++] = c;
                else overlong = true;
                continue;
            }
            if (!overlong && written < max_image_lines && wanted(line, length)) {
                write_text(fd, "image=");
                write_all(fd, line, length);
                write_text(fd, "\n");
                ++written;
            }
            length = 0;
            overlong = false;
        }
    }
    ::close(maps);
#else
    (void)fd;
#endif
}

// Lines that don't parse are skipped one by one. "5000-6000 r-xp 1000 08:01 7 /lib/a" gives start
// 0x5000, stop 0x6000, offset 0x1000 and path "/lib/a".
std::vector<Image> images_from_lines(const std::vector<std::string>& lines) {
    struct Seen {
        // An index, not a pointer, because `images` may move its elements as it grows.
        std::size_t index;
        bool has_start;
    };
    std::vector<Image> images;
    std::map<std::string, Seen> by_path;
    for (const std::string& line : lines) {
        const char* p = line.data();
        const char* end = p + line.size();
        const std::uint64_t start = hex_field(p, end);
        if (p == end || *p != '-') continue;
        ++p;
        const std::uint64_t stop = hex_field(p, end);
        if (end - p < 6 || *p != ' ' || stop <= start) continue;
        // Steps over the space, the four permission letters and the next space to reach the
        // offset.
        p += 6;
        const std::uint64_t offset = hex_field(p, end);
        // Device and inode hold no '/', so the first one begins the path, and spaces within the
        // path are kept.
        const auto slash = line.find('/', static_cast<std::size_t>(p - line.data()));
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        auto [it, fresh] = by_path.try_emplace(path, Seen{images.size(), false});
        // Until a line with offset 0 turns up, the file's first byte is estimated as start minus
        // offset: 0x5000 - 0x1000 = 0x4000. The comparison keeps the subtraction from wrapping
        // below zero.
        if (fresh) images.push_back({path, start >= offset ? start - offset : start, stop});
        Image& image = images[it->second.index];
        if (offset == 0 && !it->second.has_start) {
            image.start = start;
            it->second.has_start = true;
        }
        // The range grows to cover each line of the file: 4000-5000 and 5000-6000 together give
        // 4000-6000.
        image.end = std::max(image.end, stop);
        image.start = std::min(image.start, start);
    }
    return images;
}

std::optional<std::string> read_build_id(const std::string& path) {
#if defined(QS_HAVE_ELF)
    // The path comes from a report file: never wait on a FIFO or a device.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    Elf64_Ehdr header{};
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return std::nullopt;
    // Only 64-bit files are handled. The entry size must equal Elf64_Phdr because the loop below
    // steps by that size, and the count is bounded because it comes from the file.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > 256)
        return std::nullopt;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        in.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof segment));
        if (!in.read(reinterpret_cast<char*>(&segment), sizeof segment)) return std::nullopt;
        // The size limit also bounds the allocation on the next line.
        if (segment.p_type != PT_NOTE || segment.p_filesz > 64 * 1024) continue;
        std::string notes(segment.p_filesz, '\0');
        in.seekg(static_cast<std::streamoff>(segment.p_offset));
        if (!in.read(notes.data(), static_cast<std::streamsize>(notes.size()))) return std::nullopt;
        std::size_t at = 0;
        // Names and descriptors are padded to four bytes: 5 becomes 8, 20 stays 20.
        const auto aligned = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
        // With a 12-byte header, the name "GNU" plus its zero and a 20-byte id, the id starts at
        // 16 and the next note at 36.
        while (at + sizeof(Elf64_Nhdr) <= notes.size()) {
            Elf64_Nhdr note{};
            std::memcpy(&note, notes.data() + at, sizeof note);
            const std::size_t name_at = at + sizeof note;
            const std::size_t desc_at = name_at + aligned(note.n_namesz);
            // The first test keeps the subtraction in the second from wrapping, and together they
            // put name and descriptor inside the buffer before either is read.
            if (desc_at > notes.size() || note.n_descsz > notes.size() - desc_at) break;
            // The length 4 includes the terminating zero, which memcmp compares too.
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(notes.data() + name_at, "GNU", 4) == 0 &&
                note.n_descsz > 0) {
                static constexpr char digits[] = "0123456789abcdef";
                std::string hex;
                for (std::size_t b = 0; b < note.n_descsz; ++b) {
                    const auto byte = static_cast<unsigned char>(notes[desc_at + b]);
                    hex += digits[byte >> 4];
                    hex += digits[byte & 0xf];
                }
                return hex;
            }
            at = desc_at + aligned(note.n_descsz);
        }
    }
#else
    (void)path;
#endif
    return std::nullopt;
}

// Longer ids are cut to 16 bytes and shorter ones filled with zeros.
// "000102030405060708090a0b0c0d0e0f" becomes "03020100-0504-0706-0809-0a0b0c0d0e0f".
std::string debug_id_from_build_id(std::string_view build_id_hex) {
    std::string bytes(build_id_hex.substr(0, 32));
    bytes.resize(32, '0');
    const auto pair = [&](std::size_t i) { return bytes.substr(2 * i, 2); };
    std::string id;
    for (std::size_t i : {3, 2, 1, 0}) id += pair(i);
    id += '-';
    id += pair(5) + pair(4);
    id += '-';
    id += pair(7) + pair(6);
    id += '-';
    id += pair(8) + pair(9);
    id += '-';
    for (std::size_t i = 10; i < 16; ++i) id += pair(i);
    return id;
}

}  // namespace qs::crash
