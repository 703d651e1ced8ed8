/*
 * Writes text and numbers straight to a file descriptor. The number formatters fill a stack array
 * from its end, lowest digit first, and hand the used part to write_all. Callers are not told
 * about a failed write.
 */
#include "crash/signal_safe_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qs::crash {

void write_all(int fd, const char* data, std::size_t length) noexcept {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            // A signal can interrupt write before any byte went out, so that call is repeated;
            // other errors end the output.
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

void write_text(int fd, const char* text) noexcept { write_all(fd, text, std::strlen(text)); }

void write_number(int fd, long long value) noexcept {
    char digits[24];
    std::size_t n = 0;
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also works for the lowest long long, whose magnitude,
    // 9223372036854775808, does not fit the signed type.
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        digits[sizeof digits - 1 - n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) digits[sizeof digits - 1 - n++] = '-';
    write_all(fd, digits + sizeof digits - n, n);
}

void write_hex(int fd, std::uintptr_t value) noexcept {
    static constexpr char hex[] = "0123456789abcdef";
    char digits[2 + 2 * sizeof value];
    std::size_t n = 0;
    do {
        digits[sizeof digits - 1 - n++] = hex[value & 0xf];
        value >>= 4;
    } while (value != 0);
    digits[sizeof digits - 1 - n++] = 'x';
    digits[sizeof digits - 1 - n++] = '0';
    write_all(fd, digits + sizeof digits - n, n);
}

}  // namespace qs::crash
