// Windows TCP over Winsock: non-blocking sockets waited on in short slices so
// that shutdown() from another thread releases a blocked reader promptly.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "velmora/platform/tcp.h"
#include "velmora/platform/tcp_test_server.h"
#include "velmora/platform/win/win_util.h"

namespace velmora::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;
// Longest single wait in milliseconds, and so roughly how long a waiting thread takes to notice a
// shutdown or stop flag.
constexpr int kSliceMs = 20;

void ensure_winsock() {
  static std::once_flag once;
  // If WSAStartup fails, the exception leaves the flag unset, so the next caller tries again.
  // After a success Winsock stays started for the life of the process.
  std::call_once(once, [] {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw TcpError("cannot start Winsock");
  });
}

std::string socket_error(int code) { return win::error_text(static_cast<DWORD>(code)); }

// Turns "[::1]" into "::1", the form getaddrinfo takes; other text passes unchanged.
std::string strip_brackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::string address_text(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = "";
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    ::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    return "[" + std::string(buf) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return "?";
}

void set_nonblocking(SOCKET s) {
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
}

// Codes that mean "try again", not that the connection failed.
bool would_block(int code) { return code == WSAEWOULDBLOCK || code == WSAEINTR || code == WSAEINPROGRESS; }

// Owns one connected socket and closes it on destruction. Each operation fixes its deadline once,
// then alternates between wait_for() and a non-blocking recv or send. The flag and the timeout are
// atomic because another thread may change them while an operation runs; the peer text is not, so
// set it before sharing the object.
class Socket {
 public:
  explicit Socket(SOCKET s) : s_(s) {
    set_nonblocking(s_);
    BOOL one = TRUE;
    ::setsockopt(s_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  }
  ~Socket() { ::closesocket(s_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // No value is stored as -1, which means no limit. Negative limits become 0, which times out at
  // the first wait. An operation already running keeps its deadline.
  void set_timeout(std::optional<Millis> t) { timeout_ms_ = t ? std::max<long long>(0, t->count()) : -1; }

  // One receive: >0 bytes, 0 at end of stream; throws on errors.
  int receive(char* buf, int size, const std::optional<SteadyClock::time_point>& deadline) {
    for (;;) {
      wait_for(POLLRDNORM, deadline);
      // The socket may turn out not to be ready after all; would_block() then sends the loop back
      // to waiting under the same deadline.
      int n = ::recv(s_, buf, size, 0);
      if (n > 0) return n;
      if (n == 0) {
        // A local shutdown() also makes recv return 0. The flag tells it from the peer's normal
        // end of stream, so that cut-off data is not taken for complete.
        if (shut_) throw TcpError("the connection was shut down");
        return 0;
      }
      int code = ::WSAGetLastError();
      if (would_block(code)) continue;
      if (shut_) throw TcpError("the connection was shut down");
      throw TcpError("cannot read from " + peer_ + ": " + socket_error(code));
    }
  }

  std::string read_some(std::size_t max) {
    // A zero-size recv would return 0 and look like the end of the stream.
    if (max == 0) return {};
    std::string buf(std::min<std::size_t>(max, 65536), '\0');
    int n = receive(buf.data(), static_cast<int>(buf.size()), op_deadline());
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }

  // One deadline covers all n bytes, however many receives they take. For n = 100000 the first
  // receive asks for 65536 bytes, and if all of them come the next asks for 34464. If the stream
  // ends early or time runs out, it throws and the bytes already read are lost.
  std::string read_exact(std::size_t n) {
    const auto deadline = op_deadline();
    std::string out;
    out.reserve(n);
    char buf[65536];
    while (out.size() < n) {
      int want = static_cast<int>(std::min<std::size_t>(n - out.size(), sizeof buf));
      int got = receive(buf, want, deadline);
      if (got == 0)
        throw TcpError("the connection closed after " + std::to_string(out.size()) + " of " + std::to_string(n) +
                       " bytes");
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }

  // The deadline covers the whole stream up to its end, so a peer that keeps sending slowly can
  // still cause a timeout.
  std::string read_all() {
    const auto deadline = op_deadline();
    std::string out;
    char buf[65536];
    for (;;) {
      int got = receive(buf, sizeof buf, deadline);
      if (got == 0) return out;
      out.append(buf, static_cast<std::size_t>(got));
    }
  }

  void write_all(const void* data, std::size_t size) {
    const auto deadline = op_deadline();
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      wait_for(POLLWRNORM, deadline);
      // send may take only part of the data, so the loop moves on by what was accepted. The cap of
      // 1 MiB keeps the length within int.
      int n = ::send(s_, p, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
      if (n > 0) {
        p += n;
        size -= static_cast<std::size_t>(n);
        continue;
      }
      int code = ::WSAGetLastError();
      if (would_block(code)) continue;
      if (shut_) throw TcpError("the connection was shut down");
      throw TcpError("cannot write to " + peer_ + ": " + socket_error(code));
    }
  }

  void shutdown() {
    // The flag is set before the system call, so a reader woken by the call already sees it and
    // reports a shutdown instead of an end of stream. The handle stays open until the destructor,
    // so a thread still using it does not meet a reused one.
    shut_ = true;
    ::shutdown(s_, SD_BOTH);
  }

  void set_peer(std::string p) { peer_ = std::move(p); }
  const std::string& peer() const { return peer_; }

 private:
  // Turns the relative limit into a fixed point in time, so that repeated waits share one
  // allowance.
  std::optional<SteadyClock::time_point> op_deadline() const {
    long long ms = timeout_ms_.load();
    if (ms < 0) return std::nullopt;
    return SteadyClock::now() + Millis(ms);
  }

  // Returns once the socket is ready for the given events; throws on a shutdown, a passed deadline
  // or a failed poll. With 50 ms left it waits at most 20, 20 and then 10 ms, checking the flag
  // before each slice.
  void wait_for(short events, const std::optional<SteadyClock::time_point>& deadline) {
    for (;;) {
      if (shut_) throw TcpError("the connection was shut down");
      int wait_ms = kSliceMs;
      if (deadline) {
        // Rounding up turns a remaining 0.4 ms into 1 ms; rounding down would report a timeout too
        // early.
        auto left = std::chrono::ceil<Millis>(*deadline - SteadyClock::now()).count();
        if (left <= 0)
          throw TcpTimeout("no answer from " + peer_ + " within " + std::to_string(timeout_ms_.load()) + " ms");
        wait_ms = static_cast<int>(std::min<long long>(left, kSliceMs));
      }
      WSAPOLLFD p{};
      p.fd = s_;
      p.events = events;
      int r = ::WSAPoll(&p, 1, wait_ms);
      if (r < 0) throw TcpError("cannot wait on " + peer_ + ": " + socket_error(::WSAGetLastError()));
      // Error and hang-up bits also end the wait, and the recv or send that follows then reports
      // what happened.
      if (r > 0 && p.revents) return;
    }
  }

  SOCKET s_;
  std::atomic<bool> shut_{false};
  std::atomic<long long> timeout_ms_{-1};
  std::string peer_;
};

class WinTcpClient final : public TcpClient {
 public:
  explicit WinTcpClient(std::unique_ptr<Socket> s) : s_(std::move(s)) {}
  void set_timeout(std::optional<Millis> t) override { s_->set_timeout(t); }
  void write_all(const void* data, std::size_t size) override { s_->write_all(data, size); }
  std::string read_exact(std::size_t n) override { return s_->read_exact(n); }
  std::string read_some(std::size_t max) override { return s_->read_some(max); }
  std::string read_all() override { return s_->read_all(); }
  void shutdown() override { s_->shutdown(); }
  std::string peer_address() const override { return s_->peer(); }

 private:
  std::unique_ptr<Socket> s_;
};

}  // namespace

// Tries the resolved addresses in order and returns the first that connects. The time limit is
// shared by all of them and starts after name resolution; once it runs out the call throws without
// trying the rest. If all fail otherwise, the error names only the last cause.
std::unique_ptr<TcpClient> TcpClient::connect(const std::string& host, int port, std::chrono::milliseconds timeout) {
  ensure_winsock();
  const std::string name = strip_brackets(host);
  // The address for messages gets its brackets back if the name contains a colon, as in
  // "[::1]:443".
  const std::string where =
      (name.find(':') != std::string::npos ? "[" + name + "]" : name) + ":" + std::to_string(port);
  if (port <= 0 || port > 65535) throw TcpError("cannot connect to " + where + ": invalid port");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) throw TcpError("cannot resolve '" + name + "': " + socket_error(rc));
  // Frees the address list on every way out, including the throws below.
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> holder(found, [](addrinfo* a) { ::freeaddrinfo(a); });

  const auto deadline = SteadyClock::now() + timeout;
  std::string last_error = "no address";
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    SOCKET s = ::WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      last_error = socket_error(::WSAGetLastError());
      continue;
    }
    // Must come before connect, which would otherwise block for as long as the system likes,
    // whatever the timeout.
    set_nonblocking(s);
    int err = 0;
    if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
      err = ::WSAGetLastError();
      if (err == WSAEWOULDBLOCK) {
        // select() reports a failed connect through the exception set.
        err = 0;
        for (;;) {
          // A negative limit waits as long as the system lets a connect take.
          auto left = timeout.count() < 0 ? 1000 : std::chrono::ceil<Millis>(deadline - SteadyClock::now()).count();
          if (left <= 0) {
            ::closesocket(s);
            throw TcpTimeout("connecting to " + where + " timed out after " + std::to_string(timeout.count()) + " ms");
          }
          fd_set writable, failed;
          FD_ZERO(&writable);
          FD_ZERO(&failed);
          FD_SET(s, &writable);
          FD_SET(s, &failed);
          // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us.
          timeval tv{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
          int r = ::select(0, nullptr, &writable, &failed, &tv);
          if (r == 0) continue;
          if (r < 0) {
            err = ::WSAGetLastError();
            break;
          }
          if (FD_ISSET(s, &failed)) {
            int len = sizeof err;
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
            // The exception set has already reported a failure, so an error code of 0 must not
            // pass for success below.
            if (err == 0) err = WSAECONNREFUSED;
          }
          break;
        }
      }
    }
    if (err == 0) {
      // From here the Socket owns the handle; on the failure paths it is closed by hand.
      auto sock = std::make_unique<Socket>(s);
      sock->set_peer(address_text(ai->ai_addr));
      return std::make_unique<WinTcpClient>(std::move(sock));
    }
    last_error = socket_error(err);
    ::closesocket(s);
  }
  throw TcpError("cannot connect to " + where + ": " + last_error);
}

