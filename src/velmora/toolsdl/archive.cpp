// Zip archives of the tool cache: the CRC test and the extraction that stays
// inside its target folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "velmora/libs/zip_api.h"
#include "velmora/platform/system.h"
#include "velmora/toolsdl/toolsdl.h"
#include "velmora/util/text.h"

namespace velmora::toolsdl {

namespace {

constexpr zip_uint64_t kBlock = 65536;

// libzip's functions; a missing libzip fails the archive step plainly.
const libs::ZipApi& zip() {
  // The reason for a failed load ends up in missing, and the exception carries it to the caller,
  // so the helpers below can use the result without a null check.
  std::string missing;
  const libs::ZipApi* api = libs::zip_api(&missing);
  if (!api)
    throw ADBError(QStringLiteral("cannot read the downloaded archive: %1").arg(QString::fromStdString(missing)));
  return *api;
}

// The deleter uses the table without the check in zip(), because a zip_t exists only after zip()
// has succeeded. discard closes the archive without writing anything back, which suits one opened
// read-only.
struct ZipCloser {
  void operator()(zip_t* z) const { libs::zip_api()->discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { libs::zip_api()->fclose(f); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Opens the archive read-only with libzip's extra consistency checks, so an archive with
// contradicting headers is turned down here instead of halfway through the extraction. The caller
// owns the returned handle.
ZipPtr open_zip(const QString& path) {
  int code = 0;
  QByteArray native = QFile::encodeName(path);
  zip_t* z = zip().open(native.constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!z) {
    // There is no handle to ask for an error when opening fails, so the text is built from the
    // bare code. It is copied into reason before error_fini releases the error's storage.
    zip_error_t err;
    zip().error_init_with_code(&err, code);
    QString reason = QString::fromUtf8(zip().error_strerror(&err));
    zip().error_fini(&err);
    throw ADBError(QStringLiteral("downloaded archive is not a valid zip: %1").arg(reason));
  }
  return ZipPtr(z);
}

// Returns an empty string when libzip gives no name; extract_zip then finds no path parts and
// skips the member.
QString member_name(zip_t* z, zip_uint64_t i) {
  const char* raw = zip().get_name(z, i, ZIP_FL_ENC_GUESS);
  return raw ? QString::fromUtf8(raw) : QString();
}

// A failed fopen_index leaves its error on the archive and a failed fread leaves it on the member,
// so callers pass null for f in the first case.
[[noreturn]] void throw_read_error(zip_t* z, zip_file_t* f, const QString& name) {
  zip_error_t* err = f ? zip().file_get_error(f) : zip().get_error(z);
  if (zip().error_code_zip(err) == ZIP_ER_CRC)
    throw ADBError(
        QStringLiteral("downloaded archive is corrupt (bad CRC: %1); nothing was installed. Try again.").arg(name));
  throw ADBError(QStringLiteral("downloaded archive is corrupt (%1: %2); nothing was installed. Try again.")
                     .arg(QString::fromUtf8(zip().error_strerror(err)), name));
}

// Unix mode bits of a member, 0 when the archive was not made on a Unix system.
std::uint32_t unix_mode(zip_t* z, zip_uint64_t i) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip().file_get_external_attributes(z, i, 0, &opsys, &attr) != 0 || opsys != ZIP_OPSYS_UNIX) return 0;
  // The upper 16 bits hold the Unix mode: an attribute of 0x81ED0000 gives 0x81ED, which is octal
  // 0100755, a regular file with execute bits.
  return attr >> 16;
}

// The mask keeps the file type and drops the permissions: 0120777 becomes 0120000, a symbolic
// link, while 0100755 becomes 0100000.
bool is_link_mode(std::uint32_t mode) { return (mode & 0170000u) == 0120000u; }

QByteArray read_small_member(zip_t* z, zip_uint64_t i, const QString& name) {
  ZipFilePtr f(zip().fopen_index(z, i, 0));
  if (!f) throw_read_error(z, nullptr, name);
  QByteArray out;
  char buf[4096];
  for (;;) {
    zip_int64_t n = zip().fread(f.get(), buf, sizeof buf);
    if (n < 0) throw_read_error(z, f.get(), name);
    if (n == 0) break;
    out.append(buf, static_cast<int>(n));
    // The size is tested after each append of at most 4096 bytes, so the result stops at 8192
    // bytes at the latest, however long the member is.
    if (out.size() > 4096) break;
  }
  return out;
}

// "C:" and the like at the start of a name.
bool has_drive_prefix(const QString& name) { return name.size() >= 2 && name[1] == ':' && name[0].isLetter(); }

// A member that got through the first pass of extract_zip; the second pass writes from this list
// alone.
struct Planned {
  zip_uint64_t index;
  QString name;       // as written in the archive
  QStringList parts;  // components below the target
  bool executable;
};

[[noreturn]] void refuse(const QString& name, const QString& why) {
  throw ADBError(QStringLiteral("downloaded archive holds an unsafe entry %1 (%2); nothing was installed.")
                     .arg(util::quoted(name), why));
}

// Compares whole components after resolving . and .. by text alone, without looking at the disk.
// With root /a/b, the path /a/b/../c becomes /a/c and is outside, and /a/bc is outside too
// although the strings share a prefix. The root itself counts as inside.
bool inside(const std::filesystem::path& root, const std::filesystem::path& p) {
  auto r = root.lexically_normal();
  auto q = p.lexically_normal();
  auto ri = r.begin();
  auto qi = q.begin();
  for (; ri != r.end(); ++ri, ++qi) {
    if (ri->empty()) continue;  // trailing separator
    if (qi == q.end() || *ri != *qi) return false;
  }
  return true;
}

}  // namespace

// Reads each member to its end and throws the data away. libzip compares the CRC once the end of a
// member is reached, so stopping earlier would miss a damaged one.
void check_zip(const QString& path) {
  ZipPtr z = open_zip(path);
  zip_int64_t count = zip().get_num_entries(z.get(), 0);
  std::vector<char> buf(kBlock);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto idx = static_cast<zip_uint64_t>(i);
    QString name = member_name(z.get(), idx);
    ZipFilePtr f(zip().fopen_index(z.get(), idx, 0));
    if (!f) throw_read_error(z.get(), nullptr, name);
    for (;;) {
      zip_int64_t n = zip().fread(f.get(), buf.data(), kBlock);
      if (n < 0) throw_read_error(z.get(), f.get(), name);
      if (n == 0) break;
    }
  }
}

// Works in two passes over one open archive: the first fills plan, the second creates folders and
// files from it. With flatten_target the files land in that folder without the archive's single
// top folder; otherwise they go under parent with their folders kept.
void extract_zip(const QString& archive, const QString& parent, const std::optional<QString>& flatten_target) {
  ZipPtr z = open_zip(archive);
  zip_int64_t count = zip().get_num_entries(z.get(), 0);

  std::vector<QString> names;
  // A negative count would turn into a huge unsigned size, hence the lower bound of 0.
  names.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
  for (zip_int64_t i = 0; i < count; ++i) {
    QString n = member_name(z.get(), static_cast<zip_uint64_t>(i));
    n.replace('\\', '/');
    names.push_back(n);
  }

  // The single top folder to drop when flattening.
  QString top;
  if (flatten_target) {
    QSet<QString> tops;
    for (const QString& n : names) {
      QString stripped = n;
      while (stripped.startsWith('/')) stripped.remove(0, 1);
      if (stripped.isEmpty()) continue;
      tops.insert(stripped.section('/', 0, 0));
    }
    // With platform-tools/adb and platform-tools/lib/x the only top is platform-tools, leaving adb
    // and lib/x. One more entry beside that folder makes two tops, and then nothing is dropped.
    if (tops.size() == 1) top = *tops.begin();
  }

  bool posix_modes = !platform::os_profile().windows;

  // First pass: every member is checked before anything is written.
  std::vector<Planned> plan;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto idx = static_cast<zip_uint64_t>(i);
    const QString& name = names[static_cast<std::size_t>(i)];
    if (name.startsWith('/')) refuse(name, QStringLiteral("absolute path"));
    if (has_drive_prefix(name)) refuse(name, QStringLiteral("drive prefix"));
    // Folder entries are not planned; the second pass creates the parent folders each file needs,
    // so an empty folder in the archive does not appear on disk.
    if (name.endsWith('/')) continue;
    QString rest = name;
    if (!top.isEmpty() && rest.startsWith(top + '/')) rest = rest.mid(top.size() + 1);
    QStringList parts;
    for (const QString& part : rest.split('/')) {
      if (part == QLatin1String("..")) refuse(name, QStringLiteral("parent-folder component"));
      if (part.isEmpty() || part == QLatin1String(".")) continue;
      parts << part;
    }
    if (parts.isEmpty()) continue;
    std::uint32_t mode = unix_mode(z.get(), idx);
    bool link = is_link_mode(mode);
    if (link) {
      // A link is written as a plain file holding its target (modes are not
      // applied), but one that points outside the target is refused outright.
      QString target = QString::fromUtf8(read_small_member(z.get(), idx, name)).replace('\\', '/');
      if (target.startsWith('/') || has_drive_prefix(target))
        refuse(name, QStringLiteral("link to %1 outside the folder").arg(target));
      std::filesystem::path where("root");
      for (int k = 0; k + 1 < parts.size(); ++k) where /= parts[k].toStdString();
      // The target is taken relative to the folder holding the link, below a made-up root. For a
      // link lib/a, the target ../x gives root/x and passes, while ../../x gives x, which has left
      // the root, and is refused.
      if (!inside("root", where / target.toStdString()))
        refuse(name, QStringLiteral("link to %1 outside the folder").arg(target));
    }
    plan.push_back(Planned{idx, name, parts, posix_modes && !link && (mode & 0111u) != 0});
  }

