// The Files page's table, its rules for names and PC paths, and the
// editor's text rules, without a device.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <memory>

#include "support/gui/file_rows.h"
#include "velmora/gui/pages/files/file_editor.h"
#include "velmora/gui/pages/files/file_names.h"
#include "velmora/gui/pages/files/file_table.h"
#include "velmora/util/json.h"
#include "velmora/util/text.h"

namespace velmora::gui {
namespace {

// Checks the file table, the rules for names and local files, and the editor's text handling.
// `file` and `folder` build the rows that `populate` takes, and the table tests then read the
// shown order back with `names` after a sort, a click, a drag or a drop. Drops are sent straight
// to the table and recorded from its signal, while mouse drags run through real mouse events. The
// file operations work on real files in a temporary folder made anew for each test. The editor
// tests follow text from bytes through decoding to saving, and then through the dialog.
FileRow file(const QString& name, long long size, const QString& date = {}) {
  return FileRow{name, size, QString::number(size), "File", date, "-rw-r--r--", "u:g", false, std::nullopt};
}
// The raw size of 4096 is larger than that of the files the sort tests use. A folder that stays
// above the files in an ascending size sort is therefore there because it is a folder, not because
// of its size.
FileRow folder(const QString& name) {
  return FileRow{name, 4096, "<DIR>", "Folder", {}, "drwxr-xr-x", "u:g", true, std::nullopt};
}

using test::names;

// The ASSERT ends only this helper, so a test goes on after a failed open, although it is marked
// as failed. The QFile closes when the function returns, which puts the bytes on disk before the
// next step reads or copies them.
void write_file(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// An unreadable file gives the marker text instead of empty bytes, so a failed comparison tells a
// lost file from an emptied one.
QByteArray read_file(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST(FileTable, SizeDescendingKeepsFoldersAboveFilesAndParentFirst) {
  FileTableWidget t(true);
  // The second argument of `populate` asks for the ".." row. The fill itself already sorts by name
  // with folders first, whatever the order of the list.
  t.populate({file("a_small", 1), folder("b"), file("z_big", 900), folder("A")}, true);
  EXPECT_EQ(names(t), (QStringList{"..", "A", "b", "a_small", "z_big"}));
  t.sortByColumn(1, Qt::DescendingOrder);
  EXPECT_EQ(names(t), (QStringList{"..", "A", "b", "z_big", "a_small"}));
}

TEST(FileTable, NameSortIgnoresCaseAndIsStable) {
  FileTableWidget t(false);
  // "x" and "X" are equal when case is ignored, so they must keep the order they were given in. A
  // tie broken by character code would put "X" first.
  t.populate({file("b.txt", 1), file("A.txt", 2), file("x", 3), file("X", 4)}, false);
  EXPECT_EQ(names(t), (QStringList{"A.txt", "b.txt", "x", "X"}));
}

TEST(FileTable, HeaderClicksGoAscendingThenDescendingAndBackForAnotherColumn) {
  FileTableWidget t(true);
  t.resize(600, 300);
  t.show();
  t.populate({file("m", 5), file("s", 1), file("l", 9)}, false);
  QHeaderView* h = t.horizontalHeader();
  // Clicks the middle of a section, since a press near its edge would start a column resize
  // instead of a sort.
  const auto click = [&](int section) {
    const QPoint p(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, p);
  };
  click(1);
  EXPECT_EQ(names(t), (QStringList{"s", "m", "l"}));
  EXPECT_EQ(h->sortIndicatorOrder(), Qt::AscendingOrder);
  click(1);
  EXPECT_EQ(names(t), (QStringList{"l", "m", "s"}));
  EXPECT_EQ(h->sortIndicatorOrder(), Qt::DescendingOrder);
  // Names ascending happen to give the same order as sizes descending here (l, m, s). The row
  // order alone would not show that the click worked, so the indicator's section and order are
  // checked too.
  click(0);
  EXPECT_EQ(names(t), (QStringList{"l", "m", "s"}));
  EXPECT_EQ(h->sortIndicatorSection(), 0);
  EXPECT_EQ(h->sortIndicatorOrder(), Qt::AscendingOrder);
}

TEST(FileTable, UnknownDatesSortFirstAndDuplicateNamesAreUnsafe) {
  FileTableWidget t(true);
  // "Unknown" and the empty date both count as time 0. The last argument hands in "odd" as a name
  // already known to be unsafe, and the table adds "dup" itself because it occurs twice.
  t.populate({file("new", 1, "2026-09-02 21:40"), file("odd", 1, "Unknown"), file("dup", 1, "2020-01-01 00:00"),
              file("dup", 2, "")},
             false, {"odd"});
  t.sortByColumn(3, Qt::AscendingOrder);
  // Both undated rows (time 0) come first, in their name order from the fill.
  EXPECT_EQ(names(t), (QStringList{"dup", "odd", "dup", "new"}));
  // The empty date shows which of the two "dup" rows came first: the undated one, not the one from
  // 2020.
  EXPECT_EQ(t.text(0, 3), "");
  EXPECT_EQ(t.unsafe_names, (QSet<QString>{"odd", "dup"}));
}

TEST(FileTable, LoadingRowIsNoFileRowAndSelectionCountsRowsOnce) {
  FileTableWidget t(true);
  t.set_loading();
  EXPECT_EQ(t.text(0, 0), QStringLiteral("Loading\u2026"));
  EXPECT_FALSE(t.row_entry(0).has_value());
  EXPECT_FALSE(t.cell_flags(0, 0) & Qt::ItemIsSelectable);
  t.populate({file("a", 1), file("b", 2)}, true);
  // Selecting single cells lets three cells of row 1 be selected one by one. They must still count
  // as one row.
  t.setSelectionBehavior(QAbstractItemView::SelectItems);
  t.setSelectionMode(QAbstractItemView::ExtendedSelection);
  for (int c = 0; c < 3; ++c) t.selectionModel()->select(t.cell(1, c), QItemSelectionModel::Select);
  t.selectionModel()->select(t.cell(0, 0), QItemSelectionModel::Select);  // ".." counts as nothing
  EXPECT_EQ(t.selected_file_rows(), std::vector<int>{1});
}

// A sort moves rows, not the selection: the selected names stay selected.
// The Name cells' icons and the value roles come from the model.
TEST(FileTable, SortingKeepsTheSelectionOnItsRowsAndCellsCarryTheirValues) {
  FileTableWidget t(true);
  t.setSelectionBehavior(QAbstractItemView::SelectRows);
  t.setSelectionMode(QAbstractItemView::ExtendedSelection);
  t.populate({file("a", 30), file("b", 10), file("c", 20), folder("d")}, true);
  ASSERT_EQ(names(t), (QStringList{"..", "d", "a", "b", "c"}));
  // Rows 2 and 4 hold a (30) and c (20). Sorted by size the files become b 10, c 20, a 30, so the
  // selection has to move to rows 3 and 4. It is read back in row order, which gives c before a.
  t.selectionModel()->select(t.cell(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);  // a
  t.selectionModel()->select(t.cell(4, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);  // c
  t.sortByColumn(1, Qt::AscendingOrder);
  ASSERT_EQ(names(t), (QStringList{"..", "d", "b", "c", "a"}));
  QStringList selected;
  for (int r : t.selected_file_rows()) selected << t.row_entry(r)->first;
  EXPECT_EQ(selected, (QStringList{"c", "a"}));

  // Row 4 is now a, so its value role must give 30 as a number. Sorting on the shown text would
  // compare digits instead of amounts.
  EXPECT_EQ(t.cell_data(4, 1, VALUE_ROLE).toLongLong(), 30);
  EXPECT_EQ(t.cell_data(1, 0, NAME_ROLE).toString(), "d");
  EXPECT_TRUE(t.cell_data(1, 0, DIR_ROLE).toBool());
  EXPECT_FALSE(t.cell_data(2, 0, DIR_ROLE).toBool());
  EXPECT_FALSE(t.cell_data(2, 0, Qt::DecorationRole).value<QIcon>().isNull());
  EXPECT_FALSE(t.cell_data(0, 0, Qt::DecorationRole).value<QIcon>().isNull());
  EXPECT_FALSE(t.cell_data(2, 1, Qt::DecorationRole).isValid());
  EXPECT_EQ(t.text(0, 1), "<DIR>");
  // Row 9 is past the five rows. Such a row gives empty text and no entry, just as ".." gives no
  // entry.
  EXPECT_EQ(t.text(9, 0), "");
  EXPECT_FALSE(t.row_entry(0).has_value());
  EXPECT_FALSE(t.row_entry(9).has_value());
}

TEST(FileTable, MtimeSortKeyReadsDeviceDates) {
  // The current time is passed in, because a date without a year is read relative to it. On 1
  // January 2027, "Dec 31 23:00" would lie almost a year ahead if read as 2027, so it belongs to
  // 2026.
  const QDateTime new_year(QDate(2027, 1, 1), QTime(10, 0));
  EXPECT_EQ(mtime_sort_key("Dec 31 23:00", new_year), QDateTime(QDate(2026, 12, 31), QTime(23, 0)).toSecsSinceEpoch());
  // "Jan 2 10:00" is eleven hours ahead of this clock and still keeps the current year. A rule
  // that moved every future date back a year would give 2026.
  const QDateTime late(QDate(2027, 1, 1), QTime(23, 0));
  EXPECT_EQ(mtime_sort_key("Jan 2 10:00", late), QDateTime(QDate(2027, 1, 2), QTime(10, 0)).toSecsSinceEpoch());
  EXPECT_EQ(mtime_sort_key("Jan 5 2024", new_year), QDateTime(QDate(2024, 1, 5), QTime(0, 0)).toSecsSinceEpoch());
  // Text in another order, text that is no date, and a day that does not exist all give 0, which
  // sorts them before every dated row used here.
  EXPECT_EQ(mtime_sort_key("5 Jan 12:34", new_year), 0.0);
  EXPECT_EQ(mtime_sort_key("Unknown", new_year), 0.0);
  EXPECT_EQ(mtime_sort_key("Feb 30 10:00", new_year), 0.0);
  // Seconds, fraction and zone offset are left out of the key: the expected value is 21:40 in
  // local time.
  EXPECT_EQ(mtime_sort_key("2026-09-02 21:40:07.123456789 +0200", new_year),
            QDateTime(QDate(2026, 9, 2), QTime(21, 40)).toSecsSinceEpoch());
}

TEST(FileTable, PayloadIsByteExact) {
  EXPECT_EQ(drag_payload(false, {QStringLiteral("/tmp/\u00e9")}),
            QByteArray(R"({"is_remote": false, "paths": ["/tmp/\u00e9"]})"));
  EXPECT_EQ(drag_payload(true, {"/sdcard/a", "/sdcard/b"}),
            QByteArray(R"({"is_remote": true, "paths": ["/sdcard/a", "/sdcard/b"]})"));
}

TEST(FileTable, TheParentRowIsNotDraggedAndPcRowsCarryUrls) {
  FileTableWidget t(false);
  t.base_dir = "/tmp/x";
  t.populate({file("a.txt", 1)}, true);
  // `mimeData` hands its result to the caller, so the unique_ptr frees it. A drag of the parent
  // row alone still gives a payload, with an empty list of paths.
  std::unique_ptr<QMimeData> only_parent(t.model()->mimeData({t.model()->index(0, 0)}));
  EXPECT_EQ(only_parent->data(FILE_MIME), drag_payload(false, {}));
  // Two cells of row 1 are passed along with the parent row, and the file must appear once in both
  // the payload and the URLs.
  std::unique_ptr<QMimeData> both(
      t.model()->mimeData({t.model()->index(0, 0), t.model()->index(1, 0), t.model()->index(1, 2)}));
  EXPECT_EQ(both->data(FILE_MIME), drag_payload(false, {"/tmp/x/a.txt"}));
  ASSERT_EQ(both->urls().size(), 1);
  EXPECT_EQ(both->urls().first().toLocalFile(), "/tmp/x/a.txt");
  EXPECT_FALSE(t.cell_flags(0, 0) & Qt::ItemIsDragEnabled);
}

TEST(FileTable, DropTargetOfParentFolderAndFileRows) {
  FileTableWidget t(true);
  t.resize(600, 300);
  t.base_dir = "/sdcard/a";
  t.populate({folder("sub"), file("f", 1)}, true);
  t.show();
  // Gives the centre of a row's Name cell in viewport coordinates, the ones `drop_target` is asked
  // with.
  const auto at = [&](int row) { return t.visualRect(t.cell(row, 0)).center(); };
  EXPECT_EQ(t.drop_target(at(0)), "/sdcard");
  EXPECT_EQ(t.drop_target(at(1)), "/sdcard/a/sub");
  EXPECT_EQ(t.drop_target(at(2)), "/sdcard/a");
  // This point is near the bottom of the 300 px table, below its three rows, so the target is the
  // listed folder itself.
  EXPECT_EQ(t.drop_target(QPoint(5, 290)), "/sdcard/a");
}

// Drops are judged on their data: a PC payload goes to either pane, a
// device payload only to the PC pane of its own page, a payload of no
// usable paths is ignored, and bytes that are not JSON fall back to URLs.
struct DropSeen {
  QStringList paths;
  bool from_pc = false;
  QString target;
  // Tells a drop that was ignored (0) from one that was reported, and would show a drop reported
  // twice.
  int count = 0;
};

// The using declaration makes `dropEvent` public, so a test can deliver an event without a running
// drag. The constructors are inherited as they are.
struct DropTable : FileTableWidget {
  using FileTableWidget::dropEvent;
  using FileTableWidget::FileTableWidget;
};

// Sends one drop at the empty area below the rows, so the target is the table's `base_dir`. The
// lambda writes to a local by reference, and the connection must therefore be cut before the
// function returns. The event does not own `data`; the caller keeps it alive.
DropSeen drop_on(DropTable& t, QMimeData* data) {
  DropSeen seen;
  const auto c =
      QObject::connect(&t, &FileTableWidget::dropped, [&](const QStringList& p, bool pc, const QString& target) {
        seen.paths = p;
        seen.from_pc = pc;
        seen.target = target;
        ++seen.count;
      });
  QDropEvent event(QPointF(5, 290), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  t.dropEvent(&event);
  QObject::disconnect(c);
  return seen;
}

TEST(FileDrops, PayloadRulesDecideWhatADropDoes) {
  DropTable device(true);
  device.base_dir = "/sdcard";
  device.resize(600, 300);
  device.populate({file("f", 1)}, true);
  device.show();

  QMimeData pc_rows;
  pc_rows.setData(FILE_MIME, drag_payload(false, {"/home/u/a.txt"}));
  const DropSeen pushed = drop_on(device, &pc_rows);
  EXPECT_EQ(pushed.count, 1);
  EXPECT_EQ(pushed.paths, QStringList{"/home/u/a.txt"});
  EXPECT_TRUE(pushed.from_pc);
  EXPECT_EQ(pushed.target, "/sdcard");

  QMimeData device_rows;
  device_rows.setData(FILE_MIME, drag_payload(true, {"/sdcard/x"}));
  EXPECT_EQ(drop_on(device, &device_rows).count, 0);
  // The device payload reaches a PC table here, but the event is sent by hand and has no source
  // widget, so it cannot be tied to a table of the same page.
  DropTable pc(false);
  pc.base_dir = "/home/u";
  pc.resize(600, 300);
  pc.show();
  EXPECT_EQ(drop_on(pc, &device_rows).count, 0);  // from no table of this page

  QMimeData empty_paths;
  // An empty string, a number and null are all unusable as paths. With nothing left, no signal is
  // sent.
  empty_paths.setData(FILE_MIME, R"({"is_remote": false, "paths": ["", 3, null]})");
  EXPECT_EQ(drop_on(device, &empty_paths).count, 0);

  QMimeData broken;
  broken.setData(FILE_MIME, "{not json");
  // Only the file URL becomes a path; the web address is dropped without spoiling the rest. Paths
  // from URLs count as coming from the PC.
  broken.setUrls({QUrl::fromLocalFile("/home/u/b.txt"), QUrl("https://example.invalid/x")});
  const DropSeen from_urls = drop_on(device, &broken);
  EXPECT_EQ(from_urls.count, 1);
  EXPECT_EQ(from_urls.paths, QStringList{"/home/u/b.txt"});
  EXPECT_TRUE(from_urls.from_pc);
}

TEST(FileNames, SafeLocalNameOnWindows) {
  // A reserved device name is caught in any case and with any extension, and gets a leading
  // underscore. COM0 is not treated as reserved. Each trailing dot or space is replaced on its
  // own, so "x. " becomes "x__".
  const std::vector<std::pair<QString, QString>> cases = {
      {"con.txt", "_con.txt"}, {"a:b", "a_b"},  {"trail.", "trail_"},      {"x. ", "x__"},
      {"COM0", "COM0"},        {"nul", "_nul"}, {"LPT9.log", "_LPT9.log"}, {"ok.txt", "ok.txt"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(safe_local_name(in, true), out) << in.toStdString();
  EXPECT_EQ(safe_local_name("a:b", false), "a:b");
}

TEST(FileNames, QuotedFormEscapesWhatCannotBeSeen) {
  // A name with a single quote in it is put in double quotes, so the quote needs no escape. The
  // other names here get single quotes.
  EXPECT_EQ(quoted_name("it's"), QStringLiteral("\"it's\""));
  EXPECT_EQ(quoted_name("a\tb\x01"), QStringLiteral("'a\\tb\\x01'"));
  EXPECT_EQ(quoted_name(QStringLiteral("z\u200bw")), QStringLiteral("'z\\u200bw'"));    // format
  EXPECT_EQ(quoted_name(QStringLiteral("p\ue000")), QStringLiteral("'p\\ue000'"));      // private use
  // The no-break space is escaped with two hex digits because its code is below 256, while the
  // ordinary space stays as it is.
  EXPECT_EQ(quoted_name(QStringLiteral("n\u00a0b c")), QStringLiteral("'n\\xa0b c'"));  // separator
  EXPECT_EQ(quoted_name(QStringLiteral("\u00e9")), QStringLiteral("'\u00e9'"));
  // Four names are shown, and the ellipsis stands for the fifth.
  EXPECT_EQ(quoted_preview({"a", "b", "c", "d", "e"}), QStringLiteral("'a', 'b', 'c', 'd'\u2026"));
}

TEST(FileNames, TransferNameAndValidNames) {
  // A closing "/." or separator is skipped to find the last real name, and backslashes separate
  // too. The root has no name of its own and comes back unchanged.
  EXPECT_EQ(transfer_name("/sdcard/photos/."), "photos");
  EXPECT_EQ(transfer_name("C:\\x\\y\\"), "y");
  EXPECT_EQ(transfer_name("/"), "/");
  for (const QString n : {"../x", "a/b", ".", ".."}) EXPECT_FALSE(valid_new_name(n, false, false)) << n.toStdString();
  EXPECT_FALSE(valid_new_name("C:x", true, true));
  // The last flag decides about the backslash: "a\\b" is refused with it and accepted without it
  // in the next check.
  EXPECT_FALSE(valid_new_name("a\\b", true, true));
  EXPECT_TRUE(valid_new_name("a\\b", true, false));
  EXPECT_TRUE(valid_new_name("new folder", false, false));
}

// Each test gets its own fixture object and so its own temporary folder, which is removed with it.
// `at` only joins a path to that folder and creates nothing.
class PcFiles : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString at(const QString& rel) const { return dir.filePath(rel); }
};

TEST_F(PcFiles, ListingShowsALinkToAFolderAsAFolderAndFailsOnAMissingFolder) {
  QDir(dir.path()).mkpath("docs");
  write_file(at("a.xyz"), "abc");
  std::filesystem::create_directory_symlink(at("docs").toStdString(), at("lnk").toStdString());
  auto [abs, rows] = list_local_dir(dir.path());
  EXPECT_EQ(abs, QDir::cleanPath(dir.path()));
  // Folders come first, so docs and lnk fill rows 0 and 1 and the file is last. Its type is the
  // extension in capitals and its raw size is the three bytes written.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0].is_dir);
  EXPECT_TRUE(rows[1].is_dir);
  EXPECT_EQ(rows[2].name, "a.xyz");
  EXPECT_EQ(rows[2].type, ".XYZ");
  EXPECT_EQ(rows[2].raw_size, 3);
  try {
    list_local_dir(at("gone"));
    FAIL() << "a missing folder listed";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Not a folder: " + at("gone").toStdString());
  }
}

TEST_F(PcFiles, CopyOfAFolderWithALinkBackToItsParentEndsWithOneLoopError) {
  QDir(dir.path()).mkpath("A/inner");
  write_file(at("A/inner/f.txt"), "x");
  // The link's target is relative to A, so ".." is the folder that holds A. Following it leads
  // back into A, and also into dest. The copy must stop there with one error and still bring over
  // inner/f.txt.
  std::filesystem::create_directory_symlink("..", at("A/up").toStdString());
  QDir(dir.path()).mkpath("dest");
  const QStringList errors = copy_local_items({at("A")}, at("dest"));
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors.first().contains("link loop (not copied)")) << errors.first().toStdString();
  EXPECT_EQ(read_file(at("dest/A/inner/f.txt")), "x");
}

TEST_F(PcFiles, PastingIntoALinkToTheSourceFolderKeepsTheBytes) {
  QDir(dir.path()).mkpath("docs");
  write_file(at("docs/a.txt"), "precious");
  std::filesystem::create_directory_symlink(at("docs").toStdString(), at("lnk").toStdString());
  // Through the link, the destination is the source file itself. Opening it for writing would
  // empty the source before it was read, so the paste must do nothing, report no collision and
  // give no error.
  EXPECT_TRUE(same_path(at("docs/a.txt"), local_dest(at("docs/a.txt"), at("lnk"))));
  EXPECT_EQ(find_local_collisions({at("docs/a.txt")}, at("lnk")), QStringList{});
  EXPECT_EQ(copy_local_items({at("docs/a.txt")}, at("lnk")), QStringList{});
  EXPECT_EQ(read_file(at("docs/a.txt")), "precious");
}

TEST_F(PcFiles, AFolderIsNotCopiedIntoItself) {
  QDir(dir.path()).mkpath("A/sub");
  // The destination lies inside the source, so a plain recursive copy would keep finding what it
  // had just written.
  const QStringList errors = copy_local_items({at("A")}, at("A/sub"));
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors.first(), at("A") + ": cannot copy a folder into itself");
}

TEST_F(PcFiles, ACopyOntoAnExistingFileKeepsItUntilTheCopyIsWhole) {
  // A source that cannot be copied (a pipe is no regular file): the old
  // file stays under its name, and no temporary is left beside it.
  QDir(dir.path()).mkpath("to");
  write_file(at("to/f"), "old bytes");
  // Opening a pipe for reading waits until something opens it for writing, and nothing does here.
  // The kind of file has to be checked before the open, or the copy would hang.
  ASSERT_EQ(::mkfifo(at("f").toUtf8().constData(), 0644), 0);
  const QStringList errors = copy_local_items({at("f")}, at("to"));
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors.first().startsWith(at("f") + ": ")) << errors.first().toStdString();
  EXPECT_EQ(read_file(at("to/f")), "old bytes");
  // Hidden entries are listed as well, so a leftover temporary with a leading dot would be
  // noticed.
  EXPECT_EQ(QDir(at("to")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"f"});

  // A file replaced over a link: the link goes, its target keeps its bytes,
  // and the copy has the source's bytes, mode and time.
  write_file(at("g"), "new");
  ::chmod(at("g").toUtf8().constData(), 0750);
  write_file(at("other"), "not mine");
  std::filesystem::create_symlink(at("other").toStdString(), at("to/g").toStdString());
  EXPECT_EQ(copy_local_items({at("g")}, at("to")), QStringList{});
  EXPECT_FALSE(QFileInfo(at("to/g")).isSymLink());
  EXPECT_EQ(read_file(at("to/g")), "new");
  EXPECT_EQ(read_file(at("other")), "not mine");
  // The source has mode 0750, and a newly created file does not normally get execute bits, so
  // equal permissions mean that the mode was copied.
  EXPECT_EQ(QFileInfo(at("to/g")).permissions(), QFileInfo(at("g")).permissions());
  EXPECT_EQ(QFileInfo(at("to/g")).lastModified(), QFileInfo(at("g")).lastModified());
}

TEST_F(PcFiles, DeletingALinkLeavesItsTargetAndReadOnlyFilesGo) {
  QDir(dir.path()).mkpath("target");
  write_file(at("target/keep.txt"), "k");
  std::filesystem::create_directory_symlink(at("target").toStdString(), at("lnk").toStdString());
  QDir(dir.path()).mkpath("ro");
  write_file(at("ro/f.txt"), "r");
  ::chmod(at("ro/f.txt").toUtf8().constData(), 0444);
  ::chmod(at("ro").toUtf8().constData(), 0555);
  // Removing an entry needs write permission on the folder that holds it, and ro has mode 0555.
  // For an ordinary user the deletion must therefore change that mode first. For lnk, only the
  // link may go.
  EXPECT_EQ(delete_local_items({at("lnk"), at("ro")}), QStringList{});
  EXPECT_FALSE(QFileInfo::exists(at("lnk")));
  EXPECT_EQ(read_file(at("target/keep.txt")), "k");
  EXPECT_FALSE(QFileInfo::exists(at("ro")));
}

TEST(EditorText, RefusalsSayWhy) {
  // Turns both outcomes into text, so that one comparison covers them: "opened", or the message of
  // the refusal.
  const auto refused = [](const QByteArray& b) -> std::string {
    try {
      decode_for_edit(b);
      return "opened";
    } catch (const EditRefused& e) {
      return e.what();
    }
  };
  // The limit itself is still allowed and one byte more is refused. Both figures in that message
  // round to 2.0 MB, so they look the same.
  EXPECT_EQ(refused(QByteArray(EDIT_MAX_BYTES, 'a')), "opened");
  EXPECT_EQ(refused(QByteArray(EDIT_MAX_BYTES + 1, 'a')),
            "The file is too large for the built-in editor (2.0 MB; the limit is 2.0 MB).");
  // The length is given because the constructor would otherwise stop at the NUL and pass only
  // "ab".
  EXPECT_EQ(refused(QByteArray("ab\0c", 4)), "The file looks binary (it contains NUL bytes), so it was not opened.");
  // Ten ASCII bytes take offsets 0 to 9, so the stray byte is at offset 10, the number the message
  // must name.
  QByteArray latin("0123456789");
  latin += '\xe9';
  EXPECT_EQ(refused(latin),
            "The file is not valid UTF-8 text (invalid byte at offset 10), so it was not opened: saving it from the "
            "editor would corrupt it.");
  // The text has U+FDD1 before U+2029, yet the message lists them by code.
  EXPECT_EQ(refused(QStringLiteral("a\ufdd1b\u2029").toUtf8()),
            "The file contains Unicode separator characters the built-in editor cannot keep (U+2029, U+FDD1), so it "
            "was not opened: saving it would change them.");
}

TEST(EditorText, AByteOrderMarkSurvivesTheRoundTrip) {
  // The cases are a mark before text, a mark alone, and two marks in a row. The bytes must come
  // back exactly, so the second mark may not be lost either.
  for (const QByteArray& bytes :
       {QByteArray("\xEF\xBB\xBFline\r\n"), QByteArray("\xEF\xBB\xBF"), QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFx\n")}) {
    const EditLoad l = decode_for_edit(bytes);
    EXPECT_TRUE(l.text.startsWith(QChar(0xFEFF))) << bytes.toHex().toStdString();
    EXPECT_EQ(text_for_save(l.text, l.ending).toUtf8(), bytes) << bytes.toHex().toStdString();
  }
}

TEST(EditorText, DominantLineEndingIsWrittenBack) {
  struct Case {
    QByteArray bytes;
    QString ending;
    bool mixed;
  };
  // The first case has two CRLF, two LF and three CR, so CR wins. The second has two CRLF and two
  // LF, and the tie goes to CRLF. Text without a break gets LF and is not mixed.
  const std::vector<Case> cases = {
      {"a\r\nb\r\nc\nd\ne\rf\rg\rh", "\r", true},
      {"a\r\nb\r\nc\nd\n", "\r\n", true},
      {"no break", "\n", false},
      {"x\r\ny\r\nz\n", "\r\n", true},
  };
  for (const Case& c : cases) {
    const EditLoad l = decode_for_edit(c.bytes);
    EXPECT_EQ(l.ending, c.ending) << c.bytes.toStdString();
    EXPECT_EQ(l.mixed, c.mixed) << c.bytes.toStdString();
    EXPECT_FALSE(l.text.contains(u'\r'));
  }
  EXPECT_EQ(text_for_save("a\nb\n", "\r"), "a\rb\r");
  // Only the line feed is replaced. The no-break space and U+2028 must pass through a save
  // untouched.
  EXPECT_EQ(text_for_save(QStringLiteral("n\u00a0b\u2028c\n"), "\r\n"), QStringLiteral("n\u00a0b\u2028c\r\n"));
}

TEST(EditorDialog, TextTurnsBlockSeparatorsIntoLineFeedsAndStatusCounts) {
  FileEditorDialog d("a.txt", "/x/a.txt", "one\ntwo", [](const QString&) { return std::optional<bool>(true); });
  EXPECT_EQ(d.text(), "one\ntwo");
  EXPECT_EQ(d.windowTitle(), QStringLiteral("Edit \u2014 a.txt"));
  // The characters include the line break: 3 + 1 + 3 = 7.
  EXPECT_EQ(d.status_label()->text(), QStringLiteral("2 lines  \u00b7  7 characters"));
  EXPECT_FALSE(d.is_dirty());
}

TEST(EditorDialog, SearchWrapsAround) {
  FileEditorDialog d("a.txt", "/x/a.txt", "needle\nhay\nhay", {});
  // With the cursor at the end there is no match ahead, so only a search that starts over from the
  // top finds the word. The capitals also show that case is ignored.
  QTextCursor c = d.editor()->textCursor();
  c.movePosition(QTextCursor::End);
  d.editor()->setTextCursor(c);
  d.search_field()->setText("NEEDLE");
  d.find_next();
  EXPECT_EQ(d.editor()->textCursor().selectedText(), "needle");
}

TEST(EditorDialog, TheStatusCountsTheLinesAReaderSees) {
  struct Case {
    const char* content;
    const char* status;
  };
  // A break at the very end opens no further line: "one\\ntwo\\n" has 2 lines and 8 characters. A
  // lone break still counts as one line, and only empty text has none.
  const Case cases[] = {
      {"one\ntwo\n", "2 lines  \u00b7  8 characters"}, {"one\ntwo", "2 lines  \u00b7  7 characters"},
      {"", "0 lines  \u00b7  0 characters"},           {"\n", "1 lines  \u00b7  1 characters"},
      {"one\n\n", "2 lines  \u00b7  5 characters"},
  };
  for (const Case& c : cases) {
    FileEditorDialog d("notes.txt", "/sdcard/notes.txt", QString::fromUtf8(c.content), {});
    EXPECT_EQ(d.status_label()->text(), QString::fromUtf8(c.status)) << c.content;
  }
  // Typing a line break at the end adds no line until the new line holds
  // something.
  FileEditorDialog d("notes.txt", "/sdcard/notes.txt", "one\ntwo", {});
  QTextCursor end = d.editor()->textCursor();
  end.movePosition(QTextCursor::End);
  d.editor()->setTextCursor(end);
  d.editor()->insertPlainText("\n");
  EXPECT_EQ(d.status_label()->text(), QStringLiteral("2 lines  \u00b7  8 characters \u2022 Modified"));
  d.editor()->insertPlainText("x");
  EXPECT_EQ(d.status_label()->text(), QStringLiteral("3 lines  \u00b7  9 characters \u2022 Modified"));
}

TEST(EditorDialog, TheSearchPlaceholderShowsWhole) {
  FileEditorDialog d("notes.txt", "/sdcard/notes.txt", "hello\n", {});
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  QLineEdit* field = d.search_field();
  EXPECT_GE(field->width(), 220);
  // The same field far wider, beside it: where the placeholder stands, the
  // two look alike unless the dialog's field cuts it short.
  QLineEdit wide(field->parentWidget());
  wide.setPlaceholderText(field->placeholderText());
  wide.addAction(field->actions().first(), QLineEdit::LeadingPosition);
  wide.setFixedSize(field->width() + 300, field->height());
  wide.show();
  // Takes the focus away from the search field, so that no text cursor or focus frame makes the
  // two images differ.
  d.editor()->setFocus();
  QCoreApplication::processEvents();
  const QImage shown = field->grab().toImage();
  const QImage whole = wide.grab().toImage();
  // The last 8 pixels are left out because the narrow field has its right edge there, while the
  // wide one simply goes on.
  const QRect text_area(0, 0, field->width() - 8, field->height());
  EXPECT_EQ(shown.copy(text_area), whole.copy(text_area)) << "field " << field->width() << " px";
}

// The paths a drag from the table carries, started with the mouse: a press
// at row `press` (with `mods`) and a move past the drag distance.
QStringList dragged_paths(FileTableWidget& t, int press, Qt::KeyboardModifiers mods) {
  QStringList paths;
  const QPoint at = t.visualRect(t.model()->index(press, 0)).center();
  // A release ends the drag's own loop where the platform runs one.
  QMetaObject::Connection c = QObject::connect(&t, &FileTableWidget::drag_started, [&t, at] {
    QTimer::singleShot(0, &t, [&t, at] { QTest::mouseRelease(t.viewport(), Qt::LeftButton, {}, at + QPoint(0, 40)); });
  });
  QTest::mousePress(t.viewport(), Qt::LeftButton, mods, at);
  // Both steps are measured from the press point. The first, 2 px, stays within the usual drag
  // distance and the second, 40 px, goes past it.
  for (const QPoint step : {QPoint(0, 2), QPoint(0, 40)}) {
    QMouseEvent move(QEvent::MouseMove, at + step, Qt::NoButton, Qt::LeftButton, mods);
    QApplication::sendEvent(t.viewport(), &move);
  }
  QObject::disconnect(c);
  // The drag that ran, still there until deferred deletions: its payload.
  for (QDrag* drag : t.findChildren<QDrag*>()) {
    if (!drag->mimeData()) continue;
    const auto json = util::json_parse(drag->mimeData()->data(FILE_MIME).toStdString());
    for (const auto& p : json["paths"]) paths << QString::fromStdString(p.get<std::string>());
  }
  // Lets go of the button also where no drag began, so the next case does not start with it held
  // down.
  QTest::mouseRelease(t.viewport(), Qt::LeftButton, {}, at);
  // Deletes the finished drag now. Otherwise the next call would find it among the table's
  // children and add its paths to its own.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return paths;
}

TEST(FileTable, AMouseDragCarriesThePressedRowOrTheSelectionItBelongsTo) {
  FileTableWidget t(true);
  t.base_dir = "/sdcard";
  t.setSelectionBehavior(QAbstractItemView::SelectRows);
  t.setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The ".." row takes index 0, so a.txt, b.txt and c.txt are rows 1 to 3 in the cases below.
  t.populate(std::vector<FileRow>{file("a.txt", 1), file("b.txt", 2), file("c.txt", 3)}, true);
  t.resize(600, 300);
  t.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
  struct Case {
    std::vector<int> selected;
    int press;
    Qt::KeyboardModifiers mods;
    QStringList carried;
  };
  const Case cases[] = {
      // A press outside the selection drags the pressed row alone.
      {{1}, 3, Qt::NoModifier, {"/sdcard/c.txt"}},
      {{1, 2}, 3, Qt::NoModifier, {"/sdcard/c.txt"}},
      // A press inside it drags all of it.
      {{1, 2}, 2, Qt::NoModifier, {"/sdcard/a.txt", "/sdcard/b.txt"}},
      // Ctrl adds the pressed row to the selection first.
      {{1}, 3, Qt::ControlModifier, {"/sdcard/a.txt", "/sdcard/c.txt"}},
      // The ".." row is never carried, and a press on it alone drags nothing.
      {{0, 1}, 1, Qt::NoModifier, {"/sdcard/a.txt"}},
      {{}, 0, Qt::NoModifier, {}},
  };
  for (const Case& c : cases) {
    // The cases share one table, and a selection left from the case before would change what a
    // press carries.
    t.clearSelection();
    for (int r : c.selected)
      t.selectionModel()->select(t.model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(dragged_paths(t, c.press, c.mods), c.carried) << "press " << c.press;
  }
}

}  // namespace
}  // namespace velmora::gui
