#include "crash/crash_handler.hpp"

#include "crash/breadcrumbs.hpp"
#include "crash/crash_report_file.hpp"
#include "crash/images.hpp"
#include "crash/signal_safe_io.hpp"
#include "crash/stack_walk.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <iterator>

extern char** environ;

namespace qs::crash {
namespace {

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t signal_count = std::size(fatal_signals);

// Everything the handlers use is prepared at start, because they may not
// allocate or lock. It is process-wide because handlers get no context.
struct HandlerState {
    char path[PATH_MAX] = {};
    char partial_path[PATH_MAX] = {};
    char head[4096] = {};
    std::size_t head_length = 0;
    struct sigaction previous[signal_count] = {};
    std::terminate_handler previous_terminate = nullptr;
    char terminate_value[report_value_limit + 1] = {};
    // The delivery run's argument vector: the command, the report's path and
    // the signal's number, all in place before any crash.
    char delivery_text[8192] = {};
    char* delivery_argv[20] = {};
    char signal_digits[16] = {};
    bool delivery_ready = false;
    std::uintptr_t frames[max_stack_frames] = {};
    // Room to run the handler when the crash is a stack overflow.
    alignas(16) char alt_stack[64 * 1024] = {};
};
HandlerState state;

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<const Breadcrumbs*>::is_always_lock_free,
              "handlers may only touch lock-free atomics");
std::atomic<bool> capture_in_use{false};
std::atomic<bool> alt_stack_taken{false};
std::atomic<int> report_claimed{0};
std::atomic<int> report_written{0};
std::atomic<const Breadcrumbs*> trail{nullptr};

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        default: return "signal";
    }
}

const char* signal_text(int sig) {
    switch (sig) {
        case SIGSEGV: return "Segmentation fault";
        case SIGBUS: return "Bus error";
        case SIGILL: return "Illegal instruction";
        case SIGFPE: return "Floating-point exception";
        case SIGABRT: return "Abort";
        default: return "Fatal signal";
    }
}

// --- async-signal-safe from here to on_fatal_signal ---

void write_report(const char* type, const char* value, const char* mechanism, std::size_t frame_count) {
    const int fd = ::open(state.partial_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    write_all(fd, state.head, state.head_length);
    write_text(fd, "type=");
    write_text(fd, type);
    write_text(fd, "\nvalue=");
    write_text(fd, value);
    write_text(fd, "\nmechanism=");
    write_text(fd, mechanism);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    write_text(fd, "\ntimestamp=");
    write_number(fd, static_cast<long long>(now.tv_sec));
    write_text(fd, "\n");
    for (std::size_t i = 0; i < frame_count; ++i) {
        write_text(fd, "frame=");
        write_hex(fd, state.frames[i]);
        write_text(fd, "\n");
    }
    write_image_lines(fd);
    if (const Breadcrumbs* crumbs = trail.load()) crumbs->write_lines(fd);
    write_text(fd, "end\n");
    ::close(fd);
    // Appears complete or not at all to a process starting meanwhile.
    ::rename(state.partial_path, state.path);
}

// One report per process, whichever thread fails first. `walk` fills
// state.frames once the report is claimed.
template <typename Walk>
void record_once(const char* type, const char* value, const char* mechanism, Walk walk) {
    int expected = 0;
    if (report_claimed.compare_exchange_strong(expected, 1)) {
        write_report(type, value, mechanism, walk());
        report_written.store(1);
        return;
    }
    // Another thread is writing: let it finish before this one ends the process.
    for (int i = 0; i < 200 && report_written.load() == 0; ++i) {
        timespec pause{0, 5'000'000};
        nanosleep(&pause, nullptr);
    }
}

// Becomes the delivery run; returns only when that is impossible.
void hand_over(int sig) {
    if (!state.delivery_ready || report_written.load() == 0) return;
    char digits[16];
    std::size_t n = 0;
    unsigned value = static_cast<unsigned>(sig);
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < sizeof digits);
    for (std::size_t i = 0; i < n; ++i) state.signal_digits[i] = digits[n - 1 - i];
    state.signal_digits[n] = '\0';
    // The other threads end here; the signal mask goes along and the
    // delivery run clears it.
    execve(state.delivery_argv[0], state.delivery_argv, environ);
}

