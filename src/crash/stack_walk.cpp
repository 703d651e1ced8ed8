#include "crash/stack_walk.hpp"

#include <signal.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <mach/mach.h>
#endif

namespace qs::crash {
namespace {

// A frame chain longer than this is garbage, not a stack.
constexpr std::uintptr_t max_stack_span = std::uintptr_t{1} << 28;

struct Registers {
    std::uintptr_t pc = 0;
    std::uintptr_t fp = 0;
    std::uintptr_t sp = 0;
    std::uintptr_t lr = 0;  // arm64: the return address of a leaf
};

bool registers_of(const void* context, Registers& out) noexcept {
    if (context == nullptr) return false;
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__APPLE__) && defined(__aarch64__)
    out = {static_cast<std::uintptr_t>(uc->uc_mcontext->__ss.__pc), static_cast<std::uintptr_t>(uc->uc_mcontext->__ss.__fp),
           static_cast<std::uintptr_t>(uc->uc_mcontext->__ss.__sp), static_cast<std::uintptr_t>(uc->uc_mcontext->__ss.__lr)};
#elif defined(__APPLE__) && defined(__x86_64__)
    out = {static_cast<std::uintptr_t>(uc->uc_mcontext->__ss.__rip), static_cast<std::uintptr_t>(uc->uc_mcontext->__ss.__rbp),
           static_cast<std::uintptr_t>(uc->uc_mcontext->__ss.__rsp)};
#elif defined(__linux__) && defined(__x86_64__)
    out = {static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]), static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RBP]),
           static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP])};
#elif defined(__linux__) && defined(__aarch64__)
    out = {static_cast<std::uintptr_t>(uc->uc_mcontext.pc), static_cast<std::uintptr_t>(uc->uc_mcontext.regs[29]),
           static_cast<std::uintptr_t>(uc->uc_mcontext.sp), static_cast<std::uintptr_t>(uc->uc_mcontext.regs[30])};
#else
    (void)uc;
    return false;
#endif
    return true;
}

// Follows the chain of frame records {previous frame, return address} from
// `fp` upwards; the stack grows down, so each record must lie above the last.
std::size_t follow_frames(std::uintptr_t fp, std::uintptr_t sp, std::uintptr_t* frames, std::size_t n,
                          std::size_t capacity) noexcept {
    const std::uintptr_t lowest = sp;
    while (n < capacity) {
        if (fp < lowest || fp - lowest > max_stack_span || fp % sizeof(std::uintptr_t) != 0) break;
        std::uintptr_t record[2] = {};
        if (!read_memory(fp, record, sizeof record)) break;
        const std::uintptr_t return_address = record[1];
        if (return_address == 0) break;
        frames[n++] = return_address;
        if (record[0] <= fp) break;
        fp = record[0];
    }
    return n;
}

#if defined(__x86_64__)
// True when the bytes before `address` end in a call instruction, as they do
// before every return address: e8 rel32, ff /2 through a register, through
// [rip+disp32], [reg+disp8] or [reg+disp32].
bool follows_call(std::uintptr_t address) noexcept {
    if (address < 4096) return false;
    unsigned char code[6] = {};
    if (!read_memory(address - sizeof code, code, sizeof code)) return false;
    const auto modrm = [](unsigned char byte, unsigned mod) { return (byte & 0xc0) == mod && ((byte >> 3) & 7) == 2; };
    return code[1] == 0xe8 ||                                                     // call rel32
           (code[4] == 0xff && modrm(code[5], 0xc0)) ||                           // call reg
           (code[0] == 0xff && code[1] == 0x15) ||                                // call [rip+disp32]
           (code[3] == 0xff && modrm(code[4], 0x40) && (code[4] & 7) != 4) ||      // call [reg+disp8]
           (code[0] == 0xff && modrm(code[1], 0x80) && (code[1] & 7) != 4);        // call [reg+disp32]
}
#endif

