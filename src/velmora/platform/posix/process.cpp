// POSIX child processes: posix_spawn for ordinary children, fork/exec (double
// fork) for detached ones. Parent-side descriptors are non-blocking and waited
// on with poll() together with a wake-up pipe, so that kill() and close() can
// release a reader or writer blocked on another thread. A watch on a child's
// end is a thread that polls a copy of the child's pidfd (Linux), which
// turns readable when the child ends and reaps nothing, and its own cancel
// pipe.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "velmora/platform/process.h"
#include "velmora/platform/process_detail.h"
#include "velmora/platform/system.h"

extern char** environ;

namespace velmora::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::string errno_text(int err) { return std::generic_category().message(err); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Descriptors created for one start; whatever is not handed over is closed.
struct Fds {
  int v[2] = {-1, -1};
  ~Fds() {
    close_fd(v[0]);
    close_fd(v[1]);
  }
};

void make_pipe(Fds& p, const std::string& exe) {
  if (::pipe2(p.v, O_CLOEXEC) != 0) throw ProcessStartError(exe, "cannot create a pipe: " + errno_text(errno));
}

// A pseudo-terminal: v[0] the master (ours), v[1] the terminal (the child's),
// whose file name goes to `name`.
void make_pty(Fds& p, const std::string& exe, std::string& name_out) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) throw ProcessStartError(exe, "cannot open a pseudo-terminal: " + errno_text(errno));
  p.v[0] = master;
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0)
    throw ProcessStartError(exe, "cannot open a pseudo-terminal: " + errno_text(errno));
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) throw ProcessStartError(exe, "cannot open a pseudo-terminal: " + errno_text(errno));
  p.v[1] = slave;
  name_out = name;
  // Output exactly as written (no "\n" to "\r\n"), and a wide terminal so
  // that progress lines are not shortened.
  termios tio{};
  if (::tcgetattr(slave, &tio) == 0) {
    tio.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(slave, TCSANOW, &tio);
  }
  winsize ws{};
  ws.ws_row = 50;
  ws.ws_col = 250;
  ::ioctl(slave, TIOCSWINSZ, &ws);
}

// The environment of the child: ours, minus the removed names, plus the set ones.
std::vector<std::string> child_environment(const ProcessOptions& o) {
  auto removed = [&](const std::string& entry) {
    std::string name = entry.substr(0, entry.find('='));
    for (const auto& u : o.env_unset)
      if (u == name) return true;
    for (const auto& s : o.env_set)
      if (s.first == name) return true;
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    if (!removed(entry)) env.push_back(std::move(entry));
  }
  for (const auto& s : o.env_set) {
    bool unset = std::find(o.env_unset.begin(), o.env_unset.end(), s.first) != o.env_unset.end();
    if (!unset) env.push_back(s.first + "=" + s.second);
  }
  return env;
}

