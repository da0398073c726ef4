/*
 * Drives the TCP client against a loopback server in the same process. The lambda passed to the
 * server plays the peer for one connection, so the script of each test is split between that
 * lambda and the client calls. The tests keep three outcomes apart: an empty read for the orderly
 * end of the stream, TcpTimeout when a limit runs out, and TcpError for other failures. State that
 * a handler captures by reference is declared before the server, so it outlives the handler.
 */
#include "velmora/platform/tcp.h"
#include "velmora/platform/tcp_test_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "support/test_env.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

// The 2 second limit covers connecting; reads and writes take their limit from set_timeout().
std::unique_ptr<TcpClient> connect_to(const TcpTestServer& server, const std::string& host = "127.0.0.1") {
  return TcpClient::connect(host, server.port(), 2s);
}

TEST(TcpTest, ExactReadsJoinPiecesAndSplitLargerWrites) {
  TcpTestServer server([](TcpTestServer::Connection& c) {
    c.write_all("hel");
    c.write_all("lo wor");
    c.write_all("ld!");
    c.close();
  });
  auto client = connect_to(server);
  EXPECT_EQ(client->peer_address(), "127.0.0.1:" + std::to_string(server.port()));
  // The first read needs "hel" and two bytes of "lo wor"; the rest, " wor", must be kept for the
  // next read, which joins it with "ld" and leaves "!".
  EXPECT_EQ(client->read_exact(5), "hello");
  EXPECT_EQ(client->read_exact(6), " world");
  // Asking for nothing returns at once and consumes nothing: the "!" is still there for the next
  // read.
  EXPECT_EQ(client->read_exact(0), "");
  EXPECT_EQ(client->read_some(), "!");
  EXPECT_EQ(client->read_some(), "");  // end of stream
}

TEST(TcpTest, ReadAllCollectsUntilThePeerCloses) {
  TcpTestServer server([](TcpTestServer::Connection& c) {
    // The request is read before the answer is sent and the connection closed, because closing a
    // socket with unread input can reset it and lose the answer.
    std::string request = c.read_exact(4);
    c.write_all("got " + request);
    c.write_all(std::string(100000, 'z'));
    c.close();
  });
  auto client = connect_to(server);
  client->write_all("ping");
  EXPECT_EQ(client->read_all(), "got ping" + std::string(100000, 'z'));
}

TEST(TcpTest, ExactReadFailsWhenThePeerClosesEarly) {
  TcpTestServer server([](TcpTestServer::Connection& c) {
    c.write_all("abc");
    c.close();
  });
  auto client = connect_to(server);
  try {
    client->read_exact(10);
    FAIL() << "read 10 bytes from a 3-byte stream";
  } catch (const TcpTimeout&) {
    FAIL() << "reported as a time-out";
  } catch (const TcpError& e) {
    // The message counts what did arrive, 3 of 10 bytes, which tells a cut stream from one that
    // sent nothing.
    EXPECT_STREQ(e.what(), "the connection closed after 3 of 10 bytes");
  }
}

TEST(TcpTest, ReadAndWriteTimeOuts) {
  std::atomic<bool> done{false};
  TcpTestServer server([&](TcpTestServer::Connection& c) {
    // Never reads and never answers until the client is finished.
    while (!done) c.read_some();
  });
  auto client = connect_to(server);
  client->set_timeout(150ms);
  // `w` is a std::string so that == compares text and not pointers. The chosen call runs inside
  // EXPECT_THROW, and the client has to stay usable after each time-out for the next round.
  for (const char* what : {"read_exact", "read_some", "read_all"}) {
    const auto started = std::chrono::steady_clock::now();
    std::string w = what;
    EXPECT_THROW(w == "read_exact"  ? client->read_exact(1)
                 : w == "read_some" ? client->read_some()
                                    : client->read_all(),
                 TcpTimeout)
        << what;
    const auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the call really waited for its limit, and the upper one that it
    // did not wait for several limits in a row.
    EXPECT_GE(took, 150ms) << what;
    EXPECT_LT(took, 1s) << what;
  }
  // The order matters: the flag is set first, then the byte wakes the handler out of read_some(),
  // and its loop sees the flag and ends. Sent the other way round, the handler could go back to
  // waiting.
  done = true;
  client->set_timeout(std::nullopt);
  client->write_all("x");
}

