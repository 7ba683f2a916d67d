/*
 * Starts a helper program beside a test by forking and replacing the child's image, then ends or
 * checks it through its process id. The caller keeps that id and passes it back by reference; once
 * the child is reaped the id becomes 0, which stands for no child, so a later call does nothing
 * and cannot hit a process that has been given the same number.
 */
#include "ChildProcess.h"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace kvr::test {
namespace {
bool named(const QByteArray& entry, const QByteArray& name) {
  // The '=' has to follow at once, so that PATH does not match an entry such as PATH_EXTRA=x.
  return entry.startsWith(name) && entry.size() > name.size() && entry[name.size()] == '=';
}
}  // namespace

qint64 startChild(const ChildSpec& spec) {
  // Everything the child needs is built before the fork: after it only exec-safe calls.
  QList<QByteArray> args{spec.program};
  args += spec.args;
  std::vector<char*> argv;
  // The pointers lead into args, which must not change from here until exec.
  for (QByteArray& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  QList<QByteArray> env;
  for (char** e = environ; *e; ++e) {
    const QByteArray entry(*e);
    bool replaced = false;
    for (const QByteArray& name : spec.unsetEnv) replaced = replaced || named(entry, name);
    for (const auto& [name, value] : spec.env) replaced = replaced || named(entry, name);
    // Entries to be replaced are dropped before the new ones are added, so no name occurs twice. A
    // name in both lists ends up set.
    if (!replaced) env << entry;
  }
  for (const auto& [name, value] : spec.env) env << name + '=' + value;
  std::vector<char*> envp;
  for (QByteArray& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const QByteArray output = spec.outputPath.isEmpty() ? QByteArray("/dev/null") : spec.outputPath;

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return 0;
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal would come; a changed parent id
    // reveals that.
    if (::getppid() != parent) ::_exit(1);
    // Clears close-on-exec, in the child only.
    if (spec.inheritFd >= 0) ::fcntl(spec.inheritFd, F_SETFD, 0);
    const int fd = ::open(output.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

void stopChild(qint64& pid) {
  if (!pid) return;
  ::kill(pid_t(pid), SIGKILL);
  ::waitpid(pid_t(pid), nullptr, 0);
  pid = 0;
}

bool childEnded(qint64& pid) {
  // waitpid gives 0 while the child still runs, so this returns without blocking.
  if (!pid || ::waitpid(pid_t(pid), nullptr, WNOHANG) != pid_t(pid)) return false;
  pid = 0;
  return true;
}
}  // namespace kvr::test
