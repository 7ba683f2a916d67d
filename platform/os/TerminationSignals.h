#pragma once

#include <functional>

namespace kvr::os {
// Turns SIGTERM, SIGINT and SIGHUP into a call of `onSignal` on the main thread (through the
// event loop), so a terminated client quits the way a closed one does.
void installTerminationHandler(std::function<void()> onSignal);
}  // namespace kvr::os
