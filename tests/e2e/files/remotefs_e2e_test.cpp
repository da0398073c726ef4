// Hostile file names on the simulated device's storage, listed through the
// device's own toybox ls: every entry comes back, the inexact ones flagged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "simdevice/sim_fixture.h"
#include "velmora/remotefs.h"
#include "velmora/util/text.h"

using namespace velmora;
using namespace velmora::remotefs;

// Lists, probes and deletes oddly named files through the remotefs functions while the simulated
// device's own shell does the work. Those functions take a ShellRunner, and the lambda given here
// sends each line through adb and returns the decoded result. The steps share one folder and must
// stay in order, because the final delete removes entries that the listing and the probes expect.
class RemoteFsSimTest : public velmora::test::SimDeviceTest {};

TEST_F(RemoteFsSimTest, HostileNamesAreListedAndInexactOnesFlagged) {
  auto& dev = sim().start_device("phone");
  const std::filesystem::path dir = std::filesystem::path(dev.sandbox()) / "data/local/tmp/hostile dir";
  std::filesystem::create_directories(dir);
  const std::vector<std::string> names = {
      " lead and trail ", "-rf",      "it's \"quoted\"", "two\nlines", std::string("bad\xff\xfe"),
      "arrow -> inside",  "$(reboot)"};
  // The temporary stream closes at the end of the statement, so each file is written out before
  // the listing starts.
  for (const auto& n : names) std::ofstream(dir / n) << "x";
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory_symlink("real", dir / "to_real");

  // The time limit is ignored, so the std::nullopt passed in the direct call further down changes
  // nothing.
  ShellRunner shell = [&](const QString& line, Timeout) {
    auto r = sim().adb(dev, {"shell", util::ss(line)});
    CommandResult c;
    c.exit_code = r.exit_code;
    // Bytes that are not UTF-8 are already replaced here, so the listing code has to recognise an
    // uncertain name from the decoded text.
    c.out = util::decode_utf8(r.out);
    c.err = util::decode_utf8(r.err);
    return c;
  };
  auto [listing, error] = list_remote_dir(shell, QStringLiteral("/data/local/tmp/hostile dir"));
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  std::set<QString> got;
  for (const auto& r : listing.rows) got.insert(r.name);
  for (const auto& n : names) {
    // This name can't come back as it was written, so it is checked on its own below.
    if (n.rfind("bad", 0) == 0) continue;
    EXPECT_TRUE(got.count(QString::fromStdString(n))) << "missing [" << n << "]";
  }
  // The name that is not UTF-8 stays listed (with a replacement character) and is uncertain.
  const QString bad = util::decode_utf8(std::string("bad\xff\xfe"));
  EXPECT_TRUE(got.count(bad));
  EXPECT_TRUE(listing.uncertain.count(bad));
  // Exactly one: blanks, quotes, a line feed, an arrow or a leading dash must not make a name
  // uncertain.
  EXPECT_EQ(listing.uncertain.size(), 1u);
  // The seven planted names plus "real" and "to_real" make nine rows.
  EXPECT_EQ(listing.rows.size(), names.size() + 2);
  for (const auto& r : listing.rows)
    if (r.name == QStringLiteral("to_real")) {
      EXPECT_EQ(r.type, QStringLiteral("Folder Link"));
      EXPECT_TRUE(r.is_dir);
    }

  // Probing the same names through the quoted batch command.
  const QString base = QStringLiteral("/data/local/tmp/hostile dir/");
  auto probes = probe_remote(shell, {base + QStringLiteral("-rf"), base + QStringLiteral("to_real"),
                                     base + QStringLiteral("missing"), base + QStringLiteral("it's \"quoted\"")});
  EXPECT_EQ(probes[base + QStringLiteral("-rf")].kind, ProbeKind::Other);
  // A link is classed by what it leads to, and its relative target "real" comes back as a full
  // path.
  EXPECT_EQ(probes[base + QStringLiteral("to_real")],
            (ProbeRecord{ProbeKind::Folder, true, base + QStringLiteral("real")}));
  EXPECT_EQ(probes[base + QStringLiteral("missing")].kind, ProbeKind::Missing);
  EXPECT_EQ(probes[base + QStringLiteral("it's \"quoted\"")].kind, ProbeKind::Other);

  // rm through the builder removes exactly the named entries.
  EXPECT_EQ(shell(rm_cmd({base + QStringLiteral("-rf"), base + QStringLiteral("$(reboot)")}), std::nullopt).exit_code,
            0);
  EXPECT_FALSE(std::filesystem::exists(dir / "-rf"));
  // The name was deleted as plain text; a shell that expanded it would have left this file in
  // place.
  EXPECT_FALSE(std::filesystem::exists(dir / "$(reboot)"));
  EXPECT_TRUE(std::filesystem::exists(dir / " lead and trail "));
}
