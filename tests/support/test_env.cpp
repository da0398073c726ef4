#include "support/test_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace velmora::test {
namespace {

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
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                          "VELMORA_ADB", "VELMORA_SCRCPY", "ANDROID_ADB_SERVER_PORT",
                          "ANDROID_ADB_SERVER_ADDRESS", "ANDROID_SERIAL", "VELMORA_DEPLOY_PASSWORD",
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

std::string make_temp_dir(const std::string& prefix) {
  static std::atomic<int> counter{0};
  std::string path = temp_home() + "/" + prefix + "-" + std::to_string(getpid()) + "-" +
                     std::to_string(counter++) + "-XXXXXX";
  if (!mkdtemp(path.data())) throw std::runtime_error("cannot create a temporary folder");
  return path;
}

int free_port() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) continue;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port = ntohs(addr.sin_port);
    close(fd);
    if (port > 0 && (port < 5554 || port > 5585)) return port;
  }
  throw std::runtime_error("no free loopback port");
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> running_command_lines(const std::string& needle, const std::string& also) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = read_file(entry.path().string() + "/cmdline");
    for (char& c : cmd)
      if (c == '\0') c = ' ';
    if (cmd.find(needle) != std::string::npos && cmd.find(also) != std::string::npos) found.push_back(cmd);
  }
  return found;
}

}  // namespace velmora::test
