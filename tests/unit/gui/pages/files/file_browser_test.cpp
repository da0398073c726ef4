// The Files page on the simulated head unit through Debian's adb, in the
// page rig: both panes list, device navigation falls back, and the page's
// transfers, operations and editor change what they should and nothing else.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QAbstractItemDelegate>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "simdevice/sim_fixture.h"
#include "support/gui/event_wait.h"
#include "support/gui/file_rows.h"
#include "support/gui/main_window_probe.h"
#include "support/gui/page_rig.h"
#include "support/gui/scripted_prompter.h"
#include "support/test_env.h"
#include "velmora/core/handler.h"
#include "velmora/gui/pages/files/file_browser.h"
#include "velmora/gui/pages/files/file_editor.h"
#include "velmora/gui/pages/files/file_table.h"
#include "velmora/gui/toolkit/toast.h"
#include "velmora/gui/window/log_panel.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/platform/system.h"
#include "velmora/util/json.h"
#include "velmora/util/log.h"

namespace velmora::gui {
namespace {

namespace fs = std::filesystem;
using test::names;
using test::PageRig;
using test::ScriptedPrompter;
using test::wait_until;
using velmora::gui::MainWindowProbe;

// Runs file browser pages against a simulated device and checks the results from outside the page.
// A test puts files straight into the folder that backs the device's storage and into a temporary
// PC folder, then acts through the page's methods, table keys, menus or drop signals. Results are
// read back from disk, from the log lines gathered once attach() has been called, and from the
// questions the scripted prompter recorded. Answers are queued before the action that asks for
// them. Listings and transfers finish later, so each step waits for a visible condition, and rows
// are selected again once a pane has been refilled.
std::unique_ptr<FileBrowser> make_page(const PageContext& p) {
  return std::make_unique<FileBrowser>(p, QStringLiteral("/sdcard"));
}

// Makes missing parent folders and replaces what the file held. The stream is a temporary, closed
// at the end of its statement, so the bytes are on disk when this returns.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}
// A file that can't be opened gives the text "<missing>", which keeps it apart from an empty file
// and lets a wait poll for content before the file exists.
std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Shared state and helpers of the page tests. lines collects the page's log from attach() on, pc
// is the PC-side folder removed with the test, and prompts holds the queued answers and the
// questions asked.
class FilesPage : public velmora::test::SimDeviceTest {
 protected:
  QStringList lines;
  QTemporaryDir pc;
  std::unique_ptr<ScriptedPrompter> prompts = std::make_unique<ScriptedPrompter>();

  // The device's /sdcard on this machine.
  static fs::path sdcard(const PageRig<FileBrowser>& rig) {
    return fs::path(rig.device().sandbox()) / "storage/emulated/0";
  }
  // Log lines sent before this call are not in lines, so attach before the action whose messages
  // are checked. The connection ends with the page that sends the signal.
  void attach(FileBrowser& page) {
    QObject::connect(&page, &FileBrowser::log, [this](const QString& l) { lines << l; });
  }
  bool logged(const QString& part) const {
    for (const QString& l : lines)
      if (l.contains(part)) return true;
    return false;
  }
  // Looks at all lines gathered so far, so an old line that matches ends the wait at once; a test
  // that repeats an action has to clear lines first.
  bool wait_logged(const QString& part, int ms = 15000) {
    return wait_until([&] { return logged(part); }, ms);
  }
  // Asks for the folder and a filled table that starts with the parent row. It therefore suits
  // folders below the root, not a root itself, which has no such row.
  static bool listed(const FileTableWidget& t, const QString& folder) {
    return t.base_dir == folder && t.rowCount() > 0 && t.text(0, 0) == QLatin1String("..");
  }
  static bool has_row(const FileTableWidget& t, const QString& name) { return names(t).contains(name); }
  // Adds whole rows one by one to an emptied selection, so several names can be selected together.
  // A name that is not listed is passed over without an error, which is why tests wait for the row
  // first.
  static void select(FileTableWidget& t, const QStringList& wanted) {
    t.clearSelection();
    for (int r = 0; r < t.rowCount(); ++r)
      if (wanted.contains(t.text(r, 0)))
        t.selectionModel()->select(t.model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // Opens the PC file NAME of the page's current folder in the editor and
  // waits for the editor to show.
  static QPointer<FileEditorDialog> edit_local(FileBrowser& page, const QString& name) {
    // Gives a null pointer when no editor shows in time, so callers check it before use. A
    // QPointer also turns null if the dialog is deleted later.
    select(*page.local_table, {name});
    page.local_edit();
    if (!wait_until([&] { return !page.editors().isEmpty() && page.editors().first()->isVisible(); })) return {};
    return page.editors().first();
  }
  // The path is compared in its cleaned form, the one the pane is expected to keep. A failed
  // ASSERT in here leaves only this helper; the test body carries on.
  void go_pc(FileBrowser& page) {
    page.navigate_local(pc.path());
    ASSERT_TRUE(wait_until([&] { return page.local_table->base_dir == QDir::cleanPath(pc.path()); }));
  }
  // Allows 15 seconds because the listing goes through adb, and prints the page's log if it never
  // appears.
  void go_device(FileBrowser& page, const QString& folder) {
    page.jump_remote(folder);
    ASSERT_TRUE(wait_until([&] { return listed(*page.remote_table, folder); }, 15000))
        << lines.join("\n").toStdString();
  }
  // The head unit with a small message size, so that a large file takes
  // seconds to move (the device's shell commands still fit one message).
  std::string slow_profile() const {
    // Starts from the normal head unit's profile and changes one value, so everything else about
    // the device stays the same. The result is written into the PC folder, and it has to exist
    // before the rig that is given its path is built.
    auto profile = nlohmann::json::parse(get(velmora::test::SimFixture::resolve_profile("headunit")));
    // At 2048 bytes a message, the 64 MiB files used by the transfer tests need at least 67108864
    // / 2048 = 32768 messages, which leaves time to cancel, close or disconnect in the middle.
    profile["maxdata"] = 2048;
    const std::string path = pc.filePath("slow.json").toStdString();
    std::ofstream(path) << profile.dump();
    return path;
  }
  // Opens the table's context menu and picks the action whose text (before
  // its shortcut) is `text`; `shown` receives every action's text.
  static void pick_from_menu(FileTableWidget& t, const QString& text, QStringList* shown = nullptr) {
    // The request signal does not return while the menu is open, so the menu is worked from a
    // timer queued beforehand, which fires inside the menu's own event loop. opened tells
    // afterwards whether there was a menu at all.
    bool opened = false;
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      opened = true;
      QAction* chosen = nullptr;
      for (QAction* a : menu->actions()) {
        if (shown) *shown << a->text();
        // The shortcut follows a tab in the action's text: "Rename\tF2" is matched as "Rename".
        if (a->text().section(u'\t', 0, 0) == text) chosen = a;
      }
      if (chosen) chosen->trigger();
      // Closing the menu ends its event loop and lets the signal below return, also when no action
      // matched.
      menu->close();
    });
    Q_EMIT t.customContextMenuRequested(QPoint(10, 10));
    EXPECT_TRUE(opened) << "no context menu for " << text.toStdString();
  }
  // Joins each question as "title: text", the form the expectations are written in.
  QStringList asked_texts() const {
    QStringList out;
    for (const auto& a : prompts->asked) out << a.title + ": " + a.text;
    return out;
  }
};

// The names are chosen so that plain sorting would fail: zeta comes after alpha.txt in the
// alphabet but has to be listed above it because it is a folder. Closing the rig must leave no adb
// child process behind.
TEST_F(FilesPage, ListsBothSidesWithFoldersAboveFilesAndTheParentRowFirst) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  put(sdcard(rig) / "zeta/inner.txt", "x");
  put(sdcard(rig) / "alpha.txt", "hello");
  fs::create_symlink("alpha.txt", sdcard(rig) / "lk");
  put(fs::path(pc.path().toStdString()) / "pcfile.txt", "1");
  FileBrowser& page = rig.page();
  attach(page);
  go_device(page, "/sdcard");
  const QStringList shown = names(*page.remote_table);
  ASSERT_TRUE(shown.contains("zeta") && shown.contains("alpha.txt") && shown.contains("lk"))
      << shown.join(",").toStdString();
  EXPECT_EQ(shown.first(), "..");
  EXPECT_LT(shown.indexOf("zeta"), shown.indexOf("alpha.txt"));
  go_pc(page);
  EXPECT_TRUE(has_row(*page.local_table, "pcfile.txt"));
  EXPECT_EQ(names(*page.local_table).first(), "..");
  rig.close();
  EXPECT_EQ(rig.adb_children(), std::vector<std::string>{});
}

// Blanks around a typed path are removed before it is listed. When the listing fails, the page
// goes back by itself: folder, path bar and failure state are all as they were before the mistake.
TEST_F(FilesPage, AMistypedDevicePathListsThePreviousFolderAgain) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  FileBrowser& page = rig.page();
  attach(page);
  go_device(page, "/sdcard");
  auto* bar = page.findChild<QLineEdit*>(QStringLiteral("remotePath"));
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->text(), "/sdcard");
  bar->setText("  /sdcard/no-such-folder ");
  QTest::keyClick(bar, Qt::Key_Return);
  // The error has to be seen first. The table still shows /sdcard from the earlier listing, so the
  // next wait alone could pass before the mistyped path was even tried.
  ASSERT_TRUE(wait_logged("[ERROR] ls /sdcard/no-such-folder: ")) << lines.join("\n").toStdString();
  ASSERT_TRUE(wait_until([&] { return listed(*page.remote_table, "/sdcard"); }, 15000));
  EXPECT_EQ(page.remote_cwd(), "/sdcard");
  EXPECT_EQ(bar->text(), "/sdcard");
  EXPECT_FALSE(page.remote_failed());
}

