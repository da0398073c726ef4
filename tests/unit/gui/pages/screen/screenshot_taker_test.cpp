// The screen panel's screenshots on their own, against the scripted
// stand-in adb: a capture that decodes is saved and said in order, one that
// cannot be shown is removed and the reason said, a refused capture says
// adb's reason, a second capture waits for none (it is refused while one
// runs), and a closed taker says nothing more and waits for nothing.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "support/gui/event_wait.h"
#include "velmora/config.h"
#include "velmora/core/handler.h"
#include "velmora/gui/pages/screen/screenshot_taker.h"

namespace velmora::gui {
namespace {

using test::wait_until;

// A taker on a handler whose adb is the stand-in, answering the capture by
// `rule`; every call goes to the journal.
class ScreenshotTakerTest : public ::testing::Test {
 protected:
  // Must run before a test touches taker, since both handler and taker are null until it does. The
  // scenario and the two environment variables are in place before the taker exists, because a
  // child process gets its environment when it is launched.
  void answer(nlohmann::json rule) {
    // Ties the test's rule to the capture command, replacing any command the rule already had. A
    // test therefore gives only the answer: output, exit code, delay.
    rule["command"] = "^exec-out screencap";
    const QString scenario = dir.filePath(QStringLiteral("scenario.json"));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a capture can need it.
    std::ofstream(scenario.toStdString()) << nlohmann::json({{"rules", nlohmann::json::array({rule})}}).dump();
    qputenv("FAKEADB_SCENARIO", scenario.toUtf8());
    qputenv("FAKEADB_JOURNAL", journal.toUtf8());
    ADBConfig::Fields f;
    f.serial = QStringLiteral("emulator-5560");
    f.adb_path = QString::fromUtf8(FAKEADB_PATH);
    handler = std::make_shared<ADBHandler>(ADBConfig::make_shared(f), HandlerOptions{.safe = true});
    taker = std::make_unique<ScreenshotTaker>(handler, &panel);
    QObject::connect(taker.get(), &ScreenshotTaker::log, &panel, [this](const QString& line) { said << line; });
    // The marker puts the end of the run in the same list as the log lines, so a test can check
    // their order. By the time the signal arrives, running() must already be false.
    QObject::connect(taker.get(), &ScreenshotTaker::ended, &panel, [this] {
      said << QStringLiteral("(ended)");
      EXPECT_FALSE(taker->running());
    });
    // The prefixes on this entry and the next are what over() looks for. They also tell an outcome
    // signal from a log line with the same text.
    QObject::connect(taker.get(), &ScreenshotTaker::saved, &panel,
                     [this](const QString& line, const QString& path) { said << "(saved) " + line + " | " + path; });
    QObject::connect(taker.get(), &ScreenshotTaker::failed, &panel,
                     [this](const QString& line, const QString& why) { said << "(failed) " + line + " | " + why; });
  }

  // Closes the taker while the members are still alive. said is declared after taker and so is
  // destroyed before it, and the slots above append to said. taker is null if answer() was never
  // called.
  ~ScreenshotTakerTest() override {
    if (taker) taker->close();
    qunsetenv("FAKEADB_SCENARIO");
    qunsetenv("FAKEADB_JOURNAL");
  }

