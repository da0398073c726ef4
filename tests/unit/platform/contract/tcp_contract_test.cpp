// The TCP contract on every system: a loopback listener and a client
// exchange bytes both ways, a refused connection is an error and not a
// time-out, limits end reads, and shutdown() wakes a reader on another
// thread.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "contract_support.h"
#include "velmora/platform/tcp.h"
#include "velmora/platform/tcp_test_server.h"

namespace velmora::platform::contract {
namespace {

// The server and the client agree on lengths beforehand, because a TCP stream keeps no message
// boundaries: 256 bytes go up, then "got:", the same 256 bytes and 200000 more come back.
TEST(TcpContract, ListenerAndClientExchangeBytesOnLoopback) {
  std::string binary;
  // Each byte value from 0 to 255 occurs once, so a stop at a zero byte or a translated line end
  // would show.
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  TcpTestServer server([&](TcpTestServer::Connection& c) {
    const std::string request = c.read_exact(binary.size());
    c.write_all("got:" + request);
    c.write_all(std::string(200000, 'z'));
    // Closing is what lets the client's read_all() finish, since no length is sent for the last
    // part.
    c.close();
  });
  auto client = TcpClient::connect("127.0.0.1", server.port(), 5s);
  EXPECT_EQ(client->peer_address(), "127.0.0.1:" + std::to_string(server.port()));
  client->write_all(binary);
  EXPECT_EQ(client->read_exact(4), "got:");
  EXPECT_EQ(client->read_exact(binary.size()), binary);
  EXPECT_EQ(client->read_all(), std::string(200000, 'z'));
  EXPECT_EQ(client->read_some(), "") << "end of stream";
}

TEST(TcpContract, AnExactReadFailsWhenThePeerClosesEarly) {
  TcpTestServer server([](TcpTestServer::Connection& c) {
    c.write_all("abc");
    c.close();
  });
  auto client = TcpClient::connect("127.0.0.1", server.port(), 5s);
  // Three of the ten bytes arrive before the end, and the short read is reported as an error
  // instead of returning "abc".
  EXPECT_THROW(client->read_exact(10), TcpError);
}

TEST(TcpContract, ARefusedConnectionIsAnErrorNotATimeout) {
  int port = 0;
  {
    // The server lives only in this block, so at the connect below its port number is known but
    // the listener is gone.
    TcpTestServer server([](TcpTestServer::Connection&) {});
    port = server.port();
  }
  // Handlers are tried in order, so a time-out is caught by the first one and fails; some other
  // TcpError passes.
  try {
    TcpClient::connect("127.0.0.1", port, 5s);
    FAIL() << "connected to a closed port";
  } catch (const TcpTimeout& e) {
    FAIL() << "a refusal read as a time-out: " << e.what();
  } catch (const TcpError&) {
  }
}

TEST(TcpContract, AReadLimitEndsAWaitForSilence) {
  std::promise<void> done;
  auto finished = done.get_future().share();
  // The handler holds the connection open without sending, so only the client's own limit can end
  // the read. The 20 s cap ends it if the promise is not kept.
  TcpTestServer server([finished](TcpTestServer::Connection&) { finished.wait_for(20s); });
  auto client = TcpClient::connect("127.0.0.1", server.port(), 5s);
  client->set_timeout(300ms);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_THROW(client->read_exact(1), TcpTimeout);
  // The bound is 50 ms under the limit to allow for timer granularity.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 250ms);
  done.set_value();
}

TEST(TcpContract, ShutdownWakesAReaderBlockedOnAnotherThread) {
  std::promise<void> done;
  auto finished = done.get_future().share();
  TcpTestServer server([finished](TcpTestServer::Connection&) { finished.wait_for(20s); });
  auto client = TcpClient::connect("127.0.0.1", server.port(), 5s);
  std::promise<void> entered;
  auto reader = std::async(std::launch::async, [&] {
    // This tells only that the thread has started, not that it is already blocked. shutdown() may
    // come just before the read, and the read must end in that order too.
    entered.set_value();
    try {
      return client->read_some();
    } catch (const TcpError&) {
      return std::string("error");
    }
  });
  entered.get_future().wait();
  client->shutdown();
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
  const std::string got = reader.get();
  // Both an end of stream and an error count as woken; received data does not.
  EXPECT_TRUE(got.empty() || got == "error") << got;
  EXPECT_THROW(client->write_all("late"), TcpError);
  // Lets the handler return now instead of after its 20 s cap.
  done.set_value();
}

TEST(TcpContract, StopEndsAHandlerBlockedInARead) {
  std::promise<void> in_handler;
  auto server = std::make_unique<TcpTestServer>([&](TcpTestServer::Connection& c) {
    in_handler.set_value();
    try {
      c.read_some();
    } catch (const TcpError&) {
    }
  });
  // The client sends nothing and stays open, so the handler's read has no other reason to end than
  // stop().
  auto client = TcpClient::connect("127.0.0.1", server->port(), 5s);
  in_handler.get_future().wait();
  // stop() runs on its own thread so that the wait for it can have a limit.
  auto stopped = std::async(std::launch::async, [&] { server->stop(); });
  EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace velmora::platform::contract
