// POSIX TCP: non-blocking sockets waited on with poll() together with a
// wake-up pipe, so that shutdown() releases a reader blocked on another thread.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "velmora/platform/process.h"
#include "velmora/platform/tcp.h"
#include "velmora/platform/tcp_test_server.h"

namespace velmora::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// Moves bytes over TCP for a client and for a small threaded test server, both built on Socket.
// Each Socket operation fixes its deadline once, then alternates between waiting in poll() and one
// non-blocking transfer until it is done. A shutdown sets a flag and writes to a pipe that the
// same poll() watches, so a waiting thread wakes and throws. Descriptors are closed only when the
// last owner of a Socket goes. The server runs one accepting thread and one thread per connection,
// and stop() ends them in that order.
std::string errno_text(int err) { return std::generic_category().message(err); }

// getaddrinfo wants an IPv6 literal bare, so "[::1]" becomes "::1"; other names pass through
// unchanged.
std::string strip_brackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// IPv6 addresses get brackets so that the port stays distinct, as in "[::1]:80"; a family other
// than the two IP ones gives "?".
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

// One connected socket. The descriptor lives as long as the object; shutdown()
// only wakes and disconnects.
class Socket {
 public:
  // Takes ownership of fd at once: if the pipe cannot be made, fd is closed here, because the
  // destructor does not run after a throwing constructor. Callers must not close it again.
  explicit Socket(int fd) : fd_(fd) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      int err = errno;
      ::close(fd_);
      throw TcpError("cannot create a pipe: " + errno_text(err));
    }
    // With TCP_NODELAY small writes go out at once instead of being held back for merging.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int flags = ::fcntl(fd_, F_GETFL);
    ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  }
  ~Socket() {
    ::close(fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // -1 stands for no limit, so a negative time is raised to 0; -1 ms would otherwise mean waiting
  // forever.
  void set_timeout(std::optional<Millis> t) { timeout_ms_ = t ? std::max<long long>(0, t->count()) : -1; }

  // Returns as soon as some bytes arrive, at most 65536 in one call even for a larger max. An
  // empty result for a max above 0 means that the peer has ended its side.
  std::string read_some(std::size_t max) {
    if (max == 0) return {};
    const auto deadline = op_deadline();
    std::string buf(std::min<std::size_t>(max, 65536), '\0');
    for (;;) {
      wait_for(POLLIN, deadline);
      ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n > 0) {
        buf.resize(static_cast<std::size_t>(n));
        return buf;
      }
      if (n == 0) {
        // After a local shutdown recv also reports 0, so the flag is what separates it from a
        // normal end by the peer.
        if (shut_) throw TcpError("the connection was shut down");
        return {};
      }
      // Readiness can prove empty by the time recv runs, for instance if another thread took the
      // data. The loop waits again under the same deadline, so retries do not extend the limit.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      if (shut_) throw TcpError("the connection was shut down");
      throw TcpError("cannot read from " + peer_ + ": " + errno_text(errno));
    }
  }

  // Returns exactly n bytes or throws; bytes already received are lost with the exception. The
  // deadline covers the whole read, not each chunk.
  std::string read_exact(std::size_t n) {
    const auto deadline = op_deadline();
    std::string out;
    out.reserve(n);
    while (out.size() < n) {
      wait_for(POLLIN, deadline);
      // Asking for no more than what is missing leaves later bytes in the socket for the next
      // read. For n = 70000 with a full first chunk of 65536, the second asks for 4464.
      std::string chunk(std::min<std::size_t>(n - out.size(), 65536), '\0');
      ssize_t r = ::recv(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT);
      if (r > 0) {
        out.append(chunk.data(), static_cast<std::size_t>(r));
        continue;
      }
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (shut_) throw TcpError("the connection was shut down");
      if (r == 0)
        throw TcpError("the connection closed after " + std::to_string(out.size()) + " of " + std::to_string(n) +
                       " bytes");
      throw TcpError("cannot read from " + peer_ + ": " + errno_text(errno));
    }
    return out;
  }

  // Collects until the peer ends its side, with one deadline for everything; a peer that keeps the
  // connection open makes this wait until the time-out, if there is one.
  std::string read_all() {
    std::string out;
    const auto deadline = op_deadline();
    char buf[65536];
    for (;;) {
      wait_for(POLLIN, deadline);
      ssize_t r = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (r > 0) {
        out.append(buf, static_cast<std::size_t>(r));
        continue;
      }
      if (r == 0) {
        if (shut_) throw TcpError("the connection was shut down");
        return out;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      if (shut_) throw TcpError("the connection was shut down");
      throw TcpError("cannot read from " + peer_ + ": " + errno_text(errno));
    }
  }

  // send may take only part of the data, so p and size advance by what was accepted. After an
  // exception the caller cannot tell how much was sent.
  void write_all(const void* data, std::size_t size) {
    const auto deadline = op_deadline();
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      wait_for(POLLOUT, deadline);
      // MSG_NOSIGNAL: a peer that went away gives EPIPE, never SIGPIPE.
      ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        p += n;
        size -= static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (shut_) throw TcpError("the connection was shut down");
      throw TcpError("cannot write to " + peer_ + ": " + errno_text(errno));
    }
  }

  void shutdown() {
    // The flag is set before the pipe is written, so that a thread woken by the pipe finds it set.
    // The descriptor stays open here: closing it could let its number be reused while another
    // thread still polls it.
    shut_ = true;
    char c = 1;
    while (::write(wake_[1], &c, 1) < 0 && errno == EINTR) {
    }
    ::shutdown(fd_, SHUT_RDWR);
  }

  // peer_ has no lock, so it is set before the socket is handed to another thread.
  void set_peer(std::string p) { peer_ = std::move(p); }
  const std::string& peer() const { return peer_; }

 private:
  std::optional<SteadyClock::time_point> op_deadline() const {
    long long ms = timeout_ms_.load();
    if (ms < 0) return std::nullopt;
    return deadline_after(SteadyClock::now(), Millis(ms));
  }

  // Waits until the socket is ready for `events`; throws on the time-out or
  // once shut down.
  void wait_for(short events, const std::optional<SteadyClock::time_point>& deadline) {
    for (;;) {
      // Tested before each poll, so an operation started after shutdown() fails without waiting.
      if (shut_) throw TcpError("the connection was shut down");
      int wait_ms = -1;
      if (deadline) {
        // Rounding up keeps a remainder such as 0.3 ms at 1 ms. Rounded down it would be 0 and
        // count as a time-out too early.
        auto left = std::chrono::ceil<Millis>(*deadline - SteadyClock::now()).count();
        if (left <= 0)
          throw TcpTimeout("no answer from " + peer_ + " within " + std::to_string(timeout_ms_.load()) + " ms");
        // poll takes an int, so a longer wait is cut to its maximum; the loop then works out what
        // is left and waits again.
        wait_ms = static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max()));
      }
      pollfd fds[2] = {{fd_, events, 0}, {wake_[0], POLLIN, 0}};
      int r = ::poll(fds, 2, wait_ms);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw TcpError("cannot wait on " + peer_ + ": " + errno_text(errno));
      // The pipe is checked before the socket so that shutdown wins when both are ready. Its byte
      // is never read, which keeps the pipe readable for all later waits and for several waiting
      // threads.
      if (fds[1].revents) throw TcpError("the connection was shut down");
      // When poll runs out of time neither entry is set, and the next round finds the deadline
      // passed and throws.
      if (fds[0].revents) return;
    }
  }

  int fd_;
  int wake_[2] = {-1, -1};
  // This flag and the limit are atomic because other threads may change them during a transfer. A
  // new limit takes effect with the next operation, whose deadline is computed from it.
  std::atomic<bool> shut_{false};
  std::atomic<long long> timeout_ms_{-1};
  std::string peer_;
};

