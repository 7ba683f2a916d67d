#pragma once

#include <QString>

namespace kvr::test {
// An X display of the test's own (Xvfb, 1920×1080, no TCP): a client shown on it stacks no
// window over another test's and can run beside tests that share the run's display. The child
// is stopped by its process id when the object goes, and dies with the test process.
class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool start(QString* error = nullptr);
  void stop();
  QString display() const { return m_display; }  // ":<n>" once started

 private:
  qint64 m_pid = 0;
  QString m_display;
};
}  // namespace kvr::test
