// The Android terminal typed into like a user would, against Debian's adb
// and the simulated head unit: the banner and prompt, `cd` and `ls`, Tab
// completion against the device (slow, and with a hostile file name), Stop
// of a running command, the shell's own end, pauses, and Restart ADB; plus
// the reader's batching and the banner's width rules without a device.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStyleOptionToolButton>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "simdevice/sim_fixture.h"
#include "support/core_test_util.h"
#include "support/gui/event_wait.h"
#include "support/gui/window_fixture.h"
#include "support/sim_handler.h"
#include "support/test_env.h"
#include "velmora/core/shell_session.h"
#include "velmora/gui/pages/terminal/android_shell_widget.h"
#include "velmora/gui/pages/terminal/ansi_console.h"
#include "velmora/gui/pages/terminal/shell_panel.h"
#include "velmora/gui/pages/terminal/terminal.h"
#include "velmora/gui/toolkit/animated_tab_widget.h"
#include "velmora/gui/toolkit/stylesheet.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/results.h"
#include "velmora/tools/provision.h"
#include "velmora/util/json.h"

namespace velmora::gui {
namespace {

using test::wait_until;

QString plain(const AndroidShellWidget& w) { return w.term->toPlainText(); }
QString last_line(const AndroidShellWidget& w) { return w.term->document()->lastBlock().text(); }

void type_line(AndroidShellWidget& w, const QString& line) {
  QTest::keyClicks(w.term, line);
  QTest::keyClick(w.term, Qt::Key_Return);
}

DeviceFacts headunit_info() {
  return DeviceFacts::from_json(util::Json{{"manufacturer", "Nordlicht"},
                                           {"model", "NL-IVI-3"},
                                           {"device", "nlivi3"},
                                           {"android_version", "14"},
                                           {"sdk", "34"},
                                           {"abi", "x86_64"},
                                           {"kind", "automotive"},
                                           {"kind_label", "Automotive head unit"}});
}

// ---- without a device ----

TEST(AndroidShellBanner, NamesTheConnectionInEachForm) {
  struct Case {
    ADBConfig::Fields fields;
    QString connection;
  };
  std::vector<Case> cases(3);
  cases[0].fields.adb_server_host = QStringLiteral("::1");
  cases[0].fields.adb_server_port = 5038;
  cases[0].connection = QStringLiteral("[remote adb [::1]:5038]");
  cases[1].fields.host = QStringLiteral("10.0.0.7");
  cases[1].fields.port = 5556;
  cases[1].connection = QStringLiteral("[network 10.0.0.7:5556]");
  cases[2].connection = QStringLiteral("[USB]");
  for (const Case& k : cases) {
    auto handler = std::make_shared<ADBHandler>(ADBConfig::make_shared(k.fields));
    AndroidShellWidget w(handler, QStringLiteral("car"), headunit_info(), false);
    const QStringList rows = strip_ansi(w.welcome_banner()).split(u'\n');
    ASSERT_GE(rows.size(), 4);
    EXPECT_TRUE(rows[2].startsWith(QStringLiteral("│ ● Connected to Nordlicht NL-IVI-3 %1  Velmora %2 ")
                                       .arg(k.connection, provision::pkg_version())))
        << rows[2].toStdString();
    // Both rows end in the frame at the same column.
    EXPECT_EQ(str_width(rows[2]), str_width(rows[3]));
    EXPECT_TRUE(rows[2].endsWith(QStringLiteral(" │")));
    EXPECT_TRUE(rows[3].startsWith(QStringLiteral("│ Automotive head unit  ·  Android 14 · SDK 34  ·  x86_64")))
        << rows[3].toStdString();
  }
}

TEST(AndroidShellBanner, WidthsAndFrame) {
  EXPECT_EQ(str_width(QStringLiteral("📁 a")), 4);
  EXPECT_EQ(str_width(QStringLiteral("\x1b[31m漢字\x1b[0m")), 4);
  EXPECT_EQ(str_width(QStringLiteral("ＡＢ")), 4);
  const QStringList rows = strip_ansi(boxed_banner({"abc", "abcde"})).split(u'\n');
  ASSERT_EQ(rows.size(), 7);
  EXPECT_EQ(rows[1], QStringLiteral("┌───────┐"));
  EXPECT_EQ(rows[2], QStringLiteral("│ abc   │"));
  EXPECT_EQ(rows[4], QStringLiteral("└───────┘"));
}

TEST(AndroidShellQuoting, InsertedCompletionsAreQuotedForTheDeviceShell) {
  EXPECT_EQ(quote_completion(QStringLiteral("/sdcard/Download/")), QStringLiteral("/sdcard/Download/"));
  EXPECT_EQ(quote_completion(QStringLiteral("a;touch PWNED")), QStringLiteral("'a;touch PWNED'"));
  EXPECT_EQ(quote_completion(QStringLiteral("My Dir/")), QStringLiteral("'My Dir'/"));
  EXPECT_EQ(quote_completion(QStringLiteral("it's")), QStringLiteral("'it'\\''s'"));
}

TEST(ReaderThreadBatches, SmallChunksAtOnceBulkInBatchesAndAnIncompleteCharacterAtTheEnd) {
  std::vector<QByteArray> reads{QByteArray(100, 'a'), QByteArray("caf\xc3", 4)};
  std::size_t next = 0;
  ReaderThread reader([&](ReaderThread::Wait) -> std::optional<QByteArray> {
    if (next < reads.size()) return reads[next++];
    return std::nullopt;
  });
  QSignalSpy data(&reader, &ReaderThread::data);
  QSignalSpy closed(&reader, &ReaderThread::closed);
  reader.start();
  ASSERT_TRUE(wait_until([&] { return closed.count() == 1; }));
  reader.wait();
  // Each small chunk at once; the character cut off by the end comes as one
  // replacement character before `closed`.
  ASSERT_EQ(data.count(), 3);
  EXPECT_EQ(data[0][0].toString(), QString(100, u'a'));
  EXPECT_EQ(data[1][0].toString(), QStringLiteral("caf"));
  EXPECT_EQ(data[2][0].toString(), QStringLiteral("\uFFFD"));
}

TEST(ReaderThreadBatches, BulkChunksGatherUntilAMebibyte) {
  int n = 0;
  ReaderThread reader(
      [&](ReaderThread::Wait) -> std::optional<QByteArray> {
        if (n++ < 32) return QByteArray(65536, 'x');
        return std::nullopt;
      },
      QStringLiteral("utf-8"), false);
  QSignalSpy data(&reader, &ReaderThread::data);
  QSignalSpy closed(&reader, &ReaderThread::closed);
  reader.start();
  ASSERT_TRUE(wait_until([&] { return closed.count() == 1; }));
  reader.wait();
  qsizetype total = 0;
  for (const auto& args : data) {
    EXPECT_LE(args[0].toByteArray().size(), ReaderThread::MAX_BATCH);
    total += args[0].toByteArray().size();
  }
  EXPECT_EQ(total, 32 * 65536);
  EXPECT_LT(data.count(), 32);
}

// A flood that nobody takes yet (the event loop does not run): the reader
// stops reading once MAX_IN_FLIGHT batches wait and one more is full, stop
// ends it even while it waits for a free place, and once the event loop
// runs every byte read arrives, in order, before `closed`.
TEST(ReaderThreadBatches, AFloodRunsAheadOfItsReceiverByAtMostTheBatchesInFlightAndStopEndsIt) {
  std::atomic<int> reads{0};
  ReaderThread reader(
      [&](ReaderThread::Wait) -> std::optional<QByteArray> {
        const int i = reads++;
        return QByteArray(65536, static_cast<char>('a' + i % 26));
      },
      QStringLiteral("utf-8"), false);
  QSignalSpy data(&reader, &ReaderThread::data);
  QSignalSpy closed(&reader, &ReaderThread::closed);
  reader.start();
  // Until the reads stand still (no event is processed meanwhile).
  int seen = -1;
  velmora::test::wait_until(
      [&] {
        const int now = reads.load();
        const bool still = now == seen && now >= 3;
        seen = now;
        return still;
      },
      std::chrono::milliseconds(5000));
  reader.stop();
  ASSERT_TRUE(reader.wait(10000)) << "the reader did not end while its batches waited";
  const int per_batch = static_cast<int>(ReaderThread::MAX_BATCH / 65536);
  EXPECT_LE(reads.load(), (ReaderThread::MAX_IN_FLIGHT + 1) * per_batch + 1);
  EXPECT_EQ(data.count(), 0);
  ASSERT_TRUE(wait_until([&] { return closed.count() == 1; }));
  QByteArray all;
  for (const auto& args : data) {
    EXPECT_LE(args[0].toByteArray().size(), ReaderThread::MAX_BATCH);
    all += args[0].toByteArray();
  }
  QByteArray expected;
  for (int i = 0; i < reads.load(); ++i) expected += QByteArray(65536, static_cast<char>('a' + i % 26));
  EXPECT_TRUE(all == expected) << all.size() << " bytes arrived of " << expected.size();
}

// A reader that holds nothing lets its read wait without limit, so that a
// silent stream wakes nobody; one that holds a bulk batch bounds the wait by
// the batch's flush time and hands the batch over when the read comes back
// empty, without waiting for more output or the end.
TEST(ReaderThreadWaits, UnboundedWhileHoldingNothingBoundedByTheFlushTimeWhileABatchWaits) {
  std::mutex mutex;
  std::vector<ReaderThread::Wait> waits;
  QSemaphore end;
  ReaderThread reader(
      [&](ReaderThread::Wait wait) -> std::optional<QByteArray> {
        std::size_t turn;
        {
          std::lock_guard lock(mutex);
          waits.push_back(wait);
          turn = waits.size();
        }
        switch (turn) {
          case 1:
            return QByteArray(100, 's');  // small: handed over at once
          case 2:
            return QByteArray(65536, 'b');  // bulk: held
          case 3:
            return QByteArray();  // nothing came within the wait
          default:
            end.acquire();  // the stream stays silent until the test ends it
            return std::nullopt;
        }
      },
      QStringLiteral("utf-8"), false);
  QSignalSpy data(&reader, &ReaderThread::data);
  QSignalSpy closed(&reader, &ReaderThread::closed);
  reader.start();
  // The held batch arrives while the stream is silent, before its end.
  const bool flushed = wait_until([&] { return data.count() == 2; }, 10000);
  end.release();
  ASSERT_TRUE(wait_until([&] { return closed.count() == 1; }));
  reader.wait();
  ASSERT_TRUE(flushed) << data.count();
  EXPECT_EQ(data[0][0].toByteArray(), QByteArray(100, 's'));
  EXPECT_EQ(data[1][0].toByteArray(), QByteArray(65536, 'b'));
  ASSERT_EQ(waits.size(), 4u);
  EXPECT_FALSE(waits[0].has_value());  // nothing held at the start
  EXPECT_FALSE(waits[1].has_value());  // the small chunk went at once
  ASSERT_TRUE(waits[2].has_value());   // the bulk chunk is held
  EXPECT_GT(waits[2]->count(), 0);
  EXPECT_LE(waits[2]->count(), static_cast<long>(ReaderThread::FLUSH_S * 1000));
  EXPECT_FALSE(waits[3].has_value());  // handed over: nothing held again
  EXPECT_EQ(reader.reads(), 4);
}

// A window that offers the adb restart, as the main window does.
class RestartingWindow : public QWidget {
  Q_OBJECT
 public:
  int restarts = 0;
  Q_INVOKABLE void restart_adb_server() { ++restarts; }
};

TEST(AndroidShellRestartAdb, WarnsInABareWindowAndAsksTheWindowThatOffersIt) {
  AndroidShellWidget bare(nullptr, QStringLiteral("car"), DeviceFacts{}, false);
  QSignalSpy log(&bare, &TerminalWidgetBase::log);
  bare.restart_adb();
  ASSERT_EQ(log.count(), 1);
  EXPECT_EQ(log[0][0].toString(), QStringLiteral("[WARNING] ADB restart is only available from a Velmora window."));

  RestartingWindow window;
  auto* inside = new AndroidShellWidget(nullptr, QStringLiteral("car"), DeviceFacts{}, false, &window);
  QSignalSpy quiet(inside, &TerminalWidgetBase::log);
  inside->restart_adb();
  EXPECT_EQ(window.restarts, 1);
  EXPECT_EQ(quiet.count(), 0);
}

// Inside the application's own main window the button runs the window's
// restart of its adb server (on the window's private port), with no warning.
class AndroidShellInMainWindow : public test::WindowTest {};

TEST_F(AndroidShellInMainWindow, RestartAdbRunsTheWindowsOwnRestart) {
  settings::set(QStringLiteral("adb_path"), util::to_json(QStringLiteral("/usr/bin/adb")));
  const int port = velmora::test::free_port();
  MainWindow& w = make(port);
  QWidget* host = w.centralWidget() ? w.centralWidget() : &w;
  auto* terminal = new AndroidShellWidget(nullptr, QStringLiteral("car"), DeviceFacts{}, false, host);
  ASSERT_EQ(terminal->window(), &w);
  QSignalSpy warned(terminal, &TerminalWidgetBase::log);
  ASSERT_FALSE(is_adb_server_alive("127.0.0.1", port));
  const auto logged = [&](const QString& needle) { return !test::log_lines(w).filter(needle).isEmpty(); };

  terminal->btn_restart_adb->click();
  EXPECT_TRUE(logged(QStringLiteral("Restarting ADB server…"))) << test::log_lines(w).join('\n').toStdString();
  ASSERT_TRUE(wait_until([&] { return logged(QStringLiteral("ADB server restarted")); }, 40000))
      << test::log_lines(w).join('\n').toStdString();
  EXPECT_TRUE(is_adb_server_alive("127.0.0.1", port));
  EXPECT_EQ(warned.count(), 0);
}

// The toolbar at the width the page gets in the application's window: the
// window's size on the pictures' 1600 by 1000 screen, less the device list.
// Every control (the shell switcher's included) sits on one row, none is
// narrower than it asks to be, and none reaches past the bar's edge.
class AndroidShellToolbarInMainWindow : public test::WindowTest {};

TEST_F(AndroidShellToolbarInMainWindow, EveryControlFitsOneRowAtTheTabsWidth) {
  apply_to_app(*qApp, QStringLiteral("dark"));
  MainWindow& w = make(velmora::test::free_port());
  w.setWindowState(Qt::WindowNoState);
  w.resize(1600, 1000);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QCoreApplication::processEvents();
  const int page_width = w.tabs()->parentWidget()->width();
  ASSERT_GT(page_width, 0);
  ASSERT_LT(page_width, 1600);  // the device list takes its share

  for (const int width : {page_width, 1600}) {
    SCOPED_TRACE(width);
    ShellPanel panel(PageContext{.facts = headunit_info()}, QStringLiteral("Nordlicht NL-IVI-3"));
    panel.resize(width, 700);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QCoreApplication::processEvents();
    AndroidShellWidget& shell = *panel.android_widget;
    QWidget* bar = shell.btn_stop->parentWidget();
    QList<QWidget*> controls;
    for (QWidget* child : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (child->isVisible()) controls << child;
    QWidget* switcher = shell.switcher_row->parentWidget();
    const QList<QToolButton*> switches = switcher->findChildren<QToolButton*>();
    ASSERT_EQ(switches.size(), 3);
    ASSERT_GE(controls.size(), 15);
    std::string geometry;
    for (QWidget* c : controls)
      geometry += (qobject_cast<QToolButton*>(c) ? qobject_cast<QToolButton*>(c)->text().toStdString()
                                                 : c->metaObject()->className()) +
                  " " + std::to_string(c->x()) + "+" + std::to_string(c->width()) + "/" +
                  std::to_string(c->sizeHint().width()) + "@" + std::to_string(c->y()) + "; ";
    const int row_middle = shell.btn_stop->geometry().center().y();
    for (QWidget* c : controls) {
      SCOPED_TRACE(geometry);
      EXPECT_EQ(c->geometry().center().y(), row_middle) << c->metaObject()->className();
      EXPECT_TRUE(bar->rect().contains(c->geometry())) << c->metaObject()->className();
      EXPECT_GE(c->width(), c->sizeHint().width()) << c->metaObject()->className();
    }
    for (QToolButton* b : switches) {
      EXPECT_TRUE(switcher->rect().contains(b->geometry())) << b->text().toStdString();
      EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
    }
    // Each button holds its icon, the 4-pixel gap and its whole text inside
    // the style's padding, measured from the text itself.
    for (QToolButton* b : bar->findChildren<QToolButton*>()) {
      QStyleOptionToolButton option;
      option.initFrom(b);
      option.text = b->text();
      option.icon = b->icon();
      option.iconSize = b->iconSize();
      option.toolButtonStyle = b->toolButtonStyle();
      const int text = b->fontMetrics().horizontalAdvance(b->text());
      const QSize content(b->icon().isNull() ? text : b->iconSize().width() + 4 + text,
                          std::max(b->iconSize().height(), b->fontMetrics().height()));
      const QSize needed = b->style()->sizeFromContents(QStyle::CT_ToolButton, &option, content, b);
      EXPECT_GE(b->width(), needed.width()) << b->text().toStdString() << " " << geometry;
    }
    for (QToolButton* b : {shell.btn_restart, shell.btn_restart_adb})
      EXPECT_EQ(b->geometry().center().y(), row_middle) << b->text().toStdString() << " " << geometry;
    // One row: the bar is no taller than its tallest control and margins.
    int tallest = 0;
    for (QWidget* c : controls) tallest = std::max(tallest, c->height());
    EXPECT_LE(bar->height(), tallest + 12) << geometry;
  }
}

// ---- on the simulated head unit ----

class AndroidShellOnDevice : public velmora::test::SimDeviceTest {
 protected:
  void SetUp() override {
    velmora::test::SimDeviceTest::SetUp();
    if (IsSkipped()) return;
    AndroidShellWidget::intervals().banner_wait_ms = 100;
    // A loaded machine may answer later than the query's own limit; the
    // limit has a test of its own.
    set_device_completion_timeout_for_tests(30.0);
  }
  void TearDown() override {
    widget_.reset();
    AndroidShellWidget::intervals() = {};
    set_device_completion_timeout_for_tests(std::nullopt);
    ASSERT_TRUE(wait_until([] { return parked_threads().isEmpty(); }, 10000));
    velmora::test::SimDeviceTest::TearDown();
  }
  // `probe_answers`: the tab's probe will tell the prompt (no query of the
  // widget's own).
  void start(const std::string& profile = "headunit", bool probe_answers = false) {
    dev_ = &sim().start_device(profile);
    ADBConfig::Fields f;
    f.adb_server_host = QStringLiteral("127.0.0.1");
    handler_ = std::shared_ptr<ADBHandler>(velmora::test::sim_handler(sim(), *dev_, {}, f));
    std::filesystem::create_directories(dev_->sandbox() + "/storage/emulated/0/Download");
    widget_ = std::make_unique<AndroidShellWidget>(handler_, QStringLiteral("Nordlicht NL-IVI-3"), DeviceFacts{},
                                                   !probe_answers);
    if (probe_answers) {
      widget_->expect_prompt();
      widget_->start_shell();
    }
    widget_->resize(1000, 600);
    ASSERT_TRUE(wait_until([&] { return widget_->shell_open(); }, 10000));
    ASSERT_TRUE(wait_until(
        [&] {
          return last_line(*widget_).endsWith(QLatin1String(" $ ")) ||
                 last_line(*widget_).endsWith(QLatin1String(" # "));
        },
        10000))
        << plain(*widget_).toStdString();
  }
  bool journal_has(const std::string& command, std::size_t times = 1) {
    return wait_until(
        [&] {
          auto all = dev_->shell_commands();
          return static_cast<std::size_t>(std::count(all.begin(), all.end(), command)) >= times;
        },
        10000);
  }
  std::size_t journal_count(const std::string& needle) {
    std::size_t n = 0;
    for (const auto& c : dev_->shell_commands())
      if (c.find(needle) != std::string::npos) ++n;
    return n;
  }
  // Waits until the console's prompt is back after output.
  bool prompt_back() {
    return wait_until(
        [&] {
          return widget_->term->prompt_due() == false && widget_->term->queued_chars() == 0 &&
                 !widget_->term->shown_prompt().isEmpty();
        },
        10000);
  }

  velmora::test::SimDevice* dev_ = nullptr;
  std::shared_ptr<ADBHandler> handler_;
  std::unique_ptr<AndroidShellWidget> widget_;
};

TEST_F(AndroidShellOnDevice, ShowsTheBannerThenThePrompt) {
  start();
  widget_->update_identity(headunit_info());
  const QString text = plain(*widget_);
  const QString first = QStringLiteral("● Connected to Nordlicht NL-IVI-3 [remote adb 127.0.0.1:%1]  Velmora %2")
                            .arg(sim().server_port())
                            .arg(provision::pkg_version());
  EXPECT_TRUE(text.contains(first)) << text.toStdString();
  // The banner waited for full details and was not shown twice.
  EXPECT_EQ(text.count(QStringLiteral("● Connected")), 1);
  const QStringList lines = text.split(u'\n');
  const auto at = std::find_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(first); });
  ASSERT_NE(at, lines.end());
  ASSERT_NE(std::next(at), lines.end());
  EXPECT_TRUE(std::next(at)->contains(QString::fromStdString(dev_->serial()))) << std::next(at)->toStdString();
  EXPECT_TRUE(last_line(*widget_).contains(QStringLiteral(":/ ")));
}

// The tab's probe answers after the first prompt is on screen: the prompt
// there takes the codename, then the probe's identity, with the line being
// typed kept, and the command runs.
TEST_F(AndroidShellOnDevice, APromptOnScreenIsRedrawnWhenTheIdentityArrivesLate) {
  start("headunit", true);
  ASSERT_TRUE(wait_until([&] { return plain(*widget_).contains(QStringLiteral("● Connected")); }, 10000));
  ASSERT_TRUE(prompt_back());
  ASSERT_EQ(last_line(*widget_), QStringLiteral("shell@android:/ $ "));
  QSignalSpy changed(widget_.get(), &AndroidShellWidget::prompt_changed);

  widget_->update_identity(headunit_info());
  EXPECT_EQ(last_line(*widget_), QStringLiteral("shell@nlivi3:/ $ "));

  QTest::keyClicks(widget_->term, QStringLiteral("cd /sd"));
  widget_->apply_prompt(false, QStringLiteral("u0_a7@nlivi3"));
  EXPECT_EQ(last_line(*widget_), QStringLiteral("u0_a7@nlivi3:/ $ cd /sd"));
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].toString(), QStringLiteral("u0_a7@nlivi3$ "));
  const QString text = plain(*widget_);
  EXPECT_EQ(text.count(QStringLiteral(":/ $ ")), 1) << text.toStdString();
  const int host_at = static_cast<int>(text.lastIndexOf(QStringLiteral("nlivi3")));
  EXPECT_EQ(widget_->term->format_at(host_at).foreground().color(), QColor("#6cc4cf"));

  QTest::keyClicks(widget_->term, QStringLiteral("card"));
  QTest::keyClick(widget_->term, Qt::Key_Return);
  ASSERT_TRUE(journal_has("cd /sdcard"));
  ASSERT_TRUE(prompt_back());
  EXPECT_EQ(last_line(*widget_), QStringLiteral("u0_a7@nlivi3:/sdcard $ "));
  EXPECT_TRUE(plain(*widget_).contains(QStringLiteral("u0_a7@nlivi3:/ $ cd /sdcard\n")));
}