class PosixTcpClient final : public TcpClient {
 public:
  explicit PosixTcpClient(std::unique_ptr<Socket> s) : s_(std::move(s)) {}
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

// Tries the resolved addresses in order and returns the first that connects. One deadline, started
// after the name is resolved, is shared by all attempts; when it passes, the call throws without
// trying the rest. If every address fails, the error carries the last reason.
std::unique_ptr<TcpClient> TcpClient::connect(const std::string& host, int port, std::chrono::milliseconds timeout) {
  const std::string name = strip_brackets(host);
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
  if (rc != 0) throw TcpError("cannot resolve '" + name + "': " + ::gai_strerror(rc));
  // Frees the address list on every way out, including the exceptions below.
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> holder(found, ::freeaddrinfo);

  const auto deadline = deadline_after(SteadyClock::now(), timeout);
  std::string last_error = "no address";
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      last_error = errno_text(errno);
      continue;
    }
    int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    int err = r == 0 ? 0 : errno;
    // A non-blocking connect normally reports EINPROGRESS and finishes later; any other error is
    // final for this address.
    if (r != 0 && err == EINPROGRESS) {
      for (;;) {
        // A negative limit waits as long as the system lets a connect take.
        int wait_ms = -1;
        if (timeout.count() >= 0) {
          auto left = std::chrono::ceil<Millis>(deadline - SteadyClock::now()).count();
          if (left <= 0) {
            ::close(fd);
            throw TcpTimeout("connecting to " + where + " timed out after " + std::to_string(timeout.count()) + " ms");
          }
          wait_ms = static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max()));
        }
        pollfd p{fd, POLLOUT, 0};
        int pr = ::poll(&p, 1, wait_ms);
        if (pr < 0 && errno == EINTR) continue;
        // Goes round again so that the deadline check above decides about the time-out.
        if (pr == 0) continue;
        socklen_t len = sizeof err;
        // A failed connect makes the socket writable too, so only SO_ERROR tells the outcome; it
        // replaces the EINPROGRESS held in err, and 0 means connected.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        break;
      }
    }
    if (err == 0) {
      // From here the Socket owns fd, so this path has no close of its own.
      auto s = std::make_unique<Socket>(fd);
      s->set_peer(address_text(ai->ai_addr));
      return std::make_unique<PosixTcpClient>(std::move(s));
    }
    last_error = errno_text(err);
    ::close(fd);
  }
  throw TcpError("cannot connect to " + where + ": " + last_error);
}

