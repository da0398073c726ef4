// The Logcat page: the adb words a Start sends (checked through the stand-in
// adb's journal), the reader that never drops a line and decodes each read
// into one block, level colours and highlights, the live filter, pause, the
// skipped notice and the caps cutting blocks, Clear's hints,
// zoom, a flood while hidden saved complete, and a capture on the simulated
// head unit that leaves no adb process behind.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QWheelEvent>
#include <QtTest/QTest>
#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "simdevice/sim_fixture.h"
#include "support/glibc_heap.h"
#include "support/gui/event_wait.h"
#include "support/gui/page_rig.h"
#include "support/gui/scripted_prompter.h"
#include "velmora/config.h"
#include "velmora/core/handler.h"
#include "velmora/gui/pages/logcat/logcat_panel.h"
#include "velmora/gui/pages/logcat/logcat_thread.h"
#include "velmora/gui/toolkit/fileutil.h"
#include "velmora/gui/toolkit/stylesheet.h"
#include "velmora/gui/toolkit/theme.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"
#include "velmora/state/settings.h"

namespace velmora::gui {
namespace {

using test::PageRig;
using test::ScriptedPrompter;
using test::wait_until;

QStringList texts(const Words& words) { return plain_texts(words); }

// The stand-in adb with a scenario of this test and its journal.
class FakeAdb {
 public:
  explicit FakeAdb(const nlohmann::json& scenario) {
    const QString path = dir_.filePath(QStringLiteral("scenario.json"));
    std::ofstream(path.toStdString()) << scenario.dump();
    qputenv("FAKEADB_SCENARIO", path.toUtf8());
    qputenv("FAKEADB_JOURNAL", journal_path().toUtf8());
  }
  ~FakeAdb() {
    qunsetenv("FAKEADB_SCENARIO");
    qunsetenv("FAKEADB_JOURNAL");
  }
  QString journal_path() const { return dir_.filePath(QStringLiteral("journal")); }
  QString file(const QString& name) const { return dir_.filePath(name); }
  // The command words of every call (adb's "-s SERIAL" left out), joined.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream in(journal_path().toStdString());
    std::string line;
    while (std::getline(in, line)) {
      const auto argv = nlohmann::json::parse(line).at("argv");
      std::string joined;
      for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string word = argv[i].get<std::string>();
        if (word == "-s") {
          ++i;
          continue;
        }
        joined += (joined.empty() ? "" : " ") + word;
      }
      out.push_back(joined);
    }
    return out;
  }
  std::shared_ptr<ADBHandler> handler() const {
    ADBConfig::Fields f;
    f.serial = QStringLiteral("emulator-5560");
    f.adb_path = QString::fromUtf8(FAKEADB_PATH);
    return std::make_shared<ADBHandler>(ADBConfig::make_shared(f), HandlerOptions{.safe = true});
  }

 private:
  QTemporaryDir dir_;
};

// `count` threadtime lines "... <level> Tag: line N", levels in runs of 7.
std::string log_lines(int from, int count) {
  static const char levels[] = {'V', 'D', 'I', 'W', 'E'};
  std::string out;
  for (int i = from; i < from + count; ++i) {
    out += "12-15 06:58:01.102  1000  1001 ";
    out += levels[(i / 7) % 5];
    out += " Tag: line " + std::to_string(i) + "\n";
  }
  return out;
}

int select_text(QComboBox* box, const QString& text) {
  const int index = box->findText(text);
  box->setCurrentIndex(index);
  return index;
}

// ---- the words of a Start ----

struct WordsCase {
  const char* name;
  QString level, mode, tag;
  bool crash;
  QStringList words;
};

class StartWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(StartWords, FollowTheLevelTagModeAndCrashPreset) {
  const WordsCase& c = GetParam();
  LogcatPanel page(PageContext{});
  if (c.crash) page.crashes_button()->click();
  ASSERT_GE(select_text(page.level_box(), c.level), 0);
  ASSERT_GE(select_text(page.mode_box(), c.mode), 0);
  page.tag_edit()->setText(c.tag);
  EXPECT_EQ(texts(page.start_words()), c.words);
}

