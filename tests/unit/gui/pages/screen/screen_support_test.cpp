// The screen page's shared helpers, which need no device: bit rates, display
// sizes and labels, the judgement of a command's result, the MP4 index test,
// the recording size while viewing, part names and window-title counters.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <condition_variable>
#include <mutex>

#include "support/gui/event_wait.h"
#include "velmora/gui/pages/device_command_dispatcher.h"
#include "velmora/gui/pages/screen/idle_screen.h"
#include "velmora/gui/pages/screen/key_batcher.h"
#include "velmora/gui/pages/screen/scrcpy_workers.h"
#include "velmora/gui/pages/screen/screen_support.h"

namespace velmora::gui {
namespace {

using test::wait_until;
using namespace screen;

// Feeds literal inputs to the screen page's helpers and compares exact results, with std::nullopt
// meaning "no size" from the size helpers and "no error" from command_error. The MP4 test alone
// writes to disk: box() assembles small files byte by byte in a temporary directory, and the
// helper reads them back by path. No test here depends on another having run first.
TEST(ScreenHelpers, BitRatesBecomeBitsPerSecond) {
  // K and M are decimal multipliers in either case: " 1.5M " gives 1.5 × 1,000,000 = 1500000.
  // Input that yields no positive rate (empty, a word, a bare suffix, a negative number) falls
  // back to 16000000 instead of reporting an error.
  const std::vector<std::pair<QString, QString>> cases = {
      {"16M", "16000000"}, {"8m", "8000000"},    {"128K", "128000"}, {" 1.5M ", "1500000"}, {"4000000", "4000000"},
      {"", "16000000"},    {"fast", "16000000"}, {"M", "16000000"},  {"-2M", "16000000"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(bitrate_to_bps(in), out) << in.toStdString();
}

TEST(ScreenHelpers, DisplaySizesAreTwoPositiveWholeNumbers) {
  // The separator may be a plain x or a multiplication sign with blanks around it, and the size
  // may sit inside other text.
  for (const QString& text :
       {QStringLiteral("1920x720"), QStringLiteral("1920 × 720"), QStringLiteral("size 1920x720 px")})
    EXPECT_EQ(parse_display_size(text), std::optional<QSize>(QSize(1920, 720))) << text.toStdString();
  EXPECT_EQ(parse_display_size(std::pair<long long, long long>{1920, 720}), std::optional<QSize>(QSize(1920, 720)));
  for (const QString& text : {QStringLiteral("0x720"), QStringLiteral("wide"), QStringLiteral("1920")})
    EXPECT_EQ(parse_display_size(text), std::nullopt) << text.toStdString();
  EXPECT_EQ(parse_display_size(std::pair<long long, long long>{0, 720}), std::nullopt);
}

TEST(ScreenHelpers, DisplayLabelsJoinIdNameAndSize) {
  DisplayInfo d;
  d.id = 2;
  d.name = QStringLiteral("Cluster");
  d.size = QStringLiteral("1920x720");
  EXPECT_EQ(display_label(d), QStringLiteral("Display 2  ·  Cluster  ·  1920x720"));
  EXPECT_EQ(display_label(DisplayInfo{}), QStringLiteral("Display 0"));
  // A name of blanks counts as no name, so its separator goes too and no empty part is left
  // between id and size.
  d.name = QStringLiteral("   ");
  EXPECT_EQ(display_label(d), QStringLiteral("Display 2  ·  1920x720"));
}

TEST(ScreenHelpers, ACommandResultFailsOnlyWhenItFailedOrIsFalse) {
  const QString rejected = QStringLiteral("rejected");
  EXPECT_EQ(command_error(true, rejected), std::nullopt);
  EXPECT_EQ(command_error(false, rejected), rejected);
  EXPECT_EQ(command_error(OperationResult<bool>::succeeded("keyevent", true), rejected), std::nullopt);
  EXPECT_EQ(command_error(OperationResult<bool>::succeeded("keyevent", false), rejected), rejected);
  // Only a bool payload of false is a rejection; an empty string in a successful result is still a
  // success.
  EXPECT_EQ(command_error(OperationResult<QString>::succeeded("screenshot", QString()), rejected), std::nullopt);
  EXPECT_EQ(command_error(OperationResult<bool>::failed("keyevent"), rejected), rejected);
  // When the result carries an exception, its message replaces the fallback text; the failure
  // above has none and gets "rejected".
  const auto boom = OperationResult<bool>::failed("keyevent", std::make_exception_ptr(std::runtime_error("no device")));
  EXPECT_EQ(command_error(boom, rejected), QStringLiteral("no device"));
}

TEST(ScreenHelpers, RichTextEscapesMarkupExactlyOnce) {
  // The input already holds an entity, and its ampersand is escaped again to &amp;amp;. The helper
  // takes plain text, so running it over its own output would show entities to the user.
  EXPECT_EQ(rich_escape(QStringLiteral("<a href=\"#scrcpy-log\">&amp;</a>")),
            QStringLiteral("&lt;a href=&quot;#scrcpy-log&quot;&gt;&amp;amp;&lt;/a&gt;"));
}

// Builds one MP4 box: a big-endian 32-bit size that counts its own 8 header bytes, four type
// characters, then the body. box("moov", "index") is 8 + 5 = 13 bytes long and says 13. The type
// must have at least four characters, since exactly four are read.
QByteArray box(const char* type, QByteArray body) {
  QByteArray out(4, '\0');
  const quint32 size = static_cast<quint32>(8 + body.size());
  out[0] = static_cast<char>(size >> 24);
  out[1] = static_cast<char>(size >> 16);
  out[2] = static_cast<char>(size >> 8);
  out[3] = static_cast<char>(size);
  return out + QByteArray(type, 4) + body;
}

TEST(ScreenHelpers, AnMp4IsFinalisedOnlyWithItsIndexBox) {
  QTemporaryDir dir;
  auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return dir.filePath(name);
  };
  const QByteArray ftyp = box("ftyp", "isom\0\0\2\0");
  EXPECT_TRUE(mp4_is_finalised(write("ok.mp4", ftyp + box("mdat", QByteArray(100, 'x')) + box("moov", "index"))));
  // The media data is complete here, yet without a moov box after it the file counts as
  // unfinished.
  EXPECT_FALSE(mp4_is_finalised(write("open.mp4", ftyp + box("mdat", QByteArray(100, 'x')))));
  // An mdat of size 0 (to the end of the file) ends the walk: the moov-like
  // bytes inside it are data.
  QByteArray open_mdat = ftyp + QByteArray("\0\0\0\0mdat", 8) + box("moov", "inside data");
  EXPECT_FALSE(mp4_is_finalised(write("zero.mp4", open_mdat)));
  QByteArray large = ftyp + QByteArray("\0\0\0\1mdat", 8);
  // A 32-bit size of 1 means the real size follows the type as 64 bits. It covers 16 header bytes
  // and 20 data bytes, so the walk must step 36 bytes to land on moov.
  const quint64 size64 = 16 + 20;
  for (int i = 7; i >= 0; --i) large += static_cast<char>(size64 >> (8 * i));
  large += QByteArray(20, 'y') + box("moov", "x");
  EXPECT_TRUE(mp4_is_finalised(write("large.mp4", large)));
  EXPECT_FALSE(mp4_is_finalised(dir.filePath("missing.mp4")));
}

TEST(ScreenHelpers, ARecordingWhileViewingIsCappedToA1280Edge) {
  DisplayInfo a;
  a.id = 0;
  a.size = QStringLiteral("2560x1600");
  DisplayInfo b;
  b.id = 3;
  b.size = QStringLiteral("1080 × 2400");
  DisplayInfo c;
  c.id = 4;
  c.size = QStringLiteral("1280x720");
  const DisplayList list = {a, b, c};
  // The longer edge is brought to 1280 and the other follows: 2560x1600 halves to 1280x800, and
  // 1080x2400 becomes 1080 × 1280 / 2400 = 576 wide. With no id given, the entry with id 0 is
  // used.
  EXPECT_EQ(record_size_for_active_view(list, std::nullopt), std::optional<QString>("1280x800"));
  EXPECT_EQ(record_size_for_active_view(list, 3), std::optional<QString>("576x1280"));
  EXPECT_EQ(record_size_for_active_view(list, 4), std::nullopt);  // already small enough
  EXPECT_EQ(record_size_for_active_view(list, 9), std::nullopt);  // unknown: Android's default
}

TEST(ScreenHelpers, PartsOfALongRecordingAreNumberedFromTwo) {
  // Part 1 keeps the path as it is; later parts put a two-digit number before the extension, and a
  // path without one gains .mp4.
  EXPECT_EQ(device_record_part_path("/x/r.mp4", 1), QStringLiteral("/x/r.mp4"));
  EXPECT_EQ(device_record_part_path("/x/r.mp4", 2), QStringLiteral("/x/r-part02.mp4"));
  EXPECT_EQ(device_record_part_path("/x/r", 12), QStringLiteral("/x/r-part12.mp4"));
}

TEST(ScreenHelpers, WindowTitleCountersNeverRepeat) {
  const QString a = next_window_nonce();
  const QString b = next_window_nonce();
  EXPECT_NE(a, b);
  // The counter is hexadecimal text. The exact step of one holds only while nothing else takes a
  // value between the two calls.
  EXPECT_EQ(b.toULongLong(nullptr, 16), a.toULongLong(nullptr, 16) + 1);
}

}  // namespace
}  // namespace velmora::gui
