// The runner against a simulated device through Debian's real adb: a device
// command that outlives its time-out, in both error styles, leaves no adb
// client and no device process behind; quoted words reach the device's shell
// as they were given.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>

#include "simdevice/sim_fixture.h"
#include "support/core_test_util.h"
#include "support/handler_peer.h"
#include "support/sim_handler.h"
#include "support/test_env.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Peer = ADBHandlerTestPeer;

// The kernel ends each argument in /proc/PID/cmdline with a NUL. Turned into spaces,
// `adb\0-s\0X\0` reads `adb -s X `, so even the last word has a space behind it and can be
// searched for as a whole word.
std::string cmdline_of(const std::string& pid) {
  std::string all = test::read_file("/proc/" + pid + "/cmdline");
  for (auto& c : all)
    if (c == '\0') c = ' ';
  return all;
}

// Live processes whose root is the device's sandbox, and live adb clients
// that name `serial`.
struct Leftovers {
  int device = 0;
  int clients = 0;
};

// A device process is recognised by its root directory, read from the /proc/PID/root link, and a
// client by its command line. The two counts are independent, and a process that ends during the
// scan simply fails its checks.
Leftovers leftovers(const std::string& sandbox, const std::string& serial) {
  Leftovers out;
  std::error_code ec;
  // The link under /proc holds a resolved path, so the sandbox path has to be resolved as well
  // before the two strings can be equal.
  const std::string root = std::filesystem::canonical(sandbox, ec).string();
  DIR* proc = ::opendir("/proc");
  // -1 satisfies neither the `== 0` nor the `> 0` conditions below, so an unreadable /proc cannot
  // pass for a result.
  if (!proc) return {-1, -1};
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    if (!test::process_alive(std::atoi(e->d_name))) continue;
    char buf[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from the returned length. A link
    // that cannot be read gives -1 and is not counted.
    const ssize_t n = ::readlink((std::string("/proc/") + e->d_name + "/root").c_str(), buf, sizeof buf - 1);
    if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == root) ++out.device;
    const std::string cmd = cmdline_of(e->d_name);
    // The spaces around the serial keep a serial that is only the beginning of a longer one from
    // matching.
    if (cmd.find("adb") != std::string::npos && cmd.find(" -s " + serial + " ") != std::string::npos) ++out.clients;
  }
  ::closedir(proc);
  return out;
}

class RunnerOnDevice : public test::SimDeviceTest {
 protected:
  std::shared_ptr<ADBConfig> config_for(const test::SimDevice& dev, ADBConfig::Fields f = {}) {
    return test::sim_config(sim(), dev, std::move(f));
  }
  // Processes may take a moment to disappear, so the scan is repeated for up to five seconds. The
  // lambda stores each scan in `l`, which lets the failure message show the last counts.
  void expect_nothing_left(const test::SimDevice& dev) {
    Leftovers l;
    EXPECT_TRUE(test::wait_until(
        [&] {
          l = leftovers(dev.sandbox(), dev.serial());
          return l.device == 0 && l.clients == 0;
        },
        5000ms))
        << "device processes: " << l.device << ", adb clients: " << l.clients;
  }
};

TEST_F(RunnerOnDevice, ShellCommandPastItsTimeout) {
  auto& dev = sim().start_device("phone");
  // Positive control: while a command runs, the count sees it.
  {
    ADBHandler h(config_for(dev));
    // The run blocks until the command ends, so it needs its own thread while this one counts. An
    // exception leaving a thread function would terminate the test program, hence the catch-all.
    std::thread slow([&] {
      try {
        Peer::run(h, {"shell", "sleep", "3"}, Seconds::whole(10));
      } catch (...) {
      }
    });
    EXPECT_TRUE(test::wait_until([&] { return leftovers(dev.sandbox(), dev.serial()).device > 0; }));
    // The thread uses `h` by reference and must be joined before the block ends and destroys both.
    slow.join();
  }

  ADBHandler raising(config_for(dev));
  const auto t0 = std::chrono::steady_clock::now();
  try {
    Peer::run(raising, {"shell", "sleep", "100"}, Seconds::decimal(1.0));
    FAIL() << "expected ADBTimeoutError";
  } catch (const ADBTimeoutError& e) {
    EXPECT_STREQ(e.what(), "adb command timed out after 1.0s: 'shell sleep 100'");
  }
  // Far below the 100 seconds of the sleep, so the call came back through the time-out and not
  // because the command ended.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
  expect_nothing_left(dev);

  test::Lines lines;
  ADBHandler safe(config_for(dev), {.log_callback = lines.callback(), .safe = true});
  // `run` throws in this handler too; `guard` turns the exception into a failed result and puts
  // its action name, `shell`, into the logged line.
  const auto r = Peer::guard(safe, QStringLiteral("shell"), std::nullopt, [&] {
    return Peer::run(safe, {"shell", "sleep", "100"}, Seconds::decimal(1.0));
  });
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.action, QStringLiteral("shell"));
  EXPECT_EQ(error_type_name(r.error), QStringLiteral("ADBTimeoutError"));
  EXPECT_EQ(lines.starting(QStringLiteral("[ERROR]")),
            QStringList{QStringLiteral("[ERROR] shell failed: adb command timed out after 1.0s: 'shell sleep 100'")});
  expect_nothing_left(dev);

  // The device still answers afterwards.
  EXPECT_EQ(Peer::run(raising, {"shell", "echo", "alive"}, Seconds::whole(10)).text(), QStringLiteral("alive"));
}

TEST_F(RunnerOnDevice, QuotedWordsReachTheDeviceShellWhole) {
  auto& dev = sim().start_device("phone");
  ADBHandler h(config_for(dev));
  // Each word breaks differently if quoting fails: a space splits it, an apostrophe closes a
  // quote, three of them would create MARK, and the empty one would vanish. The last literal is
  // split because the hex escape would otherwise swallow the `e`.
  const std::vector<QString> words = {QStringLiteral("a b"),
                                      QStringLiteral("it's"),
                                      QStringLiteral("x;touch /sdcard/MARK"),
                                      QStringLiteral("$(touch /sdcard/MARK)"),
                                      QStringLiteral("`touch /sdcard/MARK`"),
                                      QString(),
                                      QStringLiteral("l1\nl2"),
                                      QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                                        "e")};
  // printf reuses its format for each further argument, so `a b` and `it's` print as `[a b][it's]`
  // and an empty word as `[]`. A word that was split or lost changes the brackets.
  Words args{"printf", "[%s]"};
  QString expected;
  for (const auto& w : words) {
    args.push_back(w);
    expected += u'[' + w + u']';
  }
  const CommandResult r = Peer::run(h, Peer::shell_args(args), Seconds::whole(15));
  EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
  EXPECT_EQ(r.stdout_text(), expected);
  EXPECT_FALSE(test::file_exists(dev.sandbox() + "/storage/emulated/0/MARK"));
  EXPECT_FALSE(test::file_exists(dev.sandbox() + "/sdcard/MARK"));
  // The device received one command line, quoted word by word.
  const auto commands = dev.shell_commands();
  ASSERT_FALSE(commands.empty());
  // `mid(1)` drops the adb subcommand, which is not part of the device's command line; adb joins
  // the remaining arguments with single spaces.
  EXPECT_EQ(QString::fromStdString(commands.back()), plain_texts(Peer::shell_args(args)).mid(1).join(u' '));
}

}  // namespace
}  // namespace velmora
