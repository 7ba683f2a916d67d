#pragma once

#include <functional>

#include <QString>

namespace kvr {
// Work that must happen before the process ends on any path (settings write-back, log flush).
void addExitHook(std::function<void()> hook);
void runExitHooks();

// Writes a "Fatal:" line (or any line) as an error entry of the application log, runs the
// exit hooks and ends the process at once with the given code, without static destructors
// racing other threads.
[[noreturn]] void fatalExit(const QString& line, int code = 0);
}  // namespace kvr
