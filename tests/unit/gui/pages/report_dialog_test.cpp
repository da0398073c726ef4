// The report viewer: splitting, the summary page, the portable page, the
// summary image and the dialog's three saves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBrowser>

#include "support/gui/event_wait.h"
#include "support/gui/scripted_prompter.h"
#include "velmora/gui/pages/report_dialog.h"
#include "velmora/gui/toolkit/fileutil.h"

namespace velmora::gui {
namespace {

using test::ScriptedPrompter;
using test::wait_until;

// Each role has its own colour, so a test can tell which key a style rule read: #303030 in the
// page can only have come from "header", and #f0f0f0 only from "foreground".
const KeyedTable<QString> PALETTE = {{QStringLiteral("background"), QStringLiteral("#101010")},
                                     {QStringLiteral("surface"), QStringLiteral("#202020")},
                                     {QStringLiteral("header"), QStringLiteral("#303030")},
                                     {QStringLiteral("foreground"), QStringLiteral("#f0f0f0")},
                                     {QStringLiteral("muted"), QStringLiteral("#909090")},
                                     {QStringLiteral("border"), QStringLiteral("#404040")},
                                     {QStringLiteral("accent"), QStringLiteral("#3399ff")}};

// The page's body: everything after the title heading, without the style.
QString body_of(const QString& page) {
  // The 5 is the length of "</h1>". In "<h1>T</h1>X</body>" the tag is found at 5 and "</body>" at
  // 11, so mid(10, 1) gives "X". Both tags must be in the page, and the title must be escaped for
  // the first "</h1>" to be the real one.
  const qsizetype at = page.indexOf(QStringLiteral("</h1>"));
  return page.mid(at + 5, page.indexOf(QStringLiteral("</body>")) - at - 5).trimmed();
}

// A file that cannot be opened gives a null string, so a save that wrote nothing shows up as a
// failed comparison in the calling test.
QString readall(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(f.readAll());
}

// A report with both halves. The separator line is followed by a blank line and the text ends in a
// line feed, so the tests can see that splitting trims each half. The serial's value holds a colon
// of its own, and the raw half has its own dashed heading.
const QString HEALTH = QStringLiteral(
    "Velmora health report\n"
    "Captured: 2026-12-15 10:00:00\n"
    "ADB serial: 127.0.0.1:40001\n"
    "\n"
    "Summary\n"
    "-------\n"
    "Battery: 87% (charging)\n"
    "Temperature: 31.0 °C\n"
    "\n"
    "--- RAW DIAGNOSTICS ---\n"
    "\n"
    "Raw dumpsys battery\n"
    "-------------------\n"
    "  level: 87\n");

// Both halves come back trimmed and without the separator line. Only the first separator counts,
// so a dump that repeats the marker keeps the later one as ordinary text. With no separator the
// whole text is the summary and the raw half is empty.
TEST(ReportSplit, Cases) {
  struct Row {
    const char* what;
    QString text;
    QString summary, raw;
  };
  const Row rows[] = {
      {"no separator", QStringLiteral("\n  a: b\n\n"), QStringLiteral("a: b"), QString()},
      {"one separator", QStringLiteral("s\n--- RAW DIAGNOSTICS ---\n\nraw\n"), QStringLiteral("s"),
       QStringLiteral("raw")},
      {"two separators split at the first",
       QStringLiteral("s\n--- RAW DIAGNOSTICS ---\nr1\n--- RAW DIAGNOSTICS ---\nr2"), QStringLiteral("s"),
       QStringLiteral("r1\n--- RAW DIAGNOSTICS ---\nr2")},
      {"empty text", QString(), QString(), QString()},
  };
  // The trace adds the row's name to a failure, which is needed because the expectations don't
  // stop the loop.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto [summary, raw] = split_report(row.text);
    EXPECT_EQ(summary, row.summary);
    EXPECT_EQ(raw, row.raw);
  }
}

// Fixes how each summary line is classified. A line over dashes becomes a heading and the dashes
// vanish; a line with a key and a value becomes a table row; other text becomes a paragraph.
// Whichever comes first, the colon or a run of spaces, ends the key: "Uptime: 10:00:00 up 3 days,
// load" splits at the first colon, while "ro.build.date", padded before its time, splits at the
// padding. Two spaces are enough to count as padding, as "[x]  y" shows.
TEST(ReportSummaryPage, BlocksOfEachKindOfLine) {
  struct Row {
    const char* what;
    QString summary;
    QString body;
  };
  const Row rows[] = {
      {"title line is a paragraph, heading over dashes, colon row",
       QStringLiteral("Velmora health report\n\nSummary\n-------\nBattery: 87% (charging)"),
       QStringLiteral(
           "<p>Velmora health report</p>\n<h2>Summary</h2>\n<table class=\"report-table\" width=\"100%\" cellspacing=\"0\"><tr><th width=\"34%\">Battery</th>"
           "<td>87% (charging)</td></tr></table>")},
      {"padded build row", QStringLiteral("Velmora build report\nro.product.model                   NL-IVI-3"),
       QStringLiteral(
           "<p>Velmora build report</p>\n<table class=\"report-table\" width=\"100%\" cellspacing=\"0\"><tr><th width=\"34%\">ro.product.model</th>"
           "<td>NL-IVI-3</td></tr></table>")},
      {"padded row whose value holds colons splits at the padding",
       QStringLiteral("ro.build.date                      Tue Dec 15 10:00:00 UTC 2026"),
       QStringLiteral(
           "<table class=\"report-table\" width=\"100%\" cellspacing=\"0\"><tr><th width=\"34%\">ro.build.date</th>"
           "<td>Tue Dec 15 10:00:00 UTC 2026</td></tr></table>")},
      {"colon before padding splits at the colon", QStringLiteral("Uptime: 10:00:00 up 3 days,  load average: 0.1"),
       QStringLiteral("<table class=\"report-table\" width=\"100%\" cellspacing=\"0\"><tr><th width=\"34%\">Uptime</th>"
                      "<td>10:00:00 up 3 days,  load average: 0.1</td></tr></table>")},
      {"bracket line with a colon is a paragraph", QStringLiteral("[ro.product.model]: [NL-IVI-3]"),
       QStringLiteral("<p>[ro.product.model]: [NL-IVI-3]</p>")},
      {"bracket line with padding is a row", QStringLiteral("[x]  y"),
       QStringLiteral(
           "<table class=\"report-table\" width=\"100%\" cellspacing=\"0\"><tr><th width=\"34%\">[x]</th><td>y</td></tr></table>")},
      {"consecutive rows share a table; an empty line closes it", QStringLiteral("a: 1\nb: 2\n\nc: 3"),
       QStringLiteral(
           "<table class=\"report-table\" width=\"100%\" cellspacing=\"0\"><tr><th width=\"34%\">a</th><td>1</td></tr><tr><th width=\"34%\">b</th><td>2</td></tr>"
           "</table>\n<table class=\"report-table\" width=\"100%\" cellspacing=\"0\"><tr><th width=\"34%\">c</th><td>3</td></tr></table>")},
      {"outside text is escaped, both quotes included", QStringLiteral("a<b&c': x\"y>"),
       QStringLiteral(
           "<table class=\"report-table\" width=\"100%\" cellspacing=\"0\"><tr><th width=\"34%\">a&lt;b&amp;c&#x27;</th><td>x&quot;y&gt;</td></tr>"
           "</table>")},
      {"empty summary", QString(), QStringLiteral("<p>No report data was returned.</p>")},
      {"blank summary", QStringLiteral("\n \n"), QStringLiteral("<p>No report data was returned.</p>")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The comparison is exact, so a change to the table's attributes or to the line feeds between
    // blocks has to be made in these rows as well.
    EXPECT_EQ(body_of(summary_html(QStringLiteral("T"), row.summary, PALETTE)), row.body);
  }
}

TEST(ReportSummaryPage, TitleEscapedAndColoursFromThePalette) {
  const QString page = summary_html(QStringLiteral("a<b&c'"), QStringLiteral("k: v"), PALETTE);
  EXPECT_TRUE(page.startsWith(QStringLiteral("<!doctype html>")));
  EXPECT_TRUE(page.contains(QStringLiteral("<meta charset=\"utf-8\">")));
  // The apostrophe must become &#x27;, which QString::toHtmlEscaped does not do, as it leaves
  // single quotes alone.
  EXPECT_TRUE(page.contains(QStringLiteral("<h1>a&lt;b&amp;c&#x27;</h1>")));
  // Looks through the whole page, so the unescaped title must not turn up in the head either.
  EXPECT_FALSE(page.contains(QStringLiteral("a<b")));
  EXPECT_TRUE(page.contains(QStringLiteral("body { background: #101010; color: #f0f0f0;")));
  EXPECT_TRUE(page.contains(QStringLiteral("h1 { color: #3399ff;")));
  // The padding is part of the searched text to pin the match to one rule, since other rules may
  // use the foreground colour too.
  EXPECT_TRUE(page.contains(QStringLiteral("background: #303030; color: #f0f0f0; padding: 7px 10px;")));
}

// The raw dump and its style rule come and go together: with an empty dump the page has neither
// the element nor the CSS for it.
TEST(ReportPortablePage, RawDumpCollapsedAndEscapedOnlyWhenThere) {
  const QString with_raw = report_html(QStringLiteral("T"), QStringLiteral("k: v"), QStringLiteral("<raw & dump>"));
  EXPECT_TRUE(with_raw.contains(
      QStringLiteral("<details><summary>Raw diagnostic dump</summary><pre>&lt;raw &amp; dump&gt;</pre></details>")));
  EXPECT_LT(with_raw.indexOf(QStringLiteral("<details>")), with_raw.indexOf(QStringLiteral("</body>")));
  // The style rule must sit in the head, ahead of the content it applies to.
  EXPECT_LT(with_raw.indexOf(QStringLiteral("details { margin-top: 22px")),
            with_raw.indexOf(QStringLiteral("</head>")));
  const QString without = report_html(QStringLiteral("T"), QStringLiteral("k: v"), QString());
  EXPECT_FALSE(without.contains(QStringLiteral("<details>")));
  EXPECT_FALSE(without.contains(QStringLiteral("details {")));
}

// The width is constant and the height follows the content, with 180 as its floor. Going from one
// row to 80 must add more than 500 pixels, a loose bound that leaves room for font differences
// between machines.
TEST(ReportImage, WidthFixedHeightAtLeast180AndGrowing) {
  const QImage small = render_report_image(QStringLiteral("T"), QStringLiteral("k: v"));
  EXPECT_EQ(small.width(), 1400);
  EXPECT_GE(small.height(), 180);
  EXPECT_EQ(small.format(), QImage::Format_ARGB32_Premultiplied);
  QString long_summary;
  // arg() replaces both %1 marks with the same number, so i = 7 gives "key 7: value 7".
  for (int i = 0; i < 80; ++i) long_summary += QStringLiteral("key %1: value %1\n").arg(i);
  const QImage big = render_report_image(QStringLiteral("T"), long_summary);
  EXPECT_EQ(big.width(), 1400);
  EXPECT_GT(big.height(), small.height() + 500);
  // The page is drawn: not every pixel has the background colour.
  const QRgb bg = big.pixel(2, 2);
  bool drawn = false;
  // Pixel (2, 2) lies in the margin and stands for the background. The scan starts at 32, takes
  // every third pixel of the left half and stops at the first one that differs.
  for (int y = 32; y < big.height() && !drawn; y += 3)
    for (int x = 32; x < 700 && !drawn; x += 3) drawn = big.pixel(x, y) != bg;
  EXPECT_TRUE(drawn);
}

TEST(ReportImage, SaveFailsWithItsMessage) {
  QTemporaryDir dir;
  const QImage image = render_report_image(QStringLiteral("T"), QStringLiteral("k: v"));
  try {
    // The parent folder doesn't exist, so the file can't be created and save_image must throw.
    // Reaching the next line means it returned normally.
    save_image(image, dir.filePath(QStringLiteral("missing/folder/x.png")));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "could not save the PNG report");
  }
  const QString ok = dir.filePath(QStringLiteral("x.png"));
  save_image(image, ok);
  // Reads the file back from disk, which proves that it was written and decodes to the same size.
  EXPECT_EQ(QImage(ok).size(), image.size());
}

class ReportDialogTest : public ::testing::Test {
 protected:
  // The notifier is global and its lambda captures this fixture, so it has to be cleared in
  // TearDown; otherwise a later save would call into a destroyed object.
  void SetUp() override {
    set_saved_notifier([this](QWidget*, const QString& path, const QString& what) { saved.push_back({path, what}); });
  }
  void TearDown() override { set_saved_notifier({}); }
  // Searches all descendants for an exact caption. The save buttons end in the single character
  // "…", not three dots, and a caption that doesn't match gives null.
  QPushButton* button(QWidget* w, const QString& text) {
    for (auto* b : w->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  ScriptedPrompter prompter;
  // One path and description for each successful save, in the order in which the notifications
  // arrive.
  std::vector<std::pair<QString, QString>> saved;
  QTemporaryDir dir;
};

TEST_F(ReportDialogTest, LayoutSummaryAndRawTabsAndFooter) {
  // The dialog deletes itself on close, so it is created with new and watched through a QPointer,
  // which turns null once the object is gone.
  QPointer<ReportDialog> d = new ReportDialog(nullptr, QStringLiteral("Device health report"), HEALTH,
                                              QStringLiteral("health-report"), QStringLiteral("Includes <raw>."));
  EXPECT_EQ(d->windowTitle(), QStringLiteral("Device health report"));
  EXPECT_EQ(d->size(), QSize(820, 600));
  EXPECT_TRUE(d->testAttribute(Qt::WA_DeleteOnClose));
  auto* hint = d->findChild<QLabel*>(QStringLiteral("settingsHint"));
  ASSERT_NE(hint, nullptr);
  // Plain text keeps "<raw>" in the hint visible; as rich text it would be taken for a tag.
  EXPECT_EQ(hint->textFormat(), Qt::PlainText);
  ASSERT_EQ(d->tabs()->count(), 2);
  EXPECT_EQ(d->tabs()->tabText(0), QStringLiteral("Summary"));
  EXPECT_EQ(d->tabs()->tabText(1), QStringLiteral("Raw diagnostic dump"));
  EXPECT_TRUE(d->raw_view()->isReadOnly());
  // Trimming removes the blank line before the dump and the final line feed, but the indent of "
  // level: 87" stays.
  EXPECT_EQ(d->raw_view()->toPlainText(), QStringLiteral("Raw dumpsys battery\n-------------------\n  level: 87"));
  EXPECT_FALSE(d->summary_view()->openLinks());
  EXPECT_TRUE(d->summary_view()->toPlainText().contains(QStringLiteral("87% (charging)")));
  QStringList footer;
  auto* f = d->findChild<QWidget*>(QStringLiteral("dialogFooter"));
  ASSERT_NE(f, nullptr);
  // Joins caption and role, as in "Close/ok", so one comparison covers the buttons' order, texts
  // and styling.
  for (auto* b : f->findChildren<QPushButton*>()) footer << b->text() + u'/' + b->property("role").toString();
  EXPECT_EQ(footer, (QStringList{QStringLiteral("Copy summary/ghost"), QStringLiteral("Save text…/ghost"),
                                 QStringLiteral("Save HTML…/ghost"), QStringLiteral("Save PNG…/ghost"),
                                 QStringLiteral("Close/ok")}));
  EXPECT_TRUE(button(d, QStringLiteral("Close"))->isDefault());
  button(d, QStringLiteral("Copy summary"))->click();
  EXPECT_EQ(QApplication::clipboard()->text(), split_report(HEALTH).first);
  button(d, QStringLiteral("Close"))->click();
  // Qt defers the deletion to the event loop, so the pointer isn't null yet when click() returns.
  EXPECT_TRUE(wait_until([&] { return d.isNull(); })) << "the dialog was not deleted when closed";
}

TEST_F(ReportDialogTest, WithoutSeparatorThereIsNoRawTab) {
  ReportDialog d(nullptr, QStringLiteral("Battery"), QStringLiteral("level: 50"), QStringLiteral("device-info"));
  // This dialog lives on the stack, so Qt must not delete it on close.
  d.setAttribute(Qt::WA_DeleteOnClose, false);
  EXPECT_EQ(d.tabs()->count(), 1);
  EXPECT_EQ(d.raw_view(), nullptr);
  EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("settingsHint")), nullptr);
}

TEST_F(ReportDialogTest, TheThreeSaves) {
  // The extra blanks at the end give the text save something to strip.
  ReportDialog d(nullptr, QStringLiteral("Device health report"), HEALTH + QStringLiteral("  \n\n"),
                 QStringLiteral("health-report"));
  d.setAttribute(Qt::WA_DeleteOnClose, false);
  // Two paths lack a suffix and one has it: "report" must be written as report.txt and "summary"
  // as summary.png, while report.html stays as it is.
  const QString txt = dir.filePath(QStringLiteral("report")), html = dir.filePath(QStringLiteral("report.html")),
                png = dir.filePath(QStringLiteral("summary"));
  // The answers are queued before the clicks and must be in the same order as the clicks that use
  // them.
  prompter.push_path(txt);
  prompter.push_path(html);
  prompter.push_path(png);
  button(&d, QStringLiteral("Save text…"))->click();
  button(&d, QStringLiteral("Save HTML…"))->click();
  button(&d, QStringLiteral("Save PNG…"))->click();
  ASSERT_TRUE(wait_until([&] { return saved.size() == 3; })) << saved.size();

  // The dialogs asked: titles, default names in the Downloads folder, filters.
  ASSERT_EQ(prompter.asked.size(), 3u);
  // Matches a default name such as health-report-20261215-100000.txt. The first option of a
  // recorded prompt is the suggested path and the second is the filter.
  const QRegularExpression stamp(QStringLiteral("/health-report-\\d{8}-\\d{6}\\.(txt|html|png)$"));
  const QString titles[] = {QStringLiteral("Save Device health report as text"),
                            QStringLiteral("Save Device health report as HTML"),
                            QStringLiteral("Save Device health report summary as PNG")};
  const QString filters[] = {QStringLiteral("Text files (*.txt);;All files (*)"),
                             QStringLiteral("HTML files (*.html);;All files (*)"), QStringLiteral("PNG image (*.png)")};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(prompter.asked[i].title, titles[i]);
    EXPECT_TRUE(stamp.match(prompter.asked[i].options.value(0)).hasMatch())
        << prompter.asked[i].options.value(0).toStdString();
    EXPECT_TRUE(prompter.asked[i].options.value(0).startsWith(download_dir()));
    EXPECT_EQ(prompter.asked[i].options.value(1), filters[i]);
  }