TEST(TcpTest, ShutdownWakesAReaderBlockedOnAnotherThread) {
  TcpTestServer server([](TcpTestServer::Connection& c) {
    c.read_some();  // holds the connection open without writing
  });
  auto client = connect_to(server);
  auto reader = std::async(std::launch::async, [&] { return client->read_exact(4); });
  // Still waiting after 100 ms: the reader is blocked, so the shutdown below has a pending read to
  // wake.
  EXPECT_EQ(reader.wait_for(100ms), std::future_status::timeout);
  client->shutdown();
  ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
  // get() rethrows on this thread what the reader threw on its own. The later calls have to fail
  // too: after a local shutdown a read is an error, not an empty end of stream.
  EXPECT_THROW(reader.get(), TcpError);
  EXPECT_THROW(client->read_some(), TcpError);
  EXPECT_THROW(client->write_all("late"), TcpError);
}

TEST(TcpTest, LargeTransfersBothWays) {
  TcpTestServer server([](TcpTestServer::Connection& c) {
    for (;;) {
      std::string chunk = c.read_some();
      // An empty chunk is the end of the client's stream and the way out of the echo loop.
      if (chunk.empty()) break;
      c.write_all(chunk);
    }
    c.close();
  });
  std::string data(3 * 1024 * 1024, '\0');
  // As 31 is odd, the bytes run through all 256 values before they repeat (0, 31, 62, ...), so
  // lost or swapped pieces are likely to show.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 % 256);
  auto client = connect_to(server);
  client->set_timeout(20s);
  // Both directions at once: a client that wrote everything before reading
  // would stall once the buffers fill.
  auto writer = std::async(std::launch::async, [&] { client->write_all(data); });
  // Reads by size and not to the end of the stream: the server closes after the client does, so
  // read_all() would wait for a close that does not come.
  std::string echoed = client->read_exact(data.size());
  writer.get();
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 3 MiB.
  EXPECT_TRUE(echoed == data);
}

TEST(TcpTest, WritingToAClosedPeerFailsWithoutKillingTheProcess) {
  TcpTestServer server([](TcpTestServer::Connection& c) { c.close(); });
  auto client = connect_to(server);
  // Waits until the server's close has arrived, so that the writes below do go to a closed peer.
  EXPECT_EQ(client->read_some(), "");
  const std::string block(65536, 'x');
  bool failed = false;
  // The first writes may succeed, since the kernel accepts the data before the peer's reset comes
  // back. The loop gives up after 200 blocks of 64 KiB, 12.5 MiB. On a POSIX system such a write
  // raises SIGPIPE unless that is suppressed, which would end the whole test program.
  for (int i = 0; i < 200 && !failed; ++i) {
    try {
      client->write_all(block);
    } catch (const TcpError&) {
      failed = true;
    }
  }
  EXPECT_TRUE(failed);
}

TEST(TcpTest, ConnectionRefusedIsAnErrorNotATimeout) {
  // Nothing listens on this port, so the refusal comes at once, long before the 2 second limit.
  const int port = velmora::test::free_port();
  try {
    TcpClient::connect("127.0.0.1", port, 2s);
    FAIL() << "connected to a closed port";
  } catch (const TcpTimeout&) {
    FAIL() << "reported as a time-out";
  } catch (const TcpError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
  }
}

