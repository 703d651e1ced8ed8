#include "crash/system_context.hpp"

#include <sys/utsname.h>
#if defined(__APPLE__)
#include <sys/sysctl.h>
#endif

namespace qs::crash {
namespace {

#if defined(__APPLE__)
// uname gives the Darwin kernel release; the user knows the product version.
std::string product_version(const std::string& fallback) {
    char buffer[64] = {};
    std::size_t size = sizeof buffer;
    if (sysctlbyname("kern.osproductversion", buffer, &size, nullptr, 0) != 0 || size == 0) return fallback;
    return std::string(buffer);
}
#else
std::string product_version(const std::string& fallback) { return fallback; }
#endif

}  // namespace

SystemContext read_system_context() {
    SystemContext context;
    utsname u{};
    if (uname(&u) != 0) return context;
    const std::string sysname = u.sysname;
    context.os_name = sysname == "Darwin" ? "macOS" : sysname;
    context.os_version = product_version(u.release);
    // The node name is left out on purpose: it often carries the user's name.
    context.kernel_version = sysname + " " + u.release + " " + u.version + " " + u.machine;
    context.arch = u.machine;
    return context;
}

}  // namespace qs::crash
