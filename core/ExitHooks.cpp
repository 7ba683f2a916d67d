/*
 * Keeps a process-wide list of callbacks and runs them in the order they were added, then flushes
 * the log, before a fatal exit ends the process.
 */
#include "ExitHooks.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "TSpdlog.h"

namespace kvr {
namespace {
std::mutex& hookMutex() {
  static std::mutex m;
  return m;
}
std::vector<std::function<void()>>& hooks() {
  static std::vector<std::function<void()>> h;
  return h;
}
}  // namespace

void addExitHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(hookMutex());
  hooks().push_back(std::move(hook));
}

void runExitHooks() {
  std::vector<std::function<void()>> copy;
  {
    std::lock_guard<std::mutex> lock(hookMutex());
    // Hooks run from a copy with the lock released, so one that calls addExitHook() does not
    // deadlock.
    copy = hooks();
  }
  for (auto& h : copy) h();
  TSpdlog::flushAll();
}

void fatalExit(const QString& line, int code) {
  TSpdlog::getInstance()->otherError(line);
  runExitHooks();
  std::_Exit(code);
}
}  // namespace kvr
