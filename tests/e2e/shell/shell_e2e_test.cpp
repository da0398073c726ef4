// Shell commands, batches, streams and sessions against a simulated device
// through Debian's real adb.
#include <gtest/gtest.h>

#include <QFile>
#include <chrono>
#include <thread>

#include "../../unit/core/core_test_util.h"
#include "simdevice/sim_fixture.h"
#include "support/test_env.h"
#include "velmora/core/handler.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

class ShellOnDevice : public test::SimDeviceTest {
 protected:
  std::unique_ptr<ADBHandler> handler_for(const test::SimDevice& dev) {
    ADBConfig::Fields f;
    f.adb_path = QStringLiteral("/usr/bin/adb");
    f.adb_server_port = sim().server_port();
    f.serial = QString::fromStdString(dev.serial());
    return std::make_unique<ADBHandler>(ADBConfig::make_shared(f));
  }
};

TEST_F(ShellOnDevice, CommandLineReachesTheShellUnchanged) {
  auto& dev = sim().start_device("phone");
  auto h = handler_for(dev);
  const CommandResult r = h->shell(QStringLiteral("echo 'a  b' | wc -c; echo done >&2; exit 3")).unwrap();
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.stdout_text().trimmed(), QStringLiteral("5"));
  EXPECT_TRUE(r.err.contains(QStringLiteral("done")));
}

TEST_F(ShellOnDevice, BatchStopsAtTheFirstFailureUnlessToldToKeepGoing) {
  auto& dev = sim().start_device("phone");
  auto h = handler_for(dev);
  const QStringList cmds{QStringLiteral("echo one"), QStringLiteral("false"), QStringLiteral("echo three")};
  EXPECT_EQ(h->shell_many(cmds).unwrap().size(), 2u);
  const auto all = h->shell_many(cmds, ShellManyOptions{.stop_on_error = false}).unwrap();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].stdout_text().trimmed(), QStringLiteral("three"));
}

TEST_F(ShellOnDevice, StreamStopsOnMatchAndSavesEveryLineConsumed) {
  auto& dev = sim().start_device("phone");
  auto h = handler_for(dev);
  const QString saved = QString::fromStdString(test::make_temp_dir()) + QStringLiteral("/out/lines.txt");
  const StreamResult r =
      h->stream(Words{Word("shell"), Word("i=0; while true; do i=$((i+1)); echo line$i; sleep 0.05; done")},
                StreamOptions{.match = PatternArg(QStringLiteral("^line3$")), .stop_on_match = true,
                              .save_to = saved, .timeout = Timeout(Seconds::whole(20))})
          .unwrap();
  EXPECT_EQ(r.lines, 3);
  EXPECT_EQ(r.matches, QStringList{QStringLiteral("line3")});
  QFile f(saved);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("line1\nline2\nline3\n"));
}

TEST_F(ShellOnDevice, SessionSendsAndReadsAndClosesFromAnotherThread) {
  auto& dev = sim().start_device("phone");
  auto h = handler_for(dev);
  auto session = h->open_shell(false).unwrap();
  ASSERT_TRUE(session->send_line(QStringLiteral("echo hello-$((40+2))")));
  QByteArray got;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!got.contains("hello-42") && std::chrono::steady_clock::now() < until) got += session->read();
  EXPECT_TRUE(got.contains("hello-42"));
  std::thread closer([&] { session->close(); });
  // A read blocked on the idle shell returns once the other thread closes it.
  while (!session->at_eof()) session->read();
  closer.join();
  EXPECT_FALSE(session->running());
}

}  // namespace
}  // namespace velmora
