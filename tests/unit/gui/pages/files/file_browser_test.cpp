// The Files page on the simulated head unit through Debian's adb, in the
// page rig: both panes list, device navigation falls back, and the page's
// transfers, operations and editor change what they should and nothing else.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "simdevice/sim_fixture.h"
#include "support/gui/event_wait.h"
#include "support/gui/page_rig.h"
#include "support/gui/scripted_prompter.h"
#include "velmora/core/handler.h"
#include "velmora/gui/pages/files/file_browser.h"
#include "velmora/gui/pages/files/file_editor.h"
#include "velmora/gui/pages/files/file_table.h"

namespace velmora::gui {
namespace {

namespace fs = std::filesystem;
using test::PageParts;
using test::PageRig;
using test::ScriptedPrompter;
using test::wait_until;

std::unique_ptr<FileBrowser> make_page(const PageParts& p) {
  return std::make_unique<FileBrowser>(p.handler, QStringLiteral("/sdcard"), p.gate);
}

void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}
std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

QStringList names(const FileTableWidget& t) {
  QStringList out;
  for (int r = 0; r < t.rowCount(); ++r) out << t.text(r, 0);
  return out;
}

class FilesPage : public velmora::test::SimDeviceTest {
 protected:
  QStringList lines;
  QTemporaryDir pc;
  std::unique_ptr<ScriptedPrompter> prompts = std::make_unique<ScriptedPrompter>();

  // The device's /sdcard on this machine.
  static fs::path sdcard(const PageRig<FileBrowser>& rig) {
    return fs::path(rig.device().sandbox()) / "storage/emulated/0";
  }
  void attach(FileBrowser& page) {
    QObject::connect(&page, &FileBrowser::log, [this](const QString& l) { lines << l; });
  }
  bool logged(const QString& part) const {
    for (const QString& l : lines)
      if (l.contains(part)) return true;
    return false;
  }
  bool wait_logged(const QString& part, int ms = 15000) {
    return wait_until([&] { return logged(part); }, ms);
  }
  static bool listed(const FileTableWidget& t, const QString& folder) {
    return t.base_dir == folder && t.rowCount() > 0 && t.text(0, 0) == QLatin1String("..");
  }
  static bool has_row(const FileTableWidget& t, const QString& name) { return names(t).contains(name); }
  static void select(FileTableWidget& t, const QStringList& wanted) {
    t.clearSelection();
    for (int r = 0; r < t.rowCount(); ++r)
      if (wanted.contains(t.text(r, 0)))
        t.selectionModel()->select(t.model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  void go_pc(FileBrowser& page) {
    page.navigate_local(pc.path());
    ASSERT_TRUE(wait_until([&] { return page.local_table->base_dir == QDir::cleanPath(pc.path()); }));
  }
  void go_device(FileBrowser& page, const QString& folder) {
    page.jump_remote(folder);
    ASSERT_TRUE(wait_until([&] { return listed(*page.remote_table, folder); }, 15000)) << lines.join("\n").toStdString();
  }
  // The head unit with a small message size, so that a large file takes
  // seconds to move (the device's shell commands still fit one message).
  std::string slow_profile() const {
    auto profile = nlohmann::json::parse(get(velmora::test::SimFixture::resolve_profile("headunit")));
    profile["maxdata"] = 2048;
    const std::string path = pc.filePath("slow.json").toStdString();
    std::ofstream(path) << profile.dump();
    return path;
  }
  QStringList asked_texts() const {
    QStringList out;
    for (const auto& a : prompts->asked) out << a.title + ": " + a.text;
    return out;
  }
};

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
  ASSERT_TRUE(shown.contains("zeta") && shown.contains("alpha.txt") && shown.contains("lk")) << shown.join(",").toStdString();
  EXPECT_EQ(shown.first(), "..");
  EXPECT_LT(shown.indexOf("zeta"), shown.indexOf("alpha.txt"));
  go_pc(page);
  EXPECT_TRUE(has_row(*page.local_table, "pcfile.txt"));
  EXPECT_EQ(names(*page.local_table).first(), "..");
  rig.close();
  EXPECT_EQ(rig.adb_children(), std::vector<std::string>{});
}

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
  ASSERT_TRUE(wait_logged("[ERROR] ls /sdcard/no-such-folder: ")) << lines.join("\n").toStdString();
  ASSERT_TRUE(wait_until([&] { return listed(*page.remote_table, "/sdcard"); }, 15000));
  EXPECT_EQ(page.remote_cwd(), "/sdcard");
  EXPECT_EQ(bar->text(), "/sdcard");
  EXPECT_FALSE(page.remote_failed());
}

TEST_F(FilesPage, ThreeQuickRefreshesRunExactlyTwoListings) {
  PageRig<FileBrowser> rig(sim(), "headunit", make_page);
  FileBrowser& page = rig.page();
  go_device(page, "/sdcard");
  const int before = page.remote_listings_started();
  page.refresh_remote();
  page.refresh_remote();
  page.jump_remote("/data/local/tmp");
  ASSERT_TRUE(wait_until([&] { return listed(*page.remote_table, "/data/local/tmp"); }, 15000));
  QTest::qWait(300);  // a third listing would have started by now
  EXPECT_EQ(page.remote_listings_started() - before, 2);
}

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
  prompts->push_button(QMessageBox::Yes);
  page.push_selected();
  ASSERT_TRUE(wait_logged("[OK] push: photos", 30000)) << lines.join("\n").toStdString();
  EXPECT_TRUE(asked_texts().contains("Replace existing items?: 1 existing item(s) on the device will be overwritten or "
                                     "merged: photos\n\nContinue?"))
      << asked_texts().join("\n").toStdString();
  EXPECT_EQ(get(sdcard(rig) / "photos/new.jpg"), "new");
  EXPECT_EQ(get(sdcard(rig) / "photos/old.jpg"), "old");
  EXPECT_FALSE(fs::exists(sdcard(rig) / "photos/photos"));
}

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
  for (const QString& n : names(*page.remote_table))
    if (n.startsWith("bad")) bad = n;
  ASSERT_FALSE(bad.isEmpty());
  select(*page.remote_table, {bad});
  page.remote_delete();
  EXPECT_TRUE(logged("[ERROR] Delete: refused for inexactly listed name(s): ")) << lines.join("\n").toStdString();
  EXPECT_TRUE(fs::exists(sdcard(rig) / "bad\xff.bin"));
}