TEST_F(AndroidShellOnDevice, CdAndLsFollowTheFolderAndListInColumns) {
  start();
  type_line(*widget_, QStringLiteral("cd /sdcard"));
  ASSERT_TRUE(journal_has("cd /sdcard"));
  type_line(*widget_, QStringLiteral("ls"));
  ASSERT_TRUE(journal_has("ls -C"));
  ASSERT_TRUE(wait_until([&] { return plain(*widget_).contains(QStringLiteral("Download")); }, 10000));
  ASSERT_TRUE(prompt_back());
  EXPECT_TRUE(last_line(*widget_).contains(QStringLiteral(":/sdcard $ ")) ||
              last_line(*widget_).contains(QStringLiteral(":/sdcard # ")))
      << last_line(*widget_).toStdString();
  EXPECT_EQ(widget_->term->line().history(), (QStringList{"cd /sdcard", "ls"}));
}

// A read of an idle shell gives up after the wait it was given, without
// taking the shell for ended, so that the reader can hand over what it
// holds.
TEST_F(AndroidShellOnDevice, AReadOfAnIdleShellEndsAfterItsWaitAndTheShellLivesOn) {
  start();
  auto opened = handler_->open_shell(false, true);
  ASSERT_TRUE(opened.success && opened.value && *opened.value) << opened.error_text().toStdString();
  std::shared_ptr<ShellSession> session = *opened.value;
  QElapsedTimer timer;
  timer.start();
  EXPECT_TRUE(session->read(65536, platform::Millis(100)).isEmpty());
  EXPECT_LT(timer.elapsed(), 5000);
  EXPECT_FALSE(session->at_eof());
  ASSERT_TRUE(session->send_line(QStringLiteral("echo still-here")));
  QByteArray got;
  ASSERT_TRUE(
      wait_until([&] { return (got += session->read(65536, platform::Millis(100))).contains("still-here"); }, 10000));
  session->close();
}