  QString target_dir = flatten_target ? *flatten_target : parent;
  if (!QDir().mkpath(target_dir)) throw ADBError(QStringLiteral("cannot create %1").arg(target_dir));
  std::error_code ec;
  // The root is made canonical because the destinations are too: if a folder above it is itself a
  // link, comparing resolved paths with the unresolved root would refuse good members.
  std::filesystem::path root = std::filesystem::canonical(target_dir.toStdString(), ec);
  if (ec) throw ADBError(QStringLiteral("cannot open %1: %2").arg(target_dir, util::qs(ec.message())));

  std::vector<char> buf(kBlock);
  for (const Planned& m : plan) {
    std::filesystem::path dest = root;
    for (const QString& part : m.parts) dest /= part.toStdString();
    std::filesystem::create_directories(dest.parent_path(), ec);
    if (ec)
      throw ADBError(
          QStringLiteral("cannot create %1: %2").arg(util::qs(dest.parent_path().string()), util::qs(ec.message())));
    // Links already on the disk can lead a plain-looking name elsewhere, so the path is resolved
    // once its parent folders exist. From here on resolved is written to, not dest.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(dest, ec);
    if (ec || !inside(root, resolved)) refuse(m.name, QStringLiteral("resolves outside the folder"));

    ZipFilePtr f(zip().fopen_index(z.get(), m.index, 0));
    if (!f) throw_read_error(z.get(), nullptr, m.name);
    QFile out(QString::fromStdString(resolved.string()));
    // The old file is removed rather than overwritten so that its mode bits do not survive: a
    // former executable replaced by a plain member would otherwise stay executable.
    if (out.exists()) out.remove();
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
      throw ADBError(QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString()));
    for (;;) {
      zip_int64_t n = zip().fread(f.get(), buf.data(), kBlock);
      if (n < 0) throw_read_error(z.get(), f.get(), m.name);
      if (n == 0) break;
      if (out.write(buf.data(), n) != n)
        throw ADBError(QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString()));
    }
    out.close();
    if (m.executable) {
      using std::filesystem::perms;
      // The mode is fixed at 0755 whatever the archive gave, so a member stored as 0744 ends up as
      // 0755.
      std::filesystem::permissions(
          resolved, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec,
          ec);
    }
  }
}

}  // namespace velmora::toolsdl
