// `velmora targets` in process: what lands in sessions.json, what is printed,
// and that a damaged file is never overwritten by an ordinary change.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "velmora/cli/dispatcher.h"
#include "velmora/cli/output.h"
#include "velmora/state/session_store.h"
#include "velmora/util/json.h"

namespace cli = velmora::cli;
using velmora::util::Json;

namespace {

// A file that cannot be opened reads as the text "<missing>", so comparing bytes before and after
// a command tells an absent file from an empty one.
std::string read_bytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  return f.readAll().toStdString();
}

// Creates the parent folder first, because a test may place a sessions file before any command has
// made its folder. The ASSERT leaves this helper alone, not the calling test, which goes on after
// the failure is recorded. The file is closed when f goes out of scope, so the bytes are in place
// for the next run().
void write_bytes(const QString& path, const std::string& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// Runs the command line inside the test process and collects what it prints. The output writers,
// the JSON mode and the sessions file all outlive a single test, so SetUp and TearDown put each of
// them back.
class Targets : public ::testing::Test {
 protected:
  void SetUp() override {
    // The writers append, since one command may print in several pieces. They hold this fixture's
    // pointer and must be taken out again before the fixture is destroyed.
    cli::set_stream_writers_for_tests([this](std::string_view t) { out += t; },
                                      [this](std::string_view t) { err += t; });
    QFile::remove(sessions());
  }
  void TearDown() override {
    // Drops the lambdas that point at this fixture; output printed after its end would otherwise
    // be written into a dead object.
    cli::set_stream_writers_for_tests(nullptr, nullptr);
    // JSON mode belongs to the process, so a test that ends with a --json run must not hand it on
    // to the next one.
    cli::set_json_mode(false);
    QFile::remove(sessions());
  }
  static QString sessions() { return velmora::sessions::sessions_file(); }
  // Returns the exit code: in these tests 0 is success, 1 a refused command and 2 a grammar error.
  // Both buffers are emptied first, so out and err describe the latest run alone and must be
  // checked before the next one.
  int run(std::vector<std::string> words) {
    out.clear();
    err.clear();
    return cli::run(words);
  }
  // Parses the file from disk on each call, so a test sees what was really stored and not a value
  // kept in memory.
  Json file_json() const { return Json::parse(read_bytes(sessions())); }
  std::string out;
  std::string err;
};

TEST_F(Targets, AddStoresTheCanonicalForm) {
  struct Row {
    std::vector<std::string> words;
    const char* stored;  // the single entry of the file, compact
  };
  const Row rows[] = {
      {{"targets", "add", "  car  ", "network", " 127.0.0.1:5556 "},
       R"({"name":"car","type":"network","host":"127.0.0.1","port":5556})"},
      {{"targets", "add", "tv", "network", "10.0.0.4"},
       R"({"name":"tv","type":"network","host":"10.0.0.4","port":5555})"},
      {{"targets", "add", "tv", "network", "10.0.0.4:5557", "IGNORED"},
       R"({"name":"tv","type":"network","host":"10.0.0.4","port":5557})"},
      {{"targets", "add", "lab", "remote", "buildbox"},
       R"({"name":"lab","type":"remote","adb_host":"buildbox","adb_port":5037,"serial":""})"},
      {{"targets", "add", "lab", "remote", "buildbox:5040", " emulator-5554 "},
       R"({"name":"lab","type":"remote","adb_host":"buildbox","adb_port":5040,"serial":"emulator-5554"})"},
      {{"targets", "add", "phone", "usb", "R58M123"}, R"({"name":"phone","type":"usb","serial":"R58M123"})"},
      {{"targets", "add", "phone", "usb"}, R"({"name":"phone","type":"usb","serial":""})"},
      {{"targets", "add", "phone", "usb", "R58M", "IGNORED"}, R"({"name":"phone","type":"usb","serial":"R58M"})"},
  };
  for (const auto& row : rows) {
    // Rows start without a file: otherwise the car entry of the first row would still be there in
    // the second, and the check for exactly one entry would fail.
    QFile::remove(sessions());
    ASSERT_EQ(run(row.words), 0) << err;
    const Json file = file_json();
    ASSERT_TRUE(file.is_array());
    ASSERT_EQ(file.size(), 1u) << file.dump();
    // Comparing the dumped text instead of single fields also pins the key order and the value
    // types: the port must be the number 5556, not the text "5556".
    EXPECT_EQ(file[0].dump(), row.stored);
    // The layout of the file: indented, keys in the canonical order.
    EXPECT_EQ(read_bytes(sessions()), velmora::util::json_pretty(file));
  }
}

TEST_F(Targets, AddSaysHowToUseTheTarget) {
  ASSERT_EQ(run({"targets", "add", " car ", "network", "127.0.0.1:5556"}), 0);
  EXPECT_EQ(out, "Saved target 'car' — use it with: velmora -s @car …\n");
  EXPECT_EQ(err, "");

  ASSERT_EQ(run({"--json", "targets", "add", "it's", "usb", "SER"}), 0);
  EXPECT_EQ(out,
            "{\"ok\": true, \"message\": \"Saved target \\\"it's\\\" \\u2014 use it with: velmora -s '@it'\\\"'\\\"'s' "
            "\\u2026\"}\n");
}

// The hint is a command line to paste into a shell: whatever the name, the
// shell hands velmora "-s" and "@NAME" as two whole words and runs nothing of
// the name.
TEST_F(Targets, TheHintStaysOneWordInAShellWhateverTheName) {
  const std::string dir = velmora::test::make_temp_dir("hint");
  // Three of the names try to create this file, one after a semicolon, one through $( ) and one
  // through backticks. If it exists, the shell has run part of a name.
  const std::string marker = dir + "/ran";
  const std::vector<std::string> names = {
      "car",
      "Cockpit bench",
      "Bench; touch " + marker,
      "$(touch " + marker + ")",
      "`touch " + marker + "`",
      "it's",
      "say \"hi\"",
      "-x --help",
      "<b>bold</b> & | > out",
      "tab\there",
      "\u2018curly\u2019 \u201cquotes\u201d",
  };
  for (const std::string& name : names) {
    QFile::remove(sessions());
    ASSERT_EQ(run({"targets", "add", name, "usb", "SER"}), 0) << name << ": " << err;
    // The hint is what stands between these two fixed texts, so "use it with: velmora -s @car …"
    // yields "velmora -s @car". Sizes count bytes: the tail is 5 long in UTF-8, a blank, three
    // bytes of ellipsis and the line end.
    const std::string head = "use it with: ", tail = " \u2026\n";
    const std::size_t from = out.find(head);
    ASSERT_NE(from, std::string::npos) << out;
    // The length of the hint is worked out below by subtracting unsigned sizes. Without this
    // check, a message that is too short would wrap round to a huge length.
    ASSERT_GE(out.size(), from + head.size() + tail.size()) << out;
    ASSERT_EQ(out.substr(out.size() - tail.size()), tail) << out;
    const std::string hint = out.substr(from + head.size(), out.size() - tail.size() - from - head.size());
    const std::string script = dir + "/hint.sh";
    {
      // The inner block closes the stream before the shell starts, so the script is completely
      // written when it is read.
      std::ofstream f(script, std::ios::binary | std::ios::trunc);
      // A shell function named velmora takes the place of the program and prints each argument on
      // its own line. An unquoted "Cockpit bench" would then show up as three lines, -s, @Cockpit
      // and bench, instead of two.
      f << "velmora() { printf '%s\\n' \"$@\"; }\n" << hint << "\n";
    }
    QProcess sh;
    sh.start(QStringLiteral("/bin/sh"), {QString::fromStdString(script)});
    // Waits at most ten seconds, so a hint that leaves the shell waiting, for example in an open
    // quote or for input, fails the test instead of hanging it.
    ASSERT_TRUE(sh.waitForFinished(10000)) << name;
    EXPECT_EQ(sh.exitCode(), 0) << name << ": " << sh.readAllStandardError().toStdString();
    EXPECT_EQ(sh.readAllStandardOutput().toStdString(), "-s\n@" + name + "\n") << "hint: " << hint;
    // The marker is not deleted between names, so once it exists every later name fails as well;
    // the first name reported is the one to look at.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(marker))) << "the shell ran part of the name: " << hint;
  }
}

// An address of blanks counts as a missing one. Ports 0 and 65536 lie just outside the range on
// either side, and the message names the field as the target stores it: port for network, adb_port
// for remote. Rows need no clean-up between them, because a refused command must not create the
// file.
TEST_F(Targets, AddRefusesAndWritesNothing) {
  struct Row {
    std::vector<std::string> words;
    const char* message;
  };
  const Row rows[] = {
      {{"targets", "add", "car", "network"}, "ERROR: a network target needs HOST[:PORT]\n"},
      {{"targets", "add", "car", "network", "  "}, "ERROR: a network target needs HOST[:PORT]\n"},
      {{"targets", "add", "car", "remote"}, "ERROR: a remote target needs the adb server HOST[:PORT]\n"},
      {{"targets", "add", "car", "network", "10.0.0.1:0"}, "ERROR: port must be between 1 and 65535\n"},
      {{"targets", "add", "car", "network", "10.0.0.1:65536"}, "ERROR: port must be between 1 and 65535\n"},
      {{"targets", "add", "car", "remote", "10.0.0.1:99999"}, "ERROR: adb_port must be between 1 and 65535\n"},
      {{"targets", "add", "   ", "usb", "SER"}, "ERROR: name is required\n"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(run(row.words), 1) << row.message;
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, row.message);
    EXPECT_FALSE(QFile::exists(sessions())) << row.message;
  }
}

TEST_F(Targets, AddRefusesAnAddressThatIsNoHostAndSavesNothing) {
  // The address reaches adb as one host: shell text, blanks, a second port
  // or an option are refused before anything is written.
  struct Row {
    const char* kind;
    const char* address;
    const char* message;
  };
  // Some rows hold several forbidden characters and so pin which one is reported. The first has
  // both a semicolon and a blank, and the blank is named; in the row with both kinds of quote and
  // angle brackets, the single quote that comes first is named. A line break counts as a blank.
  const Row rows[] = {
      {"network", "10.0.0.1:5555;touch x", "ERROR: host must not contain blanks\n"},
      {"network", "10.0.0.1;touch", "ERROR: host must not contain ';'\n"},
      {"network", "$(id)", "ERROR: host must not contain '$'\n"},
      {"network", "`id`:5555", "ERROR: host must not contain '`'\n"},
      {"network", "a:1:2", "ERROR: host must be one host name or IP address, without a port\n"},
      {"network", "car'\"<b>", "ERROR: host must not contain '''\n"},
      {"network", "car\nx", "ERROR: host must not contain blanks\n"},
      {"remote", "srv|x:5037", "ERROR: adb_host must not contain '|'\n"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(run({"targets", "add", "car", row.kind, row.address}), 1) << row.address;
    EXPECT_EQ(out, "") << row.address;
    EXPECT_EQ(err, row.message) << row.address;
    EXPECT_FALSE(QFile::exists(sessions())) << row.address;
  }
  // A leading '-' is an option to the grammar, and refused as one.
  EXPECT_EQ(run({"targets", "add", "car", "network", "-oProxy"}), 2);
  EXPECT_FALSE(QFile::exists(sessions()));
  // Addresses adb takes stay welcome.
  for (const char* address : {"10.0.0.1:5555", "[::1]:5555", "head-unit.local", "fe80::1%eth0"}) {
    // An IPv6 address with many colons is accepted, although a:1:2 is refused above. The four
    // rounds share the name car, so from the second on they also show that adding under a saved
    // name succeeds. What gets stored is not checked here.
    EXPECT_EQ(run({"targets", "add", "car", "network", address}), 0) << address << err;
  }
}

TEST_F(Targets, ListAsTextAndJson) {
  // With nothing saved, the text form explains how to add a target, while the JSON form stays an
  // empty list that a script can parse.
  ASSERT_EQ(run({"targets", "list"}), 0);
  EXPECT_EQ(out, "No saved targets. Add one with: velmora targets add NAME usb SERIAL\n");
  ASSERT_EQ(run({"targets", "list", "--json"}), 0);
  EXPECT_EQ(out, "[]\n");

  ASSERT_EQ(run({"targets", "add", "car", "network", "192.168.1.50:5556"}), 0);
  ASSERT_EQ(run({"targets", "add", "lab", "remote", "buildbox"}), 0);
  ASSERT_EQ(run({"targets", "add", "lab2", "remote", "10.0.0.9:5040", "emulator-5554"}), 0);
  ASSERT_EQ(run({"targets", "add", "phone", "usb", "R58M"}), 0);
  ASSERT_EQ(run({"targets", "add", "any", "usb"}), 0);
  ASSERT_EQ(run({"targets", "add", "a-name-longer-than-24-columns", "usb", "X"}), 0);
  ASSERT_EQ(run({"targets", "add", "Süd", "usb", "Y"}), 0);

  ASSERT_EQ(run({"targets", "list"}), 0);
  // Names are padded to 24 columns and followed by two blanks. A longer name is not cut but pushes
  // the rest of its line to the right. Padding counts characters, not bytes: "Süd" takes four
  // bytes in UTF-8 and still lines up with "car". An empty serial is shown as "(the only device)".
  // Lines follow the order in which the targets were added.
  EXPECT_EQ(out,
            "car                       network   192.168.1.50:5556\n"
            "lab                       remote    (the only device) on buildbox:5037\n"
            "lab2                      remote    emulator-5554 on 10.0.0.9:5040\n"
            "phone                     usb       R58M\n"
            "any                       usb       (the only device)\n"
            "a-name-longer-than-24-columns  usb       X\n"
            "Süd                       usb       Y\n");

  ASSERT_EQ(run({"targets", "list", "--json"}), 0);
  // The JSON list is the content of the file, in the same layout, with a line end added.
  EXPECT_EQ(out, velmora::util::json_pretty(file_json()) + "\n");
  EXPECT_EQ(Json::parse(out)[1].dump(),
            R"({"name":"lab","type":"remote","adb_host":"buildbox","adb_port":5037,"serial":""})");
  // Non-ASCII is escaped in JSON output.
  EXPECT_NE(out.find("S\\u00fcd"), std::string::npos) << out;
}

TEST_F(Targets, RemoveDropsTheNamedTargetOnly) {
  ASSERT_EQ(run({"targets", "add", "car", "network", "10.0.0.1"}), 0);
  ASSERT_EQ(run({"targets", "add", "tv", "network", "10.0.0.2"}), 0);
  ASSERT_EQ(run({"targets", "remove", "car"}), 0);
  EXPECT_EQ(out, "Removed target 'car'\n");
  const Json file = file_json();
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0]["name"], "tv");

  // Keeps the bytes from before the failed removal, to show that a name which matches nothing
  // leaves the file exactly as it was.
  const std::string before = read_bytes(sessions());
  EXPECT_EQ(run({"targets", "remove", "TV"}), 1);  // names match exactly
  EXPECT_EQ(err, "ERROR: no saved target named 'TV'\n");
  EXPECT_EQ(read_bytes(sessions()), before);

  EXPECT_EQ(run({"--json", "targets", "remove", "tv"}), 0);
  EXPECT_EQ(out, "{\"ok\": true, \"message\": \"Removed target 'tv'\"}\n");
  // Removing the last target leaves a file with an empty list, not a missing file.
  EXPECT_EQ(file_json(), Json::array());
}