// The return address of a faulting function that has no frame record of its
// own (a leaf, or a fault before its prologue), which the frame chain would
// skip; 0 when it has one.
std::uintptr_t frameless_return(const Registers& registers) noexcept {
#if defined(__x86_64__)
    // Then the word at the stack pointer returns into the caller: it follows
    // a direct call (e8 rel32) of code at or shortly before the fault.
    std::uintptr_t candidate = 0;
    if (!read_memory(registers.sp, &candidate, sizeof candidate) || candidate < 4096) return 0;
    unsigned char call[5] = {};
    if (!read_memory(candidate - 5, call, sizeof call) || call[0] != 0xe8) return 0;
    std::int32_t displacement = 0;
    __builtin_memcpy(&displacement, call + 1, sizeof displacement);
    const std::uintptr_t target = candidate + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(displacement));
    return target <= registers.pc && registers.pc - target < 64 * 1024 ? candidate : 0;
#elif defined(__aarch64__)
    return registers.lr;
#else
    (void)registers;
    return 0;
#endif
}

// When the frame pointer at the fault means nothing (code built without
// frame pointers, such as the C library's abort), the stack above the stack
// pointer is scanned for return addresses until one sits in a frame record,
// from where the chain is followed again.
std::size_t scan_stack(std::uintptr_t sp, std::uintptr_t* frames, std::size_t n, std::size_t capacity) noexcept {
#if defined(__x86_64__)
    constexpr std::uintptr_t scan_span = 8 * 1024;
    for (std::uintptr_t at = sp; at < sp + scan_span && n < capacity; at += sizeof(std::uintptr_t)) {
        std::uintptr_t word = 0;
        if (!read_memory(at, &word, sizeof word)) break;
        if (!follows_call(word)) continue;
        frames[n++] = word;
        // {previous frame, return address} with a record above it that
        // returns into code as well: the chain starts again here.
        std::uintptr_t record[2] = {};
        std::uintptr_t next[2] = {};
        if (at - sp >= sizeof word && read_memory(at - sizeof word, record, sizeof record) && record[0] > at &&
            record[0] - at < max_stack_span && read_memory(record[0], next, sizeof next) && follows_call(next[1]))
            return follow_frames(record[0], sp, frames, n, capacity);
    }
#else
    (void)sp;
    (void)frames;
    (void)capacity;
#endif
    return n;
}

}  // namespace

bool read_memory(std::uintptr_t address, void* out, std::size_t size) noexcept {
    if (address == 0) return false;
#if defined(__APPLE__)
    vm_size_t copied = 0;
    return vm_read_overwrite(mach_task_self(), static_cast<vm_address_t>(address), size, reinterpret_cast<vm_address_t>(out), &copied) ==
               KERN_SUCCESS &&
           copied == size;
#elif defined(__linux__)
    // The kernel copies for us and answers EFAULT where a plain read would fault.
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
#else
    (void)out;
    (void)size;
    return false;
#endif
}

std::size_t walk_signal_stack(const void* signal_context, std::uintptr_t* frames, std::size_t capacity) noexcept {
    Registers registers;
    if (capacity == 0 || !registers_of(signal_context, registers) || registers.pc == 0) return 0;
    frames[0] = registers.pc;
    std::size_t n = 1;
    std::uintptr_t first_record[2] = {};
    const std::uintptr_t leaf_return = frameless_return(registers);
    // Only when the frame chain would not name that caller itself.
    if (leaf_return != 0 && capacity > 1 &&
        !(read_memory(registers.fp, first_record, sizeof first_record) && first_record[1] == leaf_return))
        frames[n++] = leaf_return;
    const std::size_t walked = follow_frames(registers.fp, registers.sp, frames, n, capacity);
    return walked > n ? walked : scan_stack(registers.sp, frames, n, capacity);
}

__attribute__((noinline)) std::size_t walk_current_stack(std::uintptr_t* frames, std::size_t capacity) noexcept {
    const auto fp = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return follow_frames(fp, fp, frames, 0, capacity);
}

}  // namespace qs::crash
