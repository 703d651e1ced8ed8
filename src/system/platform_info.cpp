/*
 * Reports the operating system and processor architecture the program was built for, and turns
 * them into JSON for the page. Both names are picked by the preprocessor, so a build for a target
 * not listed stops with an error instead of reporting a wrong name.
 */
#include "system/platform_info.hpp"

#include <string_view>

namespace qs::system {

namespace {

// Names as the page expects them, decided by the compiler that built us.
constexpr const char* build_os() {
#if defined(__APPLE__)
    return "macos";
#elif defined(_WIN32)
    return "windows";
#elif defined(__linux__)
    return "linux";
#elif defined(__FreeBSD__)
    return "freebsd";
#else
#error "unknown target operating system"
#endif
}

constexpr const char* build_arch() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    return "x86";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
#error "unknown target architecture"
#endif
}

}  // namespace

PlatformInfo platform_info() {
    // is_macos is derived from the same name as os, so the two cannot disagree.
    return PlatformInfo{.os = build_os(), .arch = build_arch(), .is_macos = std::string_view(build_os()) == "macos"};
}

void to_json(bridge::Json& json, const PlatformInfo& info) {
    json = bridge::Json{{"os", info.os}, {"arch", info.arch}, {"is_macos", info.is_macos}};
}

}  // namespace qs::system
