/*
 * Decides how names are shown, stored and compared, and carries out the PC-side copies and
 * deletions. Paths are compared by file identity where both have one, else by a normalized text
 * key. find_local_collisions and copy_local_items both take their destinations from local_dest, so
 * a reported collision names the path the copy will write. Folders are copied by copy_tree, single
 * files by replace_file, and failures are gathered as text so that one bad item does not stop the
 * rest. Deletion examines the entry itself first, so it does not descend through a link.
 */
#include "velmora/gui/pages/files/file_names.h"
#include "velmora/gui/pages/files/file_fs_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>

#include "velmora/platform/files.h"
#include "velmora/platform/system.h"
#include "velmora/util/text.h"

namespace velmora::gui {

namespace {

namespace fs = std::filesystem;

using fsx::from_fs;
using fsx::to_fs;
using fsx::utf8;

// A text key that resolves no links. On Windows C:\Data and c:/data/ give the same key; elsewhere
// case counts.
QString platform_key(const QString& path) {
  QString abs = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  if (windows_host()) abs = abs.replace(u'\\', u'/').toLower();
  return abs;
}

// The absolute path with every link resolved as far as it exists.
QString resolved(const QString& path) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(to_fs(QFileInfo(path).absoluteFilePath()), ec);
  // When resolving fails, the unresolved key is used, so a comparison still has something to work
  // on.
  return ec ? platform_key(path) : platform_key(from_fs(p));
}

bool under(const QString& inner, const QString& outer) {
  QString o = outer;
  // Without the closing slash /a/bc would count as lying under /a/b. The root already ends in one
  // and must not get a second.
  if (!o.endsWith(u'/')) o += u'/';
  return inner.startsWith(o);
}

// Copies the file `src` to `dst` through a new name beside `dst`, renamed
// over it once whole: a copy that fails half-way leaves the old file (or
// nothing) under the final name, and an existing link at `dst` is replaced
// as a link, never written through. `keep_times` also gives the copy the
// source's modification time. On failure `ec` holds the error and the
// temporary is gone.
void replace_file(const fs::path& src, const fs::path& dst, bool keep_times, std::error_code& ec) {
  ec.clear();
  // A bare file name has no parent path, so the current folder is named outright. The temporary
  // must share the folder of dst: the rename at the end then swaps an entry and moves no data
  // between volumes.
  const fs::path folder = dst.parent_path().empty() ? fs::path(".") : dst.parent_path();
  fs::path temp;
  for (int attempt = 0; attempt < 8; ++attempt) {
    temp = folder /
           to_fs(QStringLiteral(".") + from_fs(dst.filename()) + QStringLiteral(".velmora-copy-") +
                 QString::fromStdString(platform::secure_random_token(8, "abcdefghijklmnopqrstuvwxyz0123456789")));
    std::error_code probe;
    // symlink_status looks at the entry itself, so a dangling link also counts as a taken name.
    if (!fs::exists(fs::symlink_status(temp, probe))) break;
  }
  if (!fs::copy_file(src, temp, fs::copy_options::none, ec) || ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    // The callers test only ec; a false result without an error code would pass for success.
    if (!ec) ec = std::make_error_code(std::errc::io_error);
    return;
  }
  // Times and permissions are carried over as far as possible: errors land in e2 and don't fail
  // the copy. Both are tried before the rename, while the file is still under its temporary name.
  std::error_code e2;
  if (keep_times) fs::last_write_time(temp, fs::last_write_time(src, e2), e2);
  fs::permissions(temp, fs::status(src, e2).permissions(), e2);
  fs::rename(temp, dst, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
  }
}

// One copy of a folder tree. `on_path` holds the identities of the folders
// being copied above this one, so that a link back into one of them is
// reported instead of followed for ever.
void copy_tree(const fs::path& src, const fs::path& dst, std::vector<platform::FileIdentity>& on_path,
               QStringList& problems) {
  // Identities are compared, not paths, because a link back gives the same folder a new path at
  // each level: a/loop, a/loop/loop and so on. A folder without a readable identity is copied
  // without this check.
  const auto id = platform::file_identity(utf8(src));
  if (id) {
    for (const auto& seen : on_path)
      if (seen == *id) {
        problems << from_fs(src) + QStringLiteral(": link loop (not copied)");
        return;
      }
    on_path.push_back(*id);
  }
  std::error_code ec;
  fs::create_directories(dst, ec);
  // An error counts only when no folder stands at dst; an existing folder is merged into.
  if (ec && !fs::is_directory(dst)) {
    problems << from_fs(dst) + QStringLiteral(": ") + QString::fromStdString(ec.message());
    // Each return after the push takes the identity off again. The list must hold ancestors only,
    // or a second link to the same folder elsewhere in the tree would be reported as a loop.
    if (id) on_path.pop_back();
    return;
  }
  fs::directory_iterator it(src, ec);
  if (ec) {
    problems << from_fs(src) + QStringLiteral(": ") + QString::fromStdString(ec.message());
    if (id) on_path.pop_back();
    return;
  }
  for (const fs::directory_entry& entry : it) {
    const fs::path target = dst / entry.path().filename();
    std::error_code e2;
    if (fs::is_directory(entry.path(), e2)) {
      if (fs::is_symlink(fs::symlink_status(entry.path(), e2))) {
        // A link to this folder or to a folder above it would copy the
        // tree into itself for ever.
        const QString to = from_fs(fs::canonical(entry.path(), e2));
        // With src /a/b, a link in it to /a is skipped because /a/b lies under /a. A link to /a/c
        // passes this test and its contents are copied.
        const QString here = from_fs(fs::canonical(src, e2));
        if (!to.isEmpty() && (here == to || under(here, to))) {
          problems << from_fs(entry.path()) + QStringLiteral(": link loop (not copied)");
          continue;
        }
      }
      copy_tree(entry.path(), target, on_path, problems);
    } else {
      // Files inside a copied folder get the time of the copy; a file copied on its own by
      // copy_local_items keeps the time of its source.
      replace_file(entry.path(), target, false, e2);
      if (e2) problems << from_fs(entry.path()) + QStringLiteral(": ") + QString::fromStdString(e2.message());
    }
  }
  if (id) on_path.pop_back();
}

QString error_of(const std::error_code& ec) { return QString::fromStdString(ec.message()); }

// Removes one entry; a failure makes it writable and tries once more.
bool remove_one(const fs::path& p, std::error_code& ec) {
  // An entry that is already gone gives no error here and so counts as removed.
  fs::remove(p, ec);
  if (!ec) return true;
  platform::clear_read_only(utf8(p));
  const fs::path parent = p.parent_path();
  // On POSIX systems removing an entry needs write permission on its folder, so the parent is made
  // writable as well.
  if (!parent.empty()) platform::clear_read_only(utf8(parent));
  ec.clear();
  fs::remove(p, ec);
  return !ec;
}

// Removes a folder's contents depth first; the first error stops it.
bool remove_tree(const fs::path& folder, std::error_code& ec) {
  fs::directory_iterator it(folder, ec);
  if (ec) {
    platform::clear_read_only(utf8(folder));
    ec.clear();
    it = fs::directory_iterator(folder, ec);
    if (ec) return false;
  }
  // The paths are collected first: while entries are being removed, a running directory iterator
  // gives no guarantee about what it still visits.
  std::vector<fs::path> entries;
  for (const auto& e : it) entries.push_back(e.path());
  for (const fs::path& e : entries) {
    std::error_code e2;
    const auto st = fs::symlink_status(e, e2);
    // The status is that of the entry itself, so a link to a folder goes to remove_one and its
    // target keeps its contents. Junctions need their own test, as they can look like folders.
    if (!e2 && fs::is_directory(st) && !platform::is_junction(utf8(e))) {
      if (!remove_tree(e, ec)) return false;
    } else if (!remove_one(e, ec)) {
      return false;
    }
  }
  return remove_one(folder, ec);
}

}  // namespace