const QString V = QStringLiteral("Verbose (all)");
INSTANTIATE_TEST_SUITE_P(
    Table, StartWords,
    ::testing::Values(
        WordsCase{"VerboseNoTagLiveFromNow", V, "Live from now", "", false, {"logcat", "-v", "threadtime", "-T", "1"}},
        WordsCase{"TagAtVerbose",
                  V,
                  "Live from now",
                  " MyTag ",
                  false,
                  {"logcat", "-v", "threadtime", "-T", "1", "MyTag:V", "*:S"}},
        WordsCase{"TagAtWarn",
                  "Warn",
                  "Live from now",
                  "MyTag",
                  false,
                  {"logcat", "-v", "threadtime", "-T", "1", "MyTag:W", "*:S"}},
        WordsCase{"NoTagAtError", "Error", "Full buffer + live", "", false, {"logcat", "-v", "threadtime", "*:E"}},
        WordsCase{"DumpLast1000",
                  "Debug",
                  "Dump last 1,000 once",
                  "",
                  false,
                  {"logcat", "-v", "threadtime", "-d", "-T", "1000", "*:D"}},
        WordsCase{
            "CrashPresetInDump",
            "Error",
            "Dump last 1,000 once",
            "",
            true,
            {"logcat", "-v", "threadtime", "-d", "-b", "crash", "-b", "main", "-b", "system", "-T", "1000", "*:E"}},
        WordsCase{"CrashPresetLive",
                  "Error",
                  "Last 10,000 + live",
                  "",
                  true,
                  {"logcat", "-v", "threadtime", "-b", "crash", "-b", "main", "-b", "system", "-T", "10000", "*:E"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartWords, TheLogcatFormatSettingIsUsed) {
  settings::set(QStringLiteral("logcat_format"), "brief");
  LogcatPanel page(PageContext{});
  EXPECT_EQ(texts(page.start_words()), (QStringList{"logcat", "-v", "brief", "-T", "1"}));
  settings::set(QStringLiteral("logcat_format"), "threadtime");
}

TEST(CrashPreset, SetsErrorAndHighlightAndAChoiceByTheUserDropsTheBuffers) {
  LogcatPanel page(PageContext{});
  QSignalSpy log(&page, &LogcatPanel::log);
  page.tag_edit()->setText(QStringLiteral("Mine"));
  page.crashes_button()->click();
  EXPECT_EQ(page.level_box()->currentText(), QStringLiteral("Error"));
  EXPECT_EQ(page.tag_edit()->text(), QString());
  EXPECT_EQ(page.highlight_edit()->text(), QStringLiteral("FATAL|ANR|Exception|crash"));
  EXPECT_TRUE(page.crash_buffers());
  ASSERT_EQ(log.count(), 1);
  EXPECT_EQ(
      log.at(0).at(0).toString(),
      QStringLiteral("[INFO] crash preset set — press Start to stream crashes & ANRs (crash buffer, Error level)"));
  // A change of level by code keeps the buffers; the user's choice drops them.
  page.level_box()->setCurrentIndex(1);
  EXPECT_TRUE(page.crash_buffers());
  Q_EMIT page.level_box()->activated(4);
  EXPECT_FALSE(page.crash_buffers());
  EXPECT_FALSE(texts(page.start_words()).contains(QStringLiteral("-b")));
}

TEST(StartButton, FollowsTheModeAndClearFirstIsOnlyForFollowModes) {
  LogcatPanel page(PageContext{});
  EXPECT_EQ(page.start_button()->text(), QStringLiteral("Start"));
  EXPECT_EQ(page.start_button()->property("role").toString(), QStringLiteral("ok"));
  EXPECT_TRUE(page.clear_first_box()->isEnabled());
  EXPECT_EQ(page.hint()->text(), QStringLiteral("Press Start to stream the device log"));
  select_text(page.mode_box(), QStringLiteral("Dump buffer once"));
  EXPECT_EQ(page.start_button()->text(), QStringLiteral("Dump"));
  EXPECT_EQ(page.start_button()->property("role").toString(), QStringLiteral("ghost"));
  EXPECT_FALSE(page.clear_first_box()->isEnabled());
  EXPECT_EQ(page.clear_first_box()->toolTip(),
            QStringLiteral("Unavailable for a dump: clearing first would erase the history you asked to save."));
  EXPECT_EQ(page.hint()->text(), QStringLiteral("Press Dump to print the log buffer once"));
}

// The toolbar in the application's style, at every width from narrow to
// wide: a dump mode (or a running capture) takes no more rows than the
// live mode, Crashes, Clear and Save… always share one row, and a tag
// longer than its field shows its start once typed.
TEST(Toolbar, ADumpModeTakesNoMoreRowsAndSaveStaysWithItsGroup) {
  apply_to_app(*qApp, QStringLiteral("dark"));
  LogcatPanel page(PageContext{});
  page.resize(1000, 500);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  QWidget* bar = page.start_button()->parentWidget();
  const auto rows_at = [&](int width) {
    page.resize(width, 500);
    page.layout()->activate();
    bar->layout()->activate();
    QSet<int> tops;
    for (QWidget* w : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (w->isVisibleTo(bar)) tops.insert(w->y());
    return tops.size();
  };
  const auto same_row = [&](QWidget* a, QWidget* b) {
    return a->mapTo(bar, QPoint(0, 0)).y() == b->mapTo(bar, QPoint(0, 0)).y();
  };
  for (int width = 600; width <= 1600; width += 8) {
    select_text(page.mode_box(), QStringLiteral("Live from now"));
    const int live = rows_at(width);
    EXPECT_TRUE(same_row(page.save_button(), page.clear_button())) << width;
    EXPECT_TRUE(same_row(page.save_button(), page.crashes_button())) << width;
    select_text(page.mode_box(), QStringLiteral("Dump buffer once"));
    EXPECT_EQ(rows_at(width), live) << "at " << width << " px";
    EXPECT_TRUE(same_row(page.save_button(), page.clear_button())) << width;
  }

  QLineEdit* tag = page.tag_edit();
  tag->setFocus();
  QTest::keyClicks(tag, QStringLiteral("ActivityManagerService"));
  ASSERT_EQ(tag->cursorPosition(), 22);
  Q_EMIT tag->editingFinished();
  EXPECT_EQ(tag->cursorPosition(), 0);
  EXPECT_EQ(tag->text(), QStringLiteral("ActivityManagerService"));
}

// ---- with the stand-in adb ----

class LogcatWithFakeAdb : public ::testing::Test {
 protected:
  void SetUp() override {
    set_saved_notifier([](QWidget*, const QString&, const QString&) {});
  }
  void TearDown() override { set_saved_notifier({}); }

  // Shows the page and runs one capture to its end (`log` watches the
  // page's log and has seen nothing yet). The reader's thread ends before
  // the page has pulled its last lines, and "[OK] logcat stopped" comes
  // after that pull, so the wait is for that line and for nothing left to
  // draw.
  static ::testing::AssertionResult capture_shown(LogcatPanel& page, const QSignalSpy& log) {
    page.resize(900, 500);
    page.show();
    if (!QTest::qWaitForWindowExposed(&page)) return ::testing::AssertionFailure() << "the page was never exposed";
    page.start();
    if (!wait_until([&] { return !page.capturing() && page.pending_count() == 0 && log.count() >= 2; }, 10000))
      return ::testing::AssertionFailure()
             << "the capture did not end: " << log.count() << " log lines, " << page.pending_count() << " pending";
    return ::testing::AssertionSuccess();
  }
};

TEST_F(LogcatWithFakeAdb, StartsSendTheWordsAndADumpNeverClears) {
  // The live capture runs until Stop; the dump ends by itself.
  FakeAdb adb(nlohmann::json{
      {"rules",
       {{{"command", "^logcat -c$"}, {"exit_code", 0}},
        {{"command", "^logcat -v threadtime -T"}, {"stdout", "12-15 06:58:01.102  1  1 I init: up\n"}, {"hang", true}},
        {{"command", "^logcat"}, {"stdout", "12-15 06:58:01.102  1  1 I init: up\n"}}}}});
  LogcatPanel page(PageContext{.handler = adb.handler()});
  QSignalSpy log(&page, &LogcatPanel::log);
  select_text(page.level_box(), QStringLiteral("Warn"));
  page.tag_edit()->setText(QStringLiteral("MyTag"));
  page.clear_first_box()->setChecked(true);
  page.mode_box()->setCurrentIndex(0);
  QTest::mouseClick(page.start_button(), Qt::LeftButton);
  EXPECT_EQ(page.start_button()->text(), QStringLiteral("Stop"));
  ASSERT_TRUE(wait_until([&] { return adb.calls().size() == 2; }, 10000));
  page.stop();
  ASSERT_TRUE(wait_until([&] { return !page.capturing(); }, 10000));
  ASSERT_TRUE(wait_until([&] { return log.count() >= 2; }));
  EXPECT_EQ(log.at(0).at(0).toString(),
            QStringLiteral("[OK] logcat live capture started: adb logcat -v threadtime -T 1 MyTag:W *:S"));
  EXPECT_EQ(log.at(1).at(0).toString(), QStringLiteral("[OK] logcat stopped"));

  // The crash preset in a dump mode, with Clear first still ticked.
  page.crashes_button()->click();
  select_text(page.mode_box(), QStringLiteral("Dump buffer once"));
  page.start();
  ASSERT_TRUE(wait_until([&] { return !page.capturing() && log.count() >= 5; }, 10000));
  EXPECT_EQ(log.at(3).at(0).toString(),
            QStringLiteral("[OK] logcat dump started: adb logcat -v threadtime -d -b crash -b main -b system *:E"));
  const std::vector<std::string> expected = {"logcat -c", "logcat -v threadtime -T 1 MyTag:W *:S",
                                             "logcat -v threadtime -d -b crash -b main -b system *:E"};
  EXPECT_EQ(adb.calls(), expected);
}

TEST_F(LogcatWithFakeAdb, DumpLast1000WithTheCrashPresetSendsItsWords) {
  FakeAdb adb(nlohmann::json{{"rules", {{{"command", "^logcat"}, {"stdout", ""}}}}});
  LogcatPanel page(PageContext{.handler = adb.handler()});
  page.crashes_button()->click();
  page.clear_first_box()->setChecked(true);
  select_text(page.mode_box(), QStringLiteral("Dump last 1,000 once"));
  page.start();
  ASSERT_TRUE(wait_until([&] { return !page.capturing(); }, 10000));
  EXPECT_EQ(adb.calls(), std::vector<std::string>{"logcat -v threadtime -d -b crash -b main -b system -T 1000 *:E"});
}

TEST_F(LogcatWithFakeAdb, CarriageReturnsGoAndALastLineWithoutLineFeedIsShown) {
  FakeAdb adb(
      nlohmann::json{{"rules", {{{"command", "^logcat"}, {"stdout", "first W x\r\nsecond\r\r\nlast without feed"}}}}});
  LogcatPanel page(PageContext{.handler = adb.handler()});
  QSignalSpy log(&page, &LogcatPanel::log);
  ASSERT_TRUE(capture_shown(page, log));
  EXPECT_EQ(page.view()->toPlainText(), QStringLiteral("first W x\nsecond\nlast without feed\n"));
  EXPECT_TRUE(page.hint()->isHidden());
}

// The engine's relay that `velmora logcat` prints from: lines cut across
// the stand-in's writes come out whole and in order, the last piece without
// a line feed is a line too, and a dump ends by itself.
TEST_F(LogcatWithFakeAdb, TheRelayJoinsLinesCutAcrossReads) {
  const nlohmann::json steps = nlohmann::json::array({{{"stdout", "first li"}},
                                                      {{"delay_ms", 80}, {"stdout", "ne\nsecond\n"}},
                                                      {{"delay_ms", 80}, {"stdout", "thi"}},
                                                      {{"delay_ms", 80}, {"stdout", "rd\r\nlast"}}});
  FakeAdb adb(nlohmann::json{{"rules", {{{"command", "^logcat"}, {"stream", steps}}}}});
  QStringList lines;
  StreamOptions o;
  o.on_line = [&lines](const QString& line) { lines << line; };
  const StreamResult r = adb.handler()->stream({Word("logcat"), Word("-d")}, o).unwrap();
  EXPECT_EQ(lines, (QStringList{QStringLiteral("first line"), QStringLiteral("second"), QStringLiteral("third"),
                                QStringLiteral("last")}));
  EXPECT_EQ(r.lines, 4);
  EXPECT_TRUE(r.ended_by_itself);
}

TEST_F(LogcatWithFakeAdb, AnAdbThatCannotStartShowsTheErrorAndStops) {
  // An executable file that is no program: the start itself fails.
  QTemporaryDir dir;
  const QString bad = dir.filePath(QStringLiteral("adb"));
  {
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "\x7f"
        "ELF not a program");
  }
  QFile::setPermissions(bad, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  ADBConfig::Fields f;
  f.serial = QStringLiteral("emulator-5560");
  f.adb_path = bad;
  LogcatPanel page(
      PageContext{.handler = std::make_shared<ADBHandler>(ADBConfig::make_shared(f), HandlerOptions{.safe = true})});
  page.show();
  QSignalSpy log(&page, &LogcatPanel::log);
  page.start();
  ASSERT_TRUE(wait_until([&] { return log.count() >= 2 && page.pending_count() == 0; }, 10000))
      << log.count() << " " << page.pending_count() << " " << page.capturing() << " "
      << page.view()->toPlainText().toStdString();
  EXPECT_EQ(log.at(1).at(0).toString(), QStringLiteral("[OK] logcat stopped"));
  EXPECT_TRUE(page.view()->toPlainText().startsWith(QStringLiteral("[ERROR] logcat: ")))
      << page.view()->toPlainText().toStdString();
  EXPECT_EQ(page.start_button()->text(), QStringLiteral("Start"));
}

// The flood: 100,500 lines at 20,000 lines a second into a page that was
// shown and then hidden, and a capture that goes on after them. The view
// draws nothing while hidden, yet a save made while the capture still runs
// holds every line in order.
TEST_F(LogcatWithFakeAdb, AFloodWhileHiddenIsSavedComplete) {
  nlohmann::json stream = nlohmann::json::array();
  for (int step = 0; step < 100; ++step) stream.push_back({{"stdout", log_lines(step * 1000, 1000)}, {"delay_ms", 50}});
  // A tail short of the reader's cap: a hidden page runs no render tick, so
  // only the save's own pull brings it in.
  stream.push_back({{"stdout", log_lines(100000, 500)}, {"delay_ms", 50}});
  FakeAdb adb(nlohmann::json{{"rules", {{{"command", "^logcat"}, {"stream", stream}, {"hang", true}}}}});
  LogcatPanel page(PageContext{.handler = adb.handler()});
  page.resize(900, 500);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  page.hide();
  ASSERT_FALSE(page.isVisible());
  QSignalSpy log(&page, &LogcatPanel::log);
  page.start();
  ASSERT_TRUE(page.capturing());

  ScriptedPrompter prompter;
  const QString path = adb.file(QStringLiteral("saved.log"));
  const std::string expected = log_lines(0, 100500);
  int saves = 0;
  std::string saved;
  // Saves until the archive holds the whole flood; the capture never ends
  // by itself, so each save is made while it runs.
  ASSERT_TRUE(wait_until(
      [&] {
        EXPECT_TRUE(page.capturing());
        prompter.push_path(path);
        const int before = static_cast<int>(log.count());
        page.save();
        ++saves;
        if (!wait_until([&] { return log.count() > before; }, 20000)) return false;
        EXPECT_EQ(log.last().at(0).toString(), QStringLiteral("[OK] logcat saved to ") + path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return false;
        saved = file.readAll().toStdString();
        // Every save so far is the flood's beginning, whole lines in order.
        EXPECT_EQ(saved, expected.substr(0, saved.size()));
        return saved.size() == expected.size();
      },
      30000))
      << saved.size() << " of " << expected.size() << " bytes after " << saves << " saves";
  EXPECT_TRUE(page.capturing());
  EXPECT_EQ(page.view()->document()->blockCount(), 1);
  EXPECT_EQ(log.at(0).at(0).toString(),
            QStringLiteral("[OK] logcat live capture started: adb logcat -v threadtime -T 1"));
  ASSERT_GE(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].title, QStringLiteral("Save logcat"));
  EXPECT_TRUE(prompter.asked[0].options.value(0).contains(QStringLiteral("velmora-logcat-")));
  EXPECT_EQ(saved, expected);
  page.stop();
  ASSERT_TRUE(wait_until([&] { return !page.capturing(); }, 10000));
}

// A hidden page runs no render timer while its capture runs (it would wake
// three times a second for nothing); shown again, it ticks and draws what
// came meanwhile.
TEST_F(LogcatWithFakeAdb, AHiddenPageRunsNoRenderTimerWhileItCapturesAndDrawsOnceShown) {
  FakeAdb adb(nlohmann::json{{"rules",
                              {{{"command", "^logcat"},
                                {"stream", nlohmann::json::array({{{"stdout", log_lines(0, 3)}},
                                                                  {{"stdout", log_lines(3, 3)}, {"delay_ms", 300}}})},
                                {"hang", true}}}}});
  LogcatPanel page(PageContext{.handler = adb.handler()});
  page.resize(900, 500);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  page.hide();
  page.start();
  ASSERT_TRUE(page.capturing());
  // Started with the capture, it stops at its first tick on a hidden page.
  EXPECT_TRUE(wait_until([&] { return !page.render_timer().isActive(); }, 5000))
      << "a hidden page's render timer ran on while its capture ran";
  page.show();
  EXPECT_TRUE(page.render_timer().isActive());
  const QString last = QString::fromStdString(log_lines(5, 1)).trimmed();
  EXPECT_TRUE(wait_until([&] { return page.view()->toPlainText().contains(last); }, 10000))
      << page.view()->toPlainText().toStdString();
  page.hide();
  EXPECT_FALSE(page.render_timer().isActive());
  page.stop();
  ASSERT_TRUE(wait_until([&] { return !page.capturing(); }, 10000));
}

// A dump larger than the reader's buffer, the page hidden and its render
// tick too slow to matter: the reader's full buffer is pulled at once each
// time, so the capture ends by itself and the save holds every line.
TEST_F(LogcatWithFakeAdb, ADumpBeyondTheReadersCapEndsWithoutWaitingForTheTick) {
  const int count = 3 * LogcatThread::LINES_MAX + 123;
  QTemporaryDir dir;
  const QString lines_file = dir.filePath(QStringLiteral("lines"));
  std::ofstream(lines_file.toStdString()) << log_lines(0, count);
  FakeAdb adb(nlohmann::json{{"rules", {{{"command", "^logcat"}, {"stdout_file", lines_file.toStdString()}}}}});
  struct SlowTick {
    LogcatIntervals saved = logcat_intervals();
    SlowTick() { logcat_intervals().render_ms = 3'600'000; }
    ~SlowTick() { logcat_intervals() = saved; }
  } slow_tick;
  LogcatPanel page(PageContext{.handler = adb.handler()});
  page.mode_box()->setCurrentIndex(page.mode_box()->findText(QStringLiteral("Dump buffer once")));
  QSignalSpy log(&page, &LogcatPanel::log);
  page.start();
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& entry : log)
          if (entry.at(0).toString() == QStringLiteral("[OK] logcat stopped")) return true;
        return false;
      },
      20000))
      << "the capture waited for a tick";
  ScriptedPrompter prompter;
  const QString path = adb.file(QStringLiteral("saved.log"));
  prompter.push_path(path);
  const int before = static_cast<int>(log.count());
  page.save();
  ASSERT_TRUE(wait_until([&] { return log.count() > before; }, 20000));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), log_lines(0, count));
}

