#pragma once
// A blocking TCP client with time-outs, IPv4 and IPv6, whose shutdown() wakes
// a reader blocked on another thread. Standard C++ only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::platform {

class TcpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class TcpTimeout : public TcpError {
 public:
  using TcpError::TcpError;
};

class TcpClient {
 public:
  // Resolves host (a name, an IPv4 or IPv6 literal, brackets allowed) and
  // connects within `timeout`. Throws TcpError / TcpTimeout.
  static std::unique_ptr<TcpClient> connect(const std::string& host, int port, std::chrono::milliseconds timeout);
  virtual ~TcpClient() = default;

  // Per-operation limit for reads and writes (default: none).
  virtual void set_timeout(std::optional<std::chrono::milliseconds> timeout) = 0;
  virtual void write_all(const void* data, std::size_t size) = 0;
  void write_all(const std::string& s) { write_all(s.data(), s.size()); }
  // Reads exactly n bytes; throws TcpError when the peer closes first,
  // TcpTimeout on the limit.
  virtual std::string read_exact(std::size_t n) = 0;
  // Reads what is available (at least one byte); "" at end of stream.
  virtual std::string read_some(std::size_t max = 65536) = 0;
  // Reads until the peer closes.
  virtual std::string read_all() = 0;
  // Wakes any blocked reader or writer (from any thread); later calls fail.
  virtual void shutdown() = 0;
  virtual std::string peer_address() const = 0;
};

}  // namespace velmora::platform
