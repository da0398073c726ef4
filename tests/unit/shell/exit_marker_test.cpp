// The exit-status script and its marker, run by a real mksh (the shell of
// Android devices) on this machine.
#include "velmora/core/exit_marker.h"

#include <gtest/gtest.h>

#include <string>

#include "velmora/platform/process.h"
#include "velmora/platform/system.h"

namespace {

using namespace velmora;

struct Ran {
  QByteArray out;
  int adb_like_exit = 0;  // what the shell itself exited with
};

Ran run_wrapped(const QString& command, const QString& nonce) {
  platform::ProcessOptions o;
  o.argv = {"mksh", "-c", exit_marker::wrap(command, nonce).toStdString()};
  o.stdout_mode = platform::Output::Pipe;
  o.stderr_mode = platform::Output::Merge;  // as the old shell service does
  platform::RunOptions ro;
  ro.timeout = platform::Millis(10000);
  const auto r = platform::run(o, ro);
  return {QByteArray(reinterpret_cast<const char*>(r.out.data()), static_cast<int>(r.out.size())), r.exit_code};
}

class ExitMarkerShell : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::find_executable("mksh")) GTEST_SKIP() << "mksh is not installed";
  }
};

TEST_F(ExitMarkerShell, TheStatusAndTheOutputComeBackExactly) {
  struct Case {
    const char* command;
    int status;
    QByteArray out;
  };
  const Case cases[] = {
      {"echo hi", 0, "hi\n"},
      {"exit 3", 3, ""},  // an exit ends only the subshell
      {"echo a; false", 1, "a\n"},
      {"printf 'no line end'", 0, "no line end"},   // nothing added, nothing lost
      {"echo x # a comment to the end", 0, "x\n"},  // the marker is on a line of its own
      {"cat <<EOF\nhere\nEOF", 0, "here\n"},        // a here-document ends before the marker
      {"echo err >&2; exit 255", 255, "err\n"},
      {"sh -c 'exit 200'", 200, ""},  // the status of its last command
  };
  for (const auto& c : cases) {
    const QString nonce = exit_marker::make_nonce();
    Ran ran = run_wrapped(QString::fromUtf8(c.command), nonce);
    EXPECT_EQ(ran.adb_like_exit, c.status) << c.command;
    EXPECT_EQ(exit_marker::take(ran.out, nonce), std::optional<int>(c.status)) << c.command;
    EXPECT_EQ(ran.out, c.out) << c.command;
  }
}

TEST_F(ExitMarkerShell, ACommandEchoingItsOwnScriptCannotForgeTheMarker) {
  const QString nonce = exit_marker::make_nonce();
  // The subshell prints its parent's whole script (as ps or /proc would show
  // it), then fails; the real marker still decides.
  const QString command = QStringLiteral("tr '\\0' ' ' </proc/$$/cmdline; echo; exit 5");
  Ran ran = run_wrapped(command, nonce);
  ASSERT_TRUE(ran.out.contains(nonce.toLatin1()));  // the script did show
  EXPECT_EQ(exit_marker::take(ran.out, nonce), std::optional<int>(5));
  EXPECT_EQ(exit_marker::take(ran.out, nonce), std::nullopt);  // no second, forged one
}

TEST(ExitMarker, TakeFindsOnlyAWellFormedMarkerOfThisNonce) {
  const QString nonce = QStringLiteral("n0nce");
  struct Case {
    QByteArray out;
    std::optional<int> status;
    QByteArray left;
  };
  const Case cases[] = {
      {"out\nvelmora-exit-status:n0nce:0\n", 0, "out\n"},
      {"out\r\nvelmora-exit-status:n0nce:42\r\n", 42, "out\r\n"},  // a terminal-like channel
      {"partvelmora-exit-status:n0nce:1\n", 1, "part"},
      {"velmora-exit-status:n0nce:3\nlate output\n", 3, "late output\n"},  // a background job wrote after it
      {"out\n", std::nullopt, "out\n"},                                    // cut off
      {"velmora-exit-status:n0nce:", std::nullopt, "velmora-exit-status:n0nce:"},
      {"velmora-exit-status:n0nce:7", std::nullopt, "velmora-exit-status:n0nce:7"},  // cut inside the marker
      {"velmora-exit-status:n0nce:x\n", std::nullopt, "velmora-exit-status:n0nce:x\n"},
      {"velmora-exit-status:other:0\n", std::nullopt, "velmora-exit-status:other:0\n"},  // an earlier call's
  };
  for (const auto& c : cases) {
    QByteArray out = c.out;
    EXPECT_EQ(exit_marker::take(out, nonce), c.status) << c.out.toStdString();
    EXPECT_EQ(out, c.left) << c.out.toStdString();
  }
}

TEST(ExitMarker, NoncesDifferPerCall) {
  const QString a = exit_marker::make_nonce(), b = exit_marker::make_nonce();
  EXPECT_EQ(a.size(), 24);
  EXPECT_NE(a, b);
  // The script never holds the marker's prefix right before the nonce.
  EXPECT_FALSE(exit_marker::wrap(QStringLiteral("true"), a).contains(QStringLiteral("velmora-exit-status:") + a));
}

}  // namespace
