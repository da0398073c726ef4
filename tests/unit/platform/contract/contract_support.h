#pragma once
// What the seam's contract tests share. They are built for POSIX (CTest) and
// with mingw-w64 for Windows (scripts/windows-tests, run under wine64), so
// this header, like the tests, uses the seam's headers and standard C++ only.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velmora/platform/process.h"
#include "velmora/platform/system.h"
#include "velmora/platform/tcp.h"
#include "velmora/platform/tcp_test_server.h"

namespace velmora::platform::contract {

using namespace std::chrono_literals;

inline std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The contract child (contract_child.cpp): the build names it on POSIX; on
// Windows it lies beside the test program.
inline std::string child_program() {
#ifdef VELMORA_CONTRACT_CHILD
  return std::string(VELMORA_CONTRACT_CHILD);
#else
  return executable_dir() + os_profile().dir_separator + "velmora-contract-child" + os_profile().exe_suffix;
#endif
}

inline ProcessOptions program(std::vector<std::string> argv) {
  ProcessOptions o;
  o.argv = std::move(argv);
  return o;
}

inline ProcessOptions child(std::vector<std::string> args) {
  ProcessOptions o;
  o.argv = {child_program()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  return o;
}

// Reads one stream until `needle` has arrived, the stream ended or `limit`
// passed; everything read.
inline std::string read_until(ChildProcess& c, Stream s, const std::string& needle,
                              std::chrono::milliseconds limit = 10s) {
  Bytes out;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (text(out).find(needle) == std::string::npos && std::chrono::steady_clock::now() < end) {
    if (c.read(s, out, 100ms) == ReadStatus::Eof) break;
  }
  return text(out);
}

inline std::string read_to_end(ChildProcess& c, Stream s, std::chrono::milliseconds limit = 10s) {
  Bytes out;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end && c.read(s, out, 100ms) != ReadStatus::Eof) {
  }
  return text(out);
}

// Whether this Windows program runs under wine (its ntdll exports
// wine_get_version). Always false elsewhere.
bool under_wine();

// A fresh folder that is removed with everything in it at the end of the
// test.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "contract") : path_(make_temp_dir(prefix)) {}
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::u8path(path_), ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + os_profile().dir_separator + name; }

 private:
  std::string path_;
};

// A loopback listener that children in "hold PORT" mode connect to. Each
// connection is counted when it says "held" and again when it ends, which
// happens only once the holding process is gone, so a test learns that a
// process was stopped without any system call of its own.
class HoldWatch {
 public:
  HoldWatch()
      : server_([this](TcpTestServer::Connection& c) {
          try {
            if (c.read_exact(5) != "held\n") return;
          } catch (const TcpError&) {
            return;
          }
          change([this] { ++held_; });
          try {
            while (!c.read_some().empty()) {
            }
          } catch (const TcpError&) {
          }
          change([this] { ++ended_; });
        }) {}
  int port() const { return server_.port(); }
  // Wait until `count` holders have connected, or have ended.
  bool wait_held(int count, std::chrono::milliseconds limit = 15s) {
    return wait([&] { return held_ >= count; }, limit);
  }
  bool wait_ended(int count, std::chrono::milliseconds limit = 15s) {
    return wait([&] { return ended_ >= count; }, limit);
  }

 private:
  template <class F>
  void change(F f) {
    std::lock_guard<std::mutex> lock(m_);
    f();
    cv_.notify_all();
  }
  template <class P>
  bool wait(P predicate, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, limit, predicate);
  }

  std::mutex m_;
  std::condition_variable cv_;
  int held_ = 0;
  int ended_ = 0;
  TcpTestServer server_;  // last: its handlers use the members above
};

}  // namespace velmora::platform::contract