// The first refresh starts a listing; the two requests that arrive while it runs become a single
// further one, for the folder asked for last. That makes 2 listings for 3 requests, with the pane
// ending on /data/local/tmp.
TEST_F(FilesPage, ThreeQuickRefreshesRunExactlyTwoListings) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  FileBrowser& page = rig.page();
  go_device(page, "/sdcard");
  // The page has already listed folders by now, so the test counts the difference and not the
  // total.
  const int before = page.remote_listings_started();
  page.refresh_remote();
  page.refresh_remote();
  page.jump_remote("/data/local/tmp");
  ASSERT_TRUE(wait_until([&] { return listed(*page.remote_table, "/data/local/tmp"); }, 15000));
  QTest::qWait(300);  // a third listing would have started by now
  EXPECT_EQ(page.remote_listings_started() - before, 2);
}

// The contents have to be merged into the device's photos folder: new.jpg arrives, old.jpg stays,
// and the pushed folder is not nested as photos/photos, as happens when a folder is copied into an
// existing one of the same name.
TEST_F(FilesPage, PushingAFolderOntoAnExistingOneAsksAndMerges) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  put(sdcard(rig) / "photos/old.jpg", "old");
  const fs::path local = fs::path(pc.path().toStdString()) / "photos";
  put(local / "new.jpg", "new");
  FileBrowser& page = rig.page();
  attach(page);
  go_device(page, "/sdcard");
  go_pc(page);
  select(*page.local_table, {"photos"});
  // The question is asked in the course of the push, so its answer must be waiting before the push
  // is started.
  prompts->push_button(QMessageBox::Yes);
  page.push_selected();
  ASSERT_TRUE(wait_logged("[OK] push: photos", 30000)) << lines.join("\n").toStdString();
  EXPECT_TRUE(
      asked_texts().contains("Replace existing items?: 1 existing item(s) on the device will be overwritten or "
                             "merged: photos\n\nContinue?"))
      << asked_texts().join("\n").toStdString();
  EXPECT_EQ(get(sdcard(rig) / "photos/new.jpg"), "new");
  EXPECT_EQ(get(sdcard(rig) / "photos/old.jpg"), "old");
  EXPECT_FALSE(fs::exists(sdcard(rig) / "photos/photos"));
}

// The copy on the PC takes the link's own name, lk, with the bytes of the file it points to. The
// message gives the resolved path, where /sdcard has become /storage/emulated/0.
TEST_F(FilesPage, PullingALinkPullsItsTargetAndSaysSo) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  put(sdcard(rig) / "real.txt", "target bytes");
  fs::create_symlink("real.txt", sdcard(rig) / "lk");
  FileBrowser& page = rig.page();
  attach(page);
  go_device(page, "/sdcard");
  go_pc(page);
  select(*page.remote_table, {"lk"});
  page.pull_selected();
  ASSERT_TRUE(wait_logged("[OK] pull: ", 30000)) << lines.join("\n").toStdString();
  EXPECT_TRUE(logged("[INFO] lk is a symbolic link; pulling its target /storage/emulated/0/real.txt"))
      << lines.join("\n").toStdString();
  EXPECT_EQ(get(fs::path(pc.path().toStdString()) / "lk"), "target bytes");
}

// The link a points to the folder it is in, so following it would give loopdir/a/f, loopdir/a/a/f
// and so on. The pull leaves it out, copies f once and ends with a warning in place of the plain
// success line.
TEST_F(FilesPage, PullingAFolderWithALinkToItselfCopiesEachFileOnceAndWarns) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  fs::create_directories(sdcard(rig) / "loopdir");
  put(sdcard(rig) / "loopdir/f", "f");
  fs::create_directory_symlink(".", sdcard(rig) / "loopdir/a");
  FileBrowser& page = rig.page();
  attach(page);
  go_device(page, "/sdcard");
  go_pc(page);
  select(*page.remote_table, {"loopdir"});
  page.pull_selected();
  // Waits for the result line whatever its level, so a wrong [OK] fails the checks below at once
  // and not after a minute.
  ASSERT_TRUE(wait_logged("pull: loopdir", 60000)) << lines.join("\n").toStdString();
  EXPECT_TRUE(logged("[WARNING] pull: loopdir (links that lead back into a folder they are in were not followed: 'a')"))
      << lines.join("\n").toStdString();
  EXPECT_FALSE(logged("[OK] pull: loopdir")) << lines.join("\n").toStdString();
  const fs::path local = fs::path(pc.path().toStdString()) / "loopdir";
  std::vector<std::string> found;
  for (auto it = fs::recursive_directory_iterator(local); it != fs::recursive_directory_iterator(); ++it)
    found.push_back(fs::relative(it->path(), local).string());
  EXPECT_EQ(found, std::vector<std::string>{"f"});
}

// The page searches a folder it pulls for links that lead back up (its
// warning names them) and the pull takes that answer along: the device is
// searched once per folder pull, also for a pull onto the folder already on
// the PC, and not at all for a file.
TEST_F(FilesPage, AFolderPullSearchesTheDeviceForLinksOnce) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  fs::create_directories(sdcard(rig) / "loopdir/sub");
  put(sdcard(rig) / "loopdir/f", "f");
  put(sdcard(rig) / "loopdir/sub/g", "g");
  fs::create_directory_symlink(".", sdcard(rig) / "loopdir/a");
  put(sdcard(rig) / "plain.txt", "p");
  FileBrowser& page = rig.page();
  attach(page);
  go_device(page, "/sdcard");
  go_pc(page);
  // Counts the find commands among all shell commands the device has received so far. The total is
  // never reset, so the test expects 1 after the first pull, 2 after the second and still 2 after
  // the single file.
  const auto searches = [&] {
    std::size_t n = 0;
    for (const std::string& c : rig.device().shell_commands())
      if (c.find("find ") != std::string::npos) ++n;
    return n;
  };
  const fs::path local = fs::path(pc.path().toStdString()) / "loopdir";
  // Sorted because a directory iterator gives its entries in no fixed order. Folders are listed as
  // well, so a copied link a would show up here.
  const auto tree = [&] {
    std::vector<std::string> found;
    for (auto it = fs::recursive_directory_iterator(local); it != fs::recursive_directory_iterator(); ++it)
      found.push_back(fs::relative(it->path(), local).string());
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::string> files{"f", "sub", "sub/g"};
  const QString warning = QStringLiteral(
      "[WARNING] pull: loopdir (links that lead back into a folder they are in "
      "were not followed: 'a')");

  select(*page.remote_table, {"loopdir"});
  page.pull_selected();
  ASSERT_TRUE(wait_logged("pull: loopdir", 60000)) << lines.join("\n").toStdString();
  EXPECT_EQ(searches(), 1u);
  EXPECT_TRUE(logged(warning)) << lines.join("\n").toStdString();
  EXPECT_EQ(tree(), files);

  // Pulled again, onto the folder now on the PC (asked, then merged).
  lines.clear();
  // The selection is made by name in the table as it stands, so the row has to be there before
  // select() runs.
  ASSERT_TRUE(wait_until([&] { return has_row(*page.remote_table, "loopdir"); }));
  select(*page.remote_table, {"loopdir"});
  prompts->push_button(QMessageBox::Yes);
  page.pull_selected();
  ASSERT_TRUE(wait_logged("pull: loopdir", 60000)) << lines.join("\n").toStdString();
  EXPECT_EQ(searches(), 2u);
  EXPECT_TRUE(logged(warning)) << lines.join("\n").toStdString();
  EXPECT_EQ(tree(), files);

  ASSERT_TRUE(wait_until([&] { return has_row(*page.remote_table, "plain.txt"); }));
  select(*page.remote_table, {"plain.txt"});
  page.pull_selected();
  ASSERT_TRUE(wait_logged("[OK] pull: plain.txt", 30000)) << lines.join("\n").toStdString();
  EXPECT_EQ(searches(), 2u);
  EXPECT_EQ(get(fs::path(pc.path().toStdString()) / "plain.txt"), "p");
}

// The target reads /sdcard/boxlink, which by its text is not inside /sdcard/box, yet it leads to
// that very folder. The refusal therefore has to come from where the link really points.
TEST_F(FilesPage, PastingAFolderIntoItselfThroughALinkIsRefused) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  put(sdcard(rig) / "box/f.txt", "f");
  fs::create_symlink("box", sdcard(rig) / "boxlink");
  FileBrowser& page = rig.page();
  attach(page);
  go_device(page, "/sdcard");
  select(*page.remote_table, {"box"});
  page.remote_copy();
  go_device(page, "/sdcard/boxlink");
  page.remote_paste();
  ASSERT_TRUE(wait_logged("[ERROR] Paste: box: a folder can't be copied into itself or its own subfolder"))
      << lines.join("\n").toStdString();
  EXPECT_FALSE(fs::exists(sdcard(rig) / "box/box"));
}