// The end of a long output shows at once, not with the shell's next output.
TEST_F(AndroidShellOnDevice, TheEndOfALongOutputShowsWhileTheShellIsIdle) {
  start();
  type_line(*widget_,
            QStringLiteral("yes 0123456789abcdefghijklmnopqrstuvwxyz0123456789 | head -n 30000; echo flood-ended"));
  ASSERT_TRUE(wait_until([&] { return plain(*widget_).contains(QStringLiteral("\nflood-ended")); }, 30000))
      << last_line(*widget_).toStdString();
  const QString text = plain(*widget_);
  EXPECT_EQ(text.count(QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyz0123456789\n")), 30000);
}

// The Android terminal's reader sleeps while the shell is silent: across a
// two-second pause in the output it reads only when output comes, where a
// reader that woke to look every few dozen milliseconds would have read
// dozens of times.
TEST_F(AndroidShellOnDevice, TheReaderReadsOnlyWhenOutputComesWhileTheShellIsSilent) {
  start();
  detail::ShellStream stream(handler_);
  QSignalSpy opened(&stream, &detail::ShellStream::opened);
  QByteArray got;
  QObject::connect(&stream, &ReaderThread::data, [&](const QVariant& batch) { got += batch.toByteArray(); });
  QSignalSpy closed(&stream, &ReaderThread::closed);
  // Whatever happens below, the stream ends before it is destroyed: closing
  // its session ends the read that waits without limit.
  struct Ender {
    detail::ShellStream& stream;
    ~Ender() {
      if (std::shared_ptr<ShellSession> session = stream.stop_stream()) session->close();
      stream.wait();
    }
  } ender{stream};
  stream.start();
  ASSERT_TRUE(wait_until([&] { return opened.count() == 1; }, 15000));
  ASSERT_EQ(opened[0][0].toString(), QString());
  std::shared_ptr<ShellSession> session = stream.session();
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->send_line(QStringLiteral("echo before-pause; sleep 2; echo after-pause")));
  ASSERT_TRUE(wait_until([&] { return got.contains("before-pause"); }, 15000));
  const int before = stream.reads();
  ASSERT_TRUE(wait_until([&] { return got.contains("after-pause"); }, 15000));
  EXPECT_LE(stream.reads() - before, 3) << "reads during the pause: " << stream.reads() - before;
  stream.stop_stream();
  session->close();
  EXPECT_TRUE(wait_until([&] { return closed.count() == 1; }, 10000));
}

TEST_F(AndroidShellOnDevice, TwoQuickTabsOnASlowQueryRunOneQueryAndComplete) {
  dev_ = nullptr;
  const std::string profile = velmora::test::SimFixture::profile_with_faults(
      "headunit", nlohmann::json::array({{{"match", "ls -dp"}, {"delay_ms", 500}}}));
  start(profile);
  QTest::keyClicks(widget_->term, QStringLiteral("ls /sdcard/Do"));
  QTest::keyClick(widget_->term, Qt::Key_Tab);
  QTest::keyClick(widget_->term, Qt::Key_Tab);
  ASSERT_TRUE(wait_until([&] { return widget_->term->line().text() == QStringLiteral("ls /sdcard/Download/"); }, 10000))
      << widget_->term->line().text().toStdString();
  ASSERT_TRUE(wait_until([&] { return !widget_->completion_running(); }, 10000));
  EXPECT_EQ(journal_count("ls -dp"), 1u);
}

// A device that answers the completion query later than its 1.5 s limit
// completes nothing: the line stays as typed and nothing is listed.
TEST_F(AndroidShellOnDevice, ACompletionQueryPastItsLimitCompletesNothing) {
  set_device_completion_timeout_for_tests(std::nullopt);
  dev_ = nullptr;
  start(velmora::test::SimFixture::profile_with_faults(
      "headunit", nlohmann::json::array({{{"match", "ls -dp"}, {"delay_ms", 4000}}})));
  const QString before = plain(*widget_);
  QTest::keyClicks(widget_->term, QStringLiteral("ls /sdcard/Do"));
  QTest::keyClick(widget_->term, Qt::Key_Tab);
  ASSERT_TRUE(widget_->completion_running());
  ASSERT_TRUE(wait_until([&] { return !widget_->completion_running(); }, 30000));
  EXPECT_EQ(widget_->term->line().text(), QStringLiteral("ls /sdcard/Do"));
  EXPECT_FALSE(plain(*widget_).mid(before.size()).contains(QStringLiteral("Download")));
}

TEST_F(AndroidShellOnDevice, AHostileFileNameCompletesQuotedAndRunsNothingElse) {
  start();
  { std::ofstream(dev_->sandbox() + "/storage/emulated/0/a;touch PWNED") << "harmless\n"; }
  type_line(*widget_, QStringLiteral("cd /sdcard"));
  ASSERT_TRUE(journal_has("cd /sdcard"));
  QTest::keyClicks(widget_->term, QStringLiteral("cat a"));
  QTest::keyClick(widget_->term, Qt::Key_Tab);
  ASSERT_TRUE(wait_until([&] { return widget_->term->line().text() == QStringLiteral("cat 'a;touch PWNED'"); }, 10000))
      << widget_->term->line().text().toStdString();
  QTest::keyClick(widget_->term, Qt::Key_Return);
  ASSERT_TRUE(journal_has("cat 'a;touch PWNED'"));
  ASSERT_TRUE(wait_until([&] { return plain(*widget_).contains(QStringLiteral("harmless")); }, 10000));
  ASSERT_TRUE(prompt_back());
  for (const char* where : {"/storage/emulated/0/PWNED", "/PWNED"})
    EXPECT_FALSE(std::filesystem::exists(dev_->sandbox() + where)) << where;
}

// Device file names that look like options of ls complete as the file
// names they are, quoted for the device's shell; the word typed is only
// ever completed to a name that begins with it.
TEST_F(AndroidShellOnDevice, FileNamesThatLookLikeOptionsCompleteAsFileNames) {
  start();
  const std::string sdcard = dev_->sandbox() + "/storage/emulated/0/";
  for (const char* file : {"-rf", "--help", "-n;touch PWNED", "-$(touch PWNED)", "-it's \"q\"", "-<b>x&lt;", "-lf\nx"})
    std::ofstream(sdcard + file) << "harmless\n";
  type_line(*widget_, QStringLiteral("cd /sdcard"));
  ASSERT_TRUE(journal_has("cd /sdcard"));
  ASSERT_TRUE(prompt_back());
  struct Case {
    QString typed, completed;
  };
  const std::vector<Case> cases{
      {"rm -r", "rm -rf"},
      {"ls --h", "ls --help"},
      {"cat -n", "cat '-n;touch PWNED'"},
      {"cat -$", "cat '-$(touch PWNED)'"},
      {"cat -i", "cat '-it'\\''s \"q\"'"},
      {"cat -<", "cat '-<b>x&lt;'"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed.toStdString());
    const QString before = plain(*widget_);
    QTest::keyClicks(widget_->term, k.typed);
    QTest::keyClick(widget_->term, Qt::Key_Tab);
    ASSERT_TRUE(wait_until([&] { return widget_->term->line().text() == k.completed; }, 10000))
        << widget_->term->line().text().toStdString();
    ASSERT_TRUE(wait_until([&] { return !widget_->completion_running(); }, 10000));
    EXPECT_FALSE(plain(*widget_).mid(before.size()).contains(QStringLiteral("./")));
    QTest::keyClick(widget_->term, Qt::Key_Escape);
    ASSERT_EQ(widget_->term->line().text(), QString());
  }
  // Several names begin with "-": they are listed as named, the word stays,
  // and no piece of the name with a line feed that does not begin with "-"
  // is among them.
  const QString before = plain(*widget_);
  QTest::keyClicks(widget_->term, QStringLiteral("rm -"));
  QTest::keyClick(widget_->term, Qt::Key_Tab);
  ASSERT_TRUE(wait_until([&] { return plain(*widget_).mid(before.size()).contains(QStringLiteral("--help")); }, 10000))
      << plain(*widget_).toStdString();
  ASSERT_TRUE(wait_until([&] { return !widget_->completion_running(); }, 10000));
  const QString listing = plain(*widget_).mid(before.size());
  for (const char* name : {"-rf", "-n;touch PWNED", "-$(touch PWNED)", "-<b>x&lt;", "-lf"})
    EXPECT_TRUE(listing.contains(QString::fromUtf8(name))) << name << "\n" << listing.toStdString();
  EXPECT_FALSE(listing.contains(QStringLiteral("./"))) << listing.toStdString();
  EXPECT_FALSE(listing.contains(QRegularExpression(QStringLiteral("(^|\\s)x(\\s|$)")))) << listing.toStdString();
  EXPECT_EQ(widget_->term->line().text(), QStringLiteral("rm -"));
  QTest::keyClick(widget_->term, Qt::Key_Escape);
  for (const std::string& command : dev_->shell_commands()) {
    if (command.find("ls -dp") != std::string::npos) {
      EXPECT_NE(command.find("ls -dp -- '"), std::string::npos) << command;
    }
  }
  for (const char* where : {"/storage/emulated/0/PWNED", "/PWNED"})
    EXPECT_FALSE(std::filesystem::exists(dev_->sandbox() + where)) << where;
}

// Whatever the device answers, a word is only completed to, and only lists,
// entries that begin with it.
TEST_F(AndroidShellOnDevice, ACompletionNeverReplacesTheWordWithWhatDoesNotBeginWithIt) {
  dev_ = nullptr;
  start(velmora::test::SimFixture::profile_with_faults(
      "headunit", nlohmann::json::array({{{"match", "ls -dp.*'-r'"}, {"stdout", "./\n"}},
                                         {{"match", "ls -dp.*'-q'"}, {"stdout", "elsewhere/\n-qz\n"}},
                                         {{"match", "ls -d /system/bin/'ad'"},
                                          {"stdout", "/system/bin/elsewhere\n/system/bin/adbz\n"}}})));
  struct Case {
    QString typed, completed;
  };
  for (const Case& k : std::vector<Case>{{"rm -r", "rm -r"}, {"rm -q", "rm -qz"}, {"ad", "adbz "}}) {
    SCOPED_TRACE(k.typed.toStdString());
    const QString before = plain(*widget_);
    QTest::keyClicks(widget_->term, k.typed);
    QTest::keyClick(widget_->term, Qt::Key_Tab);
    ASSERT_TRUE(wait_until([&] { return !widget_->completion_running(); }, 10000));
    // The worker's answer was posted before it ended.
    QCoreApplication::processEvents();
    EXPECT_EQ(widget_->term->line().text().toStdString(), k.completed.toStdString());
    const QString shown = plain(*widget_).mid(before.size());
    EXPECT_FALSE(shown.contains(QStringLiteral("./")) || shown.contains(QStringLiteral("elsewhere")))
        << shown.toStdString();
    QTest::keyClick(widget_->term, Qt::Key_Escape);
  }
  EXPECT_EQ(journal_count("ls -dp"), 2u);
}

// Tab on several device entries lists them as they are named; every later
// Tab puts the next one into the line quoted for the device's shell, in
// place of the whole word being completed, quoted common prefix included.
TEST_F(AndroidShellOnDevice, TheTabCycleInsertsEveryEntryQuotedInPlaceOfTheWholeWord) {
  start();
  const std::string sdcard = dev_->sandbox() + "/storage/emulated/0/";
  for (const char* file : {"a1", "a;touch PWNED"}) std::ofstream(sdcard + file) << "harmless " << file << "\n";
  for (const char* folder : {"My Docs", "My Downloads"}) std::filesystem::create_directories(sdcard + folder);
  std::ofstream(sdcard + "My Docs/inside.txt") << "x\n";
  struct Case {
    const char* name;
    QString typed;
    QString after_listing;  // the line once the candidates are listed
    QStringList listed;     // the candidates listed
    QStringList cycle;      // the line after each further Tab
    QString shown;          // what the line's command prints
  };
  const std::vector<Case> cases{
      {"two candidates and three Tabs",
       "cat /sdcard/a",
       "cat /sdcard/a",
       {"/sdcard/a1", "/sdcard/a;touch PWNED"},
       {"cat /sdcard/a1", "cat '/sdcard/a;touch PWNED'"},
       "harmless a;touch PWNED"},
      {"a quoted prefix with a blank and a second Tab",
       "ls /sdcard/My",
       "ls '/sdcard/My Do'",
       {"/sdcard/My Docs/", "/sdcard/My Downloads/"},
       {"ls '/sdcard/My Docs'/"},
       "inside.txt"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    QTest::keyClicks(widget_->term, k.typed);
    QTest::keyClick(widget_->term, Qt::Key_Tab);
    const QString listing = u'\n' + ConsoleCompletion::format_columns(k.listed) + u'\n';
    ASSERT_TRUE(wait_until([&] { return plain(*widget_).contains(listing) && !widget_->completion_running(); }, 10000))
        << plain(*widget_).toStdString();
    EXPECT_EQ(widget_->term->line().text(), k.after_listing);
    for (const QString& line : k.cycle) {
      QTest::keyClick(widget_->term, Qt::Key_Tab);
      EXPECT_EQ(widget_->term->line().text(), line);
    }
    QTest::keyClick(widget_->term, Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return plain(*widget_).contains(u'\n' + k.shown + u'\n'); }, 10000))
        << plain(*widget_).toStdString();
    ASSERT_TRUE(prompt_back());
  }
  // The shell still reads every line as its own command.
  type_line(*widget_, QStringLiteral("echo still-$((6*7))"));
  ASSERT_TRUE(wait_until([&] { return plain(*widget_).contains(QStringLiteral("\nstill-42\n")); }, 10000))
      << plain(*widget_).toStdString();
  for (const char* where : {"/storage/emulated/0/PWNED", "/PWNED"})
    EXPECT_FALSE(std::filesystem::exists(dev_->sandbox() + where)) << where;
}