namespace {

// Shares the socket with the server's list, so stop() can shut it down while a handler is still
// reading. close() only shuts the connection down; the handle closes with the last owner.
class ServerConnection final : public TcpTestServer::Connection {
 public:
  explicit ServerConnection(std::shared_ptr<Socket> s) : s_(std::move(s)) {}
  std::string read_exact(std::size_t n) override { return s_->read_exact(n); }
  std::string read_some(std::size_t max) override { return s_->read_some(max); }
  void write_all(const std::string& data) override { s_->write_all(data.data(), data.size()); }
  void close() override { s_->shutdown(); }

 private:
  std::shared_ptr<Socket> s_;
};

}  // namespace

// State shared by the accept thread, one worker thread per connection and stop(). The mutex m
// guards stopped, sockets and workers; stopping is atomic because the accept loop reads it without
// the lock. Handlers for different connections can run at the same time, so the handler must allow
// that.
struct TcpTestServer::Impl {
  Handler handler;
  SOCKET listener = INVALID_SOCKET;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex m;
  bool stopped = false;
  std::vector<std::shared_ptr<Socket>> sockets;
  std::vector<std::thread> workers;

  void accept_loop() {
    while (!stopping) {
      WSAPOLLFD p{};
      p.fd = listener;
      p.events = POLLRDNORM;
      // Waits in slices so that the loop sees stopping even if no client ever connects.
      if (::WSAPoll(&p, 1, kSliceMs) <= 0) continue;
      sockaddr_storage peer{};
      int len = sizeof peer;
      SOCKET s = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &len);
      if (s == INVALID_SOCKET) continue;
      auto sock = std::make_shared<Socket>(s);
      sock->set_peer(address_text(reinterpret_cast<sockaddr*>(&peer)));
      std::lock_guard<std::mutex> lock(m);
      // stop() sets this flag before it joins this thread. A connection accepted in between gets
      // no worker, and its socket closes as the last reference goes.
      if (stopped) return;
      sockets.push_back(sock);
      workers.emplace_back([this, sock] {
        ServerConnection c(sock);
        try {
          handler(c);
        } catch (const std::exception&) {
          // A handler ends by throwing when its client goes away.
        }
        // The list keeps the socket open until stop(), so without this the client would not see
        // the end of the stream when the handler returns.
        sock->shutdown();
      });
    }
  }
};

