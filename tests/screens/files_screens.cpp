// The Files page of a head unit's tab, after a few folders, files and a link
// were made on the device and in a PC folder, and its text editor on a
// device file.
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <filesystem>

#include "screen_rig.h"
#include "screens.h"
#include "velmora/core/handler.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/pages/files/file_browser.h"
#include "velmora/gui/pages/files/file_editor.h"
#include "velmora/gui/pages/files/file_table.h"

namespace velmora::screens {
namespace {

using gui::DeviceTab;
using gui::FileBrowser;

// Creates the file or empties an existing one. When it can't be opened nothing is written and
// nothing is reported, so the picture would just lack that row.
void write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

// True once the table stands at the folder and its rows have arrived, with ".." on top. A folder
// without entries passes too, as ".." alone is enough.
bool listed(const gui::FileTableWidget& t, const QString& folder) {
  return t.base_dir == folder && t.rowCount() > 0 && t.text(0, 0) == QLatin1String("..");
}

// The page on screen with both panes filled; nullptr when it never got there.
FileBrowser* files_page(DeviceTab& tab, const QTemporaryDir& pc) {
  await_details(tab);
  const auto run = [&tab](const QString& line) { tab.handler()->file_command(line, Timeout(Seconds::whole(15))); };
  // The parts are joined by &&, so a failing one leaves out those after it. mkdir -p and ln -sf
  // let the line run again on a device that already has the files. The doubled backslash reaches
  // the shell as \n, which printf turns into a line break.
  run(
      QStringLiteral("cd /sdcard && mkdir -p Music Pictures/Trips Download && "
                     "printf 'ro.build=1\\nlog.level=debug\\n' > settings.conf && "
                     "printf 'hello from the head unit\\n' > notes.txt && "
                     "head -c 48000 /dev/zero > Pictures/cover.png && head -c 1900000 /dev/zero > dashcam.mp4 && "
                     "ln -sf notes.txt latest-notes"));
  // The PC folder is filled before the page is sent there, so its first listing already has the
  // entries.
  QDir(pc.path()).mkpath(QStringLiteral("Projects"));
  QDir(pc.path()).mkpath(QStringLiteral("Screenshots"));
  write(pc.filePath(QStringLiteral("route.gpx")), QByteArray(3200, 'x'));
  write(pc.filePath(QStringLiteral("readme.txt")), "read me\n");
  write(pc.filePath(QStringLiteral("app-release.apk")), QByteArray(120000, 'a'));
  // The target comes first, the link second. Unlike write(), this throws when the link can't be
  // made.
  std::filesystem::create_directory_symlink(pc.filePath(QStringLiteral("Projects")).toStdString(),
                                            pc.filePath(QStringLiteral("current")).toStdString());
  tab.show_subtab(QStringLiteral("files"));
  auto* page = tab.findChild<FileBrowser*>();
  if (!page) return nullptr;
  page->navigate_local(pc.path());
  page->jump_remote(QStringLiteral("/sdcard"));
  // Both panes must have arrived: the device side with its rows, the PC side at least at the right
  // folder.
  const bool ok = wait_for(
      [&] {
        return listed(*page->remote_table, QStringLiteral("/sdcard")) &&
               page->local_table->base_dir == QDir::cleanPath(pc.path());
      },
      20000);
  return ok ? page : nullptr;
}

// The temporary folder lives here and not in files_page(), because it is deleted with its object
// and has to last until the picture is taken. Without a page no picture is written.
void shoot_files(DeviceTab& tab, const QString& file) {
  QTemporaryDir pc;
  FileBrowser* page = files_page(tab, pc);
  if (!page) return;
  settle(400);
  grab_to(&tab, file);
}

void shoot_editor(DeviceTab& tab, const QString& file) {
  QTemporaryDir pc;
  FileBrowser* page = files_page(tab, pc);
  if (!page) return;
  gui::FileTableWidget& t = *page->remote_table;
  // The row is looked up by name, since its place depends on what else the folder holds. Rows
  // widens the selection from the first cell to the whole row.
  for (int r = 0; r < t.rowCount(); ++r)
    if (t.text(r, 0) == QLatin1String("settings.conf"))
      t.selectionModel()->select(t.model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  page->remote_edit();
  // The editor isn't expected right after remote_edit(), so its arrival is waited for.
  if (!wait_for([&] { return !page->editors().isEmpty(); }, 20000)) return;
  gui::FileEditorDialog* editor = page->editors().first();
  settle(300);
  grab_to(editor, file);
  // The qualified call runs QDialog's own reject(), so no override in the editor's class can keep
  // the dialog open.
  editor->QDialog::reject();
}

}  // namespace

// The prompter is declared outside on_head_unit(), so it outlives the tab's whole run.
VELMORA_SCREEN("files", [](const QString& file) {
  QuietPrompter quiet;
  on_head_unit([&](DeviceTab& tab) { shoot_files(tab, file); });
});
VELMORA_SCREEN("files-editor", [](const QString& file) {
  QuietPrompter quiet;
  on_head_unit([&](DeviceTab& tab) { shoot_editor(tab, file); });
});

VELMORA_TAB_SCREEN("files", [](DeviceTab& tab, QMainWindow&, const QString& file) { shoot_files(tab, file); });
VELMORA_TAB_SCREEN("files-editor", [](DeviceTab& tab, QMainWindow&, const QString& file) { shoot_editor(tab, file); });

}  // namespace velmora::screens