TEST(TcpTest, ConnectGivesUpAtTheLimit) {
  // A listener that never accepts and has no room in its queue: the
  // handshake of a further client is never answered.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in `addr` is still 0, so the system picks a free one; getsockname() below reads it
  // back.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 0), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);
  // Keeps the accepted connections open, so that they go on filling the listener's queue.
  std::vector<std::unique_ptr<TcpClient>> queued;
  bool timed_out = false;
  // Even a backlog of 0 lets a connection or so through, and how many depends on the system. The
  // loop therefore connects until one attempt times out, up to 8 times.
  for (int i = 0; i < 8 && !timed_out; ++i) {
    const auto started = std::chrono::steady_clock::now();
    try {
      queued.push_back(TcpClient::connect("127.0.0.1", port, 200ms));
    } catch (const TcpTimeout& e) {
      timed_out = true;
      const auto took = std::chrono::steady_clock::now() - started;
      EXPECT_GE(took, 200ms);
      EXPECT_LT(took, 1s);
      EXPECT_STREQ(e.what(), ("connecting to 127.0.0.1:" + std::to_string(port) + " timed out after 200 ms").c_str());
    }
  }
  ::close(fd);
  EXPECT_TRUE(timed_out);
}

TEST(TcpTest, UnknownHostIsAnError) { EXPECT_THROW(TcpClient::connect("no such host name", 80, 1s), TcpError); }

TEST(TcpTest, HostNamesAndBracketedLiterals) {
  TcpTestServer server([](TcpTestServer::Connection& c) {
    c.write_all("hi");
    c.close();
  });
  // The brackets around a literal have to be removed before the address is used, and a host name
  // has to be resolved.
  for (const char* host : {"127.0.0.1", "[127.0.0.1]", "localhost"}) {
    auto client = connect_to(server, host);
    EXPECT_EQ(client->read_all(), "hi") << host;
  }
}

TEST(TcpTest, IPv6Loopback) {
  // Held by pointer so that a failed start can be caught here: a machine without IPv6 skips the
  // test and does not fail it.
  std::unique_ptr<TcpTestServer> server;
  try {
    server = std::make_unique<TcpTestServer>(
        [](TcpTestServer::Connection& c) {
          c.write_all(c.read_exact(3));
          c.close();
        },
        "::1");
  } catch (const TcpError& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  for (const char* host : {"::1", "[::1]"}) {
    auto client = TcpClient::connect(host, server->port(), 2s);
    // The address is reported in brackets for both spellings, which keeps its colons apart from
    // the one before the port.
    EXPECT_EQ(client->peer_address(), "[::1]:" + std::to_string(server->port()));
    client->write_all("six");
    EXPECT_EQ(client->read_all(), "six") << host;
  }
}

TEST(TcpTest, StopEndsHandlersBlockedInReads) {
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
  auto server = std::make_unique<TcpTestServer>([&](TcpTestServer::Connection& c) {
    ++started;
    try {
      // Asks for 10 bytes, while one client sends a single byte and the other none. Stopping
      // therefore has to end a partly filled read as well as an empty one.
      c.read_exact(10);
    } catch (const TcpError&) {
      ++ended;
      // Rethrown after counting, so the handler ends with an exception, as it would without the
      // counter.
      throw;
    }
  });
  auto a = connect_to(*server);
  auto b = connect_to(*server);
  a->write_all("x");
  const auto limit = std::chrono::steady_clock::now() + 3s;
  while (started < 2 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
  // Both handlers must be running before stop() is called; the wait above is limited to 3 seconds
  // so that a missing one fails here and does not hang the test.
  ASSERT_EQ(started.load(), 2);
  auto stopping = std::async(std::launch::async, [&] { server->stop(); });
  ASSERT_EQ(stopping.wait_for(3s), std::future_status::ready);
  // Read right after stop() has returned, so stop() has to wait for its handlers to finish and not
  // just signal them.
  EXPECT_EQ(ended.load(), 2);
  EXPECT_EQ(a->read_some(), "");
}

TEST(TcpTest, ServerOnAGivenPort) {
  const int port = velmora::test::free_port();
  // This handler returns without closing the connection. read_all() still ends, so the server has
  // to close it once the handler is done.
  TcpTestServer server([](TcpTestServer::Connection& c) { c.write_all("ok"); }, "127.0.0.1", port);
  EXPECT_EQ(server.port(), port);
  EXPECT_EQ(TcpClient::connect("127.0.0.1", port, 2s)->read_all(), "ok");
}

}  // namespace
}  // namespace velmora::platform
