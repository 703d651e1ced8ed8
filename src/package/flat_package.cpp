/*
 * Finds the Distribution member of a xar archive and passes its text to parse_distribution.
 * read_package_facts opens the file once and does its checks and the archive reading through that
 * one descriptor, so replacing the path midway cannot switch files. Members are walked in archive
 * order up to a fixed limit, and failures to open or read surface as PackageError.
 */
#include "package/flat_package.hpp"

#include "package/distribution.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace qs::package {
namespace {

struct FreeArchive {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using Archive = std::unique_ptr<archive, FreeArchive>;

// The text belongs to the reader, so it is copied into a string before anything else is done with
// it.
std::string libarchive_says(archive* reader) {
    const char* text = archive_error_string(reader);
    const std::string said = text != nullptr ? platform::decode_utf8_lossy(text) : "";
    const std::string_view reason = platform::trim_white_space(said);
    return reason.empty() ? "no reason given" : std::string(reason);
}

std::string read_distribution(archive* reader, archive_entry* entry) {
    // A declared size over the limit is refused before any data is read; the loop below counts the
    // bytes that really arrive.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > static_cast<la_int64_t>(kMaxDistributionBytes))
        throw PackageError("its Distribution is larger than 1 MiB.");
    std::string text;
    char buffer[16 * 1024];
    while (true) {
        // Returns the bytes read, 0 at the end of the member and a negative status on failure. A
        // partial text is never returned.
        const la_ssize_t got = archive_read_data(reader, buffer, sizeof buffer);
        if (got < 0) throw PackageError("its Distribution cannot be read (" + libarchive_says(reader) + ").");
        if (got == 0) return text;
        // A size the table of contents left out is bounded here.
        if (text.size() + static_cast<std::size_t>(got) > kMaxDistributionBytes)
            throw PackageError("its Distribution is larger than 1 MiB.");
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

PackageFacts read_package_facts(const std::filesystem::path& path) {
    // Non-blocking, so that a pipe at the path cannot hold the open; a
    // regular file reads as usual.
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        // Saved at once, since building the message could change errno.
        const int error = errno;
        throw PackageError("it cannot be opened (" + std::generic_category().message(error) + ").");
    }
    struct stat st {};
    char magic[4] = {};
    // pread leaves the file offset at 0, so libarchive still starts at the beginning of the
    // archive. A file shorter than four bytes fails the length test.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::pread(fd.get(), magic, sizeof magic, 0) != 4 ||
        std::string_view(magic, sizeof magic) != "xar!")
        throw PackageError("it is not a flat package (xar archive).");

    // Freed before the file is closed.
    const Archive reader(archive_read_new());
    if (reader == nullptr) throw std::bad_alloc();
    // Only xar is enabled, so no other archive format is tried.
    archive_read_support_format_xar(reader.get());
    if (archive_read_open_fd(reader.get(), fd.get(), 64 * 1024) != ARCHIVE_OK)
        throw PackageError("its table of contents is damaged (" + libarchive_says(reader.get()) + ").");
    for (std::size_t members = 0; members < kMaxMembersBeforeDistribution; ++members) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) throw PackageError("it has no Distribution.");
        // Warnings are negative too but leave the entry usable, so only statuses below
        // ARCHIVE_WARN end the walk.
        if (status < ARCHIVE_WARN)
            throw PackageError("its table of contents is damaged (" + libarchive_says(reader.get()) + ").");
        const char* name = archive_entry_pathname(entry);
        // The name must match in full: "Resources/Distribution" is passed over, as is a folder
        // called "Distribution". The data is read now because the reader only moves forward.
        if (name != nullptr && std::string_view(name) == "Distribution" && archive_entry_filetype(entry) == AE_IFREG)
            return parse_distribution(read_distribution(reader.get(), entry));
    }
    throw PackageError("it has no Distribution among its first " + std::to_string(kMaxMembersBeforeDistribution) +
                       " members.");
}

}  // namespace qs::package