std::vector<char*> c_array(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

// Signals whose disposition the child gets back to the default, whatever
// this process did with them (an ignored SIGPIPE would otherwise survive exec).
const int kDefaultSignals[] = {SIGPIPE, SIGINT,  SIGQUIT, SIGTERM, SIGHUP,  SIGCHLD, SIGTSTP,
                               SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2, SIGALRM, SIGWINCH};

// Writes to a pipe without letting SIGPIPE reach the process: the signal is
// blocked on this thread for the call, and a SIGPIPE it raised is consumed.
ssize_t write_no_sigpipe(int fd, const void* data, std::size_t size) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  ssize_t n = ::write(fd, data, size);
  int err = errno;
  if (n < 0 && err == EPIPE && !was_pending) {
    timespec zero{0, 0};
    while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = err;
  return n;
}

// A watch on one child's end: its thread waits for the pidfd or the cancel
// pipe. Without a pidfd (a kernel older than 5.3) it asks `ended` ten times a
// second instead.
class PosixExitNotice final : public detail::ExitNotice {
 public:
  PosixExitNotice(std::function<void()> on_exit, int pidfd, std::function<bool()> ended)
      : ExitNotice(std::move(on_exit)), pidfd_(pidfd), ended_(std::move(ended)) {
    if (::pipe2(cancel_, O_CLOEXEC | O_NONBLOCK) != 0) {
      const int err = errno;
      close_fd(pidfd_);
      throw std::system_error(err, std::generic_category(), "cannot watch a child");
    }
  }
  ~PosixExitNotice() override {
    close_fd(pidfd_);
    close_fd(cancel_[0]);
    close_fd(cancel_[1]);
  }

  void wait_for_end() noexcept {
    ::pthread_setname_np(::pthread_self(), "exit watch");
    for (;;) {
      pollfd fds[2] = {{cancel_[0], POLLIN, 0}, {pidfd_, POLLIN, 0}};
      const nfds_t n = pidfd_ >= 0 ? 2 : 1;
      const int r = ::poll(fds, n, pidfd_ >= 0 ? -1 : 100);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents) return;  // cancelled
      if (n == 2 ? fds[1].revents != 0 : ended_()) {
        fire();
        return;
      }
    }
  }

 protected:
  void wake_waiter() noexcept override {
    // A full pipe already wakes the thread.
    char c = 1;
    while (::write(cancel_[1], &c, 1) < 0 && errno == EINTR) {
    }
  }

 private:
  int pidfd_;
  int cancel_[2] = {-1, -1};
  std::function<bool()> ended_;
};

// Whether a process that is not our child has gone (or is only a zombie
// waiting for its parent).
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, bool group, bool detached, int in_fd, int out_fd, int err_fd, int wake_r, int wake_w)
      : pid_(pid),
        group_(group),
        detached_(detached),
        in_fd_(in_fd),
        out_fd_(out_fd),
        err_fd_(err_fd),
        wake_r_(wake_r),
        wake_w_(wake_w) {
#ifdef SYS_pidfd_open
    if (!detached_) pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ >= 0) ::fcntl(pidfd_, F_SETFD, FD_CLOEXEC);
