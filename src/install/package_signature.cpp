/*
 * Turns the text and exit status of a pkgutil signature check into one of four verdicts, and each
 * verdict into the sentence the user is told. The text is scanned line by line, first for the
 * status line and then, when Apple issued the certificate, for the first certificate's team; the
 * exit status only separates Trusted from Untrusted.
 */
#include "install/package_signature.hpp"

#include <string>

namespace qs::install {
namespace {

// Each line with its leading blanks dropped, as the line's "^ *" patterns read it.
template <class Visit>
bool any_line(std::string_view text, Visit&& matches) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // For a line of blanks only, find_first_not_of gives npos; the min turns that into the
        // line's length, so the line becomes empty.
        line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
        if (matches(line)) return true;
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return false;
}

bool says(std::string_view out, std::string_view start) {
    return any_line(out, [&](std::string_view line) { return line.starts_with(start); });
}

// "1. Developer ID Installer: " + anything + " (TEAM)" to the end of the line.
bool first_certificate_of(std::string_view out, std::string_view team_id) {
    constexpr std::string_view leaf = "1. Developer ID Installer: ";
    const std::string ending = " (" + std::string(team_id) + ")";
    return any_line(out, [&](std::string_view line) {
        // The leaf text ends in a blank and the ending starts with one. Without the size test, "1.
        // Developer ID Installer: (TEAM)" would match with that single blank counted twice and no
        // name between them.
        return line.starts_with(leaf) && line.size() >= leaf.size() + ending.size() && line.ends_with(ending);
    });
}

}  // namespace

SignatureVerdict read_signature_answer(std::string_view out, std::optional<int> exit_status, std::string_view team_id) {
    if (says(out, "Status: signed by a developer certificate issued by Apple")) {
        if (!first_certificate_of(out, team_id)) return SignatureVerdict::OtherTeam;
        // An empty exit status never equals 0, so a run that did not end normally gives Untrusted
        // even when its text names the right team.
        return exit_status == 0 ? SignatureVerdict::Trusted : SignatureVerdict::Untrusted;
    }
    // This shorter prefix also matches the Apple line handled above, so it has to be tested
    // second.
    if (says(out, "Status: signed")) return SignatureVerdict::Untrusted;
    return SignatureVerdict::NotSigned;
}

std::string_view signature_refusal(SignatureVerdict verdict) {
    switch (verdict) {
        case SignatureVerdict::Trusted: return {};
        case SignatureVerdict::NotSigned:
            return "Installation failed: the installer package is not signed, so it cannot be trusted.";
        case SignatureVerdict::OtherTeam:
            return "Installation failed: the installer package is signed by another developer, not by Quorel.";
        case SignatureVerdict::Untrusted:
            return "Installation failed: the installer package's signing certificate was not issued by Apple, so it "
                   "cannot be trusted.";
    }
    return {};
}

}  // namespace qs::install
