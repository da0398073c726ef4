// POSIX system services: environment, folders, the executable's location and
// the kernel's random source.
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "velmora/platform/process_ids.h"
#include "velmora/platform/system.h"

namespace velmora::platform {

// Answers questions about the process and its surroundings through plain system calls, with no
// state of its own. An unset variable gives nullopt while one set to an empty text gives that
// text; the folder lookups build on this and treat both as missing. The folder lookups fall back
// to fixed paths, whereas creating a folder, finding the executable and drawing random bytes throw
// when the system refuses. The package functions only build command words and run nothing.
std::optional<std::string> getenv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

long long current_process_id() { return static_cast<long long>(::getpid()); }

// Gives a text that tells apart two processes that got the same pid at different times: the start
// time, or an empty text when the process runs but its start is unknown. No value means that no
// live process was established.
std::optional<std::string> process_start_mark(long long pid) {
  // The round trip through pid_t rejects numbers that do not fit: with a 32-bit pid_t, 4294967297
  // would turn into 1 and name another process. Zero and negative numbers would make kill()
  // address process groups.
  if (pid <= 0 || pid != static_cast<long long>(static_cast<pid_t>(pid))) return std::nullopt;
  // Linux: /proc/PID/stat, the state (field 3) and the start time in clock
  // ticks since boot (field 22), both after the parenthesised name, which
  // may itself hold blanks and parentheses.
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    std::string text;
    char buf[1024];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The last parenthesis ends the name: in "7 (a) b) S 1" the fields start at S, where a search
    // from the front would stop inside the name.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string> fields;  // from field 3 on
    std::size_t at = close + 1;
    while (at < text.size()) {
      while (at < text.size() && text[at] == ' ') ++at;
      const std::size_t end = text.find(' ', at);
      fields.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end;
    }
    // The list starts at field 3, so field 22 has index 22 - 3 = 19 and at least 20 entries are
    // needed.
    if (fields.size() < 20) return std::nullopt;
    // Zombie and dead entries still have a stat file but no longer run.
    if (fields[0] == "Z" || fields[0] == "X" || fields[0] == "x") return std::nullopt;
    return fields[19];
  }
  // Without /proc: only whether it runs.
  const std::string self = "/proc/self/stat";
  if (::access(self.c_str(), R_OK) == 0) return std::nullopt;  // /proc works: no such process
  // Signal 0 delivers nothing and only checks the target; EPERM means that it exists but belongs
  // to someone else.
  if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) return std::string();
  return std::nullopt;
}

std::string home_dir() {
  if (auto home = getenv("HOME"); home && !home->empty()) return *home;
  // The strings of pw point into this buffer, so it must live until pw_dir has been copied into
  // the result.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry gives return code 0 with found left null, so both are checked.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/";
}

std::string temp_dir() {
  // Trailing slashes are dropped because callers append their own: "/var/tmp//" becomes
  // "/var/tmp", while a lone "/" stays.
  if (auto t = getenv("TMPDIR"); t && !t->empty()) {
    std::string dir = *t;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
  }
  return "/tmp";
}

std::string make_temp_dir(const std::string& prefix) {
  // mkdtemp creates the folder with mode 0700.
  std::string pattern = temp_dir() + "/" + (prefix.empty() ? std::string("velmora") : prefix) + "-XXXXXX";
  // mkdtemp replaces the six X in place, so pattern holds the real name afterwards. The caller has
  // to remove the folder.
  if (!::mkdtemp(pattern.data()))
    throw std::system_error(errno, std::generic_category(), "cannot create a temporary folder below " + temp_dir());
  return pattern;
}

std::string executable_path() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot find the running executable");
    // readlink cuts a long path silently and adds no terminator. A result that fills the buffer
    // may be cut, so 4096 bytes read into 4096 lead to another try with 8192.
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

std::string executable_dir() {
  std::string path = executable_path();
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/tool" the part before the slash is empty, yet the folder is the root.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  // Folders usually carry execute permission as well, so the type is tested first; stat follows
  // symbolic links to their target.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

// Fills all of out or throws. getrandom may deliver fewer bytes than asked for, so p and size move
// on together until nothing is left.
void secure_random_bytes(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != ENOSYS) throw std::system_error(errno, std::generic_category(), "no secure random source");
      // Kernels without getrandom: the device gives the same bytes.
      int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw std::system_error(errno, std::generic_category(), "no secure random source");
      while (size > 0) {
        ssize_t r = ::read(fd, p, size);
        if (r < 0 && errno == EINTR) continue;
        // End of file counts as a failure too; otherwise a read of 0 bytes would repeat forever.
        if (r <= 0) {
          ::close(fd);
          throw std::runtime_error("no secure random source");
        }
        p += r;
        size -= static_cast<std::size_t>(r);
      }
      ::close(fd);
      return;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

bool system_alert_sound() { return false; }  // no system alert here; the caller beeps

std::vector<std::string> package_upgrade_command(const std::string& package) {
#if defined(__APPLE__)
  return {"brew", "upgrade", package};
#else
  // Only an installed package is upgraded, never newly installed, and -y keeps apt-get from
  // waiting for an answer.
  return {"apt-get", "install", "--only-upgrade", "-y", package};
#endif
}

std::vector<std::string> package_index_refresh_command() {
#if defined(__APPLE__)
  // An empty list means that there is no separate refresh command to run.
  return {};
#else
  return {"apt-get", "update"};
#endif
}

bool package_manager_needs_superuser() {
#if defined(__APPLE__)
  return false;
#else
  return true;
#endif
}

// The effective user decides, since that is the one whose rights the process acts with.
bool is_superuser() { return ::geteuid() == 0; }

bool in_remote_desktop_session() { return false; }

void release_free_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

void set_thread_name(const char* name) {
#if defined(__linux__)
  // Linux takes at most 15 characters plus the terminator, so keep names within that.
  pthread_setname_np(pthread_self(), name);
#else
  (void)name;
#endif
}

}  // namespace velmora::platform