// Lines that are not ASCII or not valid UTF-8 keep their decoded text in the
// view, in the save and through a re-filter.
TEST_F(LogcatWithFakeAdb, NonAsciiAndBrokenUtf8LinesKeepTheirTextEverywhere) {
  QTemporaryDir dir;
  const QString lines_file = dir.filePath(QStringLiteral("lines"));
  std::ofstream(lines_file.toStdString(), std::ios::binary)
      << "12-15 06:58:01.102  1000  1001 W Tag: grüße 日本\r\n"
         "12-15 06:58:01.103  1000  1001 E Tag: bad \xff\xfe bytes\r\n"
         "12-15 06:58:01.104  1000  1001 I Tag: cut \xe6\x97";
  FakeAdb adb(nlohmann::json{{"rules", {{{"command", "^logcat"}, {"stdout_file", lines_file.toStdString()}}}}});
  LogcatPanel page(PageContext{.handler = adb.handler()});
  QSignalSpy log(&page, &LogcatPanel::log);
  ASSERT_TRUE(capture_shown(page, log));
  const QStringList expected = {QStringLiteral("12-15 06:58:01.102  1000  1001 W Tag: grüße 日本"),
                                QStringLiteral("12-15 06:58:01.103  1000  1001 E Tag: bad \uFFFD\uFFFD bytes"),
                                QStringLiteral("12-15 06:58:01.104  1000  1001 I Tag: cut \uFFFD\uFFFD")};
  EXPECT_EQ(page.view()->toPlainText(), expected.join(u'\n') + u'\n');
  // The level colour still comes from the line's start.
  EXPECT_EQ(page.view()->document()->findBlockByNumber(1).begin().fragment().charFormat().foreground().color().name(),
            QStringLiteral("#e06c75"));

  ScriptedPrompter prompter;
  const QString path = adb.file(QStringLiteral("saved.log"));
  prompter.push_path(path);
  page.save();
  ASSERT_TRUE(wait_until(
      [&] { return log.last().at(0).toString().startsWith(QStringLiteral("[OK] logcat saved to ")); }, 20000));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(file.readAll()), expected.join(u'\n') + u'\n');

  page.filter_edit()->setText(QStringLiteral("grüße|\uFFFD bytes"));
  ASSERT_TRUE(wait_until([&] { return page.view()->document()->blockCount() == 3; }));
  EXPECT_EQ(page.view()->toPlainText(), expected.mid(0, 2).join(u'\n') + u'\n');
}