// A plain move onto an existing folder would put a.txt inside it, so the name is refused with a
// box. Creating a file whose trimmed name already exists reports success but leaves the content
// alone.
TEST_F(FilesPage, RenameOntoAFolderIsRefusedAndNewFileKeepsAnExistingFile) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  put(sdcard(rig) / "a.txt", "keep me");
  fs::create_directories(sdcard(rig) / "dir");
  FileBrowser& page = rig.page();
  attach(page);
  go_device(page, "/sdcard");
  select(*page.remote_table, {"a.txt"});
  prompts->push_text("dir");
  page.remote_rename();
  ASSERT_TRUE(wait_until([&] { return asked_texts().contains("Rename: A folder named 'dir' already exists here."); }))
      << asked_texts().join("\n").toStdString();
  EXPECT_EQ(get(sdcard(rig) / "a.txt"), "keep me");

  prompts->push_text("  a.txt ");
  page.remote_newfile();
  ASSERT_TRUE(wait_logged("[OK] create a.txt")) << lines.join("\n").toStdString();
  EXPECT_EQ(get(sdcard(rig) / "a.txt"), "keep me");

  // An answer of blanks names nothing, not the folder itself.
  const auto asked = prompts->asked.size();
  // The question for the name adds one entry to asked. A second entry would mean that the blank
  // answer had been taken further.
  prompts->push_text("   ");
  page.remote_mkdir();
  EXPECT_EQ(prompts->asked.size(), asked + 1);  // only the question itself
}

TEST_F(FilesPage, ANameThatIsNotUtf8IsListedWithAWarningAndDeleteRefusesIt) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  put(sdcard(rig) / "bad\xff.bin", "x");
  FileBrowser& page = rig.page();
  attach(page);
  go_device(page, "/sdcard");
  ASSERT_TRUE(wait_logged("[WARN] ls /sdcard: 1 name(s) could not be read exactly")) << lines.join("\n").toStdString();
  QString bad;
  // Finds the row by its readable beginning, since the rest of the shown name depends on how the
  // bad byte was displayed.
  for (const QString& n : names(*page.remote_table))
    if (n.startsWith("bad")) bad = n;
  ASSERT_FALSE(bad.isEmpty());
  select(*page.remote_table, {bad});
  page.remote_delete();
  // Checked without waiting: the refusal is logged before remote_delete() returns.
  EXPECT_TRUE(logged("[ERROR] Delete: refused for inexactly listed name(s): ")) << lines.join("\n").toStdString();
  EXPECT_TRUE(fs::exists(sdcard(rig) / "bad\xff.bin"));
}

// The device's profile makes it drop any command that contains "cp -r", so the paste ends without
// a proper answer. That must be reported as an error, not taken as success for want of a message.
TEST_F(FilesPage, APasteCopyCutOffByTheDeviceIsAnError) {
  PageRig<FileBrowser> rig(
      sim(), velmora::test::SimFixture::profile_with_faults("headunit", {{{"match", "cp -r"}, {"drop", true}}}),
      make_page);
  put(sdcard(rig) / "src.txt", "s");
  fs::create_directories(sdcard(rig) / "into");
  FileBrowser& page = rig.page();
  attach(page);
  go_device(page, "/sdcard");
  select(*page.remote_table, {"src.txt"});
  page.remote_copy();
  go_device(page, "/sdcard/into");
  page.remote_paste();
  ASSERT_TRUE(wait_logged("[ERROR] copy src.txt: ", 30000)) << lines.join("\n").toStdString();
  EXPECT_FALSE(logged("[OK] copy src.txt"));
}

// The file is opened through runlink but saved to run.sh. The link must still be a link, and the
// mode must still be 0755, although saving to the device writes new content for the file.
TEST_F(FilesPage, EditorSaveKeepsTheModeAndWritesThroughALinkToTheRealFile) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  put(sdcard(rig) / "run.sh", "echo hi\n");
  fs::permissions(sdcard(rig) / "run.sh", fs::perms(0755));
  fs::create_symlink("run.sh", sdcard(rig) / "runlink");
  FileBrowser& page = rig.page();
  attach(page);
  go_device(page, "/sdcard");
  select(*page.remote_table, {"runlink"});
  page.remote_edit();
  ASSERT_TRUE(wait_until([&] { return !page.editors().isEmpty(); }, 15000)) << lines.join("\n").toStdString();
  FileEditorDialog* ed = page.editors().first();
  EXPECT_EQ(ed->text(), "echo hi\n");
  // Replaces the text the way typing would, which marks the document as modified. setPlainText
  // would clear that mark.
  ed->editor()->selectAll();
  ed->editor()->insertPlainText("echo bye\n");
  ed->save();
  ASSERT_TRUE(wait_logged("[OK] Saved /storage/emulated/0/run.sh", 30000)) << lines.join("\n").toStdString();
  EXPECT_EQ(get(sdcard(rig) / "run.sh"), "echo bye\n");
  EXPECT_TRUE(fs::is_symlink(sdcard(rig) / "runlink"));
  // The mask keeps the nine permission bits for owner, group and others and drops the special
  // ones.
  EXPECT_EQ(static_cast<unsigned>(fs::status(sdcard(rig) / "run.sh").permissions()) & 0777u, 0755u);
  EXPECT_FALSE(ed->is_dirty());
}

// The device's answer for a link names the file edited: a target holding a
// control character or an escape sequence is loaded and saved, never the
// neighbour its name becomes with them taken out; one holding a line feed
// is refused.
TEST_F(FilesPage, TheEditorSavesTheFileALinkNamesWhateverItsNameHolds) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  // Each target has a neighbour whose name is the same with the control character or escape
  // sequence taken out: "x\x01y.txt" beside "xy.txt". The two hold different text, so opening or
  // saving the wrong one shows in the content.
  const struct {
    std::string target;
    std::string lookalike;
  } cases[] = {
      {"x\x01y.txt", "xy.txt"},
      {"\x1b[31mRED.txt", "RED.txt"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string link = "lnk" + std::to_string(++n);
    put(sdcard(rig) / c.target, "mine\n");
    put(sdcard(rig) / c.lookalike, "other\n");
    fs::create_symlink(c.target, sdcard(rig) / link);
  }
  put(sdcard(rig) / "two\nlines.txt", "mine\n");
  // The name that would remain if the device's answer were cut at the line feed; it must be
  // neither opened nor changed.
  put(sdcard(rig) / "two", "other\n");
  // Through a second link, so that the listing itself reads exactly.
  fs::create_symlink("two\nlines.txt", sdcard(rig) / "mid");
  fs::create_symlink("mid", sdcard(rig) / "lnk-lf");
  FileBrowser& page = rig.page();
  attach(page);
  go_device(page, "/sdcard");
  // The link to a name holding a line feed ("mid" itself lists inexactly,
  // and every listing says so).
  const auto listings = [&] { return lines.filter("[WARN] ls /sdcard: ").size(); };
  ASSERT_TRUE(wait_until([&] { return listings() == 1; }, 15000)) << lines.join("\n").toStdString();
  const std::size_t asked = prompts->asked.size();
  select(*page.remote_table, {"lnk-lf"});
  page.remote_edit();
  ASSERT_TRUE(wait_until([&] { return prompts->asked.size() > asked; }, 15000)) << lines.join("\n").toStdString();
  EXPECT_TRUE(
      prompts->asked.back().text.contains("Its real path on the device holds a line feed, so it can't be edited here."))
      << asked_texts().join("\n").toStdString();
  EXPECT_TRUE(page.editors().isEmpty());
  EXPECT_EQ(get(sdcard(rig) / "two\nlines.txt"), "mine\n");
  EXPECT_EQ(get(sdcard(rig) / "two"), "other\n");

  n = 0;
  for (const auto& c : cases) {
    const QString link = QStringLiteral("lnk%1").arg(++n);
    select(*page.remote_table, {link});
    // The editors of earlier cases stay open, so a new one is recognised by the growing count and
    // taken from the end of the list.
    const qsizetype before = page.editors().size();
    page.remote_edit();
    ASSERT_TRUE(wait_until([&] { return page.editors().size() > before; }, 15000)) << lines.join("\n").toStdString();
    FileEditorDialog* ed = page.editors().last();
    EXPECT_EQ(ed->text(), "mine\n") << c.lookalike;
    ed->editor()->selectAll();
    ed->editor()->insertPlainText("changed\n");
    // Taken before the save, because the new listing may arrive before the saved line has been
    // seen.
    const qsizetype listed_before = listings();
    ed->save();
    const QString saved = QStringLiteral("[OK] Saved /storage/emulated/0/") + QString::fromStdString(c.target);
    ASSERT_TRUE(wait_logged(saved, 30000)) << lines.join("\n").toStdString();
    EXPECT_EQ(get(sdcard(rig) / c.target), "changed\n") << c.lookalike;
    EXPECT_EQ(get(sdcard(rig) / c.lookalike), "other\n") << c.lookalike;
    EXPECT_TRUE(fs::is_symlink(sdcard(rig) / link.toStdString()));
    // The save lists the folder again: the next row is picked from that.
    ASSERT_TRUE(wait_until([&] { return listings() > listed_before; }, 15000)) << lines.join("\n").toStdString();
  }
}