TEST_F(AndroidShellOnDevice, StopEndsTheCommandAndReopensInTheSameFolder) {
  start();
  // The device's command is looked for among the processes inside this
  // device only: other tests (and other runs of this one) may run the same
  // sleep on the machine at the same time.
  type_line(*widget_, QStringLiteral("cd /sdcard"));
  ASSERT_TRUE(journal_has("cd /sdcard"));
  type_line(*widget_, QStringLiteral("sleep 173"));
  ASSERT_TRUE(journal_has("sleep 173"));
  ASSERT_TRUE(
      wait_until([&] { return !velmora::test::device_command_lines("sleep 173", dev_->sandbox()).empty(); }, 10000));
  // The prompt drawn while the command runs gives way to the stop notice,
  // and the prompt follows it once.
  ASSERT_TRUE(wait_until([&] { return !widget_->term->shown_prompt().isEmpty(); }, 10000));
  widget_->btn_stop->click();
  EXPECT_TRUE(plain(*widget_).contains(QStringLiteral("^C  — stopped")));
  const QString prompt = widget_->term->plain_prompt();
  EXPECT_TRUE(plain(*widget_).endsWith(QStringLiteral(" sleep 173\n\n^C  — stopped\n") + prompt))
      << plain(*widget_).toStdString();
  EXPECT_EQ(widget_->term->cwd(), QStringLiteral("/sdcard"));
  ASSERT_TRUE(journal_has("cd /sdcard", 2));
  ASSERT_TRUE(
      wait_until([&] { return velmora::test::device_command_lines("sleep 173", dev_->sandbox()).empty(); }, 10000));
  type_line(*widget_, QStringLiteral("pwd"));
  ASSERT_TRUE(wait_until([&] { return plain(*widget_).contains(QStringLiteral("\n/sdcard\n")); }, 10000))
      << plain(*widget_).toStdString();
  ASSERT_TRUE(prompt_back());
  // Stop while the prompt is still due: the notice, then one prompt (the
  // one the console knows by now: the reopened shell's prompt query may
  // have answered since the first stop).
  type_line(*widget_, QStringLiteral("sleep 173"));
  widget_->btn_stop->click();
  EXPECT_TRUE(plain(*widget_).endsWith(QStringLiteral(" sleep 173\n\n^C  — stopped\n") + widget_->term->plain_prompt()))
      << plain(*widget_).toStdString();
}