// ---- the reader ----

TEST(LogcatReader, WaitsAtItsCapAndNeverDropsALine) {
  QTemporaryDir dir;
  const QString lines_file = dir.filePath(QStringLiteral("lines"));
  std::ofstream(lines_file.toStdString()) << log_lines(0, 60000);
  FakeAdb adb(nlohmann::json{{"rules", {{{"command", "^logcat"}, {"stdout_file", lines_file.toStdString()}}}}});
  LogcatThread reader(adb.handler(), {"logcat"}, false);
  reader.start();
  // Nobody pulls: the reader fills its buffer to the cap and waits there
  // (adb waits on the full pipe).
  ASSERT_TRUE(wait_until([&] { return reader.buffered() >= LogcatThread::LINES_MAX; }, 10000));
  QTest::qWait(100);
  EXPECT_TRUE(reader.isRunning());
  EXPECT_LT(reader.buffered(), 60000);
  QStringList all;
  ASSERT_TRUE(wait_until(
      [&] {
        all += reader.take_lines();
        return reader.isFinished();
      },
      20000));
  all += reader.take_lines();
  ASSERT_EQ(all.size(), 60000);
  EXPECT_EQ(all.first(), QStringLiteral("12-15 06:58:01.102  1000  1001 V Tag: line 0"));
  EXPECT_EQ(all.last(), QStringLiteral("12-15 06:58:01.102  1000  1001 D Tag: line 59999"));
}

TEST(LogcatReader, StopEndsAHangingCaptureAtOnce) {
  FakeAdb adb(nlohmann::json{{"rules", {{{"command", "^logcat"}, {"stdout", "one\n"}, {"hang", true}}}}});
  LogcatThread reader(adb.handler(), {"logcat"}, false);
  reader.start();
  ASSERT_TRUE(wait_until([&] { return reader.buffered() == 1; }, 10000));
  reader.stop();
  EXPECT_TRUE(reader.wait(5000));
  EXPECT_EQ(reader.take_lines(), QStringList{QStringLiteral("one")});
}

// A read's lines become one block: the lines joined by line feeds plus a
// last one, as the archive takes them, and each line's own text.
struct DecodeCase {
  const char* name;
  std::string bytes;
  QStringList lines;
};

class DecodeLines : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeLines, GivesEachLineDecodedAndTheTextTheArchiveTakes) {
  const DecodeCase& c = GetParam();
  const LogcatBlock block = decode_lines(c.bytes.data(), c.bytes.size());
  ASSERT_EQ(block.size(), c.lines.size());
  for (int i = 0; i < block.size(); ++i) EXPECT_EQ(block.line(i).toString(), c.lines.at(i)) << "line " << i;
  EXPECT_EQ(block.text, c.lines.join(u'\n') + u'\n');
}

