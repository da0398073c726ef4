/*
 * Fixes the exact text written by the JSON writer and the logger, and the way log records travel
 * to sinks and files. The JSON tests compare the pretty and the one-line form with literals,
 * covering key order, escapes and numbers. The logger test follows records from a child up through
 * its ancestors, with sinks in memory that keep the formatted lines. The rotation test measures
 * files in multiples of one formatted line, so its numbers hold whatever the length of that line.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>
#include <fstream>

#include "support/test_env.h"
#include "velmora/util/json.h"
#include "velmora/util/log.h"

using namespace velmora;
using util::Json;

TEST(JsonPretty, LayoutKeyOrderAndEscapes) {
  Json j = Json::object();
  // "zeta" goes in before "alpha" to show that keys keep the order of insertion and are not
  // sorted.
  j["zeta"] = 1;
  j["alpha"] = "caf\xc3\xa9 \xf0\x9f\x93\xb1";  // é and a character beyond the BMP
  j["list"] = Json::array({"a", 2.5, true, nullptr});
  j["empty_list"] = Json::array();
  j["empty_obj"] = Json::object();
  j["nested"] = Json::object({{"k", 60.0}});
  // The output is pure ASCII: the character beyond the BMP becomes the surrogate pair d83d dcf1.
  // Empty containers stay on one line, and 60.0 keeps its ".0" so that it reads back as a float.
  EXPECT_EQ(util::json_pretty(j),
            "{\n"
            "  \"zeta\": 1,\n"
            "  \"alpha\": \"caf\\u00e9 \\ud83d\\udcf1\",\n"
            "  \"list\": [\n"
            "    \"a\",\n"
            "    2.5,\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_obj\": {},\n"
            "  \"nested\": {\n"
            "    \"k\": 60.0\n"
            "  }\n"
            "}");
}

TEST(JsonPretty, ControlCharactersAndDelete) {
  // Controls are escaped; DEL is ASCII and stays as it is, as does a
  // literal backslash followed by "u007f".
  Json j = Json::array({std::string("a\tb\x01\x7f"), std::string("\\u007f")});
  EXPECT_EQ(util::json_line(j), "[\"a\\tb\\u0001\x7f\", \"\\\\u007f\"]");
  EXPECT_EQ(util::json_pretty(Json("\x7f")), "\"\x7f\"");
}

// Fixed notation ends below 1e16: 1e15 is written out in full with ".0", 1e16 becomes "1e+16". The
// exponent has at least two digits, as in "1e-05".
TEST(JsonNumbers, FloatsInTheirShortestFixedOrExponentForm) {
  const std::pair<double, const char*> cases[] = {
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e+16"},
      {0.1, "0.1"},
      {1e-05, "1e-05"},
      {60.0, "60.0"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(util::json_line(Json(value)), text);
    EXPECT_EQ(util::json_pretty(Json::array({value})), std::string("[\n  ") + text + "\n]");
  }
  // NaN and the infinities, for which standard JSON has no form, are written as bare words;
  // integers get no ".0".
  EXPECT_EQ(util::json_line(Json::array({std::nan(""), -INFINITY, 3, -7})), "[NaN, -Infinity, 3, -7]");
}

TEST(JsonLine, SeparatorsAndEscapes) {
  Json j = Json::object();
  j["b"] = Json::array({1, 2});
  j["a"] = Json::object({{"x", "\xc3\xa9"}});
  j["e"] = Json::object();
  EXPECT_EQ(util::json_line(j), R"({"b": [1, 2], "a": {"x": "\u00e9"}, "e": {}})");
  EXPECT_EQ(util::json_line(Json("\xf0\x9f\x98\x80")), R"("\ud83d\ude00")");
  // A number is written anew, not copied from its source: 1e16 comes back as 1e+16, still a float.
  EXPECT_EQ(util::json_line(util::json_parse(R"({"k":[1e-05, 1e16]})")), R"({"k": [1e-05, 1e+16]})");
}

namespace {

// Keeps each record as its formatted line. write() looks at no level, so the filtering seen in the
// propagation test happens before it is called.
class MemorySink : public log::Sink {
 public:
  void write(const log::Record& r) override { lines.push_back(log::format_record(r)); }
  std::vector<std::string> lines;
};

}  // namespace

TEST(Logger, LineFormat) {
  // A fixed instant whose milliseconds are 123. The local time zone can move the date and time of
  // day, which is why the pattern below leaves those digits open.
  const auto t = std::chrono::system_clock::from_time_t(0) + std::chrono::milliseconds(123);
  const log::Record r{"velmora.core", log::Level::Warning, QString::fromUtf8("disk \xc3\xa9 full"), t};
  const std::string line = log::format_record(r);
  EXPECT_THAT(line, testing::MatchesRegex(R"(....-..-.. ..:..:..,123 \[WARNING\] velmora\.core: disk é full)"));
  // 10 for the date, a space, 8 for the time, a comma and 3 for the milliseconds make 23.
  EXPECT_EQ(log::format_asctime(t).size(), 23u);
}

TEST(Logger, PropagationLevelsAndStop) {
  auto parent_sink = std::make_shared<MemorySink>();
  auto child_sink = std::make_shared<MemorySink>();
  // Loggers are found by name, and the level and propagation set here are not undone at the end,
  // so another test that expects the defaults needs other names.
  auto& parent = log::Logger::get("ltest");
  auto& child = log::Logger::get("ltest.dev.sub");
  parent.add_sink(parent_sink);
  child.add_sink(child_sink);
  // Only the parent is given a level; the child and the logger between them inherit it.
  parent.set_level(log::Level::Info);

  child.debug("hidden");  // below the inherited level
  child.info("one");
  ASSERT_EQ(child_sink->lines.size(), 1u);
  ASSERT_EQ(parent_sink->lines.size(), 1u) << "records reach the parent's sinks";
  EXPECT_THAT(parent_sink->lines[0], testing::EndsWith("[INFO] ltest.dev.sub: one"));

  // The middle logger exists and sits between them.
  EXPECT_EQ(log::Logger::get("ltest.dev").effective_level(), log::Level::Info);

  // The level belongs to this one sink: "two" is held back here but still reaches the parent's
  // sink.
  child_sink->set_level(log::Level::Error);
  child.warning("two");
  EXPECT_EQ(child_sink->lines.size(), 1u) << "sink level filters";
  EXPECT_EQ(parent_sink->lines.size(), 2u);

  // The block is set on the middle logger, not on the child: "three" passes the child's own sink,
  // then stops halfway up.
  log::Logger::get("ltest.dev").set_propagate(false);
  child.error("three");
  EXPECT_EQ(child_sink->lines.size(), 2u);
  EXPECT_EQ(parent_sink->lines.size(), 2u) << "propagation stops at a non-propagating logger";
  parent.remove_sink(parent_sink);
  child.remove_sink(child_sink);
}

TEST(RotatingFileSink, RotatesBeforeALineWouldReachMaxBytesKeepingTwoBackups) {
  const std::string dir = test::make_temp_dir("rot");
  const std::string path = dir + "/debug.log";
  const log::Record r{"v", log::Level::Error, "x", std::chrono::system_clock::now()};
  // The extra byte is the newline after each line. Writing one and the same record throughout
  // keeps all lines equally long.
  const auto line_size = static_cast<std::int64_t>(log::format_record(r).size() + 1);
  const auto size_of = [](const std::string& p) { return QFileInfo(QString::fromStdString(p)).size(); };
  {
    // Room for three lines and one byte: the third line would reach the limit.
    log::RotatingFileSink sink(path, line_size * 3, 2);
    for (int i = 0; i < 2; ++i) sink.write(r);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path + ".1"))) << "below the limit stays";
    sink.write(r);
    EXPECT_EQ(size_of(path), line_size) << "a line that would make exactly max bytes starts a new file";
    EXPECT_EQ(size_of(path + ".1"), line_size * 2);
    // Starting from one line, the writes leave 2, 1, 2, 1, 2, 1, 2 lines in the file, each drop to
    // 1 being a rotation.
    for (int i = 0; i < 7; ++i) sink.write(r);  // three more rotations, the file full again
  }
  EXPECT_EQ(size_of(path), line_size * 2);
  EXPECT_EQ(size_of(path + ".1"), line_size * 2);
  EXPECT_EQ(size_of(path + ".2"), line_size * 2);
  // Four rotations have happened by now, but only two backups are kept, so the oldest files are
  // gone.
  EXPECT_FALSE(QFile::exists(QString::fromStdString(path + ".3")));

  // Reopening appends and counts what is already there.
  {
    log::RotatingFileSink sink(path, line_size * 3, 2);
    sink.write(r);
  }
  EXPECT_EQ(size_of(path), line_size) << "the two lines already there count: the third rotates";

  // A single line longer than the limit still goes into an empty file.
  const std::string big = dir + "/big.log";
  {
    // The limit is half a line, so even the first write exceeds it; rotating an empty file would
    // gain nothing and only leave an empty backup.
    log::RotatingFileSink sink(big, line_size / 2, 2);
    sink.write(r);
  }
  EXPECT_EQ(size_of(big), line_size);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(big + ".1")));
}
