#pragma once

#include <functional>
#include <memory>

class QObject;
class QThread;

namespace kvr::test {
// A thread of its own for a local test server: `setup` runs on it (given a context object
// that lives as long as the thread) before the constructor returns.
class ServerThread {
 public:
  explicit ServerThread(const std::function<void(QObject* context)>& setup);
  ~ServerThread();

 private:
  std::unique_ptr<QThread> m_thread;
};
}  // namespace kvr::test