// Closing the page must not lose unsaved text: the editor gives up its parent, is kept among the
// detached editors and can still save. The file's CRLF line ends are kept too, so "a\nb\nc\n" in
// the editor becomes "a\r\nb\r\nc\r\n" on disk.
TEST_F(FilesPage, AnUnsavedEditorOutlivesItsPageAndStillSaves) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  const fs::path file = fs::path(pc.path().toStdString()) / "note.txt";
  put(file, "a\r\nb\r\n");
  FileBrowser& page = rig.page();
  attach(page);
  go_pc(page);
  select(*page.local_table, {"note.txt"});
  page.local_edit();
  ASSERT_TRUE(wait_until([&] { return !page.editors().isEmpty(); }));
  QPointer<FileEditorDialog> ed = page.editors().first();
  ed->editor()->selectAll();
  ed->editor()->insertPlainText("a\nb\nc\n");
  ASSERT_TRUE(ed->is_dirty());
  page.close_panel();
  ASSERT_TRUE(ed);
  EXPECT_EQ(ed->parent(), nullptr);
  EXPECT_TRUE(detached_editors().contains(ed.data()));
  ed->save();
  ASSERT_TRUE(wait_until([&] { return ed && !ed->is_saving(); }));
  EXPECT_EQ(get(file), "a\r\nb\r\nc\r\n");
  // The qualified call runs QDialog's own reject and passes by any override in the editor class,
  // so the dialog closes without further steps.
  ed->QDialog::reject();
}

// Covers two moments: a save still running while the page is destroyed, and a save started when
// the page no longer exists. Both have to write the file and clear the modified mark, so the
// editor can't rely on its page for either.
TEST_F(FilesPage, AnEditorSavesAfterItsPageWasDeletedAsTheTabDoes) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  const fs::path file = fs::path(pc.path().toStdString()) / "note.txt";
  put(file, "one\n");
  // A page of its own, closed and deleted as a tab deletes its pages.
  auto page = make_page(rig.context());
  attach(*page);
  go_pc(*page);
  select(*page->local_table, {"note.txt"});
  page->local_edit();
  ASSERT_TRUE(wait_until([&] { return !page->editors().isEmpty(); }));
  QPointer<FileEditorDialog> ed = page->editors().first();
  ed->editor()->selectAll();
  ed->editor()->insertPlainText("two\n");
  // A save running when the page goes still reports back.
  ed->save();
  // Makes sure the first case is really met: had the save already finished, the page would be
  // closed with nothing under way.
  ASSERT_TRUE(ed->is_saving());
  page->close_panel();
  page.reset();
  ASSERT_TRUE(ed);
  // The page's log went with the page, so on failure the editor's own status text is printed.
  ASSERT_TRUE(wait_until([&] { return ed && !ed->is_saving(); }, 15000)) << ed->status_label()->text().toStdString();
  EXPECT_EQ(get(file), "two\n");
  EXPECT_FALSE(ed->is_dirty());
  // A save started after the page is gone.
  ed->editor()->selectAll();
  ed->editor()->insertPlainText("three\n");
  ed->save();
  ASSERT_TRUE(wait_until([&] { return ed && !ed->is_saving(); }, 15000));
  EXPECT_EQ(get(file), "three\n");
  EXPECT_FALSE(ed->is_dirty());
  ed->QDialog::reject();
}

// The three-byte mark at the start of the file has to survive a save, while the editor itself
// shows only text.
TEST_F(FilesPage, TheEditorKeepsAByteOrderMark) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  const fs::path file = fs::path(pc.path().toStdString()) / "bom.txt";
  // The literal is split after the mark because a is a hexadecimal digit: written in one piece,
  // the last escape would swallow it.
  put(file,
      "\xEF\xBB\xBF"
      "a\n");
  FileBrowser& page = rig.page();
  attach(page);
  go_pc(page);
  select(*page.local_table, {"bom.txt"});
  page.local_edit();
  ASSERT_TRUE(wait_until([&] { return !page.editors().isEmpty(); }));
  FileEditorDialog* ed = page.editors().first();
  QTextCursor c = ed->editor()->textCursor();
  c.movePosition(QTextCursor::End);
  // textCursor() returns a copy, so the moved cursor has to be set back before it takes effect.
  ed->editor()->setTextCursor(c);
  ed->editor()->insertPlainText("b\n");
  ed->save();
  ASSERT_TRUE(wait_logged("[OK] Saved ")) << lines.join("\n").toStdString();
  EXPECT_EQ(get(file),
            "\xEF\xBB\xBF"
            "a\nb\n");
}

// The first push is slow and the other two wait behind it. One cancel has to end the running
// transfer and empty the queue, so big2 is neither logged nor found on the device.
TEST_F(FilesPage, CancelDuringTheFirstOfThreePushesStopsTheQueue) {
  const std::string path = slow_profile();
  PageRig<FileBrowser> rig(sim(), path, make_page);
  const fs::path local(pc.path().toStdString());
  put(local / "big1", std::string(64 * 1024 * 1024, 'z'));
  put(local / "big2", "2");
  put(local / "big3", "3");
  FileBrowser& page = rig.page();
  attach(page);
  go_device(page, "/sdcard");
  go_pc(page);
  // Counts the lines that announce a push. Each push is awaited before the next is requested,
  // which fixes the order big1, big2, big3.
  const auto pushes = [&] { return lines.filter("Pushing 1 item(s) to /sdcard").size(); };
  for (const QString n : {"big1", "big2", "big3"}) {
    const auto before = pushes();
    select(*page.local_table, {n});
    page.push_selected();
    ASSERT_TRUE(wait_until([&] { return pushes() == before + 1; }, 15000)) << lines.join("\n").toStdString();
  }
  // Both halves matter: two transfers are queued behind the first, and the first has visibly moved
  // bytes, so the cancel arrives in the middle of it.
  ASSERT_TRUE(wait_until([&] { return page.queued_transfers() == 2 && page.progress_bar()->value() > 0; }, 20000));
  page.cancel_transfers();
  EXPECT_TRUE(logged("Cancelling push big1 and 2 queued transfer(s)\u2026")) << lines.join("\n").toStdString();
  ASSERT_TRUE(wait_logged("[CANCELLED] push big1 (a partial copy may remain)", 20000))
      << lines.join("\n").toStdString();
  ASSERT_TRUE(wait_until([&] { return !page.progress_bar()->isVisible(); }));
  // Gives a queued push that was wrongly kept time to start before the checks.
  QTest::qWait(200);
  EXPECT_FALSE(page.transfer_running());
  EXPECT_FALSE(logged("push big2"));
  EXPECT_FALSE(fs::exists(sdcard(rig) / "big2"));
}

// Keeps the message texts of a logger's records. Both methods take the lock, since records may be
// written on another thread while the test reads them.
struct LoggedRecords : log::Sink {
  void write(const log::Record& record) override {
    const std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(record.message);
  }
  QStringList taken() {
    const std::lock_guard<std::mutex> lock(mutex);
    return messages;
  }
  std::mutex mutex;
  QStringList messages;
};

// The device going away in the middle of a push: the push's own error, with
// adb's error line and no progress redraw as its reason, is shown in a box
// and written to the application's log.
TEST_F(FilesPage, APushCutOffByTheDeviceShowsAndLogsItsOwnError) {
  auto records = std::make_shared<LoggedRecords>();
  // The sink is attached to the application's logger itself, so the error has to arrive there and
  // not just in the page's own log signal.
  log::Logger::get("velmora").add_sink(records);
  // Removes the sink on every way out, including a failed ASSERT. It is declared before the rig
  // and so destroyed after it, which means that messages from the rig's shutdown still find the
  // sink in place.
  struct Detach {
    std::shared_ptr<LoggedRecords> sink;
    ~Detach() { log::Logger::get("velmora").remove_sink(sink); }
  } detach{records};
  const std::string path = slow_profile();
  PageRig<FileBrowser> rig(sim(), path, make_page);
  const fs::path local(pc.path().toStdString());
  put(local / "big", std::string(64 * 1024 * 1024, 'z'));
  FileBrowser& page = rig.page();
  attach(page);
  go_device(page, "/sdcard");
  go_pc(page);
  select(*page.local_table, {"big"});
  page.push_selected();
  ASSERT_TRUE(wait_until([&] { return page.progress_bar()->value() > 0; }, 20000)) << lines.join("\n").toStdString();
  // Stopping the device once progress has been shown makes adb fail in the middle of the file and
  // not while connecting.
  rig.device().stop();
  // Gives a pointer into the list of questions, or null while no such box has been shown. The list
  // may grow and move its entries, so the text is copied right after the wait.
  const auto box = [&]() -> const test::Asked* {
    for (const auto& a : prompts->asked)
      if (a.title == "Push") return &a;
    return nullptr;
  };
  ASSERT_TRUE(wait_until([&] { return box() != nullptr; }, 30000)) << asked_texts().join("\n").toStdString();
  const QString text = box()->text;
  EXPECT_TRUE(text.startsWith("push " + QString::fromStdString((local / "big").string()) +
                              ": adb push failed (exit 1): adb: error: "))
      << text.toStdString();
  // adb redraws its progress as a percentage in brackets; none of that may be taken for the reason
  // of the failure. The exception's type name must not reach the user either.
  EXPECT_FALSE(text.contains("%]")) << text.toStdString();
  EXPECT_FALSE(text.contains("ADBTransferError")) << text.toStdString();
  EXPECT_TRUE(logged("[ERROR] push ")) << lines.join("\n").toStdString();
  const QStringList logged_lines = records->taken().filter("adb push failed (exit 1): adb: error: ");
  // Exactly one record: the same failure must not be written once by the transfer and again by the
  // box.
  EXPECT_EQ(logged_lines.size(), 1) << records->taken().join("\n").toStdString();
}

