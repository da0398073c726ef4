// The log dock's panel and the message sink: how lines are classified,
// filtered, drawn, bounded and saved, and what the sink shows where.
#include "velmora/gui/window/log_panel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <memory>
#include <optional>
#include <vector>

#include "support/gui/event_wait.h"
#include "support/gui/scripted_prompter.h"
#include "support/test_env.h"
#include "velmora/gui/toolkit/fileutil.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/toolkit/theme.h"
#include "velmora/gui/toolkit/toast.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"

namespace velmora::gui {

// Feeds tagged text to the classifier, a LogPanel and a MessageSink and compares what comes out:
// history entries, view text, files on disk, status calls and toasts. The Panel fixture owns a
// bare panel, and Saving extends it with queued dialog answers and captured save notices. Sink
// puts a panel and a plain widget acting as the dock on one host and records the sink's callbacks.
// PrintTo stands outside the unnamed namespace, in the namespace of LogLine, where googletest
// finds it by argument-dependent lookup and prints failed comparisons as level and quoted message.
void PrintTo(const LogLine& l, std::ostream* os) {
  *os << log_level_name(l.level).toStdString() << " '" << l.message.toStdString() << "'";
}

namespace {

using test::ScriptedPrompter;
using test::wait_until;
using ::testing::ElementsAre;

// Given to each panel built here; the help test expects exactly this address back.
const QUrl DOCS(QStringLiteral("https://docs.example.test/velmora/"));

class QuietSound : public AlertSound {
 public:
  void play() override {}
};

// The view's text lines (the view ends each line with a line feed).
QStringList view_lines(const LogPanel& panel) {
  // An empty view splits into one empty string, which the next line drops as well, so a view
  // without lines gives an empty list.
  QStringList lines = panel.view()->toPlainText().split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// The view's lines without their time stamps: "badge message".
QStringList shown(const LogPanel& panel) {
  QStringList out;
  // Eight characters of time and one blank, which is why mid(9) below leaves the rest: "12:34:56
  // info i" becomes "info i".
  static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "));
  for (const QString& line : view_lines(panel)) {
    // EXPECT rather than ASSERT, because googletest's ASSERT macros return without a value and so
    // do not compile in a function that returns a list.
    EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
    out << line.mid(9);
  }
  return out;
}

// ---------------------------------------------------------------- classifier

struct ClassifyCase {
  const char* line;
  LogLevel level;
  const char* message;
};

class Classify : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(Classify, GivesTheLevelAndTheMessage) {
  const ClassifyCase& c = GetParam();
  // Level and message are compared together as one LogLine, so a failure prints both through
  // PrintTo.
  EXPECT_EQ(classify_log_line(QString::fromUtf8(c.line)), (LogLine{c.level, QString::fromUtf8(c.message)}));
}

// The rows fix these rules. A known tag counts in either case and after leading blanks; blanks
// between tag and message go, but trailing ones stay, so "  [fatal]   boom  " gives "boom  ".
// Without a tag, "$ " or an indented "-> " makes a debug line that keeps its full text, while
// "$adb" and "->x" lack the blank and are info. A tag wins over the dollar sign. Cancelled tags,
// an unknown tag and a tag in mid-line stay in the message at info level.
INSTANTIATE_TEST_SUITE_P(Lines, Classify,
                         ::testing::Values(ClassifyCase{"[warn]disk low", LogLevel::warning, "disk low"},
                                           ClassifyCase{"[SuCcEsS] Connected", LogLevel::ok, "Connected"},
                                           ClassifyCase{"  [fatal]   boom  ", LogLevel::error, "boom  "},
                                           ClassifyCase{"[critical] x", LogLevel::error, "x"},
                                           ClassifyCase{"[STDERR] adb: warning", LogLevel::warning, "adb: warning"},
                                           ClassifyCase{"[Debug] probe", LogLevel::debug, "probe"},
                                           ClassifyCase{"[ERROR]", LogLevel::error, ""},
                                           ClassifyCase{"$ adb devices", LogLevel::debug, "$ adb devices"},
                                           ClassifyCase{"   -> adb shell id", LogLevel::debug, "   -> adb shell id"},
                                           ClassifyCase{"[INFO] $ adb devices", LogLevel::info, "$ adb devices"},
                                           ClassifyCase{"[CANCELLED] Install", LogLevel::info, "[CANCELLED] Install"},
                                           ClassifyCase{"[canceled] copy", LogLevel::info, "[canceled] copy"},
                                           ClassifyCase{"[note] x", LogLevel::info, "[note] x"},
                                           ClassifyCase{"$adb", LogLevel::info, "$adb"},
                                           ClassifyCase{"->x", LogLevel::info, "->x"},
                                           ClassifyCase{"text [ERROR] later", LogLevel::info, "text [ERROR] later"}));

// Equal width keeps messages in one column: nine characters of stamp, four of badge and one blank
// put the message at offset 14 for each level.
TEST(Badges, ViewBadgesAreFourCharactersAndSavedOnesPaddedUpperCase) {
  const std::vector<std::pair<LogLevel, std::pair<const char*, const char*>>> table = {
      {LogLevel::debug, {"dbg ", "DBG "}},
      {LogLevel::info, {"info", "INFO"}},
      {LogLevel::ok, {"ok  ", "OK  "}},
      {LogLevel::warning, {"warn", "WARN"}},
      {LogLevel::error, {"err ", "ERR "}}};
  for (const auto& [level, badges] : table) {
    EXPECT_EQ(log_badge(level), badges.first);
    EXPECT_EQ(log_saved_badge(level), badges.second);
  }
}

// ---------------------------------------------------------------- panel

class Panel : public ::testing::Test {
 protected:
  void SetUp() override { panel = std::make_unique<LogPanel>(DOCS); }
  void TearDown() override {
    // The panel goes first, then the wait lets parked threads finish, so that a save begun in one
    // test does not run on into the next.
    panel.reset();
    EXPECT_TRUE(wait_until([] { return parked_threads().isEmpty(); }));
  }
  void one_per_level() {
    // One call with six lines, split at the line feeds. The last has no tag but counts as debug
    // because of its "$ ", so a view that shows debug lines has two of them, first and last.
    panel->append(QStringLiteral("[DEBUG] d\n[INFO] i\n[OK] o\n[WARNING] w\n[ERROR] e\n$ adb devices"));
  }
  std::unique_ptr<LogPanel> panel;
};

TEST_F(Panel, EachFilterShowsItsLevelsAndNormalIsTheStart) {
  one_per_level();
  EXPECT_EQ(panel->level_box()->currentText(), "Normal");
  struct Row {
    const char* entry;
    QStringList lines;
  };
  // "Normal" must stay last: rows.back() also serves as the expectation for the untouched panel,
  // before the loop picks a filter.
  const std::vector<Row> rows = {
      {"Verbose (adb commands)", {"dbg  d", "info i", "ok   o", "warn w", "err  e", "dbg  $ adb devices"}},
      {"Warnings + Errors", {"warn w", "err  e"}},
      {"Errors only", {"err  e"}},
      {"Normal", {"info i", "ok   o", "warn w", "err  e"}},
  };
  EXPECT_EQ(shown(*panel), rows.back().lines);
  for (const Row& row : rows) {
    // Entries are looked up by text, so their order in the box does not matter here. findText
    // gives -1 for a missing entry, which the assertion below stops on before the index is used.
    const int index = panel->level_box()->findText(QString::fromLatin1(row.entry));
    ASSERT_GE(index, 0) << row.entry;
    panel->level_box()->setCurrentIndex(index);
    EXPECT_EQ(shown(*panel), row.lines) << row.entry;
    // New lines follow the filter too.
    panel->append(QStringLiteral("-> adb shell getprop"));
    // An error passes each of the four filters, so "err  late" is expected in each round; the
    // arrow line before it is debug and shows just where min_rank() is 0.
    panel->append(QStringLiteral("[error] late"));
    QStringList expected = row.lines;
    if (panel->min_rank() == 0) expected << "dbg  -> adb shell getprop";
    expected << "err  late";
    EXPECT_EQ(shown(*panel), expected) << row.entry;
    // Empties and refills the panel so that the next filter starts from the same six entries,
    // without the two late lines.
    panel->clear();
    one_per_level();
    panel->set_filter(panel->level_box()->currentIndex());
  }
}

TEST_F(Panel, LinesAreDrawnInTheLevelColoursWithABoldBadge) {
  // Index 1 is the filter that lets debug lines through; without it the first and last of the six
  // lines would be missing from the view.
  panel->set_filter(1);
  one_per_level();
  // One name per line from one_per_level(), in order; the sixth is the untagged "$ adb devices".
  const std::vector<const char*> levels = {"DEBUG", "INFO", "OK", "WARNING", "ERROR", "DEBUG"};
  QTextBlock block = panel->view()->document()->begin();
  for (const char* level : levels) {
    ASSERT_TRUE(block.isValid());
    std::vector<QTextFragment> parts;
    // A fragment is a run of text in one character format, so stamp, badge and message come out as
    // three parts as long as their formats differ.
    for (auto it = block.begin(); !it.atEnd(); ++it) parts.push_back(it.fragment());
    // Stops the test here, because parts[0] to parts[2] are read next and fewer would be out of
    // range.
    ASSERT_EQ(parts.size(), 3u) << block.text().toStdString();
    const LevelStyle& style = LOG_LEVEL_STYLE().at(QString::fromLatin1(level));
    EXPECT_EQ(parts[0].text().size(), 9);  // "HH:MM:SS "
    EXPECT_EQ(parts[0].charFormat().foreground().color(), QColor(LOG_TIMESTAMP));
    EXPECT_EQ(parts[1].text().size(), 5);  // badge and a blank
    EXPECT_EQ(parts[1].charFormat().foreground().color(), QColor(style.tag)) << level;
    EXPECT_EQ(parts[1].charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(parts[2].charFormat().foreground().color(), QColor(style.message)) << level;
    EXPECT_NE(parts[2].charFormat().fontWeight(), QFont::Bold);
    block = block.next();
  }
}

TEST_F(Panel, MarkupInALineIsShownAsTyped) {
  // Holds tags, an entity and an attribute at once. Inserted as HTML, the tags would vanish from
  // the plain text and "&amp;" would turn into "&"; the expected string has them unchanged.
  const QString line = QStringLiteral("[ERROR] <b>bold</b> &amp; <img src=x> <a href='y'>z</a>");
  panel->append(line);
  EXPECT_THAT(shown(*panel), ElementsAre("err  <b>bold</b> &amp; <img src=x> <a href='y'>z</a>"));
}

TEST_F(Panel, BlankPiecesAreSkippedAndATagAloneGivesAnEmptyMessage) {
  // Splits into pieces that are empty or hold just a blank or a tab; none of them may leave an
  // entry.
  panel->append(QStringLiteral(" \n\t\n\n"));
  panel->append(QString());
  EXPECT_TRUE(panel->history().empty());
  panel->append(QStringLiteral("[OK]"));
  ASSERT_EQ(panel->history().size(), 1u);
  EXPECT_EQ(panel->history().back().level, LogLevel::ok);
  EXPECT_EQ(panel->history().back().message, "");
  // The badge "ok  " and its separating blank, with nothing after them.
  EXPECT_THAT(shown(*panel), ElementsAre("ok   "));
}

TEST_F(Panel, HistoryKeepsTheNewest20000AndAFilterChangeShowsOnlyThose) {
  QStringList lines;
  for (int i = 0; i <= LOG_HISTORY_MAX; ++i) lines << QStringLiteral("line %1").arg(i);
  panel->append(lines.join(QLatin1Char('\n')));
  // Appending does not trim the view along with the history: the view still has the extra line and
  // has its own, separate limit, checked at the end.
  EXPECT_EQ(view_lines(*panel).size(), LOG_HISTORY_MAX + 1);
  ASSERT_EQ(panel->history().size(), static_cast<std::size_t>(LOG_HISTORY_MAX));
  EXPECT_EQ(panel->history().front().message, "line 1");
  EXPECT_EQ(panel->history().back().message, QStringLiteral("line %1").arg(LOG_HISTORY_MAX));

  // A new filter redraws the view from the history, so the line that the history has dropped now
  // disappears from the view too.
  panel->level_box()->setCurrentIndex(1);
  const QStringList after = view_lines(*panel);
  ASSERT_EQ(after.size(), LOG_HISTORY_MAX);
  EXPECT_TRUE(after.front().endsWith(QStringLiteral("info line 1"))) << after.front().toStdString();
  EXPECT_TRUE(after.back().endsWith(QStringLiteral("info line %1").arg(LOG_HISTORY_MAX)));
  EXPECT_EQ(panel->view()->maximumBlockCount(), LOG_VIEW_MAX_LINES);
}

TEST_F(Panel, TheViewFollowsNewLinesOnlyWhenItWasAtTheBottom) {
  // A small panel, so that 200 lines overflow it and the scroll bar gets a real range.
  panel->resize(500, 200);
  panel->show();
  QStringList lines;
  for (int i = 0; i < 200; ++i) lines << QStringLiteral("line %1").arg(i);
  panel->append(lines.join(QLatin1Char('\n')));
  QScrollBar* bar = panel->view()->verticalScrollBar();
  // Makes sure that position 10, used below, lies well away from the bottom; in a short range it
  // could count as the bottom and prove nothing.
  ASSERT_GT(bar->maximum(), 50);
  EXPECT_EQ(bar->value(), bar->maximum());

  panel->append(QStringLiteral("more"));
  EXPECT_EQ(bar->value(), bar->maximum());

  // Stands for a reader who has scrolled up. The next append must leave the position at 10 instead
  // of jumping to the end.
  bar->setValue(10);
  panel->append(QStringLiteral("even more"));
  EXPECT_EQ(bar->value(), 10);
}

TEST_F(Panel, TheFilterBoxStaysAt190PixelsUnlessItsLongestEntryNeedsMore) {
  panel->resize(900, 300);
  // The size is set on the panel's font and reaches the box by inheritance, so the box has to work
  // out its width again after a font change.
  QFont big = panel->font();
  big.setPointSize(18);
  panel->setFont(big);
  panel->show();
  QComboBox* box = panel->level_box();
  box->setCurrentText(QStringLiteral("Verbose (adb commands)"));
  ASSERT_TRUE(wait_until([&] { return box->isVisible(); }));
  const int text = box->fontMetrics().horizontalAdvance(box->currentText());
  ASSERT_GT(text, 190);  // the fixture really needs the room
  // Strictly wider than the text, as the box also needs room for its frame and arrow.
  EXPECT_GT(box->width(), text);

  QFont small = panel->font();
  small.setPointSize(6);
  panel->setFont(small);
  // With the small font the longest entry fits again, so the limit has to return to 190 and not
  // keep the wider value.
  EXPECT_EQ(box->maximumWidth(), 190);
}

TEST_F(Panel, ClearEmptiesHistoryAndView) {
  one_per_level();
  // Goes through the button rather than clear(), so the connection between the two is tested as
  // well.
  QTest::mouseClick(panel->clear_button(), Qt::LeftButton);
  EXPECT_TRUE(panel->history().empty());
  EXPECT_TRUE(panel->view()->toPlainText().isEmpty());
  panel->level_box()->setCurrentIndex(1);  // nothing comes back
  EXPECT_TRUE(panel->view()->toPlainText().isEmpty());
}

TEST_F(Panel, HelpOpensTheDocumentationAddress) {
  std::vector<QUrl> opened;
  // The opener records the address in place of opening it, so the click starts no browser.
  panel->set_url_opener([&](const QUrl& url) { opened.push_back(url); });
  QTest::mouseClick(panel->help_button(), Qt::LeftButton);
  EXPECT_THAT(opened, ElementsAre(DOCS));
}

TEST_F(Panel, TheSilentSwitchStartsFromTheSettingAndStoresEachToggle) {
  // Stored before the panel is built, because the switch takes its first state at construction.
  settings::set(MUTE_POPUPS_KEY, settings::Json(false));
  {
    LogPanel fresh(DOCS);
    EXPECT_FALSE(fresh.chk_silent()->isChecked());
    fresh.chk_silent()->setChecked(true);
    // The fallback is the opposite of the expected value, here and two lines below, so a toggle
    // that stored nothing cannot pass by way of the default.
    EXPECT_TRUE(settings::get_bool(MUTE_POPUPS_KEY, false));
    fresh.chk_silent()->setChecked(false);
    EXPECT_FALSE(settings::get_bool(MUTE_POPUPS_KEY, true));
  }
  // Written after the first panel has gone out of scope, so the second panel alone shows that a
  // stored true is picked up.
  settings::set(MUTE_POPUPS_KEY, settings::Json(true));
  LogPanel on(DOCS);
  EXPECT_TRUE(on.chk_silent()->isChecked());
}

// ---------------------------------------------------------------- saving

class Saving : public Panel {
 protected:
  void SetUp() override {
    // The base part comes first, as it creates the panel that the tests save from.
    Panel::SetUp();
    folder = QString::fromStdString(velmora::test::make_temp_dir("logsave"));
    // The lambda holds this fixture's address and is registered outside it, so TearDown must
    // replace it before the fixture goes away. A notice is kept as "log:" followed by the path.
    set_saved_notifier([this](QWidget*, const QString& path, const QString& what) {
      notices.push_back(what + QLatin1Char(':') + path);
    });
  }
  void TearDown() override {
    // Removed before the base part destroys the panel and waits for threads, so nothing that
    // finishes during that wait adds a notice.
    set_saved_notifier({});
    Panel::TearDown();
  }
  // Looks through the history and not the view, so a line hidden by the current filter is found
  // too. The saving tests use it to wait for the end of a save.
  bool has_line(const QString& message) const {
    for (const LogEntry& e : panel->history())
      if (e.message == message) return true;
    return false;
  }
  QString folder;
  // Answers the dialogs: push_path() queues a path for the next file question, and each question
  // asked is kept in asked. With no path queued the dialog counts as cancelled.
  ScriptedPrompter prompts;
  std::vector<QString> notices;
};

TEST_F(Saving, ErrorsOnlyWritesJustTheErrorLinesWithPaddedBadges) {
  one_per_level();
  // [FATAL] counts as error level, so the filter leaves two lines to write.
  panel->append(QStringLiteral("[FATAL] second error"));
  panel->level_box()->setCurrentText(QStringLiteral("Errors only"));
  const QString path = folder + QStringLiteral("/errors.log");
  // Queued before the click, because the dialog is asked while the click is still being handled;
  // the size check right after it relies on that.
  prompts.push_path(path);
  QTest::mouseClick(panel->save_button(), Qt::LeftButton);

  ASSERT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(prompts.asked[0].kind, "save_file");
  EXPECT_EQ(prompts.asked[0].title, "Save log");
  // options holds the suggested path first and the file filter second. value() gives an empty
  // string for a missing index, so a short list fails the match instead of reading out of range.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("/velmora-log-\\d{8}-\\d{6}\\.log$"))
                  .match(prompts.asked[0].options.value(0))
                  .hasMatch())
      << prompts.asked[0].options.value(0).toStdString();
  EXPECT_TRUE(prompts.asked[0].options.value(0).startsWith(download_dir()));
  EXPECT_EQ(prompts.asked[0].options.value(1), LOG_FILE_FILTER);

  const QString saved_line = QStringLiteral("Log saved to ") + path;
  // The write ends after the click has returned. The confirming line marks its end, so the file
  // and the notices are read after this wait.
  ASSERT_TRUE(wait_until([&] { return has_line(saved_line); }));
  // The confirmation is an ok line, hidden by "Errors only" but still in the history.
  EXPECT_EQ(panel->history().back().level, LogLevel::ok);
  EXPECT_THAT(notices, ElementsAre(QStringLiteral("log:") + path));

  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList written = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
  // Two blanks follow ERR: one pads the badge to four characters, the other separates it from the
  // message.
  const QRegularExpression err(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d ERR  (.*)$"));
  // Each line ends with a line feed, so two lines split into three pieces, the last one empty.
  ASSERT_EQ(written.size(), 3) << written.join("|").toStdString();  // two lines and the end
  EXPECT_EQ(err.match(written[0]).captured(1), "e");
  EXPECT_EQ(err.match(written[1]).captured(1), "second error");
  EXPECT_EQ(written[2], "");
}

TEST_F(Saving, VerboseWritesEveryLevelInOrder) {
  // Index 1 is the verbose filter; at the starting filter the two debug lines would be left out of
  // the file.
  panel->set_filter(1);
  one_per_level();
  const QString path = folder + QStringLiteral("/all.log");
  prompts.push_path(path);
  panel->save();
  ASSERT_TRUE(wait_until([&] { return has_line(QStringLiteral("Log saved to ") + path); }));
  QStringList written = QString::fromStdString(velmora::test::read_file(path.toStdString())).split('\n');
  // Drops the empty piece after the final line feed. Cutting nine characters from each line then
  // removes the stamp.
  written.removeLast();
  for (QString& line : written) line = line.mid(9);
  // The confirming line is missing here although it is in the history by now: it is added after
  // the lines to write have been taken.
  EXPECT_EQ(written, QStringList({"DBG  d", "INFO i", "OK   o", "WARN w", "ERR  e", "DBG  $ adb devices"}));
}

TEST_F(Saving, ACancelledDialogWritesAndAddsNothing) {
  one_per_level();
  const std::size_t before = panel->history().size();
  panel->save();  // no answer queued: the dialog is cancelled
  ASSERT_EQ(prompts.asked.size(), 1u);
  // The condition cannot become true, so this waits its full time and gives a write or a notice
  // that came late the chance to show up before the checks.
  wait_until([] { return false; }, 50);
  EXPECT_EQ(panel->history().size(), before);
  EXPECT_TRUE(notices.empty());
  EXPECT_TRUE(parked_threads().isEmpty());
}

TEST_F(Saving, AFailedWriteIsReportedByTheSaveFlowAndAddsNoLine) {
  one_per_level();
  const std::size_t before = panel->history().size();
  // The folders "missing" and "sub" do not exist under the new temporary folder, so the file
  // cannot be created.
  const QString path = folder + QStringLiteral("/missing/sub/x.log");
  prompts.push_path(path);
  panel->save();
  // The first question was for the path; the second is the failure message, which comes once the
  // write has been tried.
  ASSERT_TRUE(wait_until([&] { return prompts.asked.size() == 2u; }));
  EXPECT_EQ(prompts.asked[1].kind, "message");
  EXPECT_EQ(prompts.asked[1].title, "Save log");
  // Compares the beginning alone, so text after the path, such as the system's reason, may vary.
  EXPECT_TRUE(prompts.asked[1].text.startsWith(QStringLiteral("Could not save the log:\n") + path))
      << prompts.asked[1].text.toStdString();
  EXPECT_EQ(panel->history().size(), before);
  EXPECT_TRUE(notices.empty());
}

// ---------------------------------------------------------------- message sink

enum class Toast { none, activity, error };

struct SinkCase {
  const char* name;
  const char* text;
  std::vector<LogLine> panel;                     // what the panel records
  // Exactly one status call with this text and time, or no call at all when empty. The rows use
  // 10000 for warnings and errors and 6000 for the rest.
  std::optional<std::pair<QString, int>> status;  // status bar text and time
  Toast toast;
  // Compared for activity toasts alone; the rows with an error toast or no toast leave it empty.
  QString toast_level;  // activity toasts
  QString toast_text;
  // Whether an activity toast offers "Show log". The error branch of the test does not read it and
  // expects the action in any case.
  bool show_log_action;
};

// googletest prints a parameter with this, so a failure names the row.
std::ostream& operator<<(std::ostream& os, const SinkCase& c) { return os << c.name; }

class Sink : public ::testing::TestWithParam<SinkCase> {
 protected:
  void SetUp() override {
    // Reset by hand, because one test runs TearDown and SetUp again on the same fixture object and
    // must not see earlier calls.
    statuses.clear();
    show_log_calls = 0;
    set_alert_sound(&sound);
    host = std::make_unique<QWidget>();
    host->resize(900, 600);
    // Panel and dock belong to the host through Qt's parent link, so the raw pointers are valid
    // until host.reset().
    panel = new LogPanel(DOCS, host.get());
    dock = new QWidget(host.get());
    host->show();
    dock->hide();
    // Silent is on while the dock is hidden. The rows that expect a toast therefore also show that
    // the switch alone does not hold toasts back.
    panel->chk_silent()->setChecked(true);
    // The targets are, in order, the panel, the dock, the status call, the widget that carries the
    // toasts and the "Show log" call. Both lambdas use this fixture, which therefore has to
    // outlive the sink.
    sink = std::make_unique<MessageSink>(
        MessageSinkTargets{panel, dock, [this](const QString& text, int ms) { statuses.emplace_back(text, ms); },
                           host.get(), [this] { ++show_log_calls; }});
  }
  void TearDown() override {
    // The sink goes before the host, whose widgets it was given. The sound is a fixture member
    // registered by address and is unregistered last, once the toasts have gone with the host.
    sink.reset();
    host.reset();
    set_alert_sound(nullptr);
  }
  ActivityToast* activity() const {
    auto* t = host->findChild<ActivityToast*>();
    return t && t->isVisible() ? t : nullptr;
  }
  ErrorToast* error() const {
    auto* t = host->findChild<ErrorToast*>();
    return t && t->isVisible() ? t : nullptr;
  }
  std::vector<LogLine> recorded() const {
    std::vector<LogLine> out;
    // Leaves out the time of each entry, which changes from run to run, so the result can be
    // compared with the table.
    for (const LogEntry& e : panel->history()) out.push_back({e.level, e.message});
    return out;
  }

  QuietSound sound;
  std::unique_ptr<QWidget> host;
  LogPanel* panel = nullptr;
  QWidget* dock = nullptr;
  std::unique_ptr<MessageSink> sink;
  std::vector<std::pair<QString, int>> statuses;
  int show_log_calls = 0;
};

TEST_P(Sink, PanelStatusBarAndToastEachGetTheirPart) {
  const SinkCase& c = GetParam();
  sink->log(QString::fromUtf8(c.text));
  EXPECT_EQ(recorded(), c.panel);
  if (c.status)
    EXPECT_THAT(statuses, ElementsAre(*c.status));
  else
    EXPECT_TRUE(statuses.empty());

  // The kinds exclude each other: a row that expects one sort of toast also checks that the other
  // is absent.
  switch (c.toast) {
    case Toast::none:
      EXPECT_EQ(activity(), nullptr);
      EXPECT_EQ(error(), nullptr);
      break;
    case Toast::activity: {
      EXPECT_EQ(error(), nullptr);
      ActivityToast* t = activity();
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->text()->text(), c.toast_text);
      EXPECT_EQ(t->level(), c.toast_level);
      EXPECT_EQ(t->action()->isVisible(), c.show_log_action);
      if (c.show_log_action) {
        EXPECT_EQ(t->action()->text(), "Show log");
        QTest::mouseClick(t->action(), Qt::LeftButton);
        // The callback just counts, so one click must give exactly one call; nothing is really
        // brought forward here.
        EXPECT_EQ(show_log_calls, 1);
      }
      break;
    }
    case Toast::error: {
      EXPECT_EQ(activity(), nullptr);
      ErrorToast* t = error();
      ASSERT_NE(t, nullptr);
      // An error toast carries the whole text, line feed included, while the status bar shows the
      // first line alone.
      EXPECT_EQ(t->message, c.toast_text);
      EXPECT_EQ(t->count(), 1);
      EXPECT_EQ(t->action()->text(), "Show log");
      QTest::mouseClick(t->action(), Qt::LeftButton);
      EXPECT_EQ(show_log_calls, 1);
      break;
    }
  }
}

const QString INFO = QStringLiteral("info");

// A two-line error becomes two panel entries, the second at info level, but one status text and
// one toast. Warnings and errors get a "Warning: " or "Error: " prefix in the status bar and not
// in the toast. A cancelled tag becomes "Cancelled: " in both, while the panel keeps the line as
// typed. Traces, debug lines and a "$ " line tagged [INFO] stop at the panel, as does a bare tag,
// whose message is empty. Blank text does not reach the panel either.
INSTANTIATE_TEST_SUITE_P(
    Lines, Sink,
    ::testing::Values(SinkCase{"WarnLowerCaseNoBlank",
                               "[warn]disk low",
                               {{LogLevel::warning, "disk low"}},
                               std::pair{QStringLiteral("Warning: disk low"), 10000},
                               Toast::activity,
                               "warning",
                               "disk low",
                               true},
                      SinkCase{"TwoLineError",
                               "[ERROR] Push failed\nremote path missing",
                               {{LogLevel::error, "Push failed"}, {LogLevel::info, "remote path missing"}},
                               std::pair{QStringLiteral("Error: Push failed"), 10000},
                               Toast::error,
                               {},
                               "Push failed\nremote path missing",
                               true},
                      SinkCase{"BlankText", " \n\t\n", {}, std::nullopt, Toast::none, {}, {}, false},
                      SinkCase{"TagAlone", "[OK]", {{LogLevel::ok, ""}}, std::nullopt, Toast::none, {}, {}, false},
                      SinkCase{"Cancelled",
                               "[CANCELLED] Install of app.apk",
                               {{LogLevel::info, "[CANCELLED] Install of app.apk"}},
                               std::pair{QStringLiteral("Cancelled: Install of app.apk"), 6000},
                               Toast::activity,
                               INFO,
                               "Cancelled: Install of app.apk",
                               false},
                      SinkCase{"CanceledLowerCase",
                               "  [canceled]  copy  ",
                               {{LogLevel::info, "  [canceled]  copy  "}},
                               std::pair{QStringLiteral("Cancelled: copy"), 6000},
                               Toast::activity,
                               INFO,
                               "Cancelled: copy",
                               false},
                      SinkCase{"DollarTrace",
                               "$ adb -s 127.0.0.1:5601 shell getprop",
                               {{LogLevel::debug, "$ adb -s 127.0.0.1:5601 shell getprop"}},
                               std::nullopt,
                               Toast::none,
                               {},
                               {},
                               false},
                      SinkCase{"InfoTaggedDollar",
                               "[INFO] $ adb devices",
                               {{LogLevel::info, "$ adb devices"}},
                               std::nullopt,
                               Toast::none,
                               {},
                               {},
                               false},
                      SinkCase{"IndentedArrowTrace",
                               "   -> adb shell id",
                               {{LogLevel::debug, "   -> adb shell id"}},
                               std::nullopt,
                               Toast::none,
                               {},
                               {},
                               false},
                      SinkCase{"DebugTag",
                               "[debug] probe step",
                               {{LogLevel::debug, "probe step"}},
                               std::nullopt,
                               Toast::none,
                               {},
                               {},
                               false},
                      SinkCase{"SuccessMixedCase",
                               "[SuCcEsS] Connected",
                               {{LogLevel::ok, "Connected"}},
                               std::pair{QStringLiteral("Connected"), 6000},
                               Toast::activity,
                               "ok",
                               "Connected",
                               false},
                      SinkCase{"Untagged",
                               "Copying files",
                               {{LogLevel::info, "Copying files"}},
                               std::pair{QStringLiteral("Copying files"), 6000},
                               Toast::activity,
                               INFO,
                               "Copying files",
                               false}),
    [](const ::testing::TestParamInfo<SinkCase>& info) { return std::string(info.param.name); });

// Uses the parameter fixture through TEST_F, so there is no parameter and GetParam() must not be
// called here.
TEST_F(Sink, SilentWithTheDockOpenKeepsTheStatusBarButNoToast) {
  struct Row {
    bool dock_open, silent, toast;
  };
  // The four combinations of dock and switch; just the first, open and silent together, holds the
  // toasts back.
  for (const Row row :
       {Row{true, true, false}, Row{true, false, true}, Row{false, true, true}, Row{false, false, true}}) {
    SCOPED_TRACE(::testing::Message() << "dock " << row.dock_open << " silent " << row.silent);
    // Replaces the host and sink in each round, so a toast or status call from the last round
    // cannot count in this one. googletest's own SetUp and TearDown still pair up around the loop.
    TearDown();
    SetUp();
    dock->setVisible(row.dock_open);
    panel->chk_silent()->setChecked(row.silent);
    sink->log(QStringLiteral("[ERROR] adb server not running"));
    EXPECT_THAT(statuses, ElementsAre(std::pair{QStringLiteral("Error: adb server not running"), 10000}));
    EXPECT_EQ(error() != nullptr, row.toast);
    sink->log(QStringLiteral("[WARNING] slow link"));
    EXPECT_EQ(activity() != nullptr, row.toast);
    // The second status call comes in each round, also in the one without toasts.
    EXPECT_EQ(statuses.size(), 2u);
  }
}

TEST_F(Sink, TheTraceSinkReachesOnlyThePanel) {
  sink->log_trace(QStringLiteral("[ERROR] engine detail"));
  // An empty trace adds no entry, so the panel has just the first line.
  sink->log_trace(QString());
  EXPECT_EQ(recorded(), (std::vector<LogLine>{{LogLevel::error, "engine detail"}}));
  EXPECT_TRUE(statuses.empty());
  EXPECT_EQ(error(), nullptr);
  EXPECT_EQ(activity(), nullptr);
}

TEST_F(Sink, ALostPanelIsSkippedAndTheRestStillHappens) {
  // Qt takes a deleted child off its parent's list, so the host does not delete it again in
  // TearDown. From here on the fixture's panel pointer dangles, and neither it nor recorded() may
  // be used in this test.
  delete panel;
  sink->log(QStringLiteral("[ERROR] after the panel went"));
  EXPECT_EQ(statuses.size(), 1u);
  EXPECT_NE(error(), nullptr);
}

// ---------------------------------------------------------------- revealing the dock

TEST(ShowLogDock, AMinimisedWindowComesBackWithTheDockShownAndTheViewFocused) {
  QMainWindow window;
  // The panel is made without a parent and goes to the dock with setWidget; the dock belongs to
  // the window, so the window on the stack destroys them both.
  auto* panel = new LogPanel(DOCS);
  auto* dock = new QDockWidget(QStringLiteral("Log"), &window);
  dock->setWidget(panel);
  window.addDockWidget(Qt::BottomDockWidgetArea, dock);
  window.setCentralWidget(new QWidget);
  window.resize(800, 600);
  window.show();
  dock->hide();
  window.showMinimized();
  // Waits for the minimised state to be reported; otherwise the check after show_log_dock() could
  // pass on a window that was not yet minimised.
  ASSERT_TRUE(wait_until([&] { return window.isMinimized(); }));

  show_log_dock(&window, dock, panel);
  // These three hold as soon as the call returns, without a turn of the event loop; just the focus
  // is waited for.
  EXPECT_FALSE(window.isMinimized());
  EXPECT_TRUE(dock->isVisible());
  EXPECT_TRUE(panel->view()->isVisible());
  // The second round on the next turn of the loop leaves it open and focused.
  ASSERT_TRUE(wait_until([&] { return panel->view()->hasFocus(); }));
  EXPECT_TRUE(dock->isVisible());
}

}  // namespace
}  // namespace velmora::gui
