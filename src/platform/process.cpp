#include "platform/process.hpp"

#include "platform/files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace qs::platform {
namespace {

[[noreturn]] void throw_errno(int code, const std::string& what) {
    throw std::system_error(code, std::generic_category(), what);
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Pipe make_pipe() {
    int fds[2];
#if defined(__APPLE__)
    // No pipe2 here; children never inherit these anyway (CLOEXEC_DEFAULT).
    if (::pipe(fds) != 0) throw_errno(errno, "pipe");
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#else
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno(errno, "pipe");
#endif
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// posix_spawn objects with their clean-up.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attr_);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

// Starts argv with standard input from /dev/null, standard output and error
// on the given descriptors (or /dev/null when -1), in a process group of its
// own, with default signal handling and nothing else inherited.
pid_t spawn(const std::vector<std::string>& argv, int out_fd, int err_fd) {
    if (argv.empty() || argv.front().empty()) throw_errno(EINVAL, "no program to start");
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    SpawnSetup s;
    posix_spawn_file_actions_addopen(&s.actions_, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&s.actions_, out_fd, 1);
    else
        posix_spawn_file_actions_addopen(&s.actions_, 1, "/dev/null", O_WRONLY, 0);
    if (err_fd >= 0)
        posix_spawn_file_actions_adddup2(&s.actions_, err_fd, 2);
    else
        posix_spawn_file_actions_addopen(&s.actions_, 2, "/dev/null", O_WRONLY, 0);

    short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(__APPLE__)
    // Only 0, 1 and 2 (set up above) reach the child.
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors other threads opened without O_CLOEXEC must not leak into
    // programs that may run for minutes or with other rights.
    posix_spawn_file_actions_addclosefrom_np(&s.actions_, 3);
#else
#error "closing inherited descriptors in children needs glibc 2.34 or macOS"
#endif
    posix_spawnattr_setflags(&s.attr_, flags);
    posix_spawnattr_setpgroup(&s.attr_, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&s.attr_, &none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigdefault(&s.attr_, &all);

    pid_t pid = -1;
    // posix_spawnp reports a failed exec (not found, not executable) as its result.
    const int rc = posix_spawnp(&pid, args[0], &s.actions_, &s.attr_, args.data(), environ);
    if (rc != 0) throw_errno(rc, "cannot start " + argv.front());
    return pid;
}

int wait_for(pid_t pid, int options = 0) {
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, options);
        if (r == pid) return status;
        if (r == 0) return -1;  // WNOHANG: still running
        if (errno != EINTR) return -1;
    }
}

void kill_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // in case it left its group
}

void record_status(ProcessOutput& result, int status) {
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

ProcessOutput run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    const pid_t pid = spawn(argv, out.write.get(), err.write.get());
    out.write.reset();
    err.write.reset();

    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    if (options.time_limit) deadline = Clock::now() + *options.time_limit;
    auto remaining_ms = [&]() -> int {
        if (!deadline) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
        return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    };

    ProcessOutput result;
    std::array<char, 65536> buffer{};
    std::array<UniqueFd*, 2> fds{&out.read, &err.read};
    std::array<std::string*, 2> sinks{&result.out, &result.err};

    auto give_up = [&](int code) {
        kill_group(pid);
        out.read.reset();
        err.read.reset();
        wait_for(pid);
        throw_errno(code, "cannot read the output of " + argv.front());
    };

    while (fds[0]->get() >= 0 || fds[1]->get() >= 0) {
        std::array<pollfd, 2> polled{};
        nfds_t count = 0;
        std::array<std::size_t, 2> which{};
        for (std::size_t i = 0; i < 2; ++i) {
            if (fds[i]->get() < 0) continue;
            polled[count] = pollfd{fds[i]->get(), POLLIN, 0};
            which[count++] = i;
        }
        const int timeout = remaining_ms();
        if (deadline && timeout == 0) {
            result.timed_out = true;
            break;
        }
        const int ready = ::poll(polled.data(), count, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            give_up(errno);
        }
        if (ready == 0) continue;  // the deadline test above ends the loop
        for (nfds_t k = 0; k < count; ++k) {
            if (polled[k].revents == 0) continue;
            const std::size_t i = which[k];
            const ssize_t n = ::read(fds[i]->get(), buffer.data(), buffer.size());
            if (n > 0) {
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0) {
                fds[i]->reset();
            } else if (errno != EINTR && errno != EAGAIN) {
                give_up(errno);
            }
        }
    }

    // Both streams closed: the child has ended or is about to, unless it
    // closed them itself and goes on (only the time limit helps then).
    int status = 0;
    if (!result.timed_out && deadline) {
        for (;;) {
            status = wait_for(pid, WNOHANG);
            if (status != -1) break;
            if (remaining_ms() == 0) {
                result.timed_out = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(remaining_ms(), 10)));
        }
    }
    if (result.timed_out) {
        kill_group(pid);
        out.read.reset();
        err.read.reset();
        status = wait_for(pid);
    } else if (!deadline) {
        status = wait_for(pid);
    }
    if (status != -1) record_status(result, status);
    return result;
}

pid_t start_detached_pid(const std::vector<std::string>& argv) {
    const pid_t pid = spawn(argv, -1, -1);
    // The reaper waits for this child alone; nobody else waits for it.
    std::thread([pid] { wait_for(pid); }).detach();
    return pid;
}

void start_detached(const std::vector<std::string>& argv) { start_detached_pid(argv); }

}  // namespace qs::platform
