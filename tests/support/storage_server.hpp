#pragma once
// Drives tests/support/storage_server.py: a loopback HTTPS object-storage
// stand-in with its own test CA, scripted per request.

#include "bridge/json.hpp"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qs::test {

// Where the storage host keeps the packages, their checksums and the version.
inline constexpr const char* kPkgPath = "/Version+Files/QS_LatestVersion_OSX.pkg";
inline constexpr const char* kPkgMd5Path = "/Version+Files/QS_PKG_MD5.txt";
inline constexpr const char* kCcxPath = "/Version+Files/VLD_LatestVersion_CCX.ccx";
inline constexpr const char* kCcxMd5Path = "/Version+Files/VLD_CCX_MD5.txt";
inline constexpr const char* kVersionPath = "/Version+Files/QS_Version_Number.txt";

class StorageServer {
public:
    enum class Listener { Good, WrongHost, Expired, Plain };

    // Starts the server with its certificates under `folder`.
    explicit StorageServer(const std::filesystem::path& folder);
    ~StorageServer();
    StorageServer(const StorageServer&) = delete;
    StorageServer& operator=(const StorageServer&) = delete;

    // "https://127.0.0.1:PORT" ("http://" for the plain listener).
    std::string base_url(Listener listener = Listener::Good) const;
    const std::string& ca_file() const { return ca_file_; }

    // Requests for `path` get these directives in turn, the last one for good.
    void route(const std::string& path, const bridge::Json& responses);
    // Every request so far ({"listener", "method", "path", "headers"}).
    std::vector<bridge::Json> requests() const;
    std::vector<bridge::Json> requests_for(const std::string& path) const;
    void release(const std::string& gate);

private:
    bridge::Json command(const bridge::Json& request) const;
    std::string read_line() const;

    pid_t pid_ = -1;
    int to_server_ = -1;
    int from_server_ = -1;
    mutable std::string pending_;
    bridge::Json ports_;
    std::string ca_file_;
};

// A port on 127.0.0.1 that nothing listens on.
int unused_port();

}  // namespace qs::test
