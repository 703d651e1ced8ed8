#pragma once
// The publish step, the last of every way an artifact arrives: the only one
// that moves a file into the cache, and the only writer of the artifact's
// state and of its complete and error events (with the failure's log line
// and report).

#include "bridge/command_error.hpp"
#include "bridge/events.hpp"
#include "crash/reporter.hpp"
#include "download/artifact.hpp"
#include "download/http_errors.hpp"
#include "state/artifact_state.hpp"
#include "state/verified_package.hpp"

#include <optional>
#include <string_view>

namespace qs::download {

// The checked package of a transfer could not be put in its place.
class PublishFailed : public bridge::CommandError {
public:
    explicit PublishFailed(const bridge::CommandError& error) : bridge::CommandError(error) {}
};

// A download's failure: its text, and what its report names beside it.
struct Failure {
    bridge::CommandError error;
    // "unreachable", "connection-lost", "http-status", "request", "verification", "io", "other", "unexpected"
    std::string_view kind;
    std::string_view step;  // "transfer", "checksum", "publish", "cached-check"
    RequestFacts request;
};

class Publisher {
public:
    // `state`, when given, is the artifact's; `spec` must outlive the publisher.
    Publisher(const ArtifactSpec& spec, bridge::EventEmitter& events, crash::Reporter& crash,
              std::optional<state::ArtifactState> state);

    // A start took the artifact on.
    void started();
    // Renames the checked package's file over the destination (unless it
    // is there already) and makes the rename durable; a folder at the
    // destination is removed first, a link there replaced, never followed.
    // Returns the package at its place. Throws an input-output CommandError.
    state::VerifiedPackage place(const state::VerifiedPackage& checked) const;
    // Records the package, then says it is there: whoever hears of
    // completion finds it.
    void completed(state::VerifiedPackage package);
    // The log, one error-level report, the state, the error event.
    void failed(const Failure& failure);

private:
    const ArtifactSpec& spec_;
    bridge::EventEmitter& events_;
    crash::Reporter& crash_;
    std::optional<state::ArtifactState> state_;
};

}  // namespace qs::download
