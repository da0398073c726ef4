/*
 * Replaces the hooks and platform services behind the shared server with recorded, scripted ones.
 * SetUp fills `hooks` with lambdas that capture the fixture, so a test steers later calls by
 * changing fields such as reply, lan or child_status, and afterwards reads what was recorded in
 * calls, timeouts and started. AdbStub stands apart from the fixture: a test creates one when the
 * code should find a listening server.
 */
#pragma once
// Stand-ins shared by the serve tests and the connect dialog's: scripted
// child results, a fake adb file, a loopback adb server socket, a detached
// child that runs nothing, Windows services with a chosen Startup folder,
// code pages and short paths (the encoder is the real one), and a fixture
// that installs them all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "support/test_env.h"
#include "velmora/host/shared_server.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"
#include "velmora/platform/tcp_test_server.h"
#include "velmora/platform/windows_services.h"

namespace velmora::serve_test {

using platform::RunResult;
using Argv = std::vector<std::string>;

inline RunResult result(int code, const std::string& out = "", const std::string& err = "") {
  RunResult r;
  r.exit_code = code;
  r.out.assign(out.begin(), out.end());
  r.err.assign(err.begin(), err.end());
  return r;
}

// An unreadable file gives "<missing>" rather than "", so a comparison can tell it from an empty
// file.
inline std::string bytes_of(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  return f.readAll().toStdString();
}

// An executable file standing for adb (never run: the runner is recorded).
inline std::string fake_adb(const std::string& folder_name = "tools") {
  // make_temp_dir gives a new parent on each call, so one folder_name can be used twice. The name
  // must be a single path component, since mkdir creates one level.
  const std::string dir = test::make_temp_dir("adb") + "/" + folder_name;
  ::mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/adb";
  std::ofstream(path) << "#!/bin/sh\nexit 0\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// A loopback stand-in for an adb server: OKAY to host:version and a device
// list for host:devices-l.
class AdbStub {
 public:
  // An empty string means a server with no devices (OKAY0000); nullopt makes the device request
  // fail as an unknown service.
  explicit AdbStub(int port = 0, std::optional<std::string> devices = std::string())
      : devices_(std::move(devices)),
        server_([this](platform::TcpTestServer::Connection& c) { serve(c); }, "127.0.0.1", port) {}
  int port() const { return server_.port(); }
  void stop() { server_.stop(); }

 private:
  void serve(platform::TcpTestServer::Connection& c) {
    try {
      // A request is four hex digits of length, then that many bytes: "000chost:version" gives n =
      // 12. Digits that do not parse throw, and the connection is closed without an answer.
      const int n = std::stoi(c.read_exact(4), nullptr, 16);
      const std::string request = c.read_exact(static_cast<std::size_t>(n));
      if (request == "host:version") {
        c.write_all("OKAY");
      } else if (request == "host:devices-l" && devices_) {
        // Room for four hex digits and the closing NUL: a list of 26 bytes is announced as 001a.
        // The list must stay below 65536 bytes to fit.
        char len[5];
        std::snprintf(len, sizeof len, "%04x", static_cast<unsigned>(devices_->size()));
        c.write_all("OKAY" + std::string(len) + *devices_);
      } else {
        // 0014 is the length of the message in hex, 20 characters; change both together.
        c.write_all("FAIL0014unknown host service");
      }
    } catch (const std::exception&) {
    }
    c.close();
  }
  std::optional<std::string> devices_;
  // Declared after devices_, so the list exists before the server can call serve() and is
  // destroyed only after the server.
  platform::TcpTestServer server_;
};

// A detached child that never runs anything: running until told otherwise.
class FakeChild : public platform::ChildProcess {
 public:
  explicit FakeChild(std::shared_ptr<std::optional<int>> status) : status_(std::move(status)) {}
  int pid() const override { return 4242; }
  bool write_stdin(const void*, std::size_t) override { return false; }
  void close_stdin() noexcept override {}
  platform::ReadStatus read(platform::Stream, platform::Bytes&, platform::Millis) override {
    return platform::ReadStatus::Eof;
  }
  std::optional<int> poll() noexcept override { return *status_; }
  // Ignores the time limit and returns at once; nullopt means still running.
  std::optional<int> wait(platform::Millis) noexcept override { return *status_; }
  // Stopping the child leaves the status as it is: a test that expects an exit sets it itself.
  void terminate() noexcept override {}
  void kill() noexcept override {}
  void interrupt() noexcept override {}
  void close() noexcept override {}

 private:
  // Shared with the test, which can still change the status once the code under test owns the
  // child.
  std::shared_ptr<std::optional<int>> status_;
};

class FakeServices : public platform::WindowsServices {
 public:
  explicit FakeServices(platform::WindowsServices& real) : real_(real) {}
  std::optional<std::string> folder;
  // The defaults differ so that a mixed-up page shows in the bytes: é is 0x82 in 850 and 0xE9 in
  // 1252.
  std::optional<unsigned> oem = 850;
  std::optional<unsigned> ansi = 1252;
  std::map<std::string, std::string> short_paths;

  std::optional<std::string> startup_folder() override { return folder; }
  std::optional<unsigned> console_code_page() override { return oem; }
  std::optional<unsigned> ansi_code_page() override { return ansi; }
  std::optional<std::string> encode(const std::string& utf8, unsigned cp) override { return real_.encode(utf8, cp); }
  std::optional<std::string> short_path(const std::string& path) override {
    auto it = short_paths.find(path);
    if (it == short_paths.end()) return std::nullopt;
    return it->second;
  }

 private:
  platform::WindowsServices& real_;
};

// Everything a test replaces, put back when it ends.
class SharedServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The real services are fetched before the fake is installed, because encode() forwards to
    // them.
    services = std::make_unique<FakeServices>(platform::windows_services());
    services->folder = test::make_temp_dir("Startup");
    platform::set_windows_services_for_tests(services.get());
    hooks.run = [this](const platform::ProcessOptions& o, const platform::RunOptions& r) {
      // Held while reply runs too, so a reply must neither lock m nor call hooks.run again.
      std::lock_guard<std::mutex> lock(m);
      calls.push_back(o.argv);
      timeouts.push_back(r.timeout);
      return reply(o.argv);
    };
    hooks.lan_addresses = [this] { return lan; };
    hooks.runtime = [this] { return runtime; };
    hooks.start = [this](const platform::ProcessOptions& o) -> std::unique_ptr<platform::ChildProcess> {
      started.push_back(o);
      // Runs once the options are recorded but before the child exists, so it can read
      // started.back().
      if (on_start) on_start();
      return std::make_unique<FakeChild>(child_status);
    };
    apply();
  }
  void TearDown() override {
    // The hooks capture this fixture and the services are installed as a raw pointer, so both are
    // withdrawn before the fixture is destroyed.
    set_shared_server_hooks_for_tests(std::nullopt);
    platform::set_windows_services_for_tests(nullptr);
    platform::set_os_profile_for_tests(std::nullopt);
  }
  // Call it again after replacing a member of hooks; the fields that the lambdas read need no new
  // call.
  void apply() { set_shared_server_hooks_for_tests(hooks); }
  void windows() { platform::set_os_profile_for_tests(platform::windows_os_profile()); }
  void posix() { platform::set_os_profile_for_tests(platform::linux_os_profile()); }

  std::unique_ptr<FakeServices> services;
  SharedServerHooks hooks;
  std::mutex m;
  std::vector<Argv> calls;
  std::vector<platform::Millis> timeouts;
  std::function<RunResult(const Argv&)> reply = [](const Argv&) { return result(0); };
  std::vector<QString> lan;
  QString runtime = QStringLiteral("C:\\Program Files\\Velmora\\velmoraw.exe");
  std::vector<platform::ProcessOptions> started;
  std::function<void()> on_start;
  // Empty means running. `*child_status = 1` makes the children already started report exit code
  // 1, while assigning a new pointer affects only later ones.
  std::shared_ptr<std::optional<int>> child_status = std::make_shared<std::optional<int>>();
};

// Returns the message of what `f` throws, or "<no error>" when it returns normally. Exceptions not
// derived from std::exception pass through.
template <typename F>
inline std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace velmora::serve_test