const QString THREADTIME = QStringLiteral("12-15 06:58:01.102  1000  1001 I Tag: ");
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeLines,
    ::testing::Values(DecodeCase{"CarriageReturnsBeforeTheFeedGo", "a\r\nb\r\r\nc\n", {"a", "b", "c"}},
                      DecodeCase{"ACarriageReturnInsideALineStays", "a\rb\n", {QStringLiteral("a\rb")}},
                      DecodeCase{"EmptyLinesAndALastLineWithoutFeed", "\n\nlast", {"", "", "last"}},
                      DecodeCase{"NonAsciiAfterALongAsciiStart",
                                 THREADTIME.toStdString() + "grüße 日本 😀\r\nnext\n",
                                 {THREADTIME + QStringLiteral("grüße 日本 😀"), QStringLiteral("next")}},
                      DecodeCase{
                          "BrokenUtf8IsReplacedWithinItsLine",
                          THREADTIME.toStdString() + "bad \xff\xfe ok\ncut \xe6\x97\nabc\xc3\r\nafter\n",
                          {THREADTIME + QStringLiteral("bad \uFFFD\uFFFD ok"), QStringLiteral("cut \uFFFD\uFFFD"),
                           QStringLiteral("abc\uFFFD"), QStringLiteral("after")}},
                      DecodeCase{"AsciiLongerThanSixteenBytes",
                                 "0123456789abcdefghij\r\n0123456789abcdefghijklmnopqrstu\n",
                                 {"0123456789abcdefghij", "0123456789abcdefghijklmnopqrstu"}},
                      DecodeCase{"SixteenAsciiBytesThenOneThatIsNot",
                                 "0123456789abcdef\xc3\xa9z\n",
                                 {QStringLiteral("0123456789abcdefé"
                                                 "z")}}),
    [](const auto& info) { return std::string(info.param.name); });

// Lines cut across the stand-in's writes, a carriage return and its line
// feed in different reads, come out whole, in order and in blocks that hold
// the archive's text.
TEST(LogcatReader, JoinsLinesCutAcrossReads) {
  const nlohmann::json steps = nlohmann::json::array({{{"stdout", "first grü"}},
                                                      {{"delay_ms", 80}, {"stdout", "ße li"}},
                                                      {{"delay_ms", 80}, {"stdout", "ne\r"}},
                                                      {{"delay_ms", 80}, {"stdout", "\nsecond 日本\r\nthi"}},
                                                      {{"delay_ms", 80}, {"stdout", "rd\nlast"}}});
  FakeAdb adb(nlohmann::json{{"rules", {{{"command", "^logcat"}, {"stream", steps}}}}});
  LogcatThread reader(adb.handler(), {"logcat"}, false);
  reader.start();
  ASSERT_TRUE(reader.wait(10000));
  QString archived;
  QStringList lines;
  for (const LogcatBlockPtr& block : reader.take_blocks()) {
    archived += block->text;
    for (int i = 0; i < block->size(); ++i) lines << block->line(i).toString();
  }
  const QStringList expected = {QStringLiteral("first grüße line"), QStringLiteral("second 日本"),
                                QStringLiteral("third"), QStringLiteral("last")};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(archived, expected.join(u'\n') + u'\n');
}

// ---- colours, highlight, filter ----

struct ColourCase {
  const char* name;
  QString line;
  QString colour;
};

class LineColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(LineColour, IsTheFirstLevelLetterInTheFirst40Characters) {
  EXPECT_EQ(line_colour(GetParam().line), GetParam().colour);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineColour,
    ::testing::Values(ColourCase{"Threadtime", "12-15 06:58:01.102  1000  1001 W Tag: x", "#d7a65f"},
                      ColourCase{"ErrorBeatsWarn", "12-15 06:58:01.102  1 W 1 E Tag: x", "#e06c75"},
                      ColourCase{"SlashAndParenthesis", "12-15 06:58:01.102 app/I(123): Start", "#8fbf73"},
                      ColourCase{"DebugSlash", "x/D( 1): x", "#8fb3d9"},
                      // Only " X " and "/X(" count, so the brief format's "I/Tag(" does not.
                      ColourCase{"LetterBeforeTheSlash", "I/ActivityManager(  123): Start", "#c3c7cd"},
                      ColourCase{"LetterBeyond40", "12-15 06:58:01.102 a long prefix text here  E x", "#c3c7cd"},
                      ColourCase{"NoLevel", "--------- beginning of main", "#c3c7cd"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LevelLetter, ComesFromTheFirstWord) {
  EXPECT_EQ(level_letter(QStringLiteral("Verbose (all)")), QStringLiteral("V"));
  EXPECT_EQ(level_letter(QStringLiteral("Warn")), QStringLiteral("W"));
  EXPECT_EQ(level_letter(QStringLiteral("Fatal")), QStringLiteral("F"));
  EXPECT_EQ(level_letter(QStringLiteral("Loud")), QStringLiteral("V"));
}

// The fragments of a drawn line: (text, foreground, background).
struct Fragment {
  QString text, fg, bg;
  bool operator==(const Fragment&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Fragment& f) {
  return os << "{" << f.text.toStdString() << "," << f.fg.toStdString() << "," << f.bg.toStdString() << "}";
}

std::vector<Fragment> fragments(const QPlainTextEdit& view, int block_number) {
  std::vector<Fragment> out;
  const QTextBlock block = view.document()->findBlockByNumber(block_number);
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment f = it.fragment();
    const QTextCharFormat fmt = f.charFormat();
    out.push_back({f.text(), fmt.foreground().color().name(),
                   fmt.background().style() == Qt::NoBrush ? QString() : fmt.background().color().name()});
  }
  return out;
}

// A page fed lines directly, as the reader would, shown so that it draws.
class FedPage : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = std::make_unique<LogcatPanel>(PageContext{});
    page_->resize(900, 500);
    page_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
  }
  void feed(const QStringList& lines) {
    page_->accept_lines(lines);
    page_->render_pending();
  }
  QStringList shown() const {
    QString text = page_->view()->toPlainText();
    if (text.endsWith(u'\n')) text.chop(1);
    return text.isEmpty() ? QStringList{} : text.split(u'\n');
  }
  std::unique_ptr<LogcatPanel> page_;
};

TEST_F(FedPage, HighlightsEveryNonEmptyMatchOnTheLevelColour) {
  page_->highlight_edit()->setText(QStringLiteral("x*|ANR"));
  feed({QStringLiteral("01-01 00:00:00.000 1 1 E am: anr in xx")});
  const std::vector<Fragment> expected = {
      {"01-01 00:00:00.000 1 1 E am: ", "#e06c75", ""},
      {"anr", HIGHLIGHT_FG, HIGHLIGHT_BG},
      {" in ", "#e06c75", ""},
      {"xx", HIGHLIGHT_FG, HIGHLIGHT_BG},
  };
  EXPECT_EQ(fragments(*page_->view(), 0), expected);
}

