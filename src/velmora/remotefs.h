#pragma once
// Device file work as device shell command lines, and the device's answers
// (ls -l listings, probe replies, stat replies) read back as data.
//
// Every device path, name and mode reaches a command line only through the
// per-word quoting of shell_quote(). The builders run nothing. The device
// operations take a ShellRunner: one raw `adb shell` command line with a time
// limit, raising on adb-level failures (time-out, adb missing), returning the
// CommandResult. Nothing here keeps state.
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "velmora/results.h"
#include "velmora/util/index_iterator.h"
#include "velmora/util/seconds.h"

namespace velmora::remotefs {

// One row of a device listing; consumers index the fields by position.
struct ListingRow {
  QString name;  // exactly as on the device; never empty, never holds "/"
  long long raw_size = 0;
  QString size_text;  // "<DIR>", "8, 0", "Unknown" or human_size()
  QString type;       // "Folder", "Folder Link", "File Link", ..., a MIME type, ".XYZ", "File"
  QString mtime;      // as ls printed it, or "Unknown"
  QString perms;      // ten characters, without a trailing marker
  QString owner;      // "user:group"
  bool is_dir = false;
  bool operator==(const ListingRow&) const = default;
};

// The rows of one listing, kept compactly: the names sit end to end in one
// buffer, and the texts many rows repeat (modes, owners, dates, types, size
// texts) once each in a table the rows index. A row costs about 40 bytes
// plus its name. Rows are read back by value (ListingRow) or field by field.
class ListingRows {
 public:
  using const_iterator = util::IndexIterator<ListingRows, ListingRow>;

  ListingRows() = default;
  ListingRows(std::initializer_list<ListingRow> rows);

  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  ListingRow operator[](std::size_t i) const;
  // std::out_of_range past the end.
  ListingRow at(std::size_t i) const;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, slots_.size()}; }

  QString name(std::size_t i) const;
  QStringView name_view(std::size_t i) const;
  long long raw_size(std::size_t i) const { return slots_[i].raw_size; }
  bool is_dir(std::size_t i) const { return slots_[i].is_dir; }
  const QString& size_text(std::size_t i) const { return texts_[slots_[i].size_text]; }
  const QString& type(std::size_t i) const { return texts_[slots_[i].type]; }
  const QString& mtime(std::size_t i) const { return texts_[slots_[i].mtime]; }
  const QString& perms(std::size_t i) const { return texts_[slots_[i].perms]; }
  const QString& owner(std::size_t i) const { return texts_[slots_[i].owner]; }

  void push_back(const ListingRow& row);
  // Room for n rows and, when given, names of name_chars characters in all.
  void reserve(std::size_t n, std::size_t name_chars = 0) {
    slots_.reserve(n);
    names_.reserve(name_chars);
  }
  void clear();
  void shrink_to_fit();
  // A link found to lead to a folder: "Folder Link", "<DIR>", a folder.
  void mark_folder_link(std::size_t i);

  bool operator==(const ListingRows& other) const;
  bool operator==(const std::vector<ListingRow>& other) const;

 private:
  struct Slot {
    long long raw_size = 0;
    std::uint32_t name_at = 0;
    std::uint32_t name_size = 0;
    std::uint32_t size_text = 0, type = 0, mtime = 0, perms = 0, owner = 0;
    bool is_dir = false;
  };
  std::uint32_t text_index(const QString& text);

  std::vector<Slot> slots_;
  std::vector<char16_t> names_;
  std::vector<QString> texts_;
  QHash<QString, std::uint32_t> index_;
};

// A folder's rows in ls order, and the names that were not read back exactly:
// no transfer, rename or delete may act on an uncertain name.
struct Listing {
  ListingRows rows;
  std::set<QString> uncertain;
};

// What parse_ls_listing() gives.
struct ParsedListing {
  ListingRows rows;
  std::set<QString> uncertain;
  bool clean = true;
};

// What a probed path is; each value is the letter the probe's reply uses:
// "d" (resolves to a folder), "f" (exists, anything else), "b" (broken link)
// or "n" (missing).
enum class ProbeKind : char { Folder = 'd', Other = 'f', BrokenLink = 'b', Missing = 'n' };

// The kind a reply's letter stands for; nothing for any other text.
std::optional<ProbeKind> probe_kind_from_text(QStringView text);

// Per probed path: its kind; whether the path itself is a link; the fully
// resolved path for folders and links (else empty).
struct ProbeRecord {
  ProbeKind kind = ProbeKind::Missing;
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

// ---- device paths as text ----
// Lexical only: nothing is asked of the device and nothing is normalised.
// The path without its trailing "/"s; "/" (and "//") stay "/", "" stays "".
QString strip_slashes(const QString& path);
// The folder holding the path, trailing "/"s ignored: "/a" for "/a/b/"; "/"
// for "/", "", "/a" and a name without any "/".
QString remote_parent(const QString& path);
// A device folder and a name joined with one "/" ("/" + name for "/" or "").
QString remote_join(const QString& folder, const QString& name);
// The last name of the path, trailing "/"s ignored: "b" for "/a/b/"; "" for
// "/" and "".
QString last_segment(const QString& path);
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
// The same from the reply's bytes, each line decoded as UTF-8 on its own.
ParsedListing parse_ls_listing(const QByteArray& bytes, bool escaped = false);
// Splits "name -> target" using the link size; (name, target, exact).
std::tuple<QString, QString, bool> split_link(const QString& name_part, long long size);
// ls -b escapes undone; (text, valid UTF-8).
std::pair<QString, bool> unescape_ls_b(const QString& text);
// The real path is the reply after stat's line, but for its final line feed
// (and, where the channel ends stat's line with CR LF, the carriage return
// before it), exactly as the device printed it: it is the file acted on, so
// no character of it is cleaned away. It may therefore hold a line feed.
std::optional<EditStat> parse_edit_stat(const CommandResult& reply, const QString& path);
std::optional<EditStat> parse_edit_stat(const QString& reply, const QString& path);
// Why a device path read back from the device can't be acted on as it is
// ("holds a line feed", "holds bytes that are not UTF-8", "can't be used as
// it is" when the path normaliser would change it), or nothing when it can.
std::optional<QString> unusable_path_reason(const QString& path);

// ---- device operations ----
// (listing, error text); the error text is empty when everything worked.
std::pair<Listing, QString> list_remote_dir(const ShellRunner& shell, const QString& path);
// Each distinct path's probe record; std::runtime_error
// "could not check the device paths: <detail>" for a bad or failed reply.
std::map<QString, ProbeRecord> probe_remote(const ShellRunner& shell, const QStringList& paths);

}  // namespace velmora::remotefs
