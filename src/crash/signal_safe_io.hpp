#pragma once
// Writing a crash report from a signal handler: plain write calls on a file
// descriptor, numbers formatted by hand. Nothing here allocates or locks.

#include <cstddef>
#include <cstdint>

namespace qs::crash {

void write_all(int fd, const char* data, std::size_t length) noexcept;
void write_text(int fd, const char* text) noexcept;
void write_number(int fd, long long value) noexcept;
// "0x" and lower-case hex digits.
void write_hex(int fd, std::uintptr_t value) noexcept;

}  // namespace qs::crash