// The count is taken while the push is running. After the close the interrupted transfer still has
// to wind up, and neither an error nor a cancelled line may come out of that.
TEST_F(FilesPage, ClosingDuringATransferLogsNothingMore) {
  const std::string path = slow_profile();
  PageRig<FileBrowser> rig(sim(), path, make_page);
  const fs::path local(pc.path().toStdString());
  put(local / "big", std::string(64 * 1024 * 1024, 'z'));
  FileBrowser& page = rig.page();
  attach(page);
  go_device(page, "/sdcard");
  go_pc(page);
  select(*page.local_table, {"big"});
  page.push_selected();
  ASSERT_TRUE(wait_until([&] { return page.transfer_running(); }, 15000));
  const int before = lines.size();
  rig.close();
  QTest::qWait(500);
  EXPECT_EQ(lines.size(), before) << lines.join("\n").toStdString();
}

// Closing the page mid-push stops the push's adb child: the application's
// exit, which waits for the transfer, finds it ended long before a slow
// device could have taken the whole file.
TEST_F(FilesPage, ClosingDuringATransferStopsItsAdbChild) {
  const std::string path = slow_profile();
  PageRig<FileBrowser> rig(sim(), path, make_page);
  const fs::path local(pc.path().toStdString());
  constexpr std::uintmax_t size = 64 * 1024 * 1024;
  put(local / "big", std::string(size, 'z'));
  FileBrowser& page = rig.page();
  attach(page);
  go_device(page, "/sdcard");
  go_pc(page);
  select(*page.local_table, {"big"});
  page.push_selected();
  // Progress above zero shows that the adb child is running and sending, so closing has something
  // to stop.
  ASSERT_TRUE(wait_until([&] { return page.progress_bar()->value() > 0; }, 20000)) << lines.join("\n").toStdString();
  rig.close();
  EXPECT_TRUE(wait_for_exit_work(std::chrono::seconds(20)));
  const fs::path copy = sdcard(rig) / "big";
  // Either nothing is left on the device or a shorter file. A full-size copy would mean that the
  // child had been allowed to finish.
  EXPECT_TRUE(!fs::exists(copy) || fs::file_size(copy) < size);
}

// Sends real key presses to the device table: F2 renames, Ctrl+C and Ctrl+V copy across folders,
// F4 edits and Delete removes. Each step uses the result of the one before, so the waits between
// them are part of the test.
TEST_F(FilesPage, TheTableKeysRunTheirPanesOperations) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  put(sdcard(rig) / "a.txt", "A");
  fs::create_directories(sdcard(rig) / "box");
  FileBrowser& page = rig.page();
  attach(page);
  go_device(page, "/sdcard");
  FileTableWidget& t = *page.remote_table;

  select(t, {"a.txt"});
  prompts->push_text("b.txt");
  QTest::keyClick(&t, Qt::Key_F2);
  ASSERT_TRUE(wait_until([&] { return fs::exists(sdcard(rig) / "b.txt"); }, 15000)) << lines.join("\n").toStdString();
  EXPECT_FALSE(fs::exists(sdcard(rig) / "a.txt"));
  // The rename shows on the device's disk before the pane has listed it, and the next selection
  // needs the new row.
  ASSERT_TRUE(wait_until([&] { return has_row(t, "b.txt"); }, 15000));

  select(t, {"b.txt"});
  QTest::keyClick(&t, Qt::Key_C, Qt::ControlModifier);
  go_device(page, "/sdcard/box");
  QTest::keyClick(&t, Qt::Key_V, Qt::ControlModifier);
  // The copy's file exists on the device before its bytes are written: wait
  // for the content, not for the name.
  ASSERT_TRUE(wait_until([&] { return get(sdcard(rig) / "box/b.txt") == "A"; }, 30000))
      << lines.join("\n").toStdString();
  EXPECT_EQ(get(sdcard(rig) / "box/b.txt"), "A");
  ASSERT_TRUE(wait_until([&] { return has_row(t, "b.txt"); }, 15000));

  select(t, {"b.txt"});
  QTest::keyClick(&t, Qt::Key_F4);
  ASSERT_TRUE(wait_until([&] { return !page.editors().isEmpty(); }, 15000)) << lines.join("\n").toStdString();
  EXPECT_EQ(page.editors().first()->text(), "A");

  // Delete asks first: No keeps the file, Yes removes it.
  const auto delete_asked = [&] { return asked_texts().filter("Permanently delete 1 item(s) from Device?").size(); };
  prompts->push_button(QMessageBox::No);
  QTest::keyClick(&t, Qt::Key_Delete);
  // Checked right after the key press, as the question is asked and answered before the key press
  // returns.
  EXPECT_EQ(delete_asked(), 1);
  EXPECT_TRUE(fs::exists(sdcard(rig) / "box/b.txt"));
  prompts->push_button(QMessageBox::Yes);
  QTest::keyClick(&t, Qt::Key_Delete);
  EXPECT_EQ(delete_asked(), 2);
  ASSERT_TRUE(wait_until([&] { return !fs::exists(sdcard(rig) / "box/b.txt"); }, 15000))
      << lines.join("\n").toStdString();
  EXPECT_TRUE(fs::exists(sdcard(rig) / "b.txt"));
}

// Goes through the same operations by way of the menus, and pins the menu's order and texts. The
// two panes differ in their first entry, which names the direction of the transfer.
TEST_F(FilesPage, ContextMenuActionsRunThePanesOperations) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  put(sdcard(rig) / "photo.jpg", "JPEG");
  FileBrowser& page = rig.page();
  attach(page);
  go_device(page, "/sdcard");
  go_pc(page);

  QStringList shown;
  prompts->push_text("made");
  pick_from_menu(*page.local_table, "New folder", &shown);
  // The empty text in the list is the separator, an action without a text.
  EXPECT_EQ(shown, (QStringList{"Push to device", "Edit\tF4", "", "New folder", "New file", "Copy\tCtrl+C",
                                "Paste\tCtrl+V", "Rename\tF2", "Delete\tDel"}));
  const fs::path pc_root = pc.path().toStdString();
  ASSERT_TRUE(wait_until([&] { return fs::is_directory(pc_root / "made"); }, 15000)) << lines.join("\n").toStdString();

  shown.clear();
  select(*page.remote_table, {"photo.jpg"});
  pick_from_menu(*page.remote_table, "Pull to this PC", &shown);
  EXPECT_EQ(shown.first(), "Pull to this PC");
  EXPECT_FALSE(shown.contains("Push to device"));
  ASSERT_TRUE(wait_until([&] { return fs::exists(pc_root / "photo.jpg"); }, 30000)) << lines.join("\n").toStdString();
  EXPECT_EQ(get(pc_root / "photo.jpg"), "JPEG");

  // Rename from the device pane's menu, once the end of the queue has
  // listed both panes again (a selection made before that refill is gone).
  ASSERT_TRUE(wait_until([&] { return page.progress_bar()->isHidden(); }, 30000));
  // The row must be back after that refill before it can be selected again.
  ASSERT_TRUE(wait_until([&] { return has_row(*page.remote_table, "photo.jpg"); }));
  select(*page.remote_table, {"photo.jpg"});
  prompts->push_text("renamed.jpg");
  pick_from_menu(*page.remote_table, "Rename");
  ASSERT_TRUE(wait_until([&] { return fs::exists(sdcard(rig) / "renamed.jpg"); }, 15000))
      << lines.join("\n").toStdString();
  EXPECT_FALSE(fs::exists(sdcard(rig) / "photo.jpg"));
}

