/*
 * Carries a signal out of its handler through a socket pair to the Qt event loop, because a
 * handler may call only async-signal-safe functions such as write.
 */
#include "TerminationSignals.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace kvr::os {
namespace {
int g_pipe[2] = {-1, -1};

void handler(int) {
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &c, 1);
}
}  // namespace

void installTerminationHandler(std::function<void()> onSignal) {
  // A second call keeps the first callback.
  if (g_pipe[0] >= 0) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, onSignal] {
    char c;
    [[maybe_unused]] ssize_t n = ::read(g_pipe[0], &c, 1);
    // Later signals still write a byte, but the callback runs once.
    notifier->setEnabled(false);
    onSignal();
  });
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}
}  // namespace kvr::os
