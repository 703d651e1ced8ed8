/*
 * Writes what an unattended run reports, either as text lines or as one JSON object per line. Most
 * ProgressOutput methods build both forms of a report and hand them to line, which picks one by
 * the format and writes it under the mutex. CoreEvents sits in front: deliver parses an event's
 * payload, routes it by name to those methods, and keeps the failure kind, the warning and the
 * verifying flag under a mutex of its own for the caller to ask for afterwards. Neither class
 * holds its mutex while calling something that locks the output's.
 */
#include "unattended/progress_output.hpp"

#include "platform/text.hpp"
#include "state/download_progress.hpp"
#include "unattended/options.hpp"

#include <algorithm>

namespace qs::unattended {
namespace {

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// Calling get on another JSON type would throw, so a field of the wrong type reads as empty text.
std::string text_of(const bridge::Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

}  // namespace

std::string_view status_name(StepStatus status) {
    switch (status) {
        case StepStatus::Started: return "started";
        case StepStatus::Done: return "done";
        case StepStatus::Skipped: return "skipped";
        case StepStatus::Failed: return "failed";
    }
    // Reached only by a value outside the enum; with no default above, a compiler can still warn
    // about a status that was not handled.
    return "failed";
}

// Locks the mutex itself, and it is not recursive, so a caller that already holds it would
// deadlock.
void ProgressOutput::line(const bridge::Json& json, const std::string& text) {
    // One lock covers the text, the line break and the flush, so reports from different threads do
    // not mix. An indent of -1 keeps the JSON on one line, and line breaks inside strings are
    // escaped. The flush lets a reader of a pipe see each report at once.
    std::lock_guard lock(mutex_);
    // Text from outside may hold invalid UTF-8: it is replaced, never a reason to stop.
    const std::string written =
        format_ == OutputFormat::Json ? json.dump(-1, ' ', false, bridge::Json::error_handler_t::replace) : text;
    std::fwrite(written.data(), 1, written.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

void ProgressOutput::step(std::string_view name, StepStatus status, std::string_view message) {
    bridge::Json json{{"type", "step"}, {"step", name}, {"status", status_name(status)}};
    std::string text = std::string(name) + ": " + std::string(status_name(status));
    // Without a message the JSON has no "message" key at all, and the text ends after the status.
    if (!message.empty()) {
        json["message"] = message;
        text += ": " + std::string(message);
    }
    line(json, text);
}

void ProgressOutput::message(std::string_view name, std::string_view text) {
    line(bridge::Json{{"type", "message"}, {"step", name}, {"message", text}}, std::string(name) + ": " + std::string(text));
}

// In JSON every call is reported, also with an unknown total of 0. In text a step gets a line only
// when it reaches a higher tenth than before.
void ProgressOutput::progress(std::string_view name, std::uint64_t downloaded, std::uint64_t total) {
    const double percent = state::DownloadProgress::percent_of(downloaded, total);
    if (format_ == OutputFormat::Text) {
        // A log of a person's terminal gets a line per tenth, not per piece.
        if (total == 0) return;
        // Rounds down: 37.5 percent becomes tenth 3 and prints as 30%, beside the exact byte
        // counts. The clamp keeps the result between 0 and 10.
        const int tenth = static_cast<int>(std::clamp(percent, 0.0, 100.0) / 10.0);
        {
            // The block ends before line is called below, because line takes the same mutex.
            std::lock_guard lock(mutex_);
            auto it = std::find_if(tenths_.begin(), tenths_.end(), [&](const auto& t) { return t.first == name; });
            // Starting at -1 lets the first report print even at 0%.
            if (it == tenths_.end()) it = tenths_.insert(tenths_.end(), {std::string(name), -1});
            // A download that starts over stays silent until it passes the highest tenth already
            // printed.
            if (tenth <= it->second) return;
            it->second = tenth;
        }
        line({}, std::string(name) + ": " + std::to_string(tenth * 10) + "% (" + platform::format_bytes(downloaded) +
                     " of " + platform::format_bytes(total) + ")");
        return;
    }
    line(bridge::Json{{"type", "progress"},
                      {"step", name},
                      {"downloaded_bytes", downloaded},
                      {"total_bytes", total},
                      {"percent", percent}},
         {});
}

// The text rounds the delay up to whole seconds, so 200 ms shows as 1 s and 1500 ms as 2 s, and
// only a zero delay shows as 0. The JSON keeps the milliseconds.
void ProgressOutput::retrying(std::string_view name, std::uint64_t attempt, std::int64_t delay_ms,
                              std::string_view reason) {
    line(bridge::Json{{"type", "retrying"}, {"step", name}, {"attempt", attempt}, {"delay_ms", delay_ms}, {"reason", reason}},
         std::string(name) + ": trying again in " + std::to_string((delay_ms + 999) / 1000) + " s (attempt " +
             std::to_string(attempt) + "): " + std::string(reason));
}

void ProgressOutput::log_line(std::string_view name, std::string_view text) {
    line(bridge::Json{{"type", "log"}, {"step", name}, {"line", text}}, std::string(name) + " | " + std::string(text));
}

void ProgressOutput::warning(std::string_view text) {
    line(bridge::Json{{"type", "warning"}, {"message", text}}, "warning: " + std::string(text));
}

// Plain text in both formats. It shares the mutex with line, so the two streams do not interleave
// when they lead to the same place.
void ProgressOutput::error(std::string_view text) {
    std::lock_guard lock(mutex_);
    const std::string written = std::string(kProgramName) + ": " + std::string(text) + "\n";
    std::fwrite(written.data(), 1, written.size(), err_);
    std::fflush(err_);
}

// The text form can span several lines, but it goes through line in one call, so no other report
// lands between them. Without a receipt the JSON carries null, so the key is there in either case.
void ProgressOutput::result(const RunResult& result) {
    const bool success = result.code == ExitCode::Success;
    bridge::Json json{{"type", "result"},
                      {"status", success ? "success" : "failure"},
                      {"exit_code", status_of(result.code)},
                      {"kind", kind_name(result.code)},
                      {"message", result.message},
                      {"dry_run", result.dry_run},
                      {"components", result.components},
                      {"receipt", result.receipt ? bridge::Json(*result.receipt) : bridge::Json(nullptr)},
                      {"warnings", result.warnings}};
    std::string text = success ? "done: " + result.message
                               : "failed (exit status " + std::to_string(status_of(result.code)) + ", " +
                                     std::string(kind_name(result.code)) + "): " + result.message;
    if (!result.components.empty())
        text += std::string(result.dry_run ? "\ncomponents to install: " : "\ncomponents installed: ") +
                joined(result.components);
    if (result.receipt) text += "\nreceipt: " + *result.receipt;
    line(json, text);
    // Comes after line has released the mutex, since error locks it again.
    if (!success) error(result.message);
}

// Events with a name not listed here are ignored.
void CoreEvents::deliver(std::string_view name, const std::string& payload_json) {
    // With exceptions off, a malformed payload gives a discarded value that is neither object,
    // array nor string. The lookups below then yield 0 or empty text, and the event does not stop
    // the run.
    const bridge::Json payload = bridge::Json::parse(payload_json, nullptr, false);
    // Negative, fractional and missing numbers all count as 0. For a download's total that means
    // unknown, and the text output then prints nothing.
    const auto number = [&](const char* key) -> std::uint64_t {
        const auto it = payload.is_object() ? payload.find(key) : payload.end();
        return it != payload.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
    };
    const auto text = [&](const char* key) {
        const auto it = payload.is_object() ? payload.find(key) : payload.end();
        return it != payload.end() ? text_of(*it) : std::string();
    };
    const auto retry = [&](std::string_view step_name) {
        const auto it = payload.is_object() ? payload.find("delay_ms") : payload.end();
        // The delay is read as signed, unlike the other numbers, to match what retrying takes.
        const std::int64_t delay = it != payload.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
        output_.retrying(step_name, number("attempt"), delay, text("reason"));
    };

    if (name == "download-progress") {
        output_.progress(step::kDownload, number("downloaded_bytes"), number("total_bytes"));
    } else if (name == "download-verifying") {
        {
            std::lock_guard lock(mutex_);
            // Only the first of these events announces the step, however many follow. The flag is
            // not reset afterwards.
            if (verifying_) return;
            verifying_ = true;
        }
        output_.step(step::kVerification, StepStatus::Started, "checking the package against its published checksum");
    } else if (name == "download-retrying") {
        retry(step::kDownload);
    } else if (name == "ccx-download-progress") {
        output_.progress(step::kExtensionDownload, number("downloaded_bytes"), number("total_bytes"));
    } else if (name == "ccx-download-retrying") {
        retry(step::kExtensionDownload);
    } else if (name == "installer-progress") {
        const std::string phase = text("phase");
        // Nothing is printed for these phases; the kind is only stored. If the event has none, the
        // stored value is an empty string, which still differs from no failure event at all.
        if (phase == "error" || phase == "cancelled") {
            std::lock_guard lock(mutex_);
            failure_kind_ = text("kind");
        } else if (phase == "complete") {
            std::lock_guard lock(mutex_);
            // An empty or missing warning leaves the optional unset, so a value there is real
            // text.
            if (const std::string warning = text("warning"); !warning.empty()) warning_ = warning;
        } else if (const std::string said = text("message"); !said.empty()) {
            output_.message(step::kInstall, said);
        }
    } else if (name == "installer-log") {
        // The payload is an array of lines. Entries that are not strings are skipped, and the rest
        // are written one by one.
        if (payload.is_array())
            for (const auto& entry : payload)
                if (entry.is_string()) output_.log_line(step::kInstall, entry.get<std::string>());
    } else if (name == "ccx-install-progress") {
        // Here the payload is a bare JSON string, not an object with a message field.
        if (payload.is_string()) output_.message(step::kExtension, payload.get<std::string>());
    }
}

// Returns a copy made under the lock, so the caller can keep it while events still arrive on
// another thread.
std::optional<std::string> CoreEvents::installation_failure_kind() const {
    std::lock_guard lock(mutex_);
    return failure_kind_;
}

std::optional<std::string> CoreEvents::installation_warning() const {
    std::lock_guard lock(mutex_);
    return warning_;
}

bool CoreEvents::verifying() const {
    std::lock_guard lock(mutex_);
    return verifying_;
}

}  // namespace qs::unattended