// A line that changes the folder in a form the console cannot follow (a cd
// after another command, a glob) leaves the prompt on the folder the shell
// is in, also for a hostile folder name; Stop then returns to that folder,
// and the line after a failed cd still sees cd's status.
TEST_F(AndroidShellOnDevice, ALineThatChangesFolderInAnyFormLeavesThePromptOnTheShellsFolder) {
  start();
  const std::string sdcard = dev_->sandbox() + "/storage/emulated/0";
  const QString hostile = QStringLiteral("h;$(touch PWNED) 'q\" `x` <b>");
  std::filesystem::create_directories(sdcard + "/it's dir/" + hostile.toStdString());
  const auto shown_folder = [&](const QString& folder) {
    const QString shown = widget_->term->shown_prompt();
    return !widget_->term->prompt_due() && widget_->term->queued_chars() == 0 &&
           (shown.endsWith(u':' + folder + QStringLiteral(" $ ")) ||
            shown.endsWith(u':' + folder + QStringLiteral(" # ")));
  };
  type_line(*widget_, QStringLiteral("cd /sdcard"));
  ASSERT_TRUE(wait_until([&] { return shown_folder(QStringLiteral("/sdcard")); }, 10000))
      << widget_->term->shown_prompt().toStdString();
  type_line(*widget_, QStringLiteral("mkdir -p \"it's dir\" && cd \"it's dir\""));
  ASSERT_TRUE(wait_until([&] { return widget_->term->cwd() == QStringLiteral("/sdcard/it's dir"); }, 10000))
      << widget_->term->cwd().toStdString();
  ASSERT_TRUE(wait_until([&] { return shown_folder(QStringLiteral("/sdcard/it's dir")); }, 10000))
      << widget_->term->shown_prompt().toStdString();
  type_line(*widget_, QStringLiteral("cd h*"));
  const QString real = QStringLiteral("/sdcard/it's dir/") + hostile;
  ASSERT_TRUE(wait_until([&] { return widget_->term->cwd() == real; }, 10000)) << widget_->term->cwd().toStdString();
  ASSERT_TRUE(wait_until([&] { return shown_folder(real); }, 10000)) << widget_->term->shown_prompt().toStdString();
  // Nothing of the query shows.
  EXPECT_FALSE(plain(*widget_).contains(QStringLiteral("velmora-cwd"))) << plain(*widget_).toStdString();

  widget_->btn_stop->click();
  ASSERT_TRUE(wait_until([&] { return widget_->shell_open(); }, 10000));
  type_line(*widget_, QStringLiteral("pwd"));
  ASSERT_TRUE(wait_until([&] { return plain(*widget_).contains(u'\n' + real + u'\n'); }, 10000))
      << plain(*widget_).toStdString();
  EXPECT_EQ(widget_->term->cwd(), real);

  type_line(*widget_, QStringLiteral("cd /no-such-folder"));
  type_line(*widget_, QStringLiteral("echo status=$?"));
  ASSERT_TRUE(wait_until([&] { return plain(*widget_).contains(QStringLiteral("\nstatus=")); }, 10000))
      << plain(*widget_).toStdString();
  EXPECT_FALSE(plain(*widget_).contains(QStringLiteral("\nstatus=0"))) << plain(*widget_).toStdString();
  EXPECT_EQ(widget_->term->cwd(), real);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dev_->sandbox()))
    EXPECT_NE(entry.path().filename(), "PWNED") << entry.path();
}

