/*
 * Runs a small HTTP/1.1 server on loopback, plain or over TLS, that records requests and answers
 * with a fixed reply or a handler's. Construction ends in listen(), which starts the accept
 * thread; each accepted connection gets a thread in serve(), which parses requests through Reader
 * on top of Stream and keeps the connection open between them. One mutex guards the reply, the
 * handler, the recorded requests, the open descriptors and the connection threads, and changed_
 * signals new requests and the stop. The destructor joins all threads before closing the listener
 * and the pipe.
 */
#include "support/http_receiver.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace qs::test {
namespace {

// Bounds what one request can make the server hold: 64 MiB for a body, and about that for buffered
// text still lacking its delimiter.
constexpr std::size_t max_request_bytes = 64 * 1024 * 1024;

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

// One connection's byte stream, plain or TLS.
class Stream {
public:
    // Owns neither argument. serve() frees the SSL object and closes the descriptor once it has
    // finished with the stream.
    Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

    // Bytes read; 0 at the end or on an error.
    std::size_t read(char* buffer, std::size_t capacity) {
        if (ssl_ != nullptr) {
            // SSL_read takes an int, so the capacity is capped before the cast. The same holds for
            // SSL_write below.
            const int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(capacity, 1 << 30)));
            return n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, capacity, 0);
            if (n < 0 && errno == EINTR) continue;
            return n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }

    bool write_all(std::string_view data) {
        while (!data.empty()) {
            if (ssl_ != nullptr) {
                const int n = SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)));
                if (n <= 0) return false;
                data.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            // Without MSG_NOSIGNAL, a client that has gone away would raise SIGPIPE instead of
            // making send fail.
            const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            // send may take only part of the data; the loop continues with the rest.
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

private:
    int fd_;
    SSL* ssl_;
};

// Reads from a connection into a buffer that keeps what was read ahead.
class Reader {
public:
    explicit Reader(Stream& stream) : stream_(stream) {}

    // Until `delimiter`; returns the text before it and drops the delimiter.
    std::optional<std::string> until(std::string_view delimiter) {
        for (;;) {
            // Searches before reading, since an earlier read may already have brought in the
            // delimiter. What follows it stays buffered for the next call, so a body that arrived
            // together with its head is not lost.
            const std::size_t at = buffer_.find(delimiter);
            if (at != std::string::npos) {
                std::string out = buffer_.substr(0, at);
                buffer_.erase(0, at + delimiter.size());
                return out;
            }
            if (buffer_.size() > max_request_bytes || !fill()) return std::nullopt;
        }
    }

    std::optional<std::string> exactly(std::size_t count) {
        // Checked before any read, so an oversized Content-Length is refused without buffering it.
        if (count > max_request_bytes) return std::nullopt;
        while (buffer_.size() < count)
            if (!fill()) return std::nullopt;
        std::string out = buffer_.substr(0, count);
        buffer_.erase(0, count);
        return out;
    }

private:
    bool fill() {
        char chunk[16 * 1024];
        const std::size_t n = stream_.read(chunk, sizeof chunk);
        buffer_.append(chunk, n);
        return n > 0;
    }

    Stream& stream_;
    std::string buffer_;
};

