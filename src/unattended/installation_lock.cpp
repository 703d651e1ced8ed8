/*
 * Takes the lock by opening its file and asking for an exclusive flock without waiting.
 */
#include "unattended/installation_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

namespace qs::unattended {

std::optional<InstallationLock> InstallationLock::try_take(const std::filesystem::path& file) {
    // Close-on-exec matters: a program started during the run would otherwise inherit the
    // descriptor and could keep the lock after this process ends.
    platform::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw std::system_error(errno, std::generic_category(), file.string());
    // A signal may interrupt the request; it is then made again.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::nullopt;
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), file.string());
    }
    // Closing the descriptor lets go of the lock, so the caller must keep this object.
    return InstallationLock(std::move(fd));
}

}  // namespace qs::unattended