TEST_F(FedPage, LinesOfOneColourAreOneFragment) {
  feed({"a W b", "c W d", "e E f"});
  EXPECT_EQ(fragments(*page_->view(), 0), (std::vector<Fragment>{{"a W b", "#d7a65f", ""}}));
  EXPECT_EQ(shown(), (QStringList{"a W b", "c W d", "e E f"}));
}

TEST_F(FedPage, AnInvalidHighlightSwitchesItOffAndMarksTheField) {
  page_->highlight_edit()->setText(QStringLiteral("a"));
  page_->highlight_edit()->setText(QStringLiteral("(unclosed"));
  EXPECT_EQ(page_->highlight_edit()->property("invalid").toString(), QStringLiteral("true"));
  feed({"a W b"});
  EXPECT_EQ(fragments(*page_->view(), 0).size(), 1u);
}

TEST_F(FedPage, AnInvalidFilterKeepsTheOldOneAndClearingShowsAllAgain) {
  feed({"keep one", "drop two", "keep three"});
  page_->filter_edit()->setText(QStringLiteral("keep"));
  ASSERT_TRUE(wait_until([&] { return shown().size() == 2; }));
  page_->filter_edit()->setText(QStringLiteral("keep|("));
  EXPECT_EQ(page_->filter_edit()->property("invalid").toString(), QStringLiteral("true"));
  feed({"drop four", "keep five"});
  EXPECT_EQ(shown(), (QStringList{"keep one", "keep three", "keep five"}));
  page_->filter_edit()->clear();
  EXPECT_EQ(page_->filter_edit()->property("invalid").toString(), QStringLiteral("false"));
  ASSERT_TRUE(wait_until([&] { return shown().size() == 5; }));
  EXPECT_EQ(shown(), (QStringList{"keep one", "drop two", "keep three", "drop four", "keep five"}));
}

TEST_F(FedPage, WhilePausedAFilterRedrawsOnlyWhatWasDrawnAndResumeDrawsTheRest) {
  feed({"a 1", "b 2"});
  QTest::mouseClick(page_->pause_button(), Qt::LeftButton);
  EXPECT_EQ(page_->pause_button()->text(), QStringLiteral("Resume"));
  feed({"a 3", "b 4"});
  EXPECT_EQ(shown(), (QStringList{"a 1", "b 2"}));
  page_->filter_edit()->setText(QStringLiteral("a"));
  ASSERT_TRUE(wait_until([&] { return shown() == QStringList{"a 1"}; }));
  QTest::mouseClick(page_->pause_button(), Qt::LeftButton);
  page_->render_pending();
  EXPECT_EQ(shown(), (QStringList{"a 1", "a 3"}));
}

TEST_F(FedPage, MoreThanThePendingCapBetweenTwoTicksShowsTheSkippedNoticeFirst) {
  QStringList lines;
  for (int i = 0; i < LogcatPanel::PENDING_MAX + 250; ++i) lines << QStringLiteral("l %1").arg(i);
  page_->accept_lines(lines);
  page_->render_pending();
  const QStringList view = shown();
  ASSERT_EQ(view.size(), LogcatPanel::PENDING_MAX + 1);
  EXPECT_EQ(view.first(), QStringLiteral("… (250 lines skipped on screen — saved log has all)"));
  EXPECT_EQ(view.at(1), QStringLiteral("l 250"));
}

// The lines of `count` from `from` on, "l N", as one block of the reader.
LogcatBlockPtr block_of(int from, int count) {
  QStringList lines;
  for (int i = from; i < from + count; ++i) lines << QStringLiteral("l %1").arg(i);
  return std::make_shared<const LogcatBlock>(LogcatBlock::of(lines));
}

TEST_F(FedPage, ThePendingCapCountsLinesWhenItCutsABlock) {
  // Three blocks of 2,500: the cap of 6,000 cuts 1,500 lines off the first.
  page_->accept_batch({block_of(0, 2500), block_of(2500, 2500)});
  page_->accept_batch({block_of(5000, 2500)});
  EXPECT_EQ(page_->pending_count(), static_cast<std::size_t>(LogcatPanel::PENDING_MAX));
  page_->render_pending();
  const QStringList view = shown();
  ASSERT_EQ(view.size(), LogcatPanel::PENDING_MAX + 1);
  EXPECT_EQ(view.first(), QStringLiteral("… (1500 lines skipped on screen — saved log has all)"));
  EXPECT_EQ(view.at(1), QStringLiteral("l 1500"));
  EXPECT_EQ(view.last(), QStringLiteral("l 7499"));
}

TEST_F(FedPage, TheRecentCapKeepsTheNewestLinesWhenItCutsABlock) {
  // 27,000 lines in blocks of 9,000: the oldest 7,000 are gone from the
  // re-filter, the rest stays, in order.
  for (int from = 0; from < 27000; from += 9000) page_->accept_batch({block_of(from, 9000)});
  page_->render_pending();
  page_->filter_edit()->setText(QStringLiteral("^l (69\\d\\d|700[0-4])$"));
  ASSERT_TRUE(wait_until([&] { return shown().size() == 5; }));
  EXPECT_EQ(shown(), (QStringList{"l 7000", "l 7001", "l 7002", "l 7003", "l 7004"}));
  // Paused with lines pending, a re-filter leaves the pending ones out.
  QTest::mouseClick(page_->pause_button(), Qt::LeftButton);
  page_->accept_batch({block_of(27000, 3000)});
  page_->filter_edit()->setText(QStringLiteral("^l (99\\d\\d|2699[89]|2700[01])$"));
  ASSERT_TRUE(wait_until([&] { return shown().size() == 2; }));
  EXPECT_EQ(shown(), (QStringList{"l 26998", "l 26999"}));
  QTest::mouseClick(page_->pause_button(), Qt::LeftButton);
  page_->render_pending();
  EXPECT_EQ(shown(), (QStringList{"l 26998", "l 26999", "l 27000", "l 27001"}));
}

TEST(LinesToEvict, NoneBelowTheCapElseABlockMoreThanNeeded) {
  struct Case {
    int blocks;
    std::size_t new_lines;
    int expected;
  };
  // A cap of 100 with blocks of 10.
  for (const Case& c : std::vector<Case>{
           {1, 10, 0},    // far below
           {90, 10, 0},   // exactly at the cap
           {91, 10, 11},  // one over: down to 90 once drawn
           {100, 1, 11},  // full: one line more frees a block
           {100, 0, 0},   // nothing drawn, nothing goes
           {50, 95, 49},  // more new lines than room: only the last line stays
           {1, 500, 0},   // nothing but the last line to remove
       })
    EXPECT_EQ(LogcatPanel::lines_to_evict(c.blocks, c.new_lines, 100, 10), c.expected)
        << c.blocks << " blocks, " << c.new_lines << " new";
  EXPECT_EQ(LogcatPanel::lines_to_evict(LogcatPanel::DISPLAY_CAP - 1, 1), 0);
  EXPECT_EQ(LogcatPanel::lines_to_evict(LogcatPanel::DISPLAY_CAP, 1), LogcatPanel::DISPLAY_TRIM + 1);
}

// Ticks of 6,000 lines "l N" from `from` up to `to`.
void feed_ticks(LogcatPanel& page, int from, int to) {
  for (; from < to; from += 6000) {
    page.accept_batch({block_of(from, std::min(6000, to - from))});
    page.render_pending();
  }
}