// Expects the selector to hold the list from get_windows_drives(), to show the drive of the
// current folder and to list the root that is picked.
TEST_F(FilesPage, TheDriveSelectorHoldsTheDrivesAndListsThePickedRoot) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  FileBrowser& page = rig.page();
  attach(page);
  go_pc(page);
  QComboBox* drives = nullptr;
  // The box has no other mark to search for here, so it is found by its tooltip; changing that
  // text breaks the lookup.
  for (QComboBox* c : page.findChildren<QComboBox*>())
    if (c->toolTip() == "Drive") drives = c;
  ASSERT_NE(drives, nullptr);
  const QStringList expected = get_windows_drives();
  // Compares the whole list in a wait, because the selector may still be empty when the page has
  // just opened.
  ASSERT_TRUE(wait_until([&] {
    QStringList items;
    for (int i = 0; i < drives->count(); ++i) items << drives->itemText(i);
    return items == expected;
  }));
  EXPECT_EQ(drives->currentText(), drive_of(pc.path()));
  // textActivated is sent by Qt when a user picks an entry, not when code sets the index, so the
  // test sends it itself.
  Q_EMIT drives->textActivated(expected.first());
  ASSERT_TRUE(wait_until([&] { return page.local_table->base_dir == expected.first(); }, 15000))
      << page.local_table->base_dir.toStdString();
  // A drive's root has no ".." row.
  ASSERT_TRUE(wait_until([&] { return page.local_table->rowCount() > 0; }));
  EXPECT_NE(page.local_table->text(0, 0), "..");
  EXPECT_FALSE(lines.join("\n").contains("[ERROR]")) << lines.join("\n").toStdString();
}

// Sends the tables' drop signals directly. Their arguments are the dragged paths, whether those
// are PC paths, and the folder they were dropped on, which need not be the folder the pane shows.
TEST_F(FilesPage, DropsOnEitherPaneTransferIntoTheFolderDroppedOn) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  put(sdcard(rig) / "dev.txt", "from device");
  put(sdcard(rig) / "bad\xff.bin", "x");
  fs::create_directories(sdcard(rig) / "box");
  fs::create_directories(sdcard(rig) / "other");
  const fs::path pc_root = pc.path().toStdString();
  put(pc_root / "pc.txt", "from pc");
  fs::create_directories(pc_root / "sub");
  FileBrowser& page = rig.page();
  attach(page);
  go_device(page, "/sdcard");
  go_pc(page);

  // PC rows dropped on a device folder row push into that folder.
  Q_EMIT page.remote_table->dropped({pc.filePath("pc.txt")}, true, "/sdcard/box");
  // The pushed file exists on the device before its bytes are written: wait
  // for the content, not for the name.
  ASSERT_TRUE(wait_until([&] { return get(sdcard(rig) / "box/pc.txt") == "from pc"; }, 30000))
      << lines.join("\n").toStdString();
  EXPECT_EQ(get(sdcard(rig) / "box/pc.txt"), "from pc");

  // Device rows dropped on a PC folder row pull into that folder.
  Q_EMIT page.remote_table->drag_started();
  // The flag is false because the path comes from the device, so the drop becomes a pull into sub.
  Q_EMIT page.local_table->dropped({"/sdcard/dev.txt"}, false, pc.filePath("sub"));
  ASSERT_TRUE(wait_until([&] { return fs::exists(pc_root / "sub/dev.txt"); }, 30000)) << lines.join("\n").toStdString();
  EXPECT_EQ(get(pc_root / "sub/dev.txt"), "from device");

  // A name the drag's listing could not read exactly stays refused after
  // the pane has listed another folder.
  QString bad;
  // The pull before this lists the panes again, so the name is looked up in a loop until its row
  // is there.
  ASSERT_TRUE(wait_until([&] {
    for (const QString& n : names(*page.remote_table))
      if (n.startsWith("bad")) bad = n;
    return !bad.isEmpty();
  }));
  // The start of the drag is when the inexact names have to be remembered. The pane then moves to
  // another folder, whose listing knows nothing of this name, and the drop must still be refused.
  Q_EMIT page.remote_table->drag_started();
  go_device(page, "/sdcard/other");
  Q_EMIT page.local_table->dropped({"/sdcard/" + bad}, false, pc.path());
  EXPECT_TRUE(logged("[ERROR] Pull: refused for inexactly listed name(s): ")) << lines.join("\n").toStdString();
  int pc_entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(pc_root)) ++pc_entries;
  EXPECT_EQ(pc_entries, 2);  // pc.txt and sub only
}

// The limit is 2 * 1024 * 1024 = 2097152 bytes and is itself allowed. The text is built from
// 16-byte lines, 131072 of them, and one more byte makes the file that is refused.
TEST_F(FilesPage, TheEditorOpensAFileOfExactlyTheLimitAndRefusesOneByteMore) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  std::string text;
  while (text.size() < 2097152) text += "0123456789abcde\n";
  text.resize(2097152);
  put(sdcard(rig) / "limit.txt", text);
  put(sdcard(rig) / "over.txt", text + "x");
  FileBrowser& page = rig.page();
  attach(page);
  go_device(page, "/sdcard");

  select(*page.remote_table, {"over.txt"});
  page.remote_edit();
  EXPECT_TRUE(asked_texts().filter("over.txt was not opened.").size() == 1) << asked_texts().join("\n").toStdString();
  // Both sizes round to the same figure: 2097153 bytes is shown as 2.0 MB as well, so the message
  // names the same number twice.
  EXPECT_EQ(asked_texts().filter("(2.0 MB; the limit is 2.0 MB).").size(), 1) << asked_texts().join("\n").toStdString();
  EXPECT_TRUE(page.editors().isEmpty());

  select(*page.remote_table, {"limit.txt"});
  page.remote_edit();
  ASSERT_TRUE(wait_until([&] { return !page.editors().isEmpty(); }, 30000)) << lines.join("\n").toStdString();
  // The text is plain ASCII, so characters and bytes are equal in number.
  EXPECT_EQ(page.editors().first()->text().size(), 2097152);
  EXPECT_EQ(page.editors().first()->text().toStdString(), text);
}

// The save must fail as a whole: the old bytes stay in the file, the editor stays modified so that
// the user can try again, and an error box gives the reason.
TEST_F(FilesPage, ADeviceSaveWhosePushFailsKeepsTheOldBytesAndTheEditorModified) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  // A folder whose real path leaves room for the file's own path within
  // adb's 1024-byte transfer limit, but not for the temporary name beside
  // it: the file loads, the save's push is refused.
  const QString real_root = "/storage/emulated/0";
  QString folder = "/sdcard";
  fs::path local = sdcard(rig);
  int length = real_root.size();
  // Starts at 19, the length of the real root. Four names of 200 characters, each with its slash,
  // bring it to 823, and a last one of 1000 - 823 - 1 = 176 brings it to 1000. With "/f.txt" the
  // file's path is 1006 bytes, which leaves 18 for anything a temporary name adds. Names are held
  // to 200 because file systems commonly allow no more than 255 bytes for one.
  while (length < 1000) {
    const int part = std::min(200, 1000 - length - 1);
    const std::string name(static_cast<std::size_t>(part), 'd');
    // The same names are added to two paths: the one the page opens through /sdcard, and the one
    // of the folder on this machine that backs it.
    folder += "/" + QString::fromStdString(name);
    local /= name;
    length += part + 1;
  }
  put(local / "f.txt", "old\n");
  FileBrowser& page = rig.page();
  attach(page);
  go_device(page, folder);
  select(*page.remote_table, {"f.txt"});
  page.remote_edit();
  ASSERT_TRUE(wait_until([&] { return !page.editors().isEmpty(); }, 30000)) << lines.join("\n").toStdString();
  FileEditorDialog* ed = page.editors().first();
  ASSERT_EQ(ed->text(), "old\n");
  ed->editor()->selectAll();
  ed->editor()->insertPlainText("new\n");
  const auto asked = prompts->asked.size();
  ed->save();
  // Waits for a box or for a success line, so that a save that wrongly succeeds is reported at
  // once and not after the full wait.
  ASSERT_TRUE(wait_until([&] { return prompts->asked.size() > asked || logged("[OK] Saved"); }, 30000))
      << lines.join("\n").toStdString();
  EXPECT_FALSE(logged("[OK] Saved")) << lines.join("\n").toStdString();
  ASSERT_GT(prompts->asked.size(), asked);
  EXPECT_EQ(prompts->asked.back().title, "Save File");
  EXPECT_TRUE(prompts->asked.back().text.contains("adb push failed")) << prompts->asked.back().text.toStdString();
  EXPECT_EQ(get(local / "f.txt"), "old\n");
  EXPECT_TRUE(ed->is_dirty());
  // The temporary made beside the file is gone again.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(local)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"f.txt"});
}

// ---------------------------------------------------------------- columns

// The sum of a table's columns other than Name.
int other_columns(const FileTableWidget& t) {
  int sum = 0;
  for (int c = 1; c < t.columnCount(); ++c) sum += t.columnWidth(c);
  return sum;
}

