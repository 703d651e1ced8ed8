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
#include <optional>
#include <span>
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

using Clock = std::chrono::steady_clock;

// The time limit, counted from when the child started.
class Deadline {
public:
    explicit Deadline(const ProcessOptions& options) {
        if (options.time_limit) at_ = Clock::now() + *options.time_limit;
    }
    bool set() const { return at_.has_value(); }
    // As a poll timeout: -1 without a limit, 0 once it has passed.
    int remaining_ms() const {
        if (!at_) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at_ - Clock::now());
        return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }

private:
    std::optional<Clock::time_point> at_;
};

// A started child and the read ends of its standard output and error.
struct Child {
    pid_t pid = -1;
    std::array<UniqueFd, 2> streams;  // standard output, standard error
    bool reading() const { return streams[0].get() >= 0 || streams[1].get() >= 0; }
};

Child start_child(const std::vector<std::string>& argv) {
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    const pid_t pid = spawn(argv, out.write.get(), err.write.get());
    // While this process holds a write end, that stream never ends.
    out.write.reset();
    err.write.reset();
    return {pid, {std::move(out.read), std::move(err.read)}};
}

// Kills the child with its group, closes its streams and reaps it; its status.
int end_child(Child& child) {
    kill_group(child.pid);
    child.streams[0].reset();
    child.streams[1].reset();
    return wait_for(child.pid);
}

[[noreturn]] void give_up(Child& child, int code, const std::string& program) {
    end_child(child);
    throw_errno(code, "cannot read the output of " + program);
}

// The streams still open, as poll takes them.
struct PolledStreams {
    std::array<pollfd, 2> fds{};
    std::array<std::size_t, 2> stream{};  // the index in Child::streams of each entry
    nfds_t count = 0;
};

PolledStreams open_streams(const Child& child) {
    PolledStreams polled;
    for (std::size_t i = 0; i < child.streams.size(); ++i) {
        if (child.streams[i].get() < 0) continue;
        polled.fds[polled.count] = pollfd{child.streams[i].get(), POLLIN, 0};
        polled.stream[polled.count++] = i;
    }
    return polled;
}

// One read from each stream poll found ready; the end of a stream closes it.
void read_ready(Child& child, const PolledStreams& polled, const std::array<std::string*, 2>& sinks,
                std::span<char> buffer, const std::string& program) {
    for (nfds_t k = 0; k < polled.count; ++k) {
        if (polled.fds[k].revents == 0) continue;
        const std::size_t i = polled.stream[k];
        const ssize_t n = ::read(child.streams[i].get(), buffer.data(), buffer.size());
        if (n > 0) {
            sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
        } else if (n == 0) {
            child.streams[i].reset();
        } else if (errno != EINTR && errno != EAGAIN) {
            give_up(child, errno, program);
        }
    }
}

// Reads both streams to their ends, polling both so that a child filling one
// never blocks. True when the time limit passed first.
bool read_streams(Child& child, const Deadline& deadline, ProcessOutput& result, const std::string& program) {
    std::array<char, 65536> buffer{};
    while (child.reading()) {
        PolledStreams polled = open_streams(child);
        const int timeout = deadline.remaining_ms();
        if (deadline.set() && timeout == 0) return true;
        const int ready = ::poll(polled.fds.data(), polled.count, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            give_up(child, errno, program);
        }
        if (ready == 0) continue;  // the deadline test above ends the loop
        read_ready(child, polled, {&result.out, &result.err}, buffer, program);
    }
    return false;
}

// Both streams closed: the child has ended or is about to, unless it closed
// them itself and goes on (only the time limit helps then). Its status (-1:
// the wait failed), or nullopt when the time limit passed first.
std::optional<int> wait_for_end(pid_t pid, const Deadline& deadline) {
    if (!deadline.set()) return wait_for(pid);
    for (;;) {
        const int status = wait_for(pid, WNOHANG);
        if (status != -1) return status;
        if (deadline.remaining_ms() == 0) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(deadline.remaining_ms(), 10)));
    }
}

}  // namespace

ProcessOutput run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    Child child = start_child(argv);
    const Deadline deadline(options);
    ProcessOutput result;
    std::optional<int> status;
    if (!read_streams(child, deadline, result, argv.front())) status = wait_for_end(child.pid, deadline);
    if (!status) {
        result.timed_out = true;
        status = end_child(child);
    }
    if (*status != -1) record_status(result, *status);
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