// After a reconnect the new shell is taken to the folder the prompt names.
TEST_F(AndroidShellOnDevice, AReconnectedShellStartsInTheTrackedFolder) {
  start();
  type_line(*widget_, QStringLiteral("cd /sdcard/Download"));
  ASSERT_TRUE(journal_has("cd /sdcard/Download"));
  ASSERT_TRUE(prompt_back());
  widget_->reconnect();
  ASSERT_TRUE(wait_until([&] { return widget_->shell_open(); }, 10000));
  EXPECT_EQ(widget_->term->cwd(), QStringLiteral("/sdcard/Download"));
  type_line(*widget_, QStringLiteral("pwd"));
  ASSERT_TRUE(wait_until([&] { return plain(*widget_).contains(QStringLiteral("\n/sdcard/Download\n")); }, 10000))
      << plain(*widget_).toStdString();
  ASSERT_TRUE(prompt_back());
  EXPECT_TRUE(widget_->term->shown_prompt().contains(QStringLiteral(":/sdcard/Download ")))
      << widget_->term->shown_prompt().toStdString();
}

// A shell the user ended says so calmly; a device that went away keeps the
// red alarm. Either way the tab hears of it, and typing sends nothing.
TEST_F(AndroidShellOnDevice, ExitEndsTheShellCalmlyAndALostDeviceRaisesTheAlarm) {
  for (const bool lose_device : {false, true}) {
    SCOPED_TRACE(lose_device ? "device lost" : "exit typed");
    start();
    QSignalSpy lost(widget_.get(), &AndroidShellWidget::disconnected);
    if (lose_device)
      dev_->stop();
    else
      type_line(*widget_, QStringLiteral("exit"));
    ASSERT_TRUE(wait_until([&] { return lost.count() == 1; }, 10000));
    const QString text = plain(*widget_);
    const QString notice = lose_device ? QStringLiteral("[shell disconnected]") : QStringLiteral("[shell ended]");
    EXPECT_TRUE(text.contains(notice)) << text.toStdString();
    EXPECT_FALSE(text.contains(lose_device ? QStringLiteral("[shell ended]") : QStringLiteral("[shell disconnected]")))
        << text.toStdString();
    const QColor colour = widget_->term->format_at(static_cast<int>(text.lastIndexOf(notice)) + 1).foreground().color();
    if (lose_device)
      EXPECT_EQ(colour, QColor(ECHO_ERROR));
    else
      EXPECT_NE(colour, QColor(ECHO_ERROR));
    EXPECT_FALSE(widget_->alive());
    // Typing now sends nothing and raises nothing.
    type_line(*widget_, QStringLiteral("ls"));
    EXPECT_EQ(journal_count("ls -C"), 0u);
    widget_.reset();
    ASSERT_TRUE(wait_until([] { return parked_threads().isEmpty(); }, 10000));
  }
}