  // Text: the whole report, raw dump included, trailing blanks gone, one line feed.
  EXPECT_EQ(readall(txt + QStringLiteral(".txt")), HEALTH.trimmed() + u'\n');
  // HTML: the raw dump collapsed.
  const QString page = readall(html);
  EXPECT_TRUE(page.contains(QStringLiteral("<details><summary>Raw diagnostic dump</summary>")));
  EXPECT_TRUE(page.contains(QStringLiteral("level: 87")));
  // PNG: the summary only, at the image's size.
  const QImage image(png + QStringLiteral(".png"));
  EXPECT_EQ(image.width(), 1400);
  // Rendering the summary again gives the expected height; a picture that also held the raw dump
  // would be taller.
  EXPECT_EQ(image.height(), render_report_image(d.windowTitle(), d.summary()).height());

  std::vector<QString> whats;
  for (const auto& s : saved) whats.push_back(s.second);
  // The saves may finish in any order, so the descriptions are sorted before comparing. Capitals
  // sort first, which puts "HTML report" ahead of "summary PNG" and "text".
  std::sort(whats.begin(), whats.end());
  EXPECT_EQ(whats, (std::vector<QString>{QStringLiteral("Device health report HTML report"),
                                         QStringLiteral("Device health report summary PNG"),
                                         QStringLiteral("Device health report text")}));
}

