#pragma once
// The core as a command sees it, with crash reporting off: an event emitter,
// the shared states, a command table and the bridge over them.

#include "bridge/bridge.hpp"
#include "crash/reporter.hpp"

#include <memory>

namespace qs::test {

struct CoreHarness {
    EventEmitter events;
    crash::DisabledReporter crash;
    Settings settings;
    CommandContext context{events, tasks, crash, settings, std::make_shared<DownloadProgress>(), {}};
    CommandTable table;
    Bridge bridge{table, context};
    // Last, so it is destroyed first: running tasks finish while everything
    // they use still exists.
    TaskRunner tasks;
};

}  // namespace qs::test
