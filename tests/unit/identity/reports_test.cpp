// Property parsing, the build and health reports, battery status.
#include <gtest/gtest.h>

#include "velmora/core/identity_records.h"
#include "velmora/util/json.h"

namespace velmora {
namespace {

// Checks the parsers and text formatters that work on captured device output, with literal samples
// and no device. Properties go from getprop text into a PropertyMap, which feeds the short listing
// and the build report. parse_health reduces four command outputs to one JSON object, and
// memory_summary and format_health_text present its figures. Values that cannot be read become
// null in that JSON and n/a in the text. The helper converts QString so that failures print
// readable text.
std::string s(const QString& q) { return q.toStdString(); }

TEST(Properties, ParsesBracketLinesAndKeepsOddValues) {
  const PropertyMap m =
      velmora::identity::parse_properties(QStringLiteral("[ro.product.model]: [Pixel 7]\r\n"
                                                         "  [ro.odd]:[a]b]  \n"
                                                         "[ro.empty]: []\n"
                                                         "[ro.dup]: [first]\n"
                                                         "not a property\n"
                                                         "[ro.dup]: [second]\n"
                                                         "[ro.multi]: [line one\n"
                                                         "line two]\n"));
  EXPECT_EQ(s(m.at(QStringLiteral("ro.product.model"))), "Pixel 7");
  // The value runs to the last bracket on the line, so a bracket inside it is kept.
  EXPECT_EQ(s(m.at(QStringLiteral("ro.odd"))), "a]b");
  EXPECT_EQ(s(m.at(QStringLiteral("ro.empty"))), "");
  EXPECT_EQ(s(m.at(QStringLiteral("ro.dup"))), "second");
  // Parsing goes line by line: the first half has no closing bracket and the second has no name,
  // so both are dropped.
  EXPECT_EQ(m.count(QStringLiteral("ro.multi")), 0u);
  EXPECT_EQ(m.size(), 4u);
}

TEST(BuildListing, FourteenPropertiesWithoutTheOmittedOnes) {
  PropertyMap props{{QStringLiteral("ro.product.model"), QStringLiteral("Pixel 7")},
                    {QStringLiteral("ro.serialno"), QStringLiteral("SER")},
                    {QStringLiteral("ro.build.fingerprint"), QStringLiteral("fp")}};
  const auto listing = velmora::identity::short_build_listing(props);
  // The rows come from a fixed list, so three properties still give fourteen rows. Stopping here
  // on a wrong size keeps front() and back() off an empty list.
  ASSERT_EQ(listing.size(), 14u);
  EXPECT_EQ(s(listing.front().first), "ro.product.manufacturer");
  EXPECT_EQ(s(listing.back().first), "ro.build.fingerprint");
  EXPECT_EQ(s(listing.back().second), "fp");
  // ro.serialno is in the input and must still be left out; the other two are absent from the
  // input, so a row for them could only come from the fixed list.
  for (const auto& [name, value] : listing) {
    EXPECT_NE(s(name), "ro.serialno");
    EXPECT_NE(s(name), "ro.build.id");
    EXPECT_NE(s(name), "gsm.version.baseband");
  }
  const QString text = velmora::identity::format_build_info(listing);
  EXPECT_TRUE(text.contains(QStringLiteral("ro.product.model                 Pixel 7\n")));
  EXPECT_FALSE(text.endsWith(u'\n'));
}

TEST(BuildReport, Layout) {
  PropertyMap props{{QStringLiteral("ro.product.model"), QStringLiteral("Pixel 7")},
                    {QStringLiteral("a.first"), QStringLiteral("1")}};
  const QString text = velmora::identity::format_build_report(QStringLiteral("2025-03-07 14:05:09"),
                                                              QStringLiteral("SER"), props, QString());
  const QStringList lines = text.split(u'\n');
  EXPECT_EQ(s(lines[0]), "Velmora build report");
  EXPECT_EQ(s(lines[1]), "Captured: 2025-03-07 14:05:09");
  EXPECT_EQ(s(lines[2]), "ADB serial: SER");
  EXPECT_EQ(s(lines[3]), "");
  EXPECT_EQ(s(lines[4]), "Device identity");
  EXPECT_EQ(s(lines[5]), "---------------");
  EXPECT_EQ(s(lines[6]), "ro.product.manufacturer            ");  // 34 wide, one blank, nothing
  EXPECT_EQ(s(lines[8]), "ro.product.model                   Pixel 7");
  EXPECT_TRUE(lines.contains(QStringLiteral("Android build")));
  EXPECT_TRUE(lines.contains(QStringLiteral("-------------")));
  EXPECT_TRUE(lines.contains(QStringLiteral("Boot and radio")));
  EXPECT_TRUE(lines.contains(QStringLiteral("gsm.version.baseband               ")));
  // indexOf gives -1 for a missing heading, and the offsets below build on this index, so the test
  // stops if the heading is not found.
  const qsizetype kernel = lines.indexOf(QStringLiteral("Kernel"));
  ASSERT_GT(kernel, 0);
  EXPECT_EQ(s(lines[kernel + 1]), "------");
  EXPECT_EQ(s(lines[kernel + 2]), "unavailable");
  const qsizetype raw = lines.indexOf(QStringLiteral("--- RAW DIAGNOSTICS ---"));
  // The Kernel heading, its dashes, the value and a blank line take four lines, which puts the
  // marker at kernel + 4.
  ASSERT_EQ(raw, kernel + 4);
  EXPECT_EQ(s(lines[raw - 1]), "");
  EXPECT_EQ(s(lines[raw + 1]), "");
  EXPECT_EQ(s(lines[raw + 2]), "Complete Android property dump (getprop)");
  // Fixed at 43 dashes while the heading above has 40 characters, so deriving the underline from
  // the heading length would change the report.
  EXPECT_EQ(lines[raw + 3], QString(43, u'-'));
  // Sorted by name.
  EXPECT_EQ(s(lines[raw + 4]), "[a.first]: [1]");
  EXPECT_EQ(s(lines[raw + 5]), "[ro.product.model]: [Pixel 7]");
  EXPECT_EQ(lines.size(), raw + 6);
}

TEST(Health, ParsesTheFourOutputs) {
  const util::Json h = velmora::identity::parse_health(
      QStringLiteral("Current Battery Service state:\n  AC powered: false\n  status: 2\n  level: 85\n"
                     "  temperature: 315\n"),
      QStringLiteral("MemTotal:        7823448 kB\nMemFree:  1 kB\nMemAvailable:    3201144 kB\n"),
      QStringLiteral("Tasks: 1\n800%cpu  10%user   0%nice  10%sys 683%idle   0%iow\n"),
      QStringLiteral(" 06:58:01 up 3 days,  4:05,  0 users,  load average: 1.02, 0.98, 0.91\nsecond\n"));
  // The battery gives its temperature in tenths of a degree, so 315 is 31.5. CPU load is the
  // non-idle share of the total: (800 - 683) / 800 = 14.6 %, cut to 14. Uptime keeps the trimmed
  // first line.
  EXPECT_EQ(util::json_line(h),
            "{\"battery_level\": 85, \"battery_temp_c\": 31.5, \"battery_status\": \"charging\", "
            "\"mem_total_kb\": 7823448, \"mem_available_kb\": 3201144, \"cpu\": \"14%\", "
            "\"uptime\": \"06:58:01 up 3 days,  4:05,  0 users,  load average: 1.02, 0.98, 0.91\"}");
  // The kB figures are divided by 1024 and shown as whole MB: 3201144 / 1024 = 3126.1 and 7823448
  // / 1024 = 7640.1.
  EXPECT_EQ(s(velmora::identity::memory_summary(h)), "3126 MB free of 7640 MB");
  EXPECT_EQ(s(velmora::identity::format_health_text(h)),
            "battery   85%  (charging)\n"
            "temp      31.5 °C\n"
            "memory    3126 MB free of 7640 MB\n"
            "cpu       14%\n"
            "uptime    06:58:01 up 3 days,  4:05,  0 users,  load average: 1.02, 0.98, 0.91");
}

TEST(Health, MissingAndOddValues) {
  // A negative temperature and a status number without a name both become null. A CPU total of 0
  // does too, as no share can be taken of it.
  const util::Json h = velmora::identity::parse_health(QStringLiteral("  temperature: -15\n  status: 7\n"),
                                                       QStringLiteral("MemTotal: 1024 kB\n"),
                                                       QStringLiteral("0%cpu 0%idle\n"), QString());
  EXPECT_TRUE(h["battery_level"].is_null());
  EXPECT_TRUE(h["battery_temp_c"].is_null());
  EXPECT_TRUE(h["battery_status"].is_null());
  EXPECT_TRUE(h["mem_available_kb"].is_null());
  EXPECT_TRUE(h["cpu"].is_null());
  EXPECT_TRUE(h["uptime"].is_null());
  EXPECT_EQ(s(velmora::identity::memory_summary(h)), "n/a");
  EXPECT_EQ(s(velmora::identity::format_health_text(h)),
            "battery   n/a\ntemp      n/a\nmemory    n/a\ncpu       n/a\nuptime    n/a");
  // Idle above the total counts as no load, not a negative one.
  EXPECT_EQ(velmora::identity::parse_health({}, {}, QStringLiteral("400%cpu 410%idle"), {})["cpu"], "0%");
  // A zero total is not a memory figure.
  EXPECT_EQ(s(velmora::identity::memory_summary(
                velmora::identity::parse_health({}, QStringLiteral("MemTotal: 0 kB\nMemAvailable: 0 kB"), {}, {}))),
            "n/a");
}

TEST(HealthReport, Layout) {
  // The outputs of top and uptime are left unset, which gives n/a in the summary and unavailable
  // in the raw part.
  HealthOutputs raw;
  raw.battery = QStringLiteral("  status: 5\n  temperature: 300");
  raw.meminfo = QStringLiteral("MemTotal: 2048 kB\nMemAvailable: 1024 kB");
  const QString text =
      velmora::identity::format_health_report(QStringLiteral("2025-03-07 14:05:09"), QStringLiteral("unknown"), raw);
  // A missing level does not hide the status: status 5 still shows, as n/a (full). The raw outputs
  // follow unchanged, with their leading blanks.
  EXPECT_EQ(s(text),
            "Velmora health report\n"
            "Captured: 2025-03-07 14:05:09\n"
            "ADB serial: unknown\n"
            "\n"
            "Summary\n"
            "-------\n"
            "Battery: n/a (full)\n"
            "Temperature: 30.0 °C\n"
            "Memory: 1 MB free of 2 MB\n"
            "CPU load: n/a\n"
            "Uptime: n/a\n"
            "\n"
            "--- RAW DIAGNOSTICS ---\n"
            "\n"
            "Raw dumpsys battery\n"
            "-------------------\n"
            "  status: 5\n  temperature: 300\n"
            "\n"
            "Raw /proc/meminfo\n"
            "-----------------\n"
            "MemTotal: 2048 kB\nMemAvailable: 1024 kB\n"
            "\n"
            "Raw top -bn1\n"
            "------------\n"
            "unavailable\n"
            "\n"
            "Raw uptime\n"
            "----------\n"
            "unavailable");
}

TEST(BatteryStatus, TypedValuesAndUnderscores) {
  // Lines are split at the first colon, so 12:30 stays whole, and lines with nothing after it are
  // dropped. A repeated key keeps its first place with the later value, hence level 86 before
  // temperature. Unlike in parse_health, -15 is kept as a number.
  const util::Json b = velmora::identity::parse_battery_status(
      QStringLiteral("Current Battery Service state:\n  AC powered: false\n  USB powered: true\n  level: 85\n"
                     "  temperature: -15\n  technology: Li-ion\n  empty:\n  level: 86\n  time: 12:30\n"));
  EXPECT_EQ(util::json_line(b),
            "{\"AC_powered\": false, \"USB_powered\": true, \"level\": 86, \"temperature\": -15, "
            "\"technology\": \"Li-ion\", \"time\": \"12:30\"}");
}

}  // namespace
}  // namespace velmora