TEST_F(ReportDialogTest, CancelledPngWritesNothingAndFailedSaveWarns) {
  ReportDialog d(nullptr, QStringLiteral("Device build report"), QStringLiteral("k: v"),
                 QStringLiteral("build-report"));
  d.setAttribute(Qt::WA_DeleteOnClose, false);
  prompter.push_path(QString());  // cancelled
  button(&d, QStringLiteral("Save PNG…"))->click();
  EXPECT_EQ(prompter.asked.size(), 1u);
  const QString bad = dir.filePath(QStringLiteral("no/such/folder/r.png"));
  prompter.push_path(bad);
  // Answers the warning box that the failed save opens.
  prompter.push_button(QMessageBox::Ok);
  button(&d, QStringLiteral("Save PNG…"))->click();
  // The three prompts are the cancelled file dialog, the second file dialog and the warning, which
  // is therefore at index 2.
  ASSERT_TRUE(wait_until([&] { return prompter.asked.size() == 3; }));
  EXPECT_EQ(prompter.asked[2].kind, QStringLiteral("message"));
  EXPECT_EQ(prompter.asked[2].title, QStringLiteral("Save report"));
  // The text thrown by save_image has to reach the user inside the warning.
  EXPECT_TRUE(prompter.asked[2].text.contains(QStringLiteral("could not save the PNG report")))
      << prompter.asked[2].text.toStdString();
  // Neither a cancelled nor a failed save may be announced as saved.
  EXPECT_TRUE(saved.empty());
  EXPECT_FALSE(QFile::exists(bad));
}

}  // namespace
}  // namespace velmora::gui
