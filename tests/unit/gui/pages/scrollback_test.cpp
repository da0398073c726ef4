// The complete history archive: what stays in memory, the spill to a
// private file and its removal, byte-exact saves, a sink that fails part way
// (nothing lost, nothing twice), and a writer that never answers.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "support/gui/event_wait.h"
#include "support/test_env.h"
#include "velmora/config.h"
#include "velmora/exceptions.h"
#include "velmora/gui/pages/scrollback.h"

namespace velmora::gui {
namespace {

using test::wait_until;

// A file that cannot be opened reads as empty, the same as one that is there but holds nothing.
// Comparing against non-empty expected bytes therefore also catches a missing file; a test that
// cares about existence has to ask QFile::exists itself.
QByteArray read_all(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QByteArray();
  return f.readAll();
}

// Only the path is built; the file is left for the save to create, so a test can also check that
// no file appeared.
QString out_path(const char* name) {
  return QString::fromStdString(velmora::test::make_temp_dir("sb")) + u'/' + QLatin1String(name);
}

// Lists every matching file in the logs folder, whichever Scrollback made it, so an empty result
// needs all earlier spills to be gone too.
QStringList spill_files() {
  return QDir(user_path({QStringLiteral("logs")})).entryList({QStringLiteral("velmora-*.log")}, QDir::Files);
}

// Wraps the file sink: writes stop after `limit` bytes (a full disk), or
// every write waits until released (a hung disk).
class TestSink final : public SpillSink {
 public:
  // Shared by the test and the sink, so the test can still release a sink it has handed over.
  // `limit` and `block` are read without the mutex and must be set before the first write; a
  // negative `limit` lets everything through.
  struct Control {
    qint64 limit = -1;
    bool block = false;
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    // `released` is never set back, so one call frees the waiting write and every later one.
    void release() {
      std::lock_guard lock(mutex);
      released = true;
      cv.notify_all();
    }
  };
  explicit TestSink(std::shared_ptr<Control> control) : control_(std::move(control)), file_(make_file_sink()) {}
  QString create(const QString& folder) override { return file_->create(folder); }
  // Hands on as much as still fits and reports that smaller number. With a limit of 100,000 and
  // 99,000 already written, a write of 4,000 passes 1,000 bytes and returns 1000; the next one
  // returns 0 without touching the file.
  qint64 write(const char* data, qint64 size) override {
    if (control_->block) {
      std::unique_lock lock(control_->mutex);
      // The predicate covers a release that came before the wait as well as a spurious wakeup.
      control_->cv.wait(lock, [this] { return control_->released; });
    }
    qint64 allowed = size;
    if (control_->limit >= 0) allowed = std::min(size, control_->limit - written_);
    qint64 n = allowed > 0 ? file_->write(data, allowed) : 0;
    written_ += n;
    return n;
  }
  bool flush() override { return file_->flush(); }
  void close() override { file_->close(); }

