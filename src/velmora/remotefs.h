#pragma once
// Device file work as device shell command lines, and the device's answers
// (ls -l listings, probe replies, stat replies) read back as data.
//
// Every device path, name and mode reaches a command line only through the
// per-word quoting of shell_quote(). The builders run nothing. The device
// operations take a ShellRunner: one raw `adb shell` command line with a time
// limit, raising on adb-level failures (time-out, adb missing), returning the
// CommandResult. Nothing here keeps state.
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "velmora/results.h"
#include "velmora/util/seconds.h"

namespace velmora::remotefs {

// One row of a device listing; consumers index the fields by position.
struct ListingRow {
  QString name;          // exactly as on the device; never empty, never holds "/"
  long long raw_size = 0;
  QString size_text;     // "<DIR>", "8, 0", "Unknown" or human_size()
  QString type;          // "Folder", "Folder Link", "File Link", ..., a MIME type, ".XYZ", "File"
  QString mtime;         // as ls printed it, or "Unknown"
  QString perms;         // ten characters, without a trailing marker
  QString owner;         // "user:group"
  bool is_dir = false;
  bool operator==(const ListingRow&) const = default;
};

// A folder's rows in ls order, and the names that were not read back exactly:
// no transfer, rename or delete may act on an uncertain name.
struct Listing {
  std::vector<ListingRow> rows;
  std::set<QString> uncertain;
};

// What parse_ls_listing() gives.
struct ParsedListing {
  std::vector<ListingRow> rows;
  std::set<QString> uncertain;
  bool clean = true;
};

// Per probed path: kind "d" (resolves to a folder), "f" (exists, anything
// else), "b" (broken link) or "n" (missing); whether the path itself is a
// link; the fully resolved path for folders and links (else empty).
struct ProbeRecord {
  QString kind;
  bool is_link = false;
  QString resolved;
  bool operator==(const ProbeRecord&) const = default;
};

// size, octal mode ("644"), type text ("regular file"), real path.
struct EditStat {
  long long size = 0;
  QString mode;
  QString type;
  QString real_path;
  bool operator==(const EditStat&) const = default;
};

// Runs one device shell command line (raw `adb shell CMDLINE`).
using ShellRunner = std::function<CommandResult(const QString& command_line, Timeout timeout)>;

// ---- builders ----
QString dir_arg(const QString& path);  // path with a trailing "/"
QString ls_cmd(const QString& path);
QString ls_escaped_cmd(const QString& path);
QString mkdir_cmd(const QString& path);
QString touch_cmd(const QString& path);
QString copy_into_cmd(const QString& src, const QString& dst, bool merge);
QString rename_check_cmd(const QString& src, const QString& dst);
QString rename_cmd(const QString& src, const QString& dst, bool overwrite = false, bool verify = true);
QString probe_cmd(const QStringList& paths);
QString edit_stat_cmd(const QString& path);
QString mode_cmd(const QString& path);
QString chmod_cmd(const QString& mode, const QString& path);
QString rm_cmd(const QStringList& paths);
QString link_dirs_cmd(const QStringList& paths);

// ---- text functions ----
// The type column of a file name: the MIME type of its lower-cased
// extension, else the extension upper-cased (".XYZ"), else "File" (no
// extension; leading dots never start one). Asked once per extension.
QString type_for_name(const QString& name);
// "0 B", "1023 B", "1.0 KB", ..., "5.0 TB".
QString human_size(long long bytes);
// Absolute and lexically normal; CR/LF stripped at the ends only; blanks kept.
QString normalize_remote_path(const QString& path);
// A reply decoded, strip_ansi() cleaned, split at LF, a final empty piece dropped.
QStringList output_lines(const CommandResult& result);
QStringList output_lines(const QString& text);
// Error output trimmed, else output trimmed, else "failed".
QString result_error(const CommandResult& result);
// Groups of at most `size` paths and about `max_chars` characters.
std::vector<QStringList> chunks(const QStringList& paths, int size = 50, int max_chars = 24000);

// ---- parsers ----
struct ParsedEntry {
  ListingRow row;
  bool exact = true;
};
std::optional<ParsedEntry> parse_ls_entry(const QString& line, bool escaped);
// One ls -la line (trailing CR/LF removed) to a row.
std::optional<ListingRow> parse_ls_line(const QString& line);
ParsedListing parse_ls_listing(const QString& text, bool escaped = false);
// Splits "name -> target" using the link size; (name, target, exact).
std::tuple<QString, QString, bool> split_link(const QString& name_part, long long size);
// ls -b escapes undone; (text, valid UTF-8).
std::pair<QString, bool> unescape_ls_b(const QString& text);
std::optional<EditStat> parse_edit_stat(const CommandResult& reply, const QString& path);
std::optional<EditStat> parse_edit_stat(const QString& reply, const QString& path);

// ---- device operations ----
// (listing, error text); the error text is empty when everything worked.
std::pair<Listing, QString> list_remote_dir(const ShellRunner& shell, const QString& path);
// Each distinct path's probe record; std::runtime_error
// "could not check the device paths: <detail>" for a bad or failed reply.
std::map<QString, ProbeRecord> probe_remote(const ShellRunner& shell, const QStringList& paths);

}  // namespace velmora::remotefs
