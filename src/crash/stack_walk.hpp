#pragma once
// The crashing thread's stack, walked inside the signal handler by frame
// pointers: every read is checked (a bad pointer ends the walk instead of
// faulting again), nothing allocates or locks. The whole build keeps frame
// pointers for this; frames of libraries built without them end the walk
// early.

#include <cstddef>
#include <cstdint>

namespace qs::crash {

inline constexpr std::size_t max_stack_frames = 64;

// From the registers the kernel saved for the signal (the handler's third
// argument): the faulting instruction first, then return addresses, innermost
// first. Returns how many were written to `frames`.
std::size_t walk_signal_stack(const void* signal_context, std::uintptr_t* frames, std::size_t capacity) noexcept;

// The calling thread's own stack from its caller on (for std::terminate).
std::size_t walk_current_stack(std::uintptr_t* frames, std::size_t capacity) noexcept;

// Copies `size` bytes at `address` into `out` when they are readable; false,
// without a fault, when they are not.
bool read_memory(std::uintptr_t address, void* out, std::size_t size) noexcept;

}  // namespace qs::crash
