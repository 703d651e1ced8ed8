// osascript's standard error after a failed privileged step: the status at
// the end of AppleScript's error line, and the failure it is taken for.
// Input: the text; its first four bytes also give a status, written into an
// error line the way AppleScript writes one, which reads back.

#include "install/installation.hpp"

#include "fuzz_support.hpp"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qs;
    const std::string text(fuzz::text_of(data, size));
    const std::optional<int> number = install::applescript_error_number(text);
    if (number) QS_FUZZ_CHECK(text.find("execution error: ") != std::string::npos);
    const install::Failure failure = install::classify_failure(text);
    QS_FUZZ_CHECK(!failure.message.empty() && !install::kind_name(failure.kind).empty());
    if (number == -128) QS_FUZZ_CHECK(failure.kind == install::FailureKind::Cancelled);

    std::int32_t status = 0;
    if (size >= 4) std::memcpy(&status, data, sizeof status);
    std::string message;
    for (const char c : text)
        if (c != '\n') message.push_back(c);
    for (const std::string& shell_output : {std::string(), text + "\n"}) {
        const std::string err =
            shell_output + "0:120: execution error: " + message + " (" + std::to_string(status) + ")\n";
        QS_FUZZ_CHECK(install::applescript_error_number(err) == status);
        if (status == -128) QS_FUZZ_CHECK(install::classify_failure(err).kind == install::FailureKind::Cancelled);
    }
    return 0;
}
