#pragma once
// The commands' error. Its text is the exact string the page shows.

#include <stdexcept>
#include <string>
#include <system_error>

namespace qs::bridge {

class CommandError : public std::runtime_error {
public:
    enum class Kind { Download, Install, Io, Http };

    CommandError(Kind kind, const std::string& detail)
        : std::runtime_error(prefix(kind) + detail), kind_(kind), detail_(detail) {}

    static CommandError download(const std::string& d) { return {Kind::Download, d}; }
    static CommandError install(const std::string& d) { return {Kind::Install, d}; }
    static CommandError io(const std::string& d) { return {Kind::Io, d}; }
    // "IO error: " and the system's description of the failure, the one form
    // every command uses for a failed system call.
    static CommandError io(const std::error_code& ec) { return {Kind::Io, ec.message()}; }
    static CommandError io_errno(int code) { return io(std::error_code(code, std::generic_category())); }
    // A program that could not be started, named so the user knows which:
    // "IO error: {program}: {description}".
    static CommandError io_starting(const std::string& program, const std::error_code& ec) {
        return {Kind::Io, program + ": " + ec.message()};
    }
    static CommandError http(const std::string& d) { return {Kind::Http, d}; }

    Kind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }
    std::string text() const { return what(); }

    static std::string prefix(Kind kind) {
        switch (kind) {
            case Kind::Download: return "Download error: ";
            case Kind::Install: return "Install error: ";
            case Kind::Io: return "IO error: ";
            case Kind::Http: return "HTTP error: ";
        }
        return {};
    }

private:
    Kind kind_;
    std::string detail_;
};

// A command failure whose text is a plain message, shown as it stands.
class CommandMessage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace qs::bridge