// ---- the test server ----

namespace {

class ServerConnection final : public TcpTestServer::Connection {
 public:
  explicit ServerConnection(std::shared_ptr<Socket> s) : s_(std::move(s)) {}
  std::string read_exact(std::size_t n) override { return s_->read_exact(n); }
  std::string read_some(std::size_t max) override { return s_->read_some(max); }
  void write_all(const std::string& data) override { s_->write_all(data.data(), data.size()); }
  // Only disconnects; the descriptor remains until the last shared owner lets go.
  void close() override { s_->shutdown(); }

 private:
  std::shared_ptr<Socket> s_;
};

}  // namespace

// State shared by the server's threads. The mutex guards stopped, sockets and workers; the
// handler, port and descriptors are set before the acceptor starts and are only read while threads
// run.
struct TcpTestServer::Impl {
  Handler handler;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  int port = 0;
  std::thread acceptor;
  std::mutex m;
  bool stopped = false;
  std::vector<std::shared_ptr<Socket>> sockets;
  std::vector<std::thread> workers;

  // Waits for either a new client or the byte that stop() writes to the wake pipe, and starts a
  // worker thread for each client.
  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || fds[1].revents) return;
      sockaddr_storage peer{};
      socklen_t len = sizeof peer;
      int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::shared_ptr<Socket> s;
      try {
        s = std::make_shared<Socket>(fd);
      } catch (const TcpError&) {
        // The Socket constructor has already closed fd, so this client is dropped and the server
        // carries on.
        continue;
      }
      s->set_peer(address_text(reinterpret_cast<sockaddr*>(&peer)));
      std::lock_guard<std::mutex> lock(m);
      // Checked under the same lock that stop() uses to set it, so no worker is added once
      // stopping has begun; the new socket closes as s goes out of scope.
      if (stopped) return;
      sockets.push_back(s);
      // The worker holds its own reference to the socket, and stop() joins it before Impl goes
      // away, which keeps the captured this valid. Handlers of several clients run at the same
      // time.
      workers.emplace_back([this, s] {
        ServerConnection c(s);
        try {
          handler(c);
        } catch (const std::exception&) {
          // A handler ends by throwing when its client goes away.
        }
        // The sockets list still holds a reference, so the descriptor stays open when the handler
        // returns. This call is what lets the client see the end.
        s->shutdown();
      });
    }
  }
};

TcpTestServer::TcpTestServer(Handler handler, const std::string& address, int port) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  const std::string name = strip_brackets(address);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The address must be numeric, so no name lookup takes place; only the first result is used.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) throw TcpError("cannot listen on '" + name + "': " + ::gai_strerror(rc));
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> holder(found, ::freeaddrinfo);
  int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw TcpError("cannot create a socket: " + errno_text(errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 64) != 0) {
    int err = errno;
    ::close(fd);
    throw TcpError("cannot listen on " + name + ":" + service + ": " + errno_text(err));
  }
  // With port 0 the system picks a free port, so the real number is read back from the bound
  // socket.
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  impl_->port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                            : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  impl_->listen_fd = fd;
  if (::pipe2(impl_->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(fd);
    throw TcpError("cannot create a pipe: " + errno_text(errno));
  }
  // Started last, since the loop reads the listening descriptor and the pipe without a lock.
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

TcpTestServer::~TcpTestServer() { stop(); }

int TcpTestServer::port() const { return impl_->port; }

// Ends the server and waits for all its threads; a further call returns at once. It must not be
// called from a handler, because it joins that handler's thread.
void TcpTestServer::stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->m);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  char c = 1;
  while (::write(impl_->wake[1], &c, 1) < 0 && errno == EINTR) {
  }
  // Once the acceptor has ended, no socket or worker can be added, so the lists taken below are
  // complete.
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(impl_->m);
    // Wakes handlers blocked on their connection, which then end by an exception; without it the
    // joins could wait on a silent client forever.
    for (auto& s : impl_->sockets) s->shutdown();
    workers.swap(impl_->workers);
  }
  // Joined outside the lock, on a list of its own. The descriptors are closed only after this,
  // when no thread can still be polling them.
  for (auto& t : workers) t.join();
  impl_->sockets.clear();
  ::close(impl_->listen_fd);
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
  impl_->listen_fd = impl_->wake[0] = impl_->wake[1] = -1;
}

}  // namespace velmora::platform
