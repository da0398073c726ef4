#pragma once
// The state tests run other processes of the program by re-running this test
// binary in a child mode (see StateChild in child_process.cpp).
#include <sys/types.h>
#include <string>
#include <vector>

namespace state_test {

// Starts this binary as a child in `mode`, with HOME set to `home` and the
// extra arguments in VELMORA_STATE_ARG (joined by '\n').
pid_t spawn_child(const std::string& mode, const std::string& home, const std::vector<std::string>& args = {});
// The same, started through a wrapper command line (its words before this
// binary's path).
pid_t spawn_child_via(const std::vector<std::string>& wrapper, const std::string& mode, const std::string& home,
                      const std::vector<std::string>& args = {});
// Waits for the child; its exit status (-1 when killed by a signal).
int wait_child(pid_t pid);
void kill_child(pid_t pid);

// Kills the child when the test ends early.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard() {
    if (pid_ > 0) kill_child(pid_);
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  // Waits for it to end by itself; its exit status.
  int wait() {
    const int status = wait_child(pid_);
    pid_ = -1;
    return status;
  }
  // Kills it now.
  void kill() {
    if (pid_ > 0) kill_child(pid_);
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

}  // namespace state_test