bool windows_host() { return platform::os_profile().windows; }

QString quoted_name(const QString& name) { return util::quoted(name); }

QString preview(const QStringList& names) {
  QString out = names.mid(0, 4).join(QStringLiteral(", "));
  if (names.size() > 4) out += QStringLiteral("\u2026");
  return out;
}

QString quoted_preview(const QStringList& names) {
  QStringList q;
  for (const QString& n : names.mid(0, 5)) q << quoted_name(n);
  QString out = q.mid(0, 4).join(QStringLiteral(", "));
  if (names.size() > 4) out += QStringLiteral("\u2026");
  return out;
}

// On Windows forbidden and control characters become _, then trailing dots and spaces do, then a
// device name gets a _ in front. So a:b. becomes a_b_ and con.txt becomes _con.txt. Different
// names can end up equal; plan_pull checks for that.
QString safe_local_name(const QString& name, bool windows) {
  if (!windows) return name;
  QString out;
  out.reserve(name.size());
  for (const QChar c : name) {
    const bool bad = c.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*").contains(c);
    out += bad ? QChar(u'_') : c;
  }
  // Windows drops trailing dots and spaces from names. They are replaced one for one, not cut, so
  // the letter x followed by three of them becomes x___.
  int end = out.size();
  while (end > 0 && (out[end - 1] == u' ' || out[end - 1] == u'.')) --end;
  for (int i = end; i < out.size(); ++i) out[i] = u'_';
  static const QSet<QString> reserved = [] {
    QSet<QString> r{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (int i = 1; i <= 9; ++i) {
      r.insert(QStringLiteral("COM%1").arg(i));
      r.insert(QStringLiteral("LPT%1").arg(i));
    }
    return r;
  }();
  // Windows reserves the device names with an extension too, so the part before the first dot is
  // tested, without its trailing spaces.
  QString stem = out.section(u'.', 0, 0);
  while (stem.endsWith(u' ')) stem.chop(1);
  if (reserved.contains(stem.toUpper())) out.prepend(u'_');
  if (out.isEmpty()) out = QStringLiteral("_");
  return out;
}

QString transfer_name(const QString& path) {
  QString p = path;
  // The planners append /. to a folder to mean its contents. Without it /sdcard/DCIM/. shows as
  // DCIM.
  if (p.endsWith(QLatin1String("/.")) || p.endsWith(QLatin1String("\\."))) p.chop(2);
  QString trimmed = p;
  while (!trimmed.isEmpty() && (trimmed.endsWith(u'/') || trimmed.endsWith(u'\\'))) trimmed.chop(1);
  const QStringList parts = trimmed.split(QRegularExpression(QStringLiteral("[/\\\\]")));
  const QString last = parts.isEmpty() ? QString() : parts.last();
  // A source of / alone leaves no component and is shown as it came.
  return last.isEmpty() ? p : last;
}

QString local_dest(const QString& source, const QString& folder) {
  // QFileInfo gives an empty file name for a path that ends in a slash, so those go first:
  // /home/a/docs/ into /tmp gives /tmp/docs. One character stays, which keeps / the root.
  QString s = source;
  while (s.size() > 1 && (s.endsWith(u'/') || s.endsWith(u'\\'))) s.chop(1);
  return QDir::cleanPath(QDir(folder).filePath(QFileInfo(s).fileName()));
}

bool same_path(const QString& a, const QString& b) {
  const auto ia = platform::file_identity(QFileInfo(a).absoluteFilePath().toStdString());
  const auto ib = platform::file_identity(QFileInfo(b).absoluteFilePath().toStdString());
  // Identity has the last word when both are known, so two hard links to one file count as the
  // same item too.
  if (ia && ib) return *ia == *ib;
  return resolved(a) == resolved(b) || platform_key(a) == platform_key(b);
}

bool path_inside(const QString& inner, const QString& outer) {
  // Either form is enough. The resolved one catches a link that leads into outer; the plain one
  // catches a path written below outer even though a link takes it elsewhere.
  return under(resolved(inner), resolved(outer)) || under(platform_key(inner), platform_key(outer));
}

bool valid_new_name(const QString& name, bool local, bool windows) {
  if (name.contains(u'/') || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  // A backslash is an ordinary character in device names and off Windows. A prefix such as c:notes
  // is refused because Windows reads it as a path on drive C.
  if (local && windows) {
    if (name.contains(u'\\')) return false;
    if (name.size() >= 2 && name[1] == u':' && name[0].isLetter()) return false;
  }
  return true;
}

QStringList find_local_collisions(const QStringList& sources, const QString& folder) {
  QStringList out;
  for (const QString& s : sources) {
    const QString dest = local_dest(s, folder);
    // An item dropped into its own folder is no collision; copy_local_items skips it by the same
    // test, without an error.
    if (same_path(s, dest)) continue;
    std::error_code ec;
    // The entry itself is looked at, so a dangling link at the destination counts as a collision.
    if (fs::exists(fs::symlink_status(to_fs(dest), ec))) out << QFileInfo(dest).fileName();
  }
  return out;
}

QStringList copy_local_items(const QStringList& sources, const QString& folder) {
  QStringList errors;
  for (const QString& s : sources) {
    const QString dest = local_dest(s, folder);
    try {
      if (same_path(s, dest)) continue;
      std::error_code ec;
      const fs::path src = to_fs(s);
      if (fs::is_directory(src, ec)) {
        // Copying /a/b into /a/b/c gives the destination /a/b/c/b, and the walk would meet its own
        // output. The second test catches a target folder that is the source itself under another
        // spelling.
        if (path_inside(dest, s) || same_path(folder, s)) {
          errors << s + QStringLiteral(": cannot copy a folder into itself");
          continue;
        }
        std::vector<platform::FileIdentity> on_path;
        QStringList problems;
        copy_tree(src, to_fs(dest), on_path, problems);
        if (!problems.isEmpty()) errors << s + QStringLiteral(": ") + problems.join(QStringLiteral("; "));
      } else {
        // This test follows links, so a broken link is reported as missing.
        if (!fs::exists(src, ec)) {
          errors << s + QStringLiteral(": No such file or directory");
          continue;
        }
        // The old file stays until the copy is whole; a file reached
        // through a link is replaced as a link, never written through it
        // onto its own source.
        replace_file(src, to_fs(dest), true, ec);
        if (ec) {
          errors << s + QStringLiteral(": ") + error_of(ec);
          continue;
        }
      }
    } catch (const std::exception& e) {
      // An exception ends this source only; the loop goes on with the next.
      errors << s + QStringLiteral(": ") + QString::fromUtf8(e.what());
    }
  }
  return errors;
}

QStringList delete_local_items(const QStringList& paths) {
  QStringList errors;
  for (const QString& path : paths) {
    const fs::path p = to_fs(path);
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    if (ec) {
      errors << path + QStringLiteral(": ") + error_of(ec);
      continue;
    }
    // This must come before the folder branch: a junction can look like a folder, and remove_tree
    // would then empty its target.
    if (fs::is_symlink(st) || platform::is_junction(utf8(p))) {
      // Only the link goes; its target is never touched.
      std::error_code e2;
      fs::remove(p, e2);
      if (e2) errors << path + QStringLiteral(": ") + error_of(e2);
      continue;
    }
    if (fs::is_directory(st)) {
      if (!remove_tree(p, ec)) errors << path + QStringLiteral(": ") + error_of(ec);
      continue;
    }
    if (!remove_one(p, ec)) errors << path + QStringLiteral(": ") + error_of(ec);
  }
  return errors;
}

void create_empty_file(const QString& path) {
  QFile f(path);
  // Append mode creates a missing file without truncating an existing one, which plain write mode
  // would do.
  if (!f.open(QIODevice::Append)) throw std::runtime_error(f.errorString().toStdString());
}

}  // namespace velmora::gui