// The address must be numeric, as names are not looked up, and only the first result is used.
// Failures throw before any thread starts.
TcpTestServer::TcpTestServer(Handler handler, const std::string& address, int port) : impl_(std::make_unique<Impl>()) {
  ensure_winsock();
  impl_->handler = std::move(handler);
  const std::string name = strip_brackets(address);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) throw TcpError("cannot listen on '" + name + "': " + socket_error(rc));
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> holder(found, [](addrinfo* a) { ::freeaddrinfo(a); });
  SOCKET s = ::WSASocketW(found->ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) throw TcpError("cannot create a socket: " + socket_error(::WSAGetLastError()));
  if (::bind(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0 || ::listen(s, 64) != 0) {
    int err = ::WSAGetLastError();
    ::closesocket(s);
    throw TcpError("cannot listen on " + name + ":" + service + ": " + socket_error(err));
  }
  // Port 0 lets the system choose a free port, so the real number is read back from the bound
  // socket.
  sockaddr_storage bound{};
  int len = sizeof bound;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len);
  impl_->port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                            : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  impl_->listener = s;
  // Started last, because the loop uses the handler and listener at once. The raw pointer stays
  // valid since the destructor calls stop(), which joins the thread before Impl goes away.
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

TcpTestServer::~TcpTestServer() { stop(); }

int TcpTestServer::port() const { return impl_->port; }

// Later calls return at once. The order matters: the accept thread ends first so that no new
// workers appear, then the sockets are shut down to wake blocked handlers, then the workers are
// joined. Must not be called from a handler, whose thread would then join itself.
void TcpTestServer::stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->m);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  impl_->stopping = true;
  // Joined without holding m, which the accept loop may need to finish its last round.
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(impl_->m);
    for (auto& s : impl_->sockets) s->shutdown();
    // Moved out so that the joins below run without the lock.
    workers.swap(impl_->workers);
  }
  for (auto& t : workers) t.join();
  impl_->sockets.clear();
  ::closesocket(impl_->listener);
  impl_->listener = INVALID_SOCKET;
}

}  // namespace velmora::platform