 private:
  std::shared_ptr<Control> control_;
  std::unique_ptr<SpillSink> file_;
  qint64 written_ = 0;
};

class ScrollbackTest : public ::testing::Test {
 protected:
  // Both overrides are static and would otherwise reach the tests that run later in the same
  // process.
  void TearDown() override {
    Scrollback::set_sink_factory_for_tests(nullptr);
    Scrollback::set_flush_timeout_for_tests(std::chrono::milliseconds(0));
  }
  void use_sink(std::shared_ptr<TestSink::Control> control) {
    // The lambda holds its own reference to the control. Sinks made by it share that control, but
    // each counts its written bytes from zero.
    Scrollback::set_sink_factory_for_tests([control] { return std::make_unique<TestSink>(control); });
  }
  // A fixture member outlives the Scrollback objects local to a test body, which hold a pointer to
  // it.
  QPlainTextEdit edit;
};

// The pieces add up to 1 + (MEMORY_LIMIT - 1), exactly the limit, which must stay in memory; "c"
// is the first character too many.
TEST_F(ScrollbackTest, TheMemoryLimitHoldsExactlyAndOneMoreCharacterSpillsFromTheFirst) {
  Scrollback sb(&edit);
  sb.archive(QStringLiteral("A"));
  sb.archive(QString(Scrollback::MEMORY_LIMIT - 1, u'b'));
  EXPECT_FALSE(sb.spilled());
  EXPECT_EQ(sb.memory_chars(), Scrollback::MEMORY_LIMIT);
  sb.archive(QStringLiteral("c"));
  EXPECT_TRUE(sb.spilled());
  // Crossing the limit moves the whole history out, not just the excess.
  EXPECT_EQ(sb.memory_chars(), 0);
  const QString dest = out_path("one-more.log");
  sb.save_job()(dest);
  QByteArray expected = "A" + QByteArray(Scrollback::MEMORY_LIMIT - 1, 'b') + "c";
  EXPECT_EQ(read_all(dest), expected);
  // Read only after the save, because the save waits for the writer to catch up. The leading "A"
  // shows that the spill starts at the first character archived, not at the one that crossed the
  // limit.
  const QByteArray spill = read_all(sb.spill_path());
  EXPECT_TRUE(spill.startsWith("Abbb"));
}

TEST_F(ScrollbackTest, LimitsCountCodePointsNotUtf16Units) {
  Scrollback sb(&edit);
  // 65,536 emoji are 131,072 UTF-16 units, still within the limit.
  QString text;
  for (int i = 0; i < Scrollback::MEMORY_LIMIT; ++i) text += QStringLiteral("😀");
  sb.archive(text);
  EXPECT_FALSE(sb.spilled());
  EXPECT_EQ(code_points(text), Scrollback::MEMORY_LIMIT);
}

// code_points looks at four units at a time: a surrogate, a lone one or a
// unit at or above U+8000 that is none, at every place of a group and of
// the tail, counts as the unit-by-unit count says.
TEST(CodePoints, EveryKindOfUnitAtEveryPlace) {
  const std::vector<QString> units{
      QString(QChar(0xDC00)), QString(QChar(0xDFFF)), QString(QChar(0xD800)), QString::fromUtf8("\xF0\x9F\x98\x80"),
      QString(QChar(0x8000)), QString(QChar(0xD7FF)), QString(QChar(0xE000)), QString(QChar(0xFFFF))};
  // Counts every unit except low surrogates: a whole pair gives 2 - 1 = 1, a lone high surrogate 1
  // and a lone low one 0.
  const auto reference = [](const QString& t) {
    qint64 n = t.size();
    for (QChar c : t) n -= c.isLowSurrogate() ? 1 : 0;
    return n;
  };
  // With the inserted one or two units the strings are 1 to 13 units long, which gives up to three
  // full groups of four and every tail length.
  for (qsizetype length = 0; length <= 11; ++length) {
    for (qsizetype at = 0; at <= length; ++at) {
      for (const QString& u : units) {
        QString t(length, u'a');
        t.insert(at, u);
        SCOPED_TRACE(testing::Message() << "length " << length << ", at " << at << ", U+" << std::hex
                                        << u.at(0).unicode());
        EXPECT_EQ(code_points(t), reference(t));
        // Starting one unit later shifts the grouping, and it cuts a pair inserted at the front
        // down to its lone low half.
        EXPECT_EQ(code_points(QStringView(t).mid(1)), reference(t.mid(1)));
      }
    }
  }
  EXPECT_EQ(code_points(QString()), 0);
}

TEST_F(ScrollbackTest, TwentyThousandNumberedLinesSpillAndSaveByteForByte) {
  Scrollback sb(&edit);
  QByteArray expected;
  for (int i = 1; i <= 20000; ++i) {
    // Mixes characters of one, two and three UTF-8 bytes, and ends in \r\n so that any newline
    // translation would show up as a difference.
    QString line = QStringLiteral("line %1 — ünïcode\r\n").arg(i);
    expected += line.toUtf8();
    sb.archive(line);
  }
  ASSERT_TRUE(sb.spilled());
  const QString dest = out_path("numbered.log");
  sb.save_job()(dest);
  EXPECT_EQ(read_all(dest), expected);
}

TEST_F(ScrollbackTest, TheSpillFileIsPrivateAndGoneAfterCloseAndReset) {
  {
    Scrollback sb(&edit);
    sb.archive(QString(Scrollback::MEMORY_LIMIT + 10, u'x'));
    // The path can still be empty right after the spill begins, so it is waited for rather than
    // read at once.
    ASSERT_TRUE(wait_until([&] { return !sb.spill_path().isEmpty(); }));
    const QString path = sb.spill_path();
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QLatin1String("velmora-")));
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(user_path({QStringLiteral("logs")})).absoluteFilePath());
    // Qt gives user, group and others one hex digit each, so the mask is hexadecimal, not octal.
    // Once user read and write are taken out, no bit may remain, user execute included.
    EXPECT_EQ(QFile::permissions(path) & 0x0777 & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::Permissions());
    EXPECT_EQ(QFile::permissions(path) &
                  (QFileDevice::ReadOther | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    sb.reset();
    ASSERT_TRUE(wait_until([&] { return !QFile::exists(path); }));
    // The next history starts in memory again and a later spill makes another file.
    sb.archive(QStringLiteral("fresh"));
    EXPECT_FALSE(sb.spilled());
    // Together with the 5 characters of "fresh" this is over the limit by 5, so the second spill
    // happens.
    sb.archive(QString(Scrollback::MEMORY_LIMIT, u'y'));
    ASSERT_TRUE(wait_until([&] { return !sb.spill_path().isEmpty(); }));
    const QString second = sb.spill_path();
    EXPECT_NE(second, path);
    sb.close();
    ASSERT_TRUE(wait_until([&] { return !QFile::exists(second); }));
    // After close, archived text is discarded instead of starting a new history.
    sb.archive(QStringLiteral("ignored"));
    EXPECT_EQ(sb.memory_chars(), 0);
  }
  EXPECT_TRUE(wait_until([] { return spill_files().isEmpty(); }));
}

TEST_F(ScrollbackTest, ASaveOfAnEmptyHistoryWritesTheWidgetTextAsItWasWhenPrepared) {
  Scrollback sb(&edit);
  edit.setPlainText(QStringLiteral("shown only"));
  // With nothing archived, the widget's text is captured here, so the later setPlainText must not
  // reach the file.
  auto job = sb.save_job();
  edit.setPlainText(QStringLiteral("changed later"));
  const QString dest = out_path("visible.log");
  job(dest);
  EXPECT_EQ(read_all(dest), QByteArray("shown only"));
}

TEST_F(ScrollbackTest, AnInMemorySaveTakesTheTextAsItIsWhenWritten) {
  Scrollback sb(&edit);
  sb.archive(QStringLiteral("one\n"));
  // Unlike the widget's text, archived text is not captured here; the job reads it when it runs,
  // so "two" is included.
  auto job = sb.save_job();
  sb.archive(QStringLiteral("two\n"));
  const QString dest = out_path("late.log");
  job(dest);
  EXPECT_EQ(read_all(dest), QByteArray("one\ntwo\n"));
}

TEST_F(ScrollbackTest, ASinkFailingPartWayKeepsEveryCharacterOnceWithTheDroppedCount) {
  auto control = std::make_shared<TestSink::Control>();
  control->limit = 100'000;
  use_sink(control);
  Scrollback sb(&edit);
  // 9,000,000 characters in 9,000 numbered pieces of 1,000.
  QByteArray input;
  for (int i = 0; i < 9000; ++i) {
    // 8 digits, 991 dots and a newline make 1,000 characters. The number makes each piece unique,
    // so a lost or repeated one shows, and pure ASCII keeps bytes and characters equal for the
    // sums below.
    QString piece = QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0'));
    piece += QString(1000 - piece.size() - 1, u'.') + u'\n';
    input += piece.toUtf8();
    sb.archive(piece);
  }
  const QString dest = out_path("partial.log");
  sb.save_job()(dest);
  const QByteArray saved = read_all(dest);
  // The bytes that reached the file come first, exactly.
  ASSERT_GE(saved.size(), 100'000);
  EXPECT_EQ(saved.left(100'000), input.left(100'000));
  // Then one note with the count of characters dropped from the fallback.
  const QByteArray rest = saved.mid(100'000);
  static const QRegularExpression note(QStringLiteral(
      "^\\[Velmora: the history file could not be written, so the oldest (\\d+) characters of this capture were "
      "dropped\\]\\n"));
  const QString rest_text = QString::fromUtf8(rest);
  auto m = note.match(rest_text);
  ASSERT_TRUE(m.hasMatch()) << rest_text.left(200).toStdString();
  EXPECT_EQ(rest_text.count(QStringLiteral("[Velmora:")), 1);
  const qint64 dropped = m.captured(1).toLongLong();
  const QByteArray newest = rest.mid(m.capturedLength(0));
  // Then the newest text: the input's end, with nothing missing and nothing twice.
  EXPECT_LE(newest.size(), Scrollback::MEMORY_FALLBACK_LIMIT);
  // The three parts must add up to 9,000,000, so the dropped count has to be 8,900,000 less the
  // size of the newest text. Together with the endsWith check this rules out both a gap and an
  // overlap.
  EXPECT_EQ(100'000 + dropped + newest.size(), input.size());
  EXPECT_TRUE(input.endsWith(newest));
  EXPECT_GT(dropped, 0);
}

// A disk that fills up inside a multi-byte character: the save holds the
// history exactly, each character once and whole, the file's part ending on
// a character boundary.
TEST_F(ScrollbackTest, ASinkFailingInsideACharacterSplitsTheSaveOnACharacterBoundary) {
  struct Case {
    const char* name;
    QString character;
    qint64 limit;  // bytes the sink takes
  };
  // The limit picks the byte where the disk fills up. In the first case a piece has 999 * 2 + 1 =
  // 1,999 bytes; 50 pieces take 99,950, the remaining 51 bytes hold 25 whole characters and the
  // first byte of the next.
  const Case cases[] = {
      {"two bytes, after the first", QStringLiteral("é"), 100'001},
      {"three bytes, after the first", QStringLiteral("€"), 99'001},
      {"three bytes, after the second", QStringLiteral("€"), 99'002},
      {"four bytes, after the third", QStringLiteral("😀"), 100'003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto control = std::make_shared<TestSink::Control>();
    control->limit = c.limit;
    use_sink(control);
    Scrollback sb(&edit);
    QByteArray input;
    // 70 pieces of 1,000 characters pass the limit of 65,536 at the 66th.
    for (int i = 0; i < 70; ++i) {
      QString piece;
      for (int j = 0; j < 999; ++j) piece += c.character;
      piece += u'\n';
      input += piece.toUtf8();
      sb.archive(piece);
    }
    ASSERT_TRUE(sb.spilled());
    ASSERT_GT(input.size(), c.limit);
    const QString dest = out_path("cut.log");
    sb.save_job()(dest);
    const QByteArray saved = read_all(dest);
    // A character cut in two would decode to U+FFFD, so this names the cause before the plain
    // comparison fails.
    EXPECT_FALSE(QString::fromUtf8(saved).contains(QChar::ReplacementCharacter));
    EXPECT_EQ(saved.size(), input.size());
    EXPECT_TRUE(saved == input) << "the save differs from the history";
    sb.close();
  }
}

TEST_F(ScrollbackTest, AWriterThatNeverAnswersFailsTheSaveAndWritesNoFile) {
  auto control = std::make_shared<TestSink::Control>();
  control->block = true;
  use_sink(control);
  // Keeps the wait for the blocked writer short; it must be set before the save runs.
  Scrollback::set_flush_timeout_for_tests(std::chrono::milliseconds(200));
  Scrollback sb(&edit);
  sb.archive(QString(Scrollback::MEMORY_LIMIT + 1, u'z'));
  const QString dest = out_path("blocked.log");
  try {
    sb.save_job()(dest);
    // Reached only if the save returns normally. It records a failure without throwing, so the
    // catch below cannot hide it.
    ADD_FAILURE() << "the save did not fail";
  } catch (const ScrollbackSaveError& e) {
    EXPECT_EQ(error_line(std::current_exception()),
              QStringLiteral("ScrollbackSaveError: the terminal history writer did not finish in time; nothing was "
                             "saved"));
  }
  EXPECT_FALSE(QFile::exists(dest));
  // The writer may still be stuck inside TestSink::write, which returns only after this, so the
  // release comes before the close.
  control->release();
  sb.close();
}

// The cap ends up as the widget's own maximumBlockCount: 10 is raised to 2000, while 80000 is
// taken as given.
TEST_F(ScrollbackTest, ADisplayCapBelowTwoThousandStillKeepsTwoThousandLines) {
  Scrollback small(&edit, 10);
  EXPECT_EQ(edit.maximumBlockCount(), 2000);
  QPlainTextEdit other;
  Scrollback large(&other, 80000);
  EXPECT_EQ(other.maximumBlockCount(), 80000);
}

}  // namespace
}  // namespace velmora::gui
