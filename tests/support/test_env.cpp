#include "support/test_env.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace velmora::test {
namespace {

// The test this process runs: CTest starts every test in a process of its
// own with --gtest_filter=Suite.Name (read from /proc before main has parsed
// its arguments, and before any thread runs).
std::string test_of_this_process() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  const std::string flag = "--gtest_filter=";
  while (std::getline(in, arg, '\0'))
    if (arg.rfind(flag, 0) == 0) return arg.substr(flag.size());
  return {};
}

std::string create_home() {
  std::string base = std::filesystem::temp_directory_path().string() + "/velmora-test-XXXXXX";
  if (!mkdtemp(base.data())) throw std::runtime_error("cannot create a temporary HOME");
  return base;
}

struct Environment {
  std::string home;
  Environment() : home(create_home()) {
    setenv("HOME", home.c_str(), 1);
    // The runtime folder Qt and the keyring expect (only this user may
    // enter it), inside the temporary HOME.
    const std::string runtime = home + "/run";
    if (::mkdir(runtime.c_str(), 0700) == 0) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("VELMORA_AUTO_FETCH", "0", 1);
#ifdef VELMORA_TEST_RUN_MARK
    // Inherited by everything the tests start; the last test of the suite
    // looks for it to find processes left running.
    setenv("VELMORA_TEST_RUN", VELMORA_TEST_RUN_MARK, 1);
#endif
    // Inherited too, so that a process left running names the test that
    // started it.
    if (const std::string test = test_of_this_process(); !test.empty())
      setenv("VELMORA_TEST_NAME", test.c_str(), 1);
    else
      unsetenv("VELMORA_TEST_NAME");
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                          "VELMORA_ADB", "VELMORA_SCRCPY", "ANDROID_ADB_SERVER_PORT", "ANDROID_ADB_SERVER_ADDRESS",
                          "ANDROID_SERIAL", "VELMORA_DEPLOY_PASSWORD",
                          // Nothing draws on the developer's screen: window tests start their own X server.
                          "DISPLAY", "WAYLAND_DISPLAY"})
      unsetenv(v);
    setenv("no_proxy", "*", 1);
  }
  ~Environment() {
    if (!std::getenv("VELMORA_KEEP_TEST_HOME")) {
      std::error_code ec;
      std::filesystem::remove_all(home, ec);
    }
  }
};

Environment& environment() {
  static Environment env;
  return env;
}

}  // namespace

const std::string& temp_home() { return environment().home; }

namespace {
std::atomic<void (*)()> server_kill_hook{nullptr};
}  // namespace

void set_before_server_kill(void (*hook)()) { server_kill_hook = hook; }

void before_server_kill() {
  if (auto* hook = server_kill_hook.load()) hook();
}

std::string make_temp_dir(const std::string& prefix) {
  static std::atomic<int> counter{0};
  std::string path =
      temp_home() + "/" + prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-XXXXXX";
  if (!mkdtemp(path.data())) throw std::runtime_error("cannot create a temporary folder");
  return path;
}

namespace {

// Whether `port` can be bound on loopback now.
bool loopback_port_free(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Ports handed out by free_port are reserved for the life of the process
// that took them: a lock on the port's byte of one file that every test
// process on this machine shares (an open-file-description lock, so it is
// dropped when the process ends, however it ends). Two tests running at the
// same time then never take one port, even before either has bound it. Where
// the file cannot be opened, nothing is reserved.
bool reserve_port(int port) {
  static const int fd = ::open("/tmp/velmora-test-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return true;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = port;
  lock.l_len = 1;
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
  return errno != EAGAIN && errno != EACCES;  // held by another test
}

// The lowest port the kernel hands out by itself (to a bind to port 0 or an
// outgoing connection).
int ephemeral_low() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  int high = 0;
  if (in >> low >> high && low > 12000) return low;
  return 32768;
}

}  // namespace

// A port is taken below the kernel's own range: between this test's pick and
// the moment its server binds the port, no simulated device or fake server
// of a test running beside it (which bind port 0) and no outgoing connection
// can be given the same port, and no other test takes it (reserve_port).
// adb's own ports stay out.
int free_port() {
  static std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(getpid()));
  static std::set<int> given;  // never the same port twice to one process
  static std::mutex pick_mutex;
  static const int high = ephemeral_low() - 1;
  const int low = 10000;
  std::lock_guard lock(pick_mutex);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = std::uniform_int_distribution<int>(low, high)(pick);
    if (given.count(port) || !loopback_port_free(port) || !reserve_port(port)) continue;
    given.insert(port);
    return port;
  }
  throw std::runtime_error("no free loopback port");
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

// The command lines (arguments joined by blanks) holding `needle` of the
// running processes that `keep` accepts by their /proc folder.
std::vector<std::string> command_lines(const std::string& needle,
                                       const std::function<bool(const std::filesystem::path&)>& keep) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!keep(entry.path())) continue;
    std::string cmd = read_file(entry.path().string() + "/cmdline");
    for (char& c : cmd)
      if (c == '\0') c = ' ';
    if (cmd.find(needle) != std::string::npos) found.push_back(cmd);
  }
  return found;
}

}  // namespace

std::vector<std::string> running_command_lines(const std::string& needle, const std::string& also) {
  std::vector<std::string> found;
  for (std::string& cmd : command_lines(needle, [](const std::filesystem::path&) { return true; }))
    if (cmd.find(also) != std::string::npos) found.push_back(std::move(cmd));
  return found;
}

std::vector<std::string> device_command_lines(const std::string& needle, const std::string& sandbox) {
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(sandbox, ec);
  if (ec) return {};
  return command_lines(needle, [&root](const std::filesystem::path& process) {
    std::error_code gone;
    const std::filesystem::path its_root = std::filesystem::read_symlink(process / "root", gone);
    return !gone && its_root == root;
  });
}

}  // namespace velmora::test