TEST_F(FedPage, AtItsCapTheViewDropsItsOldestLinesInBlocksAndKeepsTheNewestInOrder) {
  QTextDocument* doc = page_->view()->document();
  std::vector<int> counts;
  QObject scope;  // ends the connection with the test, before the page goes
  QObject::connect(doc, &QTextDocument::blockCountChanged, &scope, [&](int n) { counts.push_back(n); });
  feed_ticks(*page_, 0, 114000);
  EXPECT_EQ(doc->blockCount(), 114001);  // every line, and the empty one after the last
  counts.clear();
  // The next tick passes the cap: a block goes with the lines it needs.
  feed_ticks(*page_, 114000, 120000);
  EXPECT_EQ(doc->blockCount(), LogcatPanel::DISPLAY_CAP - LogcatPanel::DISPLAY_TRIM);
  feed_ticks(*page_, 120000, 200000);
  ASSERT_FALSE(counts.empty());
  for (std::size_t i = 0; i < counts.size(); ++i) {
    ASSERT_LE(counts[i], LogcatPanel::DISPLAY_CAP) << "change " << i;
    ASSERT_GE(counts[i], LogcatPanel::DISPLAY_CAP - LogcatPanel::DISPLAY_TRIM - 6000) << "change " << i;
  }
  // What stays is the newest lines, each once, in order.
  const QStringList view = shown();
  ASSERT_EQ(view.size(), doc->blockCount() - 1);
  const int first = 200000 - static_cast<int>(view.size());
  for (int i = 0; i < view.size(); ++i) ASSERT_EQ(view.at(i), QStringLiteral("l %1").arg(first + i)) << i;

  // The filter still sees the newest lines, and new ones as they come.
  page_->filter_edit()->setText(QStringLiteral("^l \\d+77$"));
  ASSERT_TRUE(wait_until([&] { return shown().size() == 200; }));
  EXPECT_EQ(shown().first(), QStringLiteral("l 180077"));
  EXPECT_EQ(shown().last(), QStringLiteral("l 199977"));
  feed_ticks(*page_, 200000, 200100);
  EXPECT_EQ(shown().size(), 201);
  EXPECT_EQ(shown().last(), QStringLiteral("l 200077"));
}

TEST_F(FedPage, AReaderScrolledUpKeepsTheirLinesWhenOldOnesGo) {
  feed_ticks(*page_, 0, 114000);
  QScrollBar* bar = page_->view()->verticalScrollBar();
  bar->setValue(50000);
  const QTextDocument* doc = page_->view()->document();
  ASSERT_EQ(doc->findBlockByNumber(bar->value()).text().toStdString(), "l 50000");
  feed_ticks(*page_, 114000, 120000);
  EXPECT_EQ(doc->findBlockByNumber(bar->value()).text().toStdString(), "l 50000");
  // At the bottom, the view follows the newest line.
  bar->setValue(bar->maximum());
  feed_ticks(*page_, 120000, 132000);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(shown().last(), QStringLiteral("l 131999"));
}

// The resident memory of this process, in KiB.
long long resident_kib() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  return 0;
}

TEST_F(FedPage, ClearGivesTheViewsMemoryBack) {
#if !VELMORA_TEST_GLIBC_HEAP
  GTEST_SKIP() << "only glibc's own allocator hands freed pages back when asked";
#endif
  // The baseline holds nothing that earlier tests freed.
  platform::release_free_memory();
  const long long before = resident_kib();
  // Lines of the length of a device's, some hundred characters.
  const QString tail = QStringLiteral(" I ActivityManager: Displayed com.example/.MainActivity +%1ms");
  for (int from = 0; from < 200000; from += 6000) {
    QStringList lines;
    for (int i = from; i < from + 6000; ++i)
      lines << QStringLiteral("12-15 06:58:01.102  1432  1467") + tail.arg(i % 997) + QStringLiteral(" line %1").arg(i);
    page_->accept_lines(lines);
    page_->render_pending();
  }
  const long long full = resident_kib();
  QTest::mouseClick(page_->clear_button(), Qt::LeftButton);
  const long long cleared = resident_kib();
  const std::string figures = "resident " + std::to_string(before / 1024) + " MiB before, " +
                              std::to_string(full / 1024) + " MiB full, " + std::to_string(cleared / 1024) +
                              " MiB cleared";
  ASSERT_GT(full - before, 20 * 1024) << figures;
  EXPECT_LT(cleared - before, (full - before) / 16) << figures;
}

TEST_F(FedPage, ClearShowsTheHintOfTheModeAndForgetsTheHistory) {
  feed({"x"});
  EXPECT_TRUE(page_->hint()->isHidden());
  QTest::mouseClick(page_->clear_button(), Qt::LeftButton);
  EXPECT_EQ(shown(), QStringList{});
  EXPECT_FALSE(page_->hint()->isHidden());
  EXPECT_EQ(page_->hint()->text(), QStringLiteral("Press Start to stream the device log"));
}

// ---- zoom ----

// Pause becoming Resume keeps every control of the toolbar where it was.
TEST_F(FedPage, PauseBecomingResumeMovesNothingInTheToolbar) {
  page_->resize(1600, 500);
  QCoreApplication::processEvents();
  QWidget* bar = page_->pause_button()->parentWidget();
  auto positions = [&] {
    bar->layout()->activate();
    QList<QRect> out;
    for (QWidget* w : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (w->isVisibleTo(bar)) out << w->geometry();
    return out;
  };
  const QList<QRect> before = positions();
  page_->pause_button()->click();
  ASSERT_EQ(page_->pause_button()->text(), QStringLiteral("Resume"));
  QCoreApplication::processEvents();
  EXPECT_EQ(positions(), before);
  page_->pause_button()->click();
  ASSERT_EQ(page_->pause_button()->text(), QStringLiteral("Pause"));
  QCoreApplication::processEvents();
  EXPECT_EQ(positions(), before);
}

// The highlight field shows its whole placeholder beside its leading icon.
TEST_F(FedPage, TheHighlightPlaceholderIsNotCut) {
  page_->resize(1600, 500);
  QCoreApplication::processEvents();
  QLineEdit* edit = page_->highlight_edit();
  edit->parentWidget()->layout()->activate();
  // The text starts after the icon's button, which Qt puts inside the field.
  int text_left = 0;
  for (QWidget* child : edit->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (child->isVisibleTo(edit)) text_left = std::max(text_left, child->geometry().right() + 1);
  ASSERT_GT(text_left, 0) << "no icon button";
  const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
  const int room = edit->width() - text_left - frame - 2;  // 2: QLineEdit's own horizontal margin
  EXPECT_GE(room, edit->fontMetrics().horizontalAdvance(edit->placeholderText()))
      << "the field is " << edit->width() << " px wide";
}

// A save gives one notice: the saved line, which the window shows as its
// toast; the save flow's own saved toast stays off.
TEST_F(FedPage, ASaveGivesOneNotice) {
  int toasts = 0;
  set_saved_notifier([&toasts](QWidget*, const QString&, const QString&) { ++toasts; });
  struct Reset {
    ~Reset() { set_saved_notifier({}); }
  } reset;
  QSignalSpy log(page_.get(), &LogcatPanel::log);
  feed({QStringLiteral("12-15 06:58:01.102  1000  1001 I Tag: one"),
        QStringLiteral("12-15 06:58:01.103  1000  1001 W Tag: two")});
  ScriptedPrompter prompter;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("saved.log"));
  prompter.push_path(path);
  page_->save();
  ASSERT_TRUE(wait_until([&] { return log.count() == 1; }, 10000));
  EXPECT_EQ(log.at(0).at(0).toString(), QStringLiteral("[OK] logcat saved to ") + path);
  // Anything late would have arrived with the line.
  QCoreApplication::processEvents();
  EXPECT_EQ(toasts, 0);
  EXPECT_EQ(log.count(), 1);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(),
            QByteArray("12-15 06:58:01.102  1000  1001 I Tag: one\n12-15 06:58:01.103  1000  1001 W Tag: two\n"));
}

