// A program that ends while a local shell's stop is still under way, for
// the exit tests in local_terminal_test.cpp. Its shell reads standard input
// until it ends, so it also ends with this program if the stop cannot.
//
//   exit_probe close-then-exit   closes the session and returns from main at
//                                once: the stop's thread races the process's
//                                exit-time destructors.
//   exit_probe stop-during-exit  leaves the session to an object destroyed
//                                after every exit-time destructor of the
//                                engine, which waits there until the stop
//                                has ended the shell.
// Prints the shell's process id first; exits 0 unless the shell outlived the
// wait (3).
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <cstring>
#include <memory>

#include "velmora/platform/process.h"
#include "velmora/terminal/local_terminal.h"

namespace {

std::unique_ptr<velmora::LocalShellSession> start_shell() {
  velmora::LocalShellSession::Options o;
  o.cwd = QDir::tempPath();
  o.argv = QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("read line")};
  o.windows = false;
  auto s = std::make_unique<velmora::LocalShellSession>(o);
  std::printf("%d\n", s->proc()->pid());
  std::fflush(stdout);
  return s;
}

// Made before anything of the engine, so destroyed after all of it.
struct LastToGo {
  std::unique_ptr<velmora::LocalShellSession> session;
  ~LastToGo() {
    if (!session) return;
    const int pid = session->proc()->pid();
    session.reset();
    // The stop reaps the shell once it has ended it.
    QElapsedTimer t;
    t.start();
    while (::kill(pid, 0) == 0) {
      if (t.elapsed() > 20000) std::_Exit(3);
      QThread::msleep(5);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  static LastToGo last;
  if (argc == 2 && std::strcmp(argv[1], "close-then-exit") == 0) {
    start_shell()->close();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "stop-during-exit") == 0) {
    last.session = start_shell();
    return 0;
  }
  std::fprintf(stderr, "usage: exit_probe close-then-exit|stop-during-exit\n");
  return 2;
}
