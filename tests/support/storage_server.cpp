/*
 * Runs a Python script as a child process and talks to it over two pipes, one line of JSON in each
 * direction. The constructor blocks until the script's first line names its ports and CA file.
 * After that, routing, releasing a gate and reading the log each send one command and wait for its
 * answer, which keeps requests and answers paired. These calls share the pipes and the unread text
 * in pending_ without a lock, so two threads must not use one object at once.
 */
#include "support/storage_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qs::test {

using bridge::Json;

StorageServer::StorageServer(const std::filesystem::path& folder) {
    int in[2];
    int out[2];
    // Close-on-exec keeps in[1] out of the child. Holding the write end of its own input, the
    // child would never see the end of input that stops it. The dup2 copies on 0 and 1 do not
    // carry the flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string python = QS_PYTHON3;
    const std::string script = QS_STORAGE_SERVER_SCRIPT;
    const std::string dir = folder.string();
    char* argv[] = {const_cast<char*>(python.c_str()), const_cast<char*>(script.c_str()),
                    const_cast<char*>(dir.c_str()), nullptr};
    const int rc = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv, environ);
    // The child's pipe ends are closed here as well: with out[1] still open in this process,
    // read_line could not see a dead server as end of input.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_server_ = in[1];
    from_server_ = out[0];
    if (rc != 0) throw std::runtime_error("could not start the storage server");
    const Json ready = Json::parse(read_line());
    ports_ = ready.at("ports");
    ca_file_ = ready.at("ca").get<std::string>();
}

StorageServer::~StorageServer() {
    ::close(to_server_);  // end of input stops the server
    // Up to 100 checks 20 ms apart give the server about 2 seconds to leave by itself before
    // SIGKILL. Both ways collect it with waitpid, so no zombie stays behind.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            ::close(from_server_);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    ::close(from_server_);
}

std::string StorageServer::read_line() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        // One read may bring more than a line: from "a\nb" this returns "a" and keeps "b" for the
        // next call.
        if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("storage server did not answer");
        pollfd p{from_server_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, where the deadline decides.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[65536];
        const ssize_t n = ::read(from_server_, buffer, sizeof buffer);
        if (n <= 0) throw std::runtime_error("storage server ended");
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

Json StorageServer::command(const Json& request) const {
    // dump() without indentation escapes line breaks inside strings, so a request is exactly one
    // line.
    const std::string line = request.dump() + "\n";
    if (::write(to_server_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("could not talk to the storage server");
    Json answer = Json::parse(read_line());
    if (!answer.value("ok", false)) throw std::runtime_error("storage server refused " + request.dump());
    return answer;
}

std::string StorageServer::base_url(Listener listener) const {
    // In the order of the Listener enumerators, which index it: Expired is 2 and gives "expired".
    const char* names[] = {"good", "wrong_host", "expired", "plain"};
    const auto index = static_cast<std::size_t>(listener);
    return std::string(listener == Listener::Plain ? "http" : "https") + "://127.0.0.1:" +
           std::to_string(ports_.at(names[index]).get<int>());
}

void StorageServer::route(const std::string& path, const Json& responses) {
    command({{"op", "route"}, {"path", path}, {"responses", responses}});
}

std::vector<Json> StorageServer::requests() const {
    const Json answer = command({{"op", "log"}});
    return answer.at("log").get<std::vector<Json>>();
}

std::vector<Json> StorageServer::requests_for(const std::string& path) const {
    std::vector<Json> out;
    for (auto& r : requests())
        if (r.at("path") == path) out.push_back(r);
    return out;
}

void StorageServer::release(const std::string& gate) { command({{"op", "release"}, {"gate", gate}}); }

int unused_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname then writes the chosen port into addr.
    addr.sin_port = 0;
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    return ntohs(addr.sin_port);
}

}  // namespace qs::test
