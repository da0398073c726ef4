#include <gtest/gtest.h>

#include "velmora/util/seconds.h"
#include "velmora/util/text.h"

using namespace velmora;
using namespace velmora::util;

TEST(Quoted, Table) {
  const struct {
    const char* label;
    QString in;
    const char* out;
  } cases[] = {
      {"plain", "ls /sdcard", "'ls /sdcard'"},
      {"single quote only: double quotes", "it's", "\"it's\""},
      {"both quotes: single quotes, escaped", "it's \"x\"", "'it\\'s \"x\"'"},
      {"double quote only", "say \"hi\"", "'say \"hi\"'"},
      {"backslash", "C:\\adb", "'C:\\\\adb'"},
      {"tab newline cr", "a\tb\nc\rd", "'a\\tb\\nc\\rd'"},
      {"other controls", QString("\x01") + QChar(0) + "\x1b\x7f", "'\\x01\\x00\\x1b\\x7f'"},
      {"empty", "", "''"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(quoted(c.in), QString(c.out));
    EXPECT_EQ(quoted(std::string_view(c.in.toStdString())), c.out);
  }
  EXPECT_EQ(quoted(QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x93\xb1")),
            QString::fromUtf8("'caf\xc3\xa9 \xf0\x9f\x93\xb1'"));
}

TEST(FloatRepr, Table) {
  const std::pair<double, const char*> cases[] = {
      {60.0, "60.0"},
      {2.5, "2.5"},
      {1e-05, "1e-05"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {1e16, "1e+16"},
      {123456789.0, "123456789.0"},
      {1.5e300, "1.5e+300"},
      {0.30000000000000004, "0.30000000000000004"},
      {9999999999999998.0, "9999999999999998.0"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(float_repr(value), text);
  }
}

TEST(Fixed, RoundsTheBinaryValue) {
  EXPECT_EQ(fixed(0.134, 2), "0.13");
  EXPECT_EQ(fixed(0.125, 2), "0.12");  // exactly representable: half to even
  EXPECT_EQ(fixed(0.135, 2), "0.14");  // 0.135 is stored slightly above
  EXPECT_EQ(fixed(2.0, 2), "2.00");
  EXPECT_EQ(fixed(1023.96, 1), "1024.0");
  EXPECT_EQ(duration_text(0.134), "0.13s");
}

TEST(SecondsText, WholeVersusDecimal) {
  EXPECT_EQ(Seconds::whole(15).text(), "15s");
  EXPECT_EQ(Seconds::decimal(60.0).text(), "60.0s");
  EXPECT_EQ(Seconds::decimal(2.5).text(), "2.5s");
  EXPECT_EQ(Seconds::decimal(0.25).number_text(), "0.25");
  EXPECT_EQ(Seconds::decimal(1.5).millis().count(), 1500);
  EXPECT_EQ(Seconds::whole(15), Seconds::decimal(15.0));
  EXPECT_LT(Seconds::decimal(0.6), Seconds::whole(1));
}

TEST(SplitLines, AllLineEnds) {
  EXPECT_EQ(split_lines("a\nb\r\nc\rd"), (QStringList{"a", "b", "c", "d"}));
  EXPECT_EQ(split_lines("a\n\nb\n"), (QStringList{"a", "", "b"}));
  EXPECT_EQ(split_lines("a\n\nb\n", false), (QStringList{"a", "b"}));
  EXPECT_TRUE(split_lines("").isEmpty());
}

TEST(DecodeUtf8, ReplacesBadBytes) {
  EXPECT_EQ(decode_utf8(QByteArray("ok\xff")), QString::fromUtf8("ok\xef\xbf\xbd"));
  EXPECT_EQ(decode_utf8(std::string("\xc3\xa9")), QString(QChar(0xe9)));
  // A NUL byte is text like any other: nothing after it is lost.
  const QString decoded = decode_utf8(QByteArray("a\0b\0", 4));
  EXPECT_EQ(decoded.size(), 4);
  EXPECT_EQ(decoded, QStringLiteral("a") + QChar(0) + u'b' + QChar(0));
  EXPECT_STREQ(py_bool(true), "True");
  EXPECT_STREQ(py_bool(false), "False");
}

TEST(ChildOutputBytes, DecodedWholeAndKeptExact) {
  // What a child process wrote: NUL bytes and bytes past them survive, an
  // invalid sequence becomes U+FFFD, the raw copy is byte for byte.
  const std::vector<std::uint8_t> bytes = {'a', 0, 0xc3, 0xa9, 0xff, 'z'};
  const QString text = decode_utf8(bytes);
  EXPECT_EQ(text, QStringLiteral("a") + QChar(0) + QChar(0xe9) + QChar(0xfffd) + u'z');
  EXPECT_EQ(to_byte_array(bytes), QByteArray("a\0\xc3\xa9\xffz", 6));
  EXPECT_EQ(decode_local({'o', 'k', 0, '!'}).size(), 4);
  EXPECT_TRUE(decode_utf8(std::vector<std::uint8_t>{}).isEmpty());
}

TEST(ValidUtf8, WellFormedOnly) {
  const struct {
    const char* bytes;
    bool valid;
    const char* escaped;
  } cases[] = {
      {"plain", true, "plain"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"bad\xfe", false, "bad\\xfe"},
      {"cut\xc3", false, "cut\\xc3"},                       // a sequence cut off at the end
      {"\xc0\xaf", false, "\\xc0\\xaf"},                    // overlong "/"
      {"\xe0\x80\xaf", false, "\\xe0\\x80\\xaf"},           // overlong, three bytes
      {"\xed\xa0\x80", false, "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", false, "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"a\x80z", false, "a\\x80z"},                         // a lone continuation byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.bytes), c.valid) << c.escaped;
    EXPECT_EQ(escape_invalid_utf8(c.bytes), c.escaped);
  }
}

// A limit past what the clock can hold is capped, so that "now" plus the
// limit lies in the future instead of wrapping into the past.
TEST(SecondsText, HugeLimitsAreCappedNotWrapped) {
  const auto now = std::chrono::steady_clock::now();
  for (double s : {1e10, 1e16, 1e300}) {
    const Seconds limit = Seconds::decimal(s);
    EXPECT_GT(now + limit.duration(), now + std::chrono::hours(24 * 365 * 50)) << s;
    EXPECT_GT(limit.millis().count(), 0) << s;
    EXPECT_EQ(limit.text(), Seconds::decimal(s).text());  // the message keeps what was asked
  }
}