  QString capture_file(const QByteArray& bytes) const {
    const QString path = dir.filePath(QStringLiteral("capture.png"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
  }

  // No journal exists before the first call to adb, and that reads as empty, so captures() gives 0
  // and not an error.
  QByteArray journal_text() const {
    QFile f(journal);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Counts the quoted argument in the journal's text. The count runs over the whole test and is
  // not reset by clearing said.
  int captures() const { return static_cast<int>(journal_text().count("\"exec-out\"")); }

  // Waits on the outcome and not on "(ended)", which comes earlier: a test that stopped there
  // would miss the final log line and the saved or failed signal.
  bool over() const {
    for (const QString& line : said)
      if (line.startsWith(QLatin1String("(saved)")) || line.startsWith(QLatin1String("(failed)"))) return true;
    return false;
  }

  // Declared first because journal and shot are built from it.
  QTemporaryDir dir;
  const QString journal = dir.filePath(QStringLiteral("journal"));
  const QString shot = dir.filePath(QStringLiteral("shot.png"));
  // Declared before taker, which holds a pointer to it, so it outlives the taker.
  QWidget panel;
  std::shared_ptr<ADBHandler> handler;
  std::unique_ptr<ScreenshotTaker> taker;
  QStringList said;
};

QByteArray png(QSize size) {
  QImage pixels(size, QImage::Format_RGB32);
  pixels.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // The format is named because a buffer has no file extension to take it from.
  pixels.save(&buffer, "PNG");
  return bytes;
}

TEST_F(ScreenshotTakerTest, ACaptureThatDecodesIsSavedAndSaidInOrder) {
  answer({{"stdout_file", capture_file(png(QSize(64, 32))).toStdString()}, {"exit_code", 0}});
  taker->take(shot, std::nullopt);
  // True as soon as take() returns, before the event loop has turned.
  EXPECT_TRUE(taker->running());
  ASSERT_TRUE(wait_until([&] { return over(); }, 20000)) << said.join('\n').toStdString();
  const QString line = QStringLiteral("[OK] screenshot saved → ") + shot;
  // The full list fixes the order: the start line, the end of the run, the result line, then saved
  // with that same line and the path.
  EXPECT_EQ(said, (QStringList{QStringLiteral("[INFO] Capturing screenshot…"), QStringLiteral("(ended)"), line,
                               "(saved) " + line + " | " + shot}));
  // Reads the file back: 64 by 32 shows that the picture written is the one the device gave.
  EXPECT_EQ(QImage(shot).size(), QSize(64, 32));
  EXPECT_FALSE(taker->running());
}

TEST_F(ScreenshotTakerTest, ACaptureThatCannotBeShownIsRemovedAndTheReasonSaid) {
  // The eight bytes of the PNG signature followed by 40 that are no PNG data: 48 bytes that start
  // like a picture and cannot be decoded. The exit code is 0, so only the decoding can fail.
  answer({{"stdout_file", capture_file(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(40, 'x')).toStdString()},
          {"exit_code", 0}});
  // Display 0 is not the same as no display: it is named in the first line, while std::nullopt
  // gives the plain "Capturing screenshot…".
  taker->take(shot, 0);
  ASSERT_TRUE(wait_until([&] { return over(); }, 20000)) << said.join('\n').toStdString();
  const QString why =
      QStringLiteral("the device's capture could not be decoded (it is not a PNG image), so nothing was saved");
  // The reason comes twice, once inside the full log line and once alone as the signal's second
  // argument.
  EXPECT_EQ(said.last(), "(failed) [ERROR] screenshot: " + why + " | " + why);
  EXPECT_EQ(said.first(), QStringLiteral("[INFO] Capturing screenshot Display 0…"));
  EXPECT_FALSE(QFileInfo::exists(shot));
}

TEST_F(ScreenshotTakerTest, ARefusedCaptureSaysAdbsReason) {
  // Markup, a shell expansion and quotes, so that any escaping or substitution on the way to the
  // message would show.
  answer({{"stderr", "<b>denied</b> $(x) 'q'\n"}, {"exit_code", 1}});
  taker->take(shot, std::nullopt);
  ASSERT_TRUE(wait_until([&] { return over(); }, 20000)) << said.join('\n').toStdString();
  ASSERT_TRUE(said.last().startsWith(QLatin1String("(failed) [ERROR] screenshot: "))) << said.last().toStdString();
  EXPECT_TRUE(said.last().contains(QStringLiteral("<b>denied</b> $(x) 'q'"))) << said.last().toStdString();
  EXPECT_FALSE(QFileInfo::exists(shot));
}

TEST_F(ScreenshotTakerTest, OneCaptureAtATime) {
  // The 800 ms delay keeps the first capture running while the second is asked for on the next
  // line.
  answer({{"stdout_file", capture_file(png(QSize(8, 8))).toStdString()}, {"exit_code", 0}, {"delay_ms", 800}});
  taker->take(shot, std::nullopt);
  taker->take(dir.filePath(QStringLiteral("second.png")), std::nullopt);
  ASSERT_TRUE(wait_until([&] { return over(); }, 20000)) << said.join('\n').toStdString();
  // A refused take leaves no trace in any of three places: no second start line, no second call to
  // adb, no file.
  EXPECT_EQ(said.filter(QStringLiteral("Capturing")).size(), 1);
  EXPECT_EQ(captures(), 1);
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("second.png"))));

  // Once it is over, the next one runs.
  said.clear();
  taker->take(dir.filePath(QStringLiteral("second.png")), std::nullopt);
  // over() searches all of said, so without the clearing above it would be true at once from the
  // first capture's outcome.
  ASSERT_TRUE(wait_until([&] { return over(); }, 20000)) << said.join('\n').toStdString();
  // The journal still holds the first capture, so one more makes 2.
  EXPECT_EQ(captures(), 2);
}

TEST_F(ScreenshotTakerTest, AClosedTakerSaysNothingMoreAndWaitsForNothing) {
  answer({{"stdout_file", capture_file(png(QSize(8, 8))).toStdString()}, {"exit_code", 0}, {"delay_ms", 800}});
  taker->take(shot, std::nullopt);
  // Waits until adb has really been called, so that the close falls in the middle of a capture and
  // not before it.
  ASSERT_TRUE(wait_until([&] { return captures() == 1; }, 10000));
  QElapsedTimer clock;
  clock.start();
  taker->close();
  // The limit is below the 800 ms delay, so a close that sat the delay out would exceed it.
  EXPECT_LT(clock.elapsed(), 500) << "closing never waits for the capture";
  // The capture itself goes on to its end; its outcome would be handed over
  // on the next turn of the event loop.
  ASSERT_TRUE(wait_until([&] { return !taker->running(); }, 20000));
  // Gives a queued outcome its chance to arrive; without this turn the silence checked below would
  // prove nothing.
  QCoreApplication::processEvents();
  // Closing drops the report, not the capture: the file is still written.
  EXPECT_TRUE(QFileInfo::exists(shot));
  EXPECT_EQ(said, QStringList{QStringLiteral("[INFO] Capturing screenshot…")});
  taker->take(dir.filePath(QStringLiteral("later.png")), std::nullopt);
  EXPECT_EQ(said.size(), 1) << "a closed taker takes nothing";
}

}  // namespace
}  // namespace velmora::gui
