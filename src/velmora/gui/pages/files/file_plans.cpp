/*
 * Turns a selection into transfer jobs or device copy commands, and sorts out what can't go. Each
 * planner gathers the device paths it needs, asks for them in a single probe_remote call, then
 * walks the items in order: one is refused with a line in errors or becomes a job or command, and
 * is also listed in collisions when an item of the same kind is already there. A refused item does
 * not hold back the others. The set taken finds two items that would land on one destination; the
 * first of them keeps it.
 */
#include "velmora/gui/pages/files/file_plans.h"
#include "velmora/gui/pages/files/file_fs_p.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <map>
#include <set>

#include "velmora/core/transfer_output.h"
#include "velmora/gui/pages/files/file_names.h"
#include "velmora/gui/pages/files/file_table.h"

namespace velmora::gui {

namespace {

namespace fs = std::filesystem;

bool below(const QString& inner, const QString& outer) {
  // The added slash keeps /sdcard/ab from counting as below /sdcard/a. The root stays as it is,
  // since another slash would make // and match nothing normal.
  const QString o = remotefs::strip_slashes(outer);
  return inner.startsWith(o == u'/' ? o : o + u'/');
}

// Finds pulls that would land on one PC file: by the Windows rules Photo.JPG and photo.jpg share a
// key. The rules come from the parameter, not from the host.
QString pc_key(const QString& p, bool windows) {
  QString k = QDir::cleanPath(QFileInfo(p).absoluteFilePath());
  if (windows) k = k.replace(u'\\', u'/').toLower();
  return k;
}

}  // namespace

PushPlan plan_push(const remotefs::ShellRunner& shell, const QStringList& sources, const QString& folder) {
  PushPlan plan;
  struct Entry {
    QString source, name, dest;
    bool dir;
  };
  std::vector<Entry> entries;
  for (const QString& src : sources) {
    // Cleaning first gives /home/a/docs/ the name docs. The root leaves an empty name and is
    // refused below.
    const QString norm = QDir::cleanPath(src);
    const QString name = QFileInfo(norm).fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
      plan.errors << src + QStringLiteral(": this item can't be pushed");
      continue;
    }
    std::error_code ec;
    const fs::path p = fsx::to_fs(src);
    if (!fs::exists(fs::symlink_status(p, ec))) {
      plan.errors << src + QStringLiteral(": not found");
      continue;
    }
    // The existence test above looks at the entry itself, while is_directory follows links. A link
    // to a folder is therefore planned as a folder, a broken link as a file.
    entries.push_back({src, name, remotefs::remote_join(folder, name), fs::is_directory(p, ec)});
  }
  // With nothing left to send, the device is not asked at all.
  if (entries.empty()) return plan;
  QStringList dests;
  for (const Entry& e : entries) dests << e.dest;
  const auto probes = remotefs::probe_remote(shell, dests);
  std::set<QString> taken;
  for (const Entry& e : entries) {
    // Two sources from different folders, such as a/x.txt and b/x.txt, meet here.
    if (!taken.insert(e.dest).second) {
      plan.errors << e.name + QStringLiteral(": another selected item has the same name");
      continue;
    }
    const remotefs::ProbeRecord& pr = probes.at(e.dest);
    QString source = e.source;
    if (pr.kind == remotefs::ProbeKind::BrokenLink) {
      plan.errors << e.name + QStringLiteral(": the device already has a broken symbolic link with that name");
      continue;
    }
    if (pr.kind != remotefs::ProbeKind::Missing) {
      const bool device_dir = pr.kind == remotefs::ProbeKind::Folder;
      // A file can't take the place of a folder or the other way round; only like meets like.
      if (device_dir != e.dir) {
        plan.errors << e.name + QStringLiteral(": a ") + (device_dir ? "folder" : "file") +
                           QStringLiteral(" with that name already exists on the device");
        continue;
      }
      plan.collisions << e.name;
      // Pushing docs onto an existing docs would create docs/docs. The source docs/. means the
      // contents, which merge into the folder.
      if (e.dir) source = QDir(e.source).filePath(QStringLiteral("."));
    }
    plan.jobs.push_back({source, e.dest, TransferDirection::Push});
  }
  return plan;
}