#endif
  }
  ~PosixChild() override {
    notices_.cancel_all();
    close();
    close_fd(wake_r_);
    close_fd(wake_w_);
    int pidfd = pidfd_.exchange(-1);
    close_fd(pidfd);
  }

  int pid() const override { return pid_; }
  // The child leads a session of its own (a shell on a terminal): its jobs
  // run in process groups of their own, which its signals reach too.
  void set_session_leader(bool on) { session_ = on; }

  bool write_stdin(const void* data, std::size_t size) override {
    Use use(*this);
    if (!use) return false;
    std::lock_guard<std::mutex> lock(in_m_);
    if (in_fd_ < 0) return false;
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
      pollfd fds[2] = {{in_fd_, POLLOUT, 0}, {wake_r_, POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[1].revents) return false;
      if (fds[0].revents & (POLLERR | POLLNVAL)) return false;
      ssize_t n = write_no_sigpipe(in_fd_, p, size);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return false;
      }
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  void close_stdin() noexcept override {
    Use use(*this);
    if (!use) return;
    std::lock_guard<std::mutex> lock(in_m_);
    close_fd(in_fd_);
  }

  ReadStatus read(Stream stream, Bytes& out, Millis timeout) override {
    Use use(*this);
    if (!use) return ReadStatus::Eof;
    const bool is_out = stream == Stream::Stdout;
    const int fd = is_out ? out_fd_ : err_fd_;
    std::atomic<bool>& ended = is_out ? out_eof_ : err_eof_;
    if (fd < 0 || ended) return ReadStatus::Eof;
    const bool forever = timeout.count() < 0;
    const auto deadline = deadline_after(SteadyClock::now(), forever ? Millis(0) : timeout);
    for (;;) {
      int wait_ms = -1;
      if (!forever) {
        auto left = std::chrono::ceil<Millis>(deadline - SteadyClock::now()).count();
        wait_ms = static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()));
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_r_, POLLIN, 0}};
      int r = ::poll(fds, 2, wait_ms);
      if (r < 0) {
        if (errno == EINTR) continue;
        ended = true;
        return ReadStatus::Eof;
      }
      if (fds[0].revents) {
        char buf[65536];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
          const auto* bytes = reinterpret_cast<const std::uint8_t*>(buf);
          out.insert(out.end(), bytes, bytes + n);  // one block copy, not byte by byte
          return ReadStatus::Data;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
          if (!fds[1].revents) continue;
        } else {
          // End of the stream; a pseudo-terminal reports EIO once the child
          // side is gone.
          ended = true;
          return ReadStatus::Eof;
        }
      }
      if (fds[1].revents) {
        // Killed or closed: what was already written has been read above;
        // nothing more is waited for (a stray holder of the pipe must not
        // keep a reader blocked).
        ended = true;
        return ReadStatus::Eof;
      }
      if (r == 0) return ReadStatus::Timeout;
    }
  }

  bool reads_both() const noexcept override { return true; }

  ReadStatus read_both(Bytes& out, Bytes& err, Millis timeout) override {
    Use use(*this);
    if (!use) return ReadStatus::Eof;
    const bool forever = timeout.count() < 0;
    const auto deadline = deadline_after(SteadyClock::now(), forever ? Millis(0) : timeout);
    struct Side {
      int fd;
      std::atomic<bool>& ended;
      Bytes& into;
    } sides[2] = {{out_fd_, out_eof_, out}, {err_fd_, err_eof_, err}};
    for (Side& s : sides)
      if (s.fd < 0) s.ended = true;
    for (;;) {
      int wait_ms = -1;
      if (!forever) {
        auto left = std::chrono::ceil<Millis>(deadline - SteadyClock::now()).count();
        wait_ms = static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()));
      }
      pollfd fds[3];
      Side* polled[2] = {nullptr, nullptr};
      nfds_t n = 0;
      for (Side& s : sides) {
        if (s.ended) continue;
        polled[n] = &s;
        fds[n++] = {s.fd, POLLIN, 0};
      }
      if (n == 0) return ReadStatus::Eof;
      const nfds_t wake = n;
      fds[n++] = {wake_r_, POLLIN, 0};
      const int r = ::poll(fds, n, wait_ms);
      if (r < 0) {
        if (errno == EINTR) continue;
        for (Side& s : sides) s.ended = true;
        return ReadStatus::Eof;
      }
      bool got = false;
      for (nfds_t i = 0; i < wake; ++i) {
        if (!fds[i].revents) continue;
        char buf[65536];
        const ssize_t k = ::read(polled[i]->fd, buf, sizeof buf);
        if (k > 0) {
          const auto* bytes = reinterpret_cast<const std::uint8_t*>(buf);
          polled[i]->into.insert(polled[i]->into.end(), bytes, bytes + k);
          got = true;
        } else if (!(k < 0 && (errno == EINTR || errno == EAGAIN))) {
          polled[i]->ended = true;  // end of the stream (EIO on a terminal whose child side is gone)
        }
      }
      if (got) return ReadStatus::Data;
      if (fds[wake].revents) {
        // Killed or closed: what was already written has been read above.
        for (Side& s : sides) s.ended = true;
        return ReadStatus::Eof;
      }
      if (sides[0].ended && sides[1].ended) return ReadStatus::Eof;
      if (r == 0) return ReadStatus::Timeout;
    }
  }

  std::optional<int> poll() noexcept override {
    std::lock_guard<std::mutex> lock(wait_m_);
    return poll_locked();
  }

  std::optional<int> wait(Millis timeout) noexcept override {
    const bool forever = timeout.count() < 0;
    const auto deadline = deadline_after(SteadyClock::now(), forever ? Millis(0) : timeout);
    Millis nap(1);
    for (;;) {
      if (auto s = poll()) return s;
      long long left = 0;
      if (!forever) {
        left = std::chrono::ceil<Millis>(deadline - SteadyClock::now()).count();
        if (left <= 0) return std::nullopt;
      }
      const long long slice = forever ? 100 : std::min<long long>(left, 100);
      int pidfd = pidfd_.load();
      if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(slice));
      } else {
        std::this_thread::sleep_for(std::min(nap, Millis(slice)));
        nap = std::min(nap * 2, Millis(20));
      }
    }
  }

  std::unique_ptr<ExitWatch> watch_exit(std::function<void()> on_exit) override {
    int watched = -1;
    std::function<bool()> ended;
    {
      std::lock_guard<std::mutex> lock(wait_m_);
      const int pidfd = pidfd_.load();
      if (pidfd >= 0) {
        // A copy of the pidfd opened at the start: it names this child even
        // once it has been reaped and its number taken by another process.
        watched = ::fcntl(pidfd, F_DUPFD_CLOEXEC, 0);
      } else if (detached_) {
#ifdef SYS_pidfd_open
        if (!process_gone(pid_)) watched = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
#endif
      }
      if (watched < 0) {
        if (detached_) {
          ended = [pid = pid_] { return process_gone(pid); };
        } else {
          // waitid with WNOWAIT leaves the child to be reaped by poll() and
          // wait(); once they have reaped it the status says so.
          ended = [pid = pid_, reaped = reaped_] {
            if (reaped->load()) return true;
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
              return errno == ECHILD;
            return info.si_pid == pid;
          };
        }
      }
    }
    auto notice = std::make_shared<PosixExitNotice>(std::move(on_exit), watched, std::move(ended));
    std::thread([notice] { notice->wait_for_end(); }).detach();
    notices_.add(notice);
    return std::make_unique<detail::NoticeWatch>(notice);
  }

  void terminate() noexcept override { signal_child(SIGTERM); }
  void interrupt() noexcept override { signal_child(SIGINT); }

  void kill() noexcept override {
    signal_child(SIGKILL);
    if (!detached_) wait(Millis(-1));
    wake();
  }

  void close() noexcept override {
    {
      // A second caller waits until the first has finished.
      std::unique_lock<std::mutex> lock(m_);
      if (closing_) {
        cv_.wait(lock, [this] { return done_; });
        return;
      }
      closing_ = true;
    }
    if (!detached_ && !poll()) kill();
    std::unique_lock<std::mutex> lock(m_);
    closed_ = true;
    wake();
    cv_.wait(lock, [this] { return users_ == 0; });
    close_fd(in_fd_);
    close_fd(out_fd_);
    close_fd(err_fd_);
    done_ = true;
    cv_.notify_all();
    // The wake-up pipe and the pidfd stay open until destruction: a late
    // reader or waiter still polls them.
  }

 private:
  // Holds the descriptors open while a reader or writer uses them.
  class Use {
   public:
    explicit Use(PosixChild& c) : c_(c) {
      std::lock_guard<std::mutex> lock(c_.m_);
      ok_ = !c_.closed_;
      if (ok_) ++c_.users_;
    }
    ~Use() {
      if (!ok_) return;
      std::lock_guard<std::mutex> lock(c_.m_);
      if (--c_.users_ == 0) c_.cv_.notify_all();
    }
    explicit operator bool() const { return ok_; }

   private:
    PosixChild& c_;
    bool ok_ = false;
  };

  std::optional<int> poll_locked() {
    if (status_) return status_;
    if (detached_) {
      // Not our child any more: it is only known whether it still exists.
      if (!process_gone(pid_)) return std::nullopt;
      status_ = 0;
      return status_;
    }
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = decode_status(status);
    } else if (r < 0 && errno == ECHILD) {
      status_ = -1;  // reaped elsewhere; the status is lost
    }
    if (status_) reaped_->store(true);
    return status_;
  }

  void signal_child(int sig) {
    if (session_) signal_session_jobs(sig);
    // The group outlives its leader when children of the child remain, so
    // the group is signalled even after the leader has been reaped.
    if (group_) {
      if (::kill(-pid_, sig) == 0) return;
    }
    std::lock_guard<std::mutex> lock(wait_m_);
    if (!status_ || detached_) ::kill(pid_, sig);
  }

  // Every other process group of the child's session (a job-control shell's
  // jobs). The session's id cannot be taken by another process while any
  // member of it lives.
  void signal_session_jobs(int sig) const {
    DIR* proc = ::opendir("/proc");
    if (!proc) return;
    while (const dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      const long id = std::strtol(entry->d_name, &end, 10);
      if (id <= 0 || *end != '\0') continue;
      std::ifstream f(std::string("/proc/") + entry->d_name + "/stat");
      std::string line;
      if (!std::getline(f, line)) continue;
      // pid (comm) state ppid pgrp session ...
      const auto paren = line.rfind(')');
      if (paren == std::string::npos) continue;
      char state = 0;
      long ppid = 0, pgrp = 0, session = 0;
      if (std::sscanf(line.c_str() + paren + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp, &session) != 4) continue;
      if (session == pid_ && pgrp != pid_) ::kill(static_cast<pid_t>(id), sig);
    }
    ::closedir(proc);
  }

  void wake() {
    char c = 1;
    while (::write(wake_w_, &c, 1) < 0 && errno == EINTR) {
    }
  }

  const pid_t pid_;
  const bool group_;
  const bool detached_;
  bool session_ = false;
  int in_fd_;
  int out_fd_;
  int err_fd_;
  int wake_r_;
  int wake_w_;
  std::atomic<int> pidfd_{-1};
  std::atomic<bool> out_eof_{false};
  std::atomic<bool> err_eof_{false};

  std::mutex m_;  // closing_, closed_, users_
  std::condition_variable cv_;
  int users_ = 0;
  bool closing_ = false;
  bool closed_ = false;
  bool done_ = false;

  std::mutex in_m_;    // one writer at a time; close_stdin
  std::mutex wait_m_;  // waitpid and status_
  std::optional<int> status_;
  // Set once status_ is known; shared with the watches that have no pidfd.
  std::shared_ptr<std::atomic<bool>> reaped_ = std::make_shared<std::atomic<bool>>(false);
  detail::ExitNotices notices_;
};