void on_fatal_signal(int sig, siginfo_t*, void* context) {
    const int saved_errno = errno;
    record_once(signal_name(sig), signal_text(sig), "signalhandler",
                [context] { return walk_signal_stack(context, state.frames, max_stack_frames); });
    hand_over(sig);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    // Blocked until this handler returns; then the default action ends the
    // process by this signal, as it would have without us.
    raise(sig);
    errno = saved_errno;
}

// --- end of async-signal-safe code ---

void copy_line(char* out, std::size_t capacity, const char* text) {
    std::size_t n = 0;
    for (; text[n] != '\0' && n + 1 < capacity; ++n)
        out[n] = static_cast<unsigned char>(text[n]) < 0x20 || text[n] == 0x7f ? ' ' : text[n];
    out[n] = '\0';
}

[[noreturn]] void on_terminate() {
    const char* value = "std::terminate called without an active exception";
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            copy_line(state.terminate_value, sizeof state.terminate_value, e.what());
            value = state.terminate_value;
        } catch (...) {
            value = "uncaught exception not derived from std::exception";
        }
    }
    record_once("std::terminate", value, "terminate",
                [] { return walk_current_stack(state.frames, max_stack_frames); });
    // The SIGABRT handler finds the report written and adds none.
    std::abort();
}

template <std::size_t N>
bool copy_into(char (&out)[N], const std::string& text) {
    if (text.size() >= N) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// Lays out command, report path and signal slot in the handler's storage.
bool prepare_delivery(const std::vector<std::string>& command) {
    constexpr std::size_t slots = std::size(state.delivery_argv);
    if (command.empty() || command.size() + 3 > slots) return false;
    std::size_t used = 0;
    std::size_t arg = 0;
    for (const std::string& part : command) {
        if (used + part.size() + 1 > sizeof state.delivery_text) return false;
        std::memcpy(state.delivery_text + used, part.c_str(), part.size() + 1);
        state.delivery_argv[arg++] = state.delivery_text + used;
        used += part.size() + 1;
    }
    state.delivery_argv[arg++] = state.path;
    state.delivery_argv[arg++] = state.signal_digits;
    state.delivery_argv[arg] = nullptr;
    return true;
}

}  // namespace

CrashCapture::CrashCapture(const CrashCaptureSettings& settings) {
    if (capture_in_use.exchange(true)) return;
    const std::string path = (settings.dir / (settings.event_id + std::string(report_extension))).string();
    const std::string head = report_head(settings.event_id, settings.release, settings.environment);
    if (!copy_into(state.path, path) || !copy_into(state.partial_path, path + std::string(report_partial_extension)) ||
        !copy_into(state.head, head)) {
        capture_in_use = false;
        return;
    }
    state.head_length = head.size();
    state.delivery_ready = prepare_delivery(settings.delivery_command);
    report_claimed = 0;
    report_written = 0;
    trail = settings.breadcrumbs;

    // An overflowed stack leaves no room for the handler. The alternate
    // stack is per thread; it goes to the starting (main) thread, unless
    // that thread already has one (sanitizers install their own).
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0 && !alt_stack_taken.exchange(true)) {
        stack_t ours{};
        ours.ss_sp = state.alt_stack;
        ours.ss_size = sizeof state.alt_stack;
        // Never taken back: the memory is static and the thread may outlive us.
        sigaltstack(&ours, nullptr);
    }

    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : fatal_signals) sigaddset(&action.sa_mask, sig);
    for (std::size_t i = 0; i < signal_count; ++i) sigaction(fatal_signals[i], &action, &state.previous[i]);
    state.previous_terminate = std::set_terminate(on_terminate);
    armed_ = true;
}

void end_by_signal(int signal) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
    std::_Exit(128 + signal);  // a signal whose default action does not end us
}

CrashCapture::~CrashCapture() {
    if (!armed_) return;
    std::set_terminate(state.previous_terminate);
    for (std::size_t i = 0; i < signal_count; ++i) sigaction(fatal_signals[i], &state.previous[i], nullptr);
    trail = nullptr;
    capture_in_use = false;
}

}  // namespace qs::crash