PullPlan plan_pull(const remotefs::ShellRunner& shell, const QStringList& sources, const QString& folder,
                   bool windows) {
  PullPlan plan;
  if (sources.isEmpty()) return plan;
  const auto probes = remotefs::probe_remote(shell, sources);
  std::set<QString> taken;
  for (const QString& src : sources) {
    const QString name = remotefs::last_segment(src);
    const remotefs::ProbeRecord& pr = probes.at(src);
    if (pr.kind == remotefs::ProbeKind::Missing) {
      plan.errors << name + QStringLiteral(": no longer exists on the device");
      continue;
    }
    if (pr.kind == remotefs::ProbeKind::BrokenLink) {
      plan.errors << name + QStringLiteral(": broken symbolic link (its target is missing)");
      continue;
    }
    // The transfer reads the link's target, while the name on the PC still comes from the link.
    const QString pulled = (pr.is_link && !pr.resolved.isEmpty()) ? pr.resolved : src;
    if (pulled != src)
      plan.notes << QStringLiteral("[INFO] ") + name + QStringLiteral(" is a symbolic link; pulling its target ") +
                        pulled;
    const QString local = safe_local_name(name, windows);
    if (local != name)
      plan.notes << QStringLiteral("[WARNING] ") + quoted_name(name) + QStringLiteral(" is saved as ") +
                        quoted_name(local) + QStringLiteral(" (the name isn't valid on this PC)");
    QString dest = QDir::cleanPath(QDir(folder).filePath(local));
    // Compared after the renaming, because names that differ on the device can meet on the PC: a:b
    // and a?b both become a_b under the Windows rules.
    if (!taken.insert(pc_key(dest, windows)).second) {
      plan.errors << name + QStringLiteral(": another selected item would be saved under the same name");
      continue;
    }
    const bool src_dir = pr.kind == remotefs::ProbeKind::Folder;
    // Unset and empty differ: unset means that there is no search result, as for a file or after a
    // failed search, and empty that the search found no loops.
    std::optional<QStringList> loops;
    if (src_dir) {
      try {
        loops = transfer::loop_links(shell, pulled);
      } catch (const std::exception&) {
        loops.reset();  // no list: the pull itself searches and leaves them out
      }
    }
    std::error_code ec;
    const fs::path d = fsx::to_fs(dest);
    if (fs::exists(fs::symlink_status(d, ec))) {
      // A dangling link on the PC has passed the existence test but leads to no folder, so it
      // counts as a file here.
      const bool pc_dir = fs::is_directory(d, ec);
      if (pc_dir != src_dir) {
        plan.errors << local + QStringLiteral(": a ") + (pc_dir ? "folder" : "file") +
                           QStringLiteral(" with that name already exists on the PC");
        continue;
      }
      plan.collisions << local;
      if (src_dir) {
        // As in a push, the ending /. merges the contents into the existing folder. The root is
        // handled apart, since joining would give //.
        QString s = remotefs::strip_slashes(pulled);
        plan.jobs.push_back(
            {s == u'/' ? QStringLiteral("/.") : s + QStringLiteral("/."), dest, TransferDirection::Pull, loops});
        continue;
      }
    }
    plan.jobs.push_back({pulled, dest, TransferDirection::Pull, loops});
  }
  return plan;
}

CopyPlan plan_remote_copy(const remotefs::ShellRunner& shell, const QStringList& sources, const QString& folder) {
  CopyPlan plan;
  const QString dir = remotefs::normalize_remote_path(folder);
  QStringList dests;
  for (const QString& s : sources) dests << remotefs::remote_join(dir, remotefs::last_segment(s));
  // Sources, destinations and the folder itself go into one probe. A path that is both a source
  // and a destination is asked for once.
  QStringList all;
  std::set<QString> seen;
  for (const QStringList* list : std::initializer_list<const QStringList*>{&sources, &dests})
    for (const QString& p : *list)
      if (seen.insert(p).second) all << p;
  if (seen.insert(dir).second) all << dir;
  const auto probes = remotefs::probe_remote(shell, all);
  // Without the folder no copy can succeed, so the plan ends with one error and not with one for
  // each source.
  if (probes.at(dir).kind != remotefs::ProbeKind::Folder) {
    plan.errors << dir + QStringLiteral(": the destination folder no longer exists");
    return plan;
  }
  const QString dir_real =
      remotefs::normalize_remote_path(probes.at(dir).resolved.isEmpty() ? dir : probes.at(dir).resolved);
  std::set<QString> taken;
  for (int i = 0; i < sources.size(); ++i) {
    const QString& src = sources[i];
    const QString& dest = dests[i];
    const QString name = remotefs::last_segment(dest);
    const remotefs::ProbeRecord& sp = probes.at(src);
    if (sp.kind == remotefs::ProbeKind::Missing) {
      plan.errors << name + QStringLiteral(": no longer exists on the device");
      continue;
    }
    const QString norm_src = remotefs::normalize_remote_path(src);
    if (norm_src == remotefs::normalize_remote_path(dest)) {
      plan.errors << name + QStringLiteral(": is already in this folder");
      continue;
    }
    const bool src_dir = sp.kind == remotefs::ProbeKind::Folder;
    // For a link, resolved names the target, and the comparisons below would judge the wrong
    // folder.
    if (src_dir && !sp.is_link) {
      const QString real = remotefs::normalize_remote_path(sp.resolved.isEmpty() ? src : sp.resolved);
      // Catches the same place under two spellings: if /sdcard leads to /storage/emulated/0, then
      // /sdcard/A and /storage/emulated/0/A are one folder although their texts differ.
      if (remotefs::normalize_remote_path(remotefs::remote_join(dir_real, name)) == real) {
        plan.errors << name + QStringLiteral(": is already in this folder");
        continue;
      }
      // Nesting is tested on the written and on the resolved paths, as a link can hide it from
      // either one. Copying /a/b into /a/b/c would make the copy meet its own output.
      if (dir == norm_src || below(dir, norm_src) || dir_real == real || below(dir_real, real)) {
        plan.errors << name + QStringLiteral(": a folder can't be copied into itself or its own subfolder");
        continue;
      }
    }
    if (!taken.insert(dest).second) {
      plan.errors << name + QStringLiteral(": another selected item has the same name");
      continue;
    }
    const remotefs::ProbeRecord& dp = probes.at(dest);
    bool merge = false;
    if (dp.kind != remotefs::ProbeKind::Missing) {
      // A link as the source is refused by whatever stands at the destination. The last comparison
      // refuses a file against a folder.
      if (sp.is_link || dp.kind == remotefs::ProbeKind::BrokenLink ||
          (dp.kind == remotefs::ProbeKind::Folder) != src_dir) {
        plan.errors << name + QStringLiteral(": a different item with that name already exists here");
        continue;
      }
      plan.collisions << name;
      // A folder is merged; a file onto a file goes on with merge false and is still listed as a
      // collision.
      merge = src_dir;
    }
    plan.commands.append({QStringLiteral("copy ") + name, remotefs::copy_into_cmd(src, dest, merge)});
  }
  return plan;
}

}  // namespace velmora::gui