TEST_F(FilesPage, APasteCopyCutOffByTheDeviceIsAnError) {
  PageRig<FileBrowser> rig(sim(),
                           velmora::test::SimFixture::profile_with_faults("headunit", {{{"match", "cp -r"}, {"drop", true}}}),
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
  ed->editor()->selectAll();
  ed->editor()->insertPlainText("echo bye\n");
  ed->save();
  ASSERT_TRUE(wait_logged("[OK] Saved /storage/emulated/0/run.sh", 30000)) << lines.join("\n").toStdString();
  EXPECT_EQ(get(sdcard(rig) / "run.sh"), "echo bye\n");
  EXPECT_TRUE(fs::is_symlink(sdcard(rig) / "runlink"));
  EXPECT_EQ(static_cast<unsigned>(fs::status(sdcard(rig) / "run.sh").permissions()) & 0777u, 0755u);
  EXPECT_FALSE(ed->is_dirty());
}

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
  ed->QDialog::reject();
}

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
  const auto pushes = [&] { return lines.filter("Pushing 1 item(s) to /sdcard").size(); };
  for (const QString n : {"big1", "big2", "big3"}) {
    const auto before = pushes();
    select(*page.local_table, {n});
    page.push_selected();
    ASSERT_TRUE(wait_until([&] { return pushes() == before + 1; }, 15000)) << lines.join("\n").toStdString();
  }
  ASSERT_TRUE(wait_until([&] { return page.queued_transfers() == 2 && page.progress_bar()->value() > 0; }, 20000));
  page.cancel_transfers();
  EXPECT_TRUE(logged("Cancelling push big1 and 2 queued transfer(s)\u2026")) << lines.join("\n").toStdString();
  ASSERT_TRUE(wait_logged("[CANCELLED] push big1 (a partial copy may remain)", 20000)) << lines.join("\n").toStdString();
  ASSERT_TRUE(wait_until([&] { return !page.progress_bar()->isVisible(); }));
  QTest::qWait(200);
  EXPECT_FALSE(page.transfer_running());
  EXPECT_FALSE(logged("push big2"));
  EXPECT_FALSE(fs::exists(sdcard(rig) / "big2"));
}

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

}  // namespace
}  // namespace velmora::gui