// Both panes have to share a laptop-sized window with the sidebar. The Name column is still
// expected to be as wide as 30 average characters and to start at the left edge without scrolling.
TEST_F(FilesPage, AtTheWidthA1366WindowWithItsSidebarLeavesNameKeepsThirtyCharacters) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  FileBrowser& page = rig.page();
  attach(page);
  put(fs::path(pc.path().toStdString()) / "a-rather-long-file-name-from-the-camera.jpg", "x");
  go_pc(page);
  go_device(page, "/sdcard");
  {
    // A laptop's window, not maximised, with the sidebar shown (the
    // default); the page where a device tab's page stands.
    MainWindow w(nullptr, LocalAdbServer{QStringLiteral("127.0.0.1"), velmora::test::free_port(), false});
    w.setWindowState(Qt::WindowNoState);
    w.resize(1366, 768);
    MainWindowProbe::add_tab(w, &page, QStringLiteral("Files"));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_FALSE(MainWindowProbe::sidebar(w)->isHidden());
    // A page narrower than 1366 - 150 = 1216 pixels shows that the sidebar really takes its room.
    // Without that the measurement would be made on a wider page than users get.
    ASSERT_TRUE(wait_until([&] { return page.isVisible() && page.width() < 1366 - 150; }))
        << "the sidebar leaves the page " << page.width() << " px";
    // Lets pending resize and layout events run, so the widths read below are the final ones.
    QCoreApplication::processEvents();
    for (FileTableWidget* t : {page.local_table, page.remote_table}) {
      const int thirty = 30 * QFontMetrics(t->font()).averageCharWidth();
      EXPECT_GE(t->columnWidth(0), thirty) << (t->is_remote() ? "device" : "PC") << " pane, page " << page.width()
                                           << " px, table " << t->viewport()->width() << " px";
      // The Name column begins at the table's left edge, in view.
      EXPECT_EQ(t->columnViewportPosition(0), 0);
    }
    // The tab made the window the page's owner. The page is taken out and left without a parent
    // before the window goes, because the rig still owns it and the window would delete its
    // children.
    w.tabs()->removeTab(w.tabs()->indexOf(&page));
    page.setParent(nullptr);
  }
}

// A full-HD window with its sidebar: the PC pane's Name column takes the
// room first, so that a log file's name of 34 characters is shown whole.
TEST_F(FilesPage, AtTheWidthOfAFullHdWindowWithItsSidebarNameShowsAWholeLogFileName) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  FileBrowser& page = rig.page();
  attach(page);
  const QString name = QStringLiteral("velmora-logcat-20261217-235421.log");
  // Guards the test's premise: a shorter name put here later would make the width check easier to
  // pass.
  ASSERT_EQ(name.size(), 34);
  put(fs::path(pc.path().toStdString()) / name.toStdString(), "x");
  go_pc(page);
  {
    MainWindow w(nullptr, LocalAdbServer{QStringLiteral("127.0.0.1"), velmora::test::free_port(), false});
    w.setWindowState(Qt::WindowNoState);
    w.resize(1920, 1040);
    MainWindowProbe::add_tab(w, &page, QStringLiteral("Files"));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_FALSE(MainWindowProbe::sidebar(w)->isHidden());
    // The range 1400 to 1770 shows that the window got its full-HD width and that the sidebar has
    // taken its part of it.
    ASSERT_TRUE(wait_until([&] { return page.isVisible() && page.width() > 1400 && page.width() < 1920 - 150; }))
        << "the page is " << page.width() << " px";
    QCoreApplication::processEvents();
    FileTableWidget& t = *page.local_table;
    int row = -1;
    for (int r = 0; r < t.rowCount(); ++r)
      if (t.text(r, 0) == name) row = r;
    ASSERT_GE(row, 0);
    // What the cell needs to show its name and icon whole.
    QStyleOptionViewItem option;
    // Rebuilds by hand what the view would pass to its delegate, with a 16 by 16 icon where the
    // table sets no size, so that the width needed comes from the delegate and not from a guess.
    option.initFrom(t.viewport());
    option.font = t.font();
    option.decorationSize = t.iconSize().isValid() ? t.iconSize() : QSize(16, 16);
    const int needed = t.itemDelegate()->sizeHint(option, t.model()->index(row, 0)).width();
    // The cell must ask for more than the bare text takes, which shows that the icon and margins
    // are counted in.
    ASSERT_GT(needed, QFontMetrics(t.font()).horizontalAdvance(name));
    EXPECT_GE(t.columnWidth(0), needed) << "Name " << t.columnWidth(0) << " px of a table of " << t.viewport()->width()
                                        << " px; the others " << other_columns(t) << " px";
    // The other columns still show their headers and their texts whole.
    for (int c = 1; c < t.columnCount(); ++c)
      EXPECT_GE(t.columnWidth(c), t.horizontalHeader()->sectionSizeHint(c)) << "column " << c;
    // A scroll bar with a maximum of 0 has nothing to scroll: all columns fit into the pane
    // together.
    EXPECT_EQ(t.horizontalScrollBar()->maximum(), 0);
    w.tabs()->removeTab(w.tabs()->indexOf(&page));
    page.setParent(nullptr);
  }
}

