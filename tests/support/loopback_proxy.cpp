/*
 * Runs tinyproxy as a child process for the lifetime of one object. The constructor picks a port,
 * writes a configuration naming that port and a log file, starts the program and polls until the
 * port accepts a connection. Counting requests reads the same log afterwards, so it depends on the
 * log file and level set in the configuration. The destructor ends the child and reaps it.
 */
#include "support/loopback_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace qs::test {
namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Binding to port 0 makes the kernel choose an unused port; getsockname then writes its number
// back into the same struct.
int free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

}  // namespace

LoopbackProxy::LoopbackProxy(const std::filesystem::path& folder, const std::string& credentials)
    : port_(free_port()) {
    std::filesystem::create_directories(folder);
    log_ = folder / "proxy.log";
    const auto config = folder / "tinyproxy.conf";
    std::ofstream(config) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                          << "LogFile \"" << log_.string() << "\"\nLogLevel Connect\nAllow 127.0.0.1\n"
                          << (credentials.empty() ? "" : "BasicAuth " + credentials + "\n");
    std::string program = "tinyproxy", foreground = "-d", option = "-c", path = config.string();
    // posix_spawnp takes mutable pointers and a null terminator, so the arguments are named
    // strings that outlive the call.
    std::vector<char*> argv = {program.data(), foreground.data(), option.data(), path.data(), nullptr};
    if (::posix_spawnp(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // Waits at most 200 times 25 ms, about 5 s, and gives no error when that runs out; running()
    // tells the caller.
    for (int i = 0; i < 200 && pid_ > 0 && !running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

LoopbackProxy::~LoopbackProxy() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool LoopbackProxy::running() const {
    if (pid_ <= 0) return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port_);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::string LoopbackProxy::address(const std::string& userinfo) const {
    return "http://" + (userinfo.empty() ? "" : userinfo + "@") + "127.0.0.1:" + std::to_string(port_);
}

std::size_t LoopbackProxy::requests(const std::string& needle) const {
    std::ifstream in(log_);
    std::size_t n = 0;
    // Rereads the log from its start, so the count covers the proxy's whole life; a missing log
    // counts as 0.
    for (std::string line; std::getline(in, line);)
        if (line.find("Request (file descriptor") != std::string::npos && line.find(needle) != std::string::npos) ++n;
    return n;
}

}  // namespace qs::test