TEST_F(Targets, ExportThenImportRoundTrips) {
  ASSERT_EQ(run({"targets", "add", "car", "network", "10.0.0.1:5556"}), 0);
  ASSERT_EQ(run({"targets", "add", "lab", "remote", "buildbox:5040", "emulator-5554"}), 0);
  ASSERT_EQ(run({"targets", "add", "phone", "usb", "R58M"}), 0);
  const std::string saved = read_bytes(sessions());
  const std::string backup = velmora::test::make_temp_dir("export") + "/targets backup.json";

  ASSERT_EQ(run({"targets", "export", backup}), 0) << err;
  EXPECT_EQ(out, "Exported 3 target(s) to " + backup + "\n");
  // An export is a byte-for-byte copy of the saved file, so a backup has the same layout and
  // order.
  EXPECT_EQ(read_bytes(QString::fromStdString(backup)), saved);

  // With the saved file gone there is nothing to merge with, so the equal bytes after the import
  // can come from the backup alone.
  QFile::remove(sessions());
  ASSERT_EQ(run({"targets", "import", backup}), 0) << err;
  EXPECT_EQ(out, "Imported 3 target(s) from " + backup + "\n");
  EXPECT_EQ(read_bytes(sessions()), saved);

  // Importing merges by name: a changed target replaces the saved one in
  // place, others stay.
  write_bytes(QString::fromStdString(backup),
              R"([{"name": " car ", "type": "NETWORK", "host": " 10.0.0.8 ", "port": "5560", "extra": 1}])");
  // Imported entries are brought into the canonical form first: the name and host are trimmed,
  // NETWORK becomes network, the text "5560" becomes a number and the unknown key is dropped.
  // Because " car " is trimmed before names are compared, it replaces the entry at index 0 and the
  // count stays at 3.
  ASSERT_EQ(run({"targets", "import", backup}), 0) << err;
  const Json file = file_json();
  ASSERT_EQ(file.size(), 3u);
  EXPECT_EQ(file[0].dump(), R"({"name":"car","type":"network","host":"10.0.0.8","port":5560})");
  EXPECT_EQ(file[1]["name"], "lab");
  EXPECT_EQ(file[2]["name"], "phone");
}