// What the child gets on descriptors 0, 1 and 2: a descriptor to duplicate,
// /dev/null, or nothing (inherited).
struct Target {
  int dup_from = -1;
  bool null = false;
  std::string open_path;  // opened read-write by the child (its controlling terminal)
};

// Detached start: fork twice so that the program is adopted by init and no
// zombie is left; the program leads a new session. Only async-signal-safe
// calls happen between fork and exec. The status pipe carries the program's
// pid and, when exec fails, its errno.
pid_t start_detached(const std::string& path, std::vector<char*>& argv, std::vector<char*>& envp,
                     const std::optional<std::string>& cwd, const Target (&targets)[3], bool merge_err,
                     const std::string& exe) {
  Fds status;
  make_pipe(status, exe);
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  struct Msg {
    int kind;  // 1: pid, 2: errno
    int value;
  };
  pid_t middle = ::fork();
  if (middle < 0) {
    int err = errno;
    if (null_fd >= 0) ::close(null_fd);
    throw ProcessStartError(exe, errno_text(err));
  }
  if (middle == 0) {
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::setsid();
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int sig : kDefaultSignals) ::signal(sig, SIG_DFL);
      for (int fd = 0; fd < 3; ++fd) {
        if (fd == 2 && merge_err) {
          ::dup2(1, 2);
        } else if (targets[fd].null) {
          ::dup2(null_fd, fd);
        } else if (targets[fd].dup_from >= 0) {
          ::dup2(targets[fd].dup_from, fd);
        }
      }
      Msg m{2, 0};
      if (cwd && ::chdir(cwd->c_str()) != 0) {
        m.value = errno;
      } else {
        ::execve(path.c_str(), argv.data(), envp.data());
        m.value = errno;
      }
      [[maybe_unused]] auto n = ::write(status.v[1], &m, sizeof m);
      ::_exit(127);
    }
    Msg m = grandchild < 0 ? Msg{2, errno} : Msg{1, grandchild};
    [[maybe_unused]] auto n = ::write(status.v[1], &m, sizeof m);
    ::_exit(0);
  }
  close_fd(status.v[1]);
  if (null_fd >= 0) ::close(null_fd);
  int st = 0;
  while (::waitpid(middle, &st, 0) < 0 && errno == EINTR) {
  }
  pid_t pid = -1;
  int err = 0;
  Msg m{};
  for (;;) {
    ssize_t n = ::read(status.v[0], &m, sizeof m);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof m)) break;
    if (m.kind == 1) pid = m.value;
    if (m.kind == 2) err = m.value;
  }
  if (err != 0 || pid < 0) throw ProcessStartError(exe, errno_text(err ? err : ECHILD));
  return pid;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const ProcessOptions& options) {
  if (options.argv.empty() || options.argv[0].empty()) throw ProcessStartError("", "no program given");
  const std::string& exe = options.argv[0];

  std::string path = exe;
  if (exe.find('/') == std::string::npos) {
    auto found = find_executable(exe);
    if (!found) throw ProcessStartError(exe, errno_text(ENOENT));
    path = *found;
  }
  if (options.cwd) {
    struct stat st {};
    if (::stat(options.cwd->c_str(), &st) != 0)
      throw ProcessStartError(exe, "cannot enter '" + *options.cwd + "': " + errno_text(errno));
    if (!S_ISDIR(st.st_mode))
      throw ProcessStartError(exe, "cannot enter '" + *options.cwd + "': " + errno_text(ENOTDIR));
  }

  Fds wake, in, out, err;
  make_pipe(wake, exe);
  set_nonblocking(wake.v[0]);
  set_nonblocking(wake.v[1]);

  Target targets[3];
  if (options.stdin_mode == Input::Pipe) {
    make_pipe(in, exe);
    targets[0].dup_from = in.v[0];
  } else if (options.stdin_mode == Input::Null) {
    targets[0].null = true;
  }

  int out_parent = -1;
  std::string pty_name;
  switch (options.stdout_mode) {
    case Output::Pty:
      make_pty(out, exe, pty_name);
      break;
    case Output::Pipe:
    case Output::Merge:  // meaningless for standard output: captured
      make_pipe(out, exe);
      break;
    case Output::Null:
      targets[1].null = true;
      break;
    case Output::Inherit:
      break;
    case Output::File:
      if (options.output_file < 0) throw ProcessStartError(exe, "no output file given");
      targets[1].dup_from = static_cast<int>(options.output_file);
      break;
  }
  if (out.v[0] >= 0) {
    targets[1].dup_from = out.v[1];
    out_parent = out.v[0];
  }
  // Standard input on the terminal of standard output: written through a
  // second descriptor of the master.
  int pty_in_parent = -1;
  if (options.stdin_mode == Input::Pty) {
    if (options.stdout_mode != Output::Pty)
      throw ProcessStartError(exe, "standard input on a terminal needs one for standard output");
    if (options.detached) throw ProcessStartError(exe, "a detached program cannot read a terminal");
    // Opened by name in the child, after it started its own session: the
    // terminal becomes its controlling terminal, so that a shell on it has
    // job control and Ctrl+C reaches the program in front.
    targets[0].open_path = pty_name;
    pty_in_parent = ::fcntl(out.v[0], F_DUPFD_CLOEXEC, 0);
    if (pty_in_parent < 0) throw ProcessStartError(exe, "cannot open a pseudo-terminal: " + errno_text(errno));
    // The line discipline echoes what it reads, as a terminal user expects.
    termios tio{};
    if (::tcgetattr(out.v[1], &tio) == 0) {
      tio.c_lflag |= ECHO;
      ::tcsetattr(out.v[1], TCSANOW, &tio);
    }
  }

  const bool merge_err = options.stderr_mode == Output::Merge;
  switch (options.stderr_mode) {
    case Output::Pipe:
    case Output::Pty:  // a terminal only for standard output
      make_pipe(err, exe);
      targets[2].dup_from = err.v[1];
      break;
    case Output::Null:
      targets[2].null = true;
      break;
    case Output::File:
      if (options.output_file < 0) throw ProcessStartError(exe, "no output file given");
      targets[2].dup_from = static_cast<int>(options.output_file);
      break;
    case Output::Inherit:
    case Output::Merge:
      break;
  }

  std::vector<std::string> args = options.argv;
  std::vector<std::string> env = child_environment(options);
  std::vector<char*> argv = c_array(args);
  std::vector<char*> envp = c_array(env);

  pid_t pid = -1;
  if (options.detached) {
    pid = start_detached(path, argv, envp, options.cwd, targets, merge_err, exe);
  } else {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    struct Cleanup {
      posix_spawn_file_actions_t* fa;
      posix_spawnattr_t* attr;
      ~Cleanup() {
        posix_spawn_file_actions_destroy(fa);
        posix_spawnattr_destroy(attr);
      }
    } cleanup{&fa, &attr};
    static const int kModes[3] = {O_RDONLY, O_WRONLY, O_WRONLY};
    for (int fd = 0; fd < 3; ++fd) {
      if (fd == 2 && merge_err) {
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
      } else if (!targets[fd].open_path.empty()) {
        posix_spawn_file_actions_addopen(&fa, fd, targets[fd].open_path.c_str(), O_RDWR, 0);
      } else if (targets[fd].null) {
        posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", kModes[fd], 0);
      } else if (targets[fd].dup_from >= 0) {
        posix_spawn_file_actions_adddup2(&fa, targets[fd].dup_from, fd);
      }
    }
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&fa, options.cwd->c_str());
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    const bool own_session = options.stdin_mode == Input::Pty;
    if (own_session) {
      flags |= POSIX_SPAWN_SETSID;  // also a process group of its own
    } else if (options.own_process_group) {
      flags |= POSIX_SPAWN_SETPGROUP;
      posix_spawnattr_setpgroup(&attr, 0);
    }
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : kDefaultSignals) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, flags);
    int rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), envp.data());
    if (rc != 0) {
      if (pty_in_parent >= 0) ::close(pty_in_parent);
      throw ProcessStartError(exe, errno_text(rc));
    }
  }

  // The child's ends are closed here (by the Fds holders); ours are kept.
  int in_parent = pty_in_parent >= 0 ? pty_in_parent : in.v[1];
  in.v[1] = -1;
  int err_parent = err.v[0];
  err.v[0] = -1;
  out.v[0] = -1;
  if (in_parent >= 0) set_nonblocking(in_parent);
  if (out_parent >= 0) set_nonblocking(out_parent);
  if (err_parent >= 0) set_nonblocking(err_parent);
  int wake_r = wake.v[0], wake_w = wake.v[1];
  wake.v[0] = wake.v[1] = -1;
  const bool session = options.stdin_mode == Input::Pty;
  const bool group = options.detached || options.own_process_group || session;
  auto child =
      std::make_unique<PosixChild>(pid, group, options.detached, in_parent, out_parent, err_parent, wake_r, wake_w);
  child->set_session_leader(session);
  return child;
}

}  // namespace velmora::platform