// Runs a program with its output discarded; true when it exits with 0.
bool run_quietly(std::vector<std::string> args) {
    // argv points into the strings of args, which is why args is the function's own copy and must
    // not change until the spawn.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    // A program ended by a signal counts as failed, as does a nonzero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Decodes a chunked body: for "4\r\nabcd\r\n0\r\n\r\n" it reads size 4, takes "abcd", consumes the
// two bytes after it, reads size 0 and returns at the empty line. Nullopt means a bad size, an
// early end or too much data.
std::optional<std::string> read_chunked(Reader& reader) {
    std::string body;
    for (;;) {
        const std::optional<std::string> size_line = reader.until("\r\n");
        if (!size_line) return std::nullopt;
        std::size_t size = 0;
        try {
            // Sizes are hexadecimal and anything from a semicolon on is dropped, so "1a;x=y" gives
            // 26. stoul throws on text without digits and on overflow.
            size = std::stoul(std::string(trim(size_line->substr(0, size_line->find(';')))), nullptr, 16);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (size == 0) {
            // Trailers, then the empty line.
            for (;;) {
                const std::optional<std::string> trailer = reader.until("\r\n");
                if (!trailer) return std::nullopt;
                if (trailer->empty()) return body;
            }
        }
        const std::optional<std::string> data = reader.exactly(size);
        if (!data || !reader.exactly(2)) return std::nullopt;
        body += *data;
        if (body.size() > max_request_bytes) return std::nullopt;
    }
}

std::string_view reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

}  // namespace

// A null tls_ means plain HTTP, which is how base_url() and serve() tell the two modes apart.
struct HttpReceiver::TlsContext {
    std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx;
};

// Makes a throwaway CA and a server certificate signed by it, both good for two days. A client has
// to trust ca.pem to accept the server.
TlsIdentity make_loopback_tls_identity(const std::filesystem::path& dir) {
    const auto at = [&](const char* name) { return (dir / name).string(); };
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it. Clients match the address against subjectAltName, hence the IP entry.
    std::ofstream(dir / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n";
    // "-nodes" leaves the keys unencrypted, so openssl does not ask for a passphrase.
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    std::vector<std::string> ca = {"openssl", "req", "-x509"};
    ca.insert(ca.end(), ec.begin(), ec.end());
    ca.insert(ca.end(), {"-keyout", at("ca.key"), "-out", at("ca.pem"), "-days", "2", "-subj", "/CN=qs test CA"});
    std::vector<std::string> request = {"openssl", "req"};
    request.insert(request.end(), ec.begin(), ec.end());
    request.insert(request.end(), {"-keyout", at("server.key"), "-out", at("server.csr"), "-subj", "/CN=127.0.0.1"});
    const std::vector<std::string> sign = {"openssl", "x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey",
                                           at("ca.key"), "-CAcreateserial", "-out", at("server.pem"), "-days", "2", "-extfile",
                                           at("server.ext")};
    // The order matters: signing needs the CA's key and certificate and the server's request,
    // which the first two runs write.
    if (!run_quietly(ca) || !run_quietly(request) || !run_quietly(sign))
        throw std::runtime_error("could not make test certificates with openssl");
    return {dir / "ca.pem", dir / "server.pem", dir / "server.key"};
}

std::string ReceivedRequest::header(std::string_view name) const {
    // serve() stores names in lower case, so the lookup ignores case. An absent header and an
    // empty one both give an empty string.
    const auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

HttpReceiver::HttpReceiver(Reply reply) : reply_(std::move(reply)) { listen(); }

HttpReceiver::HttpReceiver(Reply reply, const TlsIdentity& tls) : reply_(std::move(reply)) {
    // The context must be ready before listen(), because connections can be served as soon as that
    // starts the accept thread.
    tls_ = std::make_shared<TlsContext>();
    tls_->ctx.reset(SSL_CTX_new(TLS_server_method()));
    if (!tls_->ctx || SSL_CTX_use_certificate_chain_file(tls_->ctx.get(), tls.certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_->ctx.get(), tls.private_key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("could not load the test certificate");
    listen();
}

void HttpReceiver::listen() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
    const int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname reads back, so several
    // receivers can run side by side.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 64) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(listen_fd_);
        throw std::system_error(error, std::generic_category(), "loopback listener");
    }
    port_ = ntohs(address.sin_port);
    // Started last, since the loop uses the listener and the pipe at once.
    accept_thread_ = std::thread([this] { accept_loop(); });
}

HttpReceiver::~HttpReceiver() {
    {
        std::lock_guard lock(mutex_);
        // Set under the same lock that accept_loop() holds to register a connection: a new one is
        // either in the set and shut down here, or sees stopping_ and is closed there.
        stopping_ = true;
        // Wakes connections blocked in recv; their threads then end.
        for (int fd : open_connections_) ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    const char wake = 1;
    // The accept thread sleeps in poll, which a condition variable cannot wake; a byte in the pipe
    // can.
    [[maybe_unused]] const ssize_t ignored = ::write(wake_pipe_[1], &wake, 1);
    // Joined before the connection threads are collected, so no more can be added after the swap.
    accept_thread_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(connection_threads_);
    }
    // Joined without the lock, because serve() takes it on its way out and would otherwise
    // deadlock.
    for (std::thread& t : threads) t.join();
    ::close(listen_fd_);
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
}

std::string HttpReceiver::base_url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void HttpReceiver::set_reply(Reply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
    // A handler takes precedence in serve(), so it has to go for the fixed reply to be used.
    handler_ = nullptr;
}

void HttpReceiver::set_handler(std::function<Reply(const ReceivedRequest&)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<ReceivedRequest> HttpReceiver::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Counts all requests since construction, not just new ones. A request is recorded before its
// response is written, so true does not mean the client has been answered.
bool HttpReceiver::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void HttpReceiver::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before accepting, so a stop wins over a connection that arrives at the same
        // time.
        if (fds[1].revents != 0) return;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        open_connections_.insert(fd);
        connection_threads_.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpReceiver::serve(int fd) {
    // OpenSSL writes to the socket without MSG_NOSIGNAL; a client that hangs
    // up must not end the test process by SIGPIPE.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // The mask applies to this thread alone, leaving the rest of the process as it was.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    std::unique_ptr<SSL, SslDeleter> ssl;
    if (tls_) {
        ssl.reset(SSL_new(tls_->ctx.get()));
        if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) {
            ERR_clear_error();  // a client refusing our certificate ends here
            ssl.reset();
            std::lock_guard lock(mutex_);
            // Removed from the set before closing and under the lock; otherwise the destructor
            // could shut down a descriptor number already reused for something else.
            open_connections_.erase(fd);
            ::close(fd);
            return;
        }
    }
    Stream stream(fd, ssl.get());
    Reader reader(stream);
    for (;;) {
        // The head comes without its final line break, so the last header line has no "\r\n" and
        // ends the loop below.
        const std::optional<std::string> head = reader.until("\r\n\r\n");
        if (!head) break;
        ReceivedRequest request;
        std::size_t line_end = head->find("\r\n");
        const std::string request_line = head->substr(0, line_end);
        const std::size_t first_space = request_line.find(' ');
        const std::size_t second_space = request_line.find(' ', first_space + 1);
        if (first_space == std::string::npos || second_space == std::string::npos) break;
        request.method = request_line.substr(0, first_space);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
        // 4, "/a".
        request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
        while (line_end != std::string::npos) {
            const std::size_t start = line_end + 2;
            line_end = head->find("\r\n", start);
            const std::string_view line = std::string_view(*head).substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            request.headers[lower(trim(line.substr(0, colon)))] = std::string(trim(line.substr(colon + 1)));
        }

        // Must come before the body is read: a client that sent this header may hold the body back
        // until it is told to continue.
        if (lower(request.header("expect")) == "100-continue" && !stream.write_all("HTTP/1.1 100 Continue\r\n\r\n")) break;
        // Starts as an empty string, not nullopt, so a request with neither kind of length is
        // accepted with an empty body.
        std::optional<std::string> body = std::string();
        if (lower(request.header("transfer-encoding")).find("chunked") != std::string::npos) {
            body = read_chunked(reader);
        } else if (const std::string length = request.header("content-length"); !length.empty()) {
            try {
                body = reader.exactly(std::stoul(length));
            } catch (const std::exception&) {
                body.reset();
            }
        }
        if (!body) break;
        request.body = std::move(*body);
        const bool close_after = lower(request.header("connection")) == "close";

        Reply reply;
        {
            std::unique_lock lock(mutex_);
            // Copied so that it can run without the lock: it may then call requests() or
            // set_reply(), or block, without holding up other connections.
            std::function<Reply(const ReceivedRequest&)> handler = handler_;
            reply = reply_;
            if (handler) {
                lock.unlock();
                reply = handler(request);
                lock.lock();
            }
            // Recorded after the handler has run, so a handler that looks at requests() does not
            // find its own request there.
            requests_.push_back(request);
            changed_.notify_all();
            // The wait releases the lock, and new requests do not end it early. If the receiver
            // stops meanwhile, the connection closes without a reply.
            if (reply.delay.count() > 0 && changed_.wait_for(lock, reply.delay, [this] { return stopping_; })) break;
        }

        std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " + std::string(reason(reply.status)) + "\r\n";
        response += "Content-Type: " + reply.content_type + "\r\n";
        // Gives the body's size for HEAD too, although the body itself is left out below.
        response += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        for (const std::string& h : reply.headers) response += h + "\r\n";
        if (close_after) response += "Connection: close\r\n";
        response += "\r\n";
        if (request.method != "HEAD") response += reply.body;
        if (!stream.write_all(response) || close_after) break;
    }
    if (ssl) SSL_shutdown(ssl.get());
    // The SSL object goes before its descriptor is closed.
    ssl.reset();
    std::lock_guard lock(mutex_);
    open_connections_.erase(fd);
    ::close(fd);
}

}  // namespace qs::test