// Name is sized by the table and not by the header's stretch mode, so the user can still drag each
// divider. The test widens the page, moves a divider and then narrows the page to see which width
// gives way.
TEST_F(FilesPage, NameFillsWhatTheOtherColumnsLeaveAndEveryColumnCanBeResized) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  FileBrowser& page = rig.page();
  go_pc(page);
  page.resize(2800, 800);
  FileTableWidget& t = *page.local_table;
  // Waits for at least 100 pixels beyond the other columns and Name's minimum, so that filling the
  // space and merely keeping the minimum give different widths.
  ASSERT_TRUE(wait_until([&] { return t.viewport()->width() > other_columns(t) + t.name_minimum() + 100; }));
  QCoreApplication::processEvents();
  for (int c = 0; c < t.columnCount(); ++c)
    EXPECT_EQ(t.horizontalHeader()->sectionResizeMode(c), QHeaderView::Interactive) << "column " << c;
  // With room to spare, Name takes all of it.
  EXPECT_EQ(t.columnWidth(0) + other_columns(t), t.viewport()->width());
  EXPECT_GT(t.columnWidth(0), t.name_minimum());
  // Widening Size (as its divider does) takes the width from Name.
  const int name = t.columnWidth(0);
  t.horizontalHeader()->resizeSection(1, t.columnWidth(1) + 60);
  // The total stays equal to the pane's width: 60 pixels more for Size are 60 fewer for Name.
  EXPECT_EQ(t.columnWidth(0), name - 60);
  // A narrow pane: Name keeps its minimum and the table scrolls sideways.
  page.resize(1000, 800);
  // Now the columns can't all fit, even with Name at its minimum, which is the case where
  // scrolling has to take over.
  ASSERT_TRUE(wait_until([&] { return t.viewport()->width() < other_columns(t) + t.name_minimum(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(t.columnWidth(0), t.name_minimum());
  EXPECT_GE(t.name_minimum(), 30 * QFontMetrics(t.font()).averageCharWidth());
  EXPECT_GT(t.horizontalScrollBar()->maximum(), 0);
}

// ---------------------------------------------------------------- quitting

// The page in a shown, active main window of its own.
class PageInWindow {
 public:
  // Shows and activates the window before returning, since keyboard shortcuts go to the active
  // window. The page is only borrowed: it must outlive this object.
  explicit PageInWindow(FileBrowser& page)
      : page_(page),
        window_(std::make_unique<MainWindow>(
            nullptr, LocalAdbServer{QStringLiteral("127.0.0.1"), velmora::test::free_port(), false})) {
    window_->setWindowState(Qt::WindowNoState);
    window_->resize(1366, 768);
    MainWindowProbe::add_tab(*window_, &page, QStringLiteral("Files"));
    window_->show();
    window_->activateWindow();
    QApplication::setActiveWindow(window_.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }
  // Gives the page back before the window, a member destroyed after this body, could delete it as
  // its child. The tab may already be gone, hence the check on the index.
  ~PageInWindow() {
    if (const int i = window_->tabs()->indexOf(&page_); i >= 0) window_->tabs()->removeTab(i);
    page_.setParent(nullptr);
  }
  MainWindow& window() { return *window_; }

 private:
  FileBrowser& page_;
  std::unique_ptr<MainWindow> window_;
};

// Quitting from inside the editor has to reach the main window. The prompter's list stays empty,
// which shows that an unchanged text is not asked about.
TEST_F(FilesPage, QuitWithAnEditorOpenClosesTheEditorAndTheWindowAskingOnlyForUnsavedChanges) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  const fs::path file = fs::path(pc.path().toStdString()) / "notes.txt";
  put(file, "one\ntwo\n");
  FileBrowser& page = rig.page();
  go_pc(page);
  PageInWindow in(page);
  MainWindow& w = in.window();

  // Unchanged: Ctrl+Q in the editor closes it and the window, without a
  // question. The editor does not block its window (a blocked window
  // ignores its own close button).
  QPointer<FileEditorDialog> ed = edit_local(page, "notes.txt");
  ASSERT_TRUE(ed) << "no editor showed";
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_FALSE(ed->isModal());
  // The shortcut is sent to the editor, so its window has to be the active one and no longer the
  // main window.
  QApplication::setActiveWindow(ed);
  ASSERT_TRUE(QTest::qWaitForWindowActive(ed.data()));
  QTest::keyClick(ed->editor(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(wait_until([&] { return !w.isVisible(); }, 5000)) << "the window stayed open";
  // The dialog may have been deleted or merely hidden by now; both count as closed.
  EXPECT_TRUE(!ed || !ed->isVisible());
  EXPECT_TRUE(prompts->asked.empty()) << asked_texts().join("\n").toStdString();
}

// Closes the same window twice with one unsaved editor open. The answer No has to cancel the close
// as a whole, and Yes has to let it through without writing the file.
TEST_F(FilesPage, AnEditorWithUnsavedChangesKeepsTheWindowOpenUnlessTheUserDiscardsThem) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  const fs::path file = fs::path(pc.path().toStdString()) / "notes.txt";
  put(file, "one\ntwo\n");
  FileBrowser& page = rig.page();
  go_pc(page);
  PageInWindow in(page);
  MainWindow& w = in.window();
  QPointer<FileEditorDialog> ed = edit_local(page, "notes.txt");
  ASSERT_TRUE(ed) << "no editor showed";
  // The cursor is at the start of a freshly opened file, so the new line lands before the old
  // ones.
  ed->editor()->insertPlainText("zero\n");
  ASSERT_TRUE(ed->is_dirty());

  // Kept: the window stays, and so do the editor and its text.
  prompts->push_button(QMessageBox::No);
  // close() returns false when the close event is refused, and the window must then be as it was,
  // with its editor and text.
  EXPECT_FALSE(w.close());
  EXPECT_TRUE(w.isVisible());
  ASSERT_TRUE(ed);
  EXPECT_TRUE(ed->isVisible());
  EXPECT_EQ(ed->text(), "zero\none\ntwo\n");
  // One question for one changed editor; a second would mean that the window and the editor had
  // both asked.
  ASSERT_EQ(prompts->asked.size(), 1u) << asked_texts().join("\n").toStdString();
  EXPECT_EQ(asked_texts().first(), "Unsaved changes: You have unsaved changes. Discard them?");

  // Discarded: both close, and the file is as it was.
  prompts->push_button(QMessageBox::Yes);
  EXPECT_TRUE(w.close());
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(!ed || !ed->isVisible());
  EXPECT_EQ(get(file), "one\ntwo\n");
}

TEST_F(FilesPage, TheFetchingLineIsTakenBackOnceTheFileIsOpenForEditing) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  put(sdcard(rig) / "notes.txt", "hello\n");
  FileBrowser& page = rig.page();
  attach(page);
  go_device(page, "/sdcard");
  // The page in a window whose message sink shows its lines as the main
  // window's does: in the status bar and the activity toast.
  QMainWindow host;
  host.resize(1366, 768);
  host.setCentralWidget(&page);
  host.show();
  MessageSinkTargets targets;
  targets.show_status = [&host](const QString& text, int ms) { host.statusBar()->showMessage(text, ms); };
  targets.toast_host = &host;
  MessageSink sink(std::move(targets));
  // Forwards the page's lines to the sink, in addition to the fixture's own connection, so the
  // status bar and the toast follow the same messages that lines holds.
  QObject::connect(&page, &FileBrowser::log, &host, [&sink](const QString& l) { sink.log(l); });
  const QString fetching = QStringLiteral("Fetching notes.txt for editing\u2026");

  select(*page.remote_table, {"notes.txt"});
  page.remote_edit();
  // Checked straight after the call: the line appears before the fetch has brought anything.
  EXPECT_EQ(host.statusBar()->currentMessage(), fetching);
  ASSERT_TRUE(wait_until([&] { return !page.editors().isEmpty(); }, 15000)) << lines.join("\n").toStdString();
  EXPECT_NE(host.statusBar()->currentMessage(), fetching);
  ToastSlots* toast_slots = ToastSlots::of(&host, false);
  ASSERT_NE(toast_slots, nullptr);
  ASSERT_NE(toast_slots->activity.data(), nullptr);
  // The toast may have been hidden or may show something newer; it just must not go on saying that
  // the file is being fetched.
  EXPECT_TRUE(toast_slots->activity->isHidden() || toast_slots->activity->message != fetching);
  page.editors().first()->QDialog::reject();
  // Takes the page out of the host window without deleting it, as the rig still owns it.
  host.takeCentralWidget();
  page.setParent(nullptr);
}

// The name is full of characters that a shell would act on and has to appear in the message
// exactly as it is. The reason follows without the name of an exception type in front.
TEST_F(FilesPage, AFileThatVanishedBeforeEditingSaysWhyWithoutAnErrorTypeName) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  const fs::path file = fs::path(pc.path().toStdString()) / "gone; $(x) 'q'.txt";
  put(file, "x\n");
  FileBrowser& page = rig.page();
  go_pc(page);
  select(*page.local_table, {"gone; $(x) 'q'.txt"});
  // Removed after the listing and the selection, so the row still stands for a file that is no
  // longer there.
  fs::remove(file);
  page.local_edit();
  ASSERT_TRUE(wait_until([&] { return !prompts->asked.empty(); })) << "no box";
  const QString text = asked_texts().first();
  EXPECT_TRUE(text.startsWith("Edit File: Could not read gone; $(x) 'q'.txt:\n")) << text.toStdString();
  EXPECT_FALSE(text.contains("Error: ")) << text.toStdString();
  EXPECT_TRUE(page.editors().isEmpty());
}

// The hint under the panes names where files may be dragged from: Explorer
// is Windows' own program, so elsewhere it is the file manager.
TEST(FilesPageHint, NamesExplorerOnlyOnWindows) {
  struct Case {
    bool windows;
    const char* source;
  };
  for (const Case c : {Case{false, "the file manager"}, Case{true, "Explorer"}}) {
    // Set before the page is built, and taken back only after the page is gone, so the page sees
    // one platform for its whole life.
    platform::set_os_profile_for_tests(c.windows ? platform::windows_os_profile() : platform::linux_os_profile());
    QString hint;
    {
      // Built with an empty context and without a device: the hint's label exists as soon as the
      // page does.
      FileBrowser page(PageContext{}, QStringLiteral("/sdcard"));
      for (const QLabel* label : page.findChildren<QLabel*>())
        if (label->text().startsWith(QStringLiteral("Drag and drop"))) hint = label->text();
      page.close_panel();
    }
    // Ends the override, which is shared by the whole process, before the checks, so tests that
    // run later see the real platform.
    platform::set_os_profile_for_tests(std::nullopt);
    EXPECT_TRUE(hint.startsWith(QStringLiteral("Drag and drop between panes or from ") + QString::fromUtf8(c.source) +
                                QStringLiteral("   \u00b7   F4 Edit")))
        << "windows " << c.windows << ": " << hint.toStdString();
  }
}

}  // namespace
// The queue's closing box: titled by the directions that failed (never by
// what a line's text starts with), the lines in the order they failed and
// as they are, at most eight of them.
TEST(TransferFailuresBox, TitleFollowsTheDirectionsAndLinesKeepTheirOrder) {
  using D = TransferDirection;
  // The samples hold what could mislead a title made from text or spoil a line: a pull with "push"
  // in its path, shell characters, markup and a line break. The expected text uses the lines
  // unchanged.
  const TransferFailure push_a{D::Push, "push /home/a;b: adb push failed"};
  const TransferFailure pull_b{D::Pull, "pull /sdcard/push x: gone"};
  const TransferFailure pull_c{D::Pull, "pull /sdcard/-rf $(id) 'q' \"d\" <b>m</b>\nnext: gone"};
  struct Case {
    std::vector<TransferFailure> failures;
    QString title, text;
  };
  const std::vector<Case> cases = {
      {{push_a}, "Push", push_a.line},
      {{pull_b}, "Pull", pull_b.line},
      {{pull_b, pull_c}, "Pull", pull_b.line + '\n' + pull_c.line},
      {{pull_c, push_a}, "Transfers", pull_c.line + '\n' + push_a.line},
      {{push_a, pull_b}, "Transfers", push_a.line + '\n' + pull_b.line},
      // A pull whose line reads like a push is still a pull.
      {{{D::Pull, "push /x: gone"}}, "Pull", "push /x: gone"},
      {{{D::Push, "pull /x: gone"}}, "Push", "pull /x: gone"},
  };
  // A list with one direction is titled Push or Pull; both together give Transfers, whichever
  // failed first. The two last cases have lines that begin with the opposite word.
  for (const Case& c : cases) {
    const auto [title, text] = transfer_failures_box(c.failures);
    EXPECT_EQ(title, c.title) << c.text.toStdString();
    EXPECT_EQ(text, c.text) << c.text.toStdString();
  }

  std::vector<TransferFailure> many;
  QStringList expected;
  // Nine pulls and then one push, ten failures in all. The first eight are listed, and the closing
  // line counts the other 10 - 8 = 2.
  for (int i = 1; i <= 10; ++i) {
    many.push_back({i == 10 ? D::Push : D::Pull, QStringLiteral("pull /f%1: gone").arg(i)});
    if (i <= 8) expected << many.back().line;
  }
  expected << QStringLiteral("\u2026 and 2 more (see the log)");
  const auto [title, text] = transfer_failures_box(many);
  EXPECT_EQ(title, "Transfers");  // the push among them is counted though not listed
  EXPECT_EQ(text, expected.join('\n'));
}

}  // namespace velmora::gui