TEST_F(Targets, ImportValidatesEveryEntryBeforeChangingAnything) {
  // Gives the file something to lose, so that an import that wrote part of its entries or emptied
  // the list would show in the bytes.
  ASSERT_EQ(run({"targets", "add", "car", "network", "10.0.0.1"}), 0);
  const std::string before = read_bytes(sessions());
  const QString file = QString::fromStdString(velmora::test::make_temp_dir("import") + "/in.json");
  struct Row {
    std::string content;
    std::string message;
  };
  // Entries are counted from 1 in the messages. In the first row entry 1 is valid and entry 2 is
  // not; the unchanged file proves that a is not saved before b has been checked.
  const Row rows[] = {
      {R"([{"name": "a", "type": "usb"}, {"name": "b", "type": "network", "host": " "}])",
       "ERROR: invalid target at entry 2: host is required\n"},
      {R"({"name": "a"})", "ERROR: not a Velmora targets file (expected a JSON list)\n"},
      {R"([{"name": "a", "type": "serial"}])",
       "ERROR: invalid target at entry 1: type must be usb, network, or remote\n"},
  };
  for (const auto& row : rows) {
    write_bytes(file, row.content);
    EXPECT_EQ(run({"targets", "import", file.toStdString()}), 1);
    EXPECT_EQ(err, row.message);
    EXPECT_EQ(read_bytes(sessions()), before);
  }
  write_bytes(file, "not json");
  EXPECT_EQ(run({"targets", "import", file.toStdString()}), 1);
  // rfind with position 0 asks whether the text starts with the prefix. The wording after it comes
  // from the parser and is left open.
  EXPECT_EQ(err.rfind("ERROR: ", 0), 0u) << err;
  EXPECT_EQ(read_bytes(sessions()), before);

  EXPECT_EQ(run({"targets", "import", (file + ".missing").toStdString()}), 1);
  EXPECT_EQ(err.rfind("ERROR: ", 0), 0u) << err;
  EXPECT_NE(err.find("in.json.missing"), std::string::npos) << err;

  write_bytes(file, "[]");
  // An empty list is a valid backup. As an import merges, it adds nothing and also removes
  // nothing: car is still saved afterwards.
  EXPECT_EQ(run({"targets", "import", file.toStdString()}), 0);
  EXPECT_EQ(out, "Imported 0 target(s) from " + file.toStdString() + "\n");
  EXPECT_EQ(read_bytes(sessions()), before);
}