// A long device name (120 characters) is elided so that the connection
// banner keeps inside the console's width, and the prompt after it is in
// view of a console that shows five lines.
TEST_F(AndroidShellOnDevice, TheBannerOfALongNameFitsTheConsoleAndThePromptStaysInView) {
  dev_ = &sim().start_device("headunit");
  handler_ = std::shared_ptr<ADBHandler>(velmora::test::sim_handler(sim(), *dev_));
  const QString name = QStringLiteral("Nordlicht ") + QString(110, u'X');
  widget_ = std::make_unique<AndroidShellWidget>(handler_, name, DeviceFacts{}, false);
  widget_->resize(960, 170);
  widget_->show();
  widget_->start_shell();
  ASSERT_TRUE(wait_until(
      [&] {
        return plain(*widget_).contains(QStringLiteral("● Connected")) &&
               (last_line(*widget_).endsWith(QStringLiteral(" $ ")) ||
                last_line(*widget_).endsWith(QStringLiteral(" # ")));
      },
      10000))
      << plain(*widget_).toStdString();
  QCoreApplication::processEvents();
  const int columns = widget_->term->columns();
  ASSERT_GT(columns, 40);
  for (const QString& line : plain(*widget_).split(u'\n')) EXPECT_LE(str_width(line), columns) << line.toStdString();
  EXPECT_TRUE(plain(*widget_).contains(QStringLiteral("to Nordlicht XXXX"))) << plain(*widget_).toStdString();
  EXPECT_TRUE(plain(*widget_).contains(QStringLiteral("X… [network 127.0.0.1:"))) << plain(*widget_).toStdString();
  QScrollBar* bar = widget_->term->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_TRUE(widget_->term->viewport()->rect().contains(widget_->term->cursorRect().center()));
}

TEST_F(AndroidShellOnDevice, APauseFollowedByTheStreamsEndShowsOnlyThePauseNotice) {
  start();
  QSignalSpy lost(widget_.get(), &AndroidShellWidget::disconnected);
  widget_->pause_for_adb_restart();
  ASSERT_TRUE(wait_until([] { return parked_threads().isEmpty(); }, 10000));
  QCoreApplication::processEvents();
  EXPECT_EQ(lost.count(), 0);
  const QString text = plain(*widget_);
  EXPECT_TRUE(text.contains(QStringLiteral("  ↻  ADB server restarting — this shell will reconnect automatically.")));
  EXPECT_FALSE(text.contains(QStringLiteral("[shell disconnected]")));
  widget_->reconnect();
  ASSERT_TRUE(wait_until([&] { return widget_->shell_open(); }, 10000));
  EXPECT_TRUE(widget_->alive());
}

}  // namespace
}  // namespace velmora::gui

#include "android_shell_widget_test.moc"