TEST(ZoomEdit, CtrlWheelAndKeysZoomWithinTheBoundsAndStoreTheSize) {
  ZoomEdit view;
  QFont f = view.font();
  f.setPointSize(39);
  view.setFont(f);
  QTest::keyClick(&view, Qt::Key_Plus, Qt::ControlModifier);
  EXPECT_EQ(view.font().pointSize(), 40);
  settings::flush_pending();
  EXPECT_EQ(settings::get_int(QStringLiteral("term_font_size")), 40);
  settings::set(QStringLiteral("term_font_size"), 12);
  QWheelEvent up(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                 Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(view.viewport(), &up);
  EXPECT_EQ(view.font().pointSize(), 40);
  settings::flush_pending();
  // At the bound nothing is written.
  EXPECT_EQ(settings::get_int(QStringLiteral("term_font_size")), 12);
  QTest::keyClick(&view, Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_EQ(view.font().pointSize(), 39);
  settings::flush_pending();
  EXPECT_EQ(settings::get_int(QStringLiteral("term_font_size")), 39);
}

// ---- on the simulated head unit ----

std::unique_ptr<LogcatPanel> make_logcat(const PageContext& parts) { return std::make_unique<LogcatPanel>(parts); }

class LogcatPageOnDevice : public velmora::test::SimDeviceTest {};

TEST_F(LogcatPageOnDevice, StreamsTheHeadUnitsLogAndStopsWithoutLeavingAnAdbProcess) {
  PageRig<LogcatPanel> rig(sim(), "headunit", make_logcat);
  LogcatPanel& page = rig.page();
  QSignalSpy log(&page, &LogcatPanel::log);
  QTest::mouseClick(page.start_button(), Qt::LeftButton);
  ASSERT_EQ(log.count(), 1);
  EXPECT_EQ(log.at(0).at(0).toString(),
            QStringLiteral("[OK] logcat live capture started: adb logcat -v threadtime -T 1"));
  ASSERT_TRUE(wait_until([&] { return page.view()->document()->blockCount() > 2; }, 15000));
  EXPECT_EQ(rig.adb_children().size(), 1u);
  QTest::mouseClick(page.start_button(), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return log.count() >= 2; }, 10000));
  EXPECT_EQ(log.at(1).at(0).toString(), QStringLiteral("[OK] logcat stopped"));
  EXPECT_EQ(page.start_button()->text(), QStringLiteral("Start"));
  EXPECT_TRUE(wait_until([&] { return rig.adb_children().empty(); }, 5000));
  rig.close();
  EXPECT_TRUE(page.closed());
  EXPECT_EQ(rig.adb_children(), std::vector<std::string>{});
}

// A follow capture that ends by itself says why, and the adb server going
// away is not the device going away. After the tab's reconnect it resumes.
TEST_F(LogcatPageOnDevice, AStreamEndedByTheServerSaysSoAndResumesAtTheReconnect) {
  PageRig<LogcatPanel> rig(sim(), "headunit", make_logcat);
  LogcatPanel& page = rig.page();
  QSignalSpy log(&page, &LogcatPanel::log);
  page.start();
  ASSERT_TRUE(wait_until([&] { return page.view()->document()->blockCount() > 2; }, 15000));
  ASSERT_EQ(sim().adb({"kill-server"}).exit_code, 0);
  ASSERT_TRUE(wait_until([&] { return !page.capturing() && log.count() >= 3; }, 15000)) << log.count();
  EXPECT_EQ(log.at(1).at(0).toString(), QStringLiteral("[OK] logcat stopped"));
  EXPECT_EQ(
      log.at(2).at(0).toString(),
      QStringLiteral("[WARNING] logcat stream ended: the adb server went away (stopped or restarted); the capture "
                     "resumes when the tab reconnects, or press Start to resume it"));
  EXPECT_EQ(page.start_button()->text(), QStringLiteral("Start"));

  // The tab brings the device back and tells its pages.
  ASSERT_EQ(sim().adb({"start-server"}).exit_code, 0);
  ASSERT_TRUE(sim().reconnect(rig.device()));
  const int shown = page.view()->document()->blockCount();
  page.device_reconnected();
  ASSERT_TRUE(page.capturing());
  EXPECT_EQ(log.at(3).at(0).toString(),
            QStringLiteral("[OK] logcat live capture started: adb logcat -v threadtime -T 1"));
  EXPECT_TRUE(wait_until([&] { return page.view()->document()->blockCount() > shown + 2; }, 15000));
  // Only once: a later reconnect while it runs changes nothing.
  page.device_reconnected();
  EXPECT_EQ(log.count(), 4);
  page.stop();
  // capturing() turns false when the reader's thread ends, before the page's
  // finished handler writes its line: wait for the line.
  ASSERT_TRUE(wait_until([&] { return !page.capturing() && log.count() >= 5; }, 10000)) << log.count();
  // Stopped by the user: no explanation, and no resume at a reconnect.
  EXPECT_EQ(log.at(4).at(0).toString(), QStringLiteral("[OK] logcat stopped"));
  EXPECT_EQ(log.count(), 5);
  page.device_reconnected();
  EXPECT_FALSE(page.capturing());
  rig.close();
}

TEST_F(LogcatPageOnDevice, AStreamEndedByTheDeviceSaysTheDeviceWentAway) {
  PageRig<LogcatPanel> rig(sim(), "headunit", make_logcat);
  LogcatPanel& page = rig.page();
  QSignalSpy log(&page, &LogcatPanel::log);
  page.start();
  ASSERT_TRUE(wait_until([&] { return page.view()->document()->blockCount() > 2; }, 15000));
  rig.device().stop();
  ASSERT_TRUE(wait_until([&] { return !page.capturing() && log.count() >= 3; }, 15000)) << log.count();
  EXPECT_EQ(log.at(2).at(0).toString(),
            QStringLiteral("[WARNING] logcat stream ended: the device went away (reboot/unplug); the capture resumes "
                           "when the tab reconnects, or press Start to resume it"));
  rig.close();
}

TEST_F(LogcatPageOnDevice, ClosingDuringACaptureLeavesNoAdbProcess) {
  PageRig<LogcatPanel> rig(sim(), "headunit", make_logcat);
  rig.page().start();
  ASSERT_TRUE(wait_until([&] { return rig.adb_children().size() == 1; }, 10000));
  rig.close();
  EXPECT_EQ(rig.adb_children(), std::vector<std::string>{});
  EXPECT_EQ(sim().state_of(rig.device().serial()), "");
}

}  // namespace
}  // namespace velmora::gui