TEST_F(Targets, ADamagedFileIsLeftByteForByte) {
  // The first entry is complete and the text breaks off in the second, so a program that kept just
  // the readable part and wrote it back would be caught by the byte comparison.
  const std::string damaged = "[{\"name\": \"car\", \"type\": \"network\", \"host\": \"10.0.0.1\"},\n  {broken";
  write_bytes(sessions(), damaged);

  for (const std::vector<std::string>& words : {std::vector<std::string>{"targets", "add", "tv", "network", "10.0.0.2"},
                                                std::vector<std::string>{"targets", "add", "phone", "usb", "R58M"}}) {
    EXPECT_EQ(run(words), 1);
    EXPECT_EQ(out, "");
    // The reason in the brackets is not pinned, just the path before it and the promise after it
    // that the file was left alone.
    EXPECT_EQ(err.rfind("ERROR: " + sessions().toStdString() + " could not be read (", 0), 0u) << err;
    EXPECT_NE(err.find("); it was left untouched\n"), std::string::npos) << err;
    EXPECT_EQ(read_bytes(sessions()), damaged);
  }
  // Nothing could be read, so there is nothing to remove.
  EXPECT_EQ(run({"targets", "remove", "car"}), 1);
  EXPECT_EQ(err, "ERROR: no saved target named 'car'\n");
  EXPECT_EQ(read_bytes(sessions()), damaged);

  // An entry that fails validation in a readable file blocks writes too.
  const std::string invalid_entry =
      R"([{"name": "car", "type": "network", "host": "10.0.0.1"}, {"name": "x", "type": "network"}])";
  write_bytes(sessions(), invalid_entry);
  // The name car stands in a valid entry, yet the command fails because of entry 2, and the
  // message says so instead of reporting an unknown name as it did for the damaged text.
  EXPECT_EQ(run({"targets", "remove", "car"}), 1);
  EXPECT_NE(err.find("entry 2: host must be text"), std::string::npos) << err;
  EXPECT_NE(err.find("it was left untouched"), std::string::npos) << err;
  EXPECT_EQ(read_bytes(sessions()), invalid_entry);

  // Importing a backup is the way to replace a damaged file.
  write_bytes(sessions(), damaged);
  const QString backup = QString::fromStdString(velmora::test::make_temp_dir("backup") + "/b.json");
  write_bytes(backup, R"([{"name": "tv", "type": "network", "host": "10.0.0.2"}])");
  ASSERT_EQ(run({"targets", "import", backup.toStdString()}), 0) << err;
  // The new file holds the backup's tv alone, with the default port filled in. Nothing of car is
  // carried over from the damaged text, unlike an import into a readable file, which keeps the
  // other targets.
  EXPECT_EQ(file_json().dump(), R"([{"name":"tv","type":"network","host":"10.0.0.2","port":5555}])");
}

}  // namespace
