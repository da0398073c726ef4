#pragma once
// The loopback TCP server the tests talk to. Standard C++ only.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "velmora/platform/tcp.h"

namespace velmora::platform {

// A small loopback server for tests: accepts connections on a background
// thread and hands each to the handler on a thread of its own.
class TcpTestServer {
 public:
  class Connection {
   public:
    virtual ~Connection() = default;
    virtual std::string read_exact(std::size_t n) = 0;  // "" prefix + throws TcpError on close
    virtual std::string read_some(std::size_t max = 65536) = 0;
    virtual void write_all(const std::string& data) = 0;
    virtual void close() = 0;
  };
  using Handler = std::function<void(Connection&)>;
  // Listens on 127.0.0.1 (or "::1") on a free port, or on `port` when given.
  explicit TcpTestServer(Handler handler, const std::string& address = "127.0.0.1", int port = 0);
  ~TcpTestServer();
  int port() const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::platform
