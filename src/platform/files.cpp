#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>
#include <string_view>
#include <system_error>

namespace qs::platform {

std::optional<std::string> read_to_end(int fd) {
    std::string text;
    std::array<char, 16 * 1024> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        // Text gathered before the failure is dropped.
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

bool write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so the next one starts at `done`.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool flush_to_disk(int fd) {
#if defined(__APPLE__)
    // fsync there only hands the bytes to the drive, which may hold them in
    // its cache past a power cut; some file systems refuse the full flush.
    if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
    return ::fsync(fd) == 0;
#else
    return ::fdatasync(fd) == 0;
#endif
}

bool write_and_replace(const std::filesystem::path& file, std::string_view text) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The temporary file shares the target's folder because rename cannot cross file systems.
        const auto temp = file.parent_path() / ("." + file.filename().string() + "." + std::to_string(random()));
        // O_EXCL refuses a name that exists; only that clash leads to another random name, up to
        // 16 in all.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        // Flushed before the rename, so the new name does not reach the disk ahead of its
        // contents.
        const bool written = write_all(fd, text) && ::fsync(fd) == 0;
        // Kept apart from `written` so the descriptor is closed even after a failed write.
        const bool closed = ::close(fd) == 0;
        if (written && closed && ::rename(temp.c_str(), file.c_str()) == 0) return true;
        ::unlink(temp.c_str());
        return false;
    }
    return false;
}

void remove_quietly(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

namespace {

std::error_code errno_code(int code) { return {code, std::generic_category()}; }

// Deeper than any folder the installer makes; a planted tree this deep is
// left as it is rather than using up descriptors.
constexpr int kMaxRemovalDepth = 64;

// Empties the folder open at `dir_fd` (taken over and closed). Only folders
// on `device` are entered: what is mounted inside is never emptied.
std::error_code remove_contents(int dir_fd, dev_t device, int depth) {
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        const int code = errno;
        ::close(dir_fd);
        return errno_code(code);
    }
    std::error_code first;
    const auto note = [&](int code) {
        if (!first) first = errno_code(code);
    };
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) note(errno);
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Anything but a folder goes at once, a link included (never followed).
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0 || errno == ENOENT) continue;
        const int unlink_error = errno;
        if (unlink_error != EISDIR && unlink_error != EPERM) {
            note(unlink_error);
            continue;
        }
        if (depth >= kMaxRemovalDepth) {
            note(ENAMETOOLONG);
            continue;
        }
        const int sub = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            note(errno == ENOTDIR || errno == ELOOP ? unlink_error : errno);
            continue;
        }
        struct stat st{};
        if (::fstat(sub, &st) != 0 || st.st_dev != device) {
            ::close(sub);
            note(EBUSY);
            continue;
        }
        if (const auto inner = remove_contents(sub, device, depth + 1)) note(inner.value());
        if (::unlinkat(::dirfd(dir), entry->d_name, AT_REMOVEDIR) != 0 && errno != ENOENT) note(errno);
    }
    ::closedir(dir);
    return first;
}

}  // namespace

std::error_code remove_entry(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    const int unlink_error = errno;
    // A folder (Linux says EISDIR, the BSDs EPERM); an immutable file also
    // gives EPERM and is told apart below.
    if (unlink_error != EISDIR && unlink_error != EPERM) return errno_code(unlink_error);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        return errno_code(errno == ENOTDIR || errno == ELOOP ? unlink_error : errno);
    }
    const std::filesystem::path above = path.has_parent_path() ? path.parent_path() : ".";
    struct stat self{};
    struct stat parent{};
    std::error_code inside;
    if (::fstat(fd, &self) != 0 || ::stat(above.c_str(), &parent) != 0 || self.st_dev != parent.st_dev) {
        // A mount point: its contents belong to whatever is mounted there.
        ::close(fd);
        inside = errno_code(EBUSY);
    } else {
        inside = remove_contents(fd, self.st_dev, 1);
    }
    if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return {};
    return inside ? inside : errno_code(errno);
}

std::optional<std::string> volume_name(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::path at = std::filesystem::canonical(folder, ec);
    struct stat here{};
    if (ec || ::stat(at.c_str(), &here) != 0) return std::nullopt;
    // Up to the last folder on the same device: the mount point.
    while (at.has_relative_path()) {
        const std::filesystem::path parent = at.parent_path();
        struct stat up{};
        if (::stat(parent.c_str(), &up) != 0) return std::nullopt;
        if (up.st_dev != here.st_dev) return at.filename().string();
        at = parent;
    }
    return std::nullopt;
}

}  // namespace qs::platform
