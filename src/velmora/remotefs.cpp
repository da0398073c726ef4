#include "velmora/remotefs.h"

#include <QSet>

#include <QHash>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QTextCodec>
#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "velmora/util/command.h"
#include "velmora/exceptions.h"
#include "velmora/util/text.h"

namespace velmora::remotefs {

namespace {

const QString ARROW = QStringLiteral(" -> ");

QString q(const QString& word) { return shell_quote(word); }

QString q_all(const QStringList& words) {
  QStringList out;
  out.reserve(words.size());
  for (const QString& w : words) out << q(w);
  return out.join(QLatin1Char(' '));
}

// Strict UTF-8: nothing when the bytes are not valid UTF-8.
std::optional<QString> strict_utf8(const QByteArray& bytes) {
  QTextCodec* codec = QTextCodec::codecForName("UTF-8");
  QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
  QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
  if (state.invalidChars > 0 || state.remainingChars > 0) return std::nullopt;
  return text;
}

const QString PERM = QStringLiteral("([bcdlpsw?-][rwxstST?-]{9})");
const QString MARK = QStringLiteral("[.+@]?");
const QString HEAD = PERM + MARK + QStringLiteral("\\s+(?:[0-9]+|\\?)\\s+(\\S+)\\s+(\\S+)\\s+");
const QString ISO = QStringLiteral("\\d{4}-\\d{2}-\\d{2}\\s+\\d{2}:\\d{2}");

QRegularExpression re(const QString& pattern) {
  return QRegularExpression(QStringLiteral("\\A") + pattern + QStringLiteral("\\z"),
                            QRegularExpression::DotMatchesEverythingOption |
                                QRegularExpression::UseUnicodePropertiesOption);
}

// Captures: 1 perms, 2 user, 3 group, 4 size, 5 date, 6 name part.
const QRegularExpression& form1() {
  static const QRegularExpression r = re(
      HEAD + QStringLiteral("(\\d+|\\d+,\\s*\\d+|\\?)\\s+(") + ISO +
      QStringLiteral("|[A-Za-z]{3}\\s+\\d{1,2}\\s+(?:\\d{1,2}:\\d{2}|\\d{4})|\\?) (.*)"));
  return r;
}
const QRegularExpression& form2() {
  static const QRegularExpression r =
      re(PERM + QStringLiteral("\\s+(\\S+)\\s+(\\S+)\\s+(?:(\\d+|\\d+,\\s*\\d+)\\s+)?(") + ISO +
         QStringLiteral(") (.*)"));
  return r;
}
const QRegularExpression& form3() {
  static const QString time = QStringLiteral("\\d{1,2}:\\d{2}(?::\\d{2})?");
  static const QString month = QStringLiteral("\\p{L}{2,}\\.?");
  static const QRegularExpression r = re(
      HEAD + QStringLiteral("(\\d+)\\s+(") +
      QStringLiteral("\\d{4}-\\d{2}-\\d{2}[ T]\\d{2}:\\d{2}(?::\\d{2})?(?:\\.\\d+)?(?:\\s+[+-]\\d{4})?") +
      QStringLiteral("|") + month + QStringLiteral("\\s+\\d{1,2}\\s+(?:") + time + QStringLiteral("|\\d{4})") +
      QStringLiteral("|\\d{1,2}\\s+") + month + QStringLiteral("\\s+(?:") + time + QStringLiteral("|\\d{4})") +
      QStringLiteral(") (.*)"));
  return r;
}
const QRegularExpression& form4() {
  static const QRegularExpression r = re(HEAD + QStringLiteral("(\\d+)\\s+(\\S+\\s+\\S+) (.*)"));
  return r;
}

bool all_digits(const QString& s) {
  if (s.isEmpty()) return false;
  for (QChar c : s)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}


}  // namespace

QString type_for_name(const QString& name) {
  int start = 0;
  while (start < name.size() && name[start] == QLatin1Char('.')) ++start;
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < start || dot < 0) return QStringLiteral("File");
  const QString ext = name.mid(dot).toLower();
  // The type depends on the extension alone, and the MIME database matches a
  // name against its glob patterns anew on every call: a listing of a large
  // folder asks once per extension.
  struct Cache {
    std::mutex mutex;
    QHash<QString, QString> types;
  };
  static Cache cache;
  {
    std::lock_guard lock(cache.mutex);
    const auto known = cache.types.constFind(ext);
    if (known != cache.types.constEnd()) return *known;
  }
  static const QMimeDatabase db;
  const QList<QMimeType> types = db.mimeTypesForFileName(QStringLiteral("x") + ext);
  const QString type = types.isEmpty() ? ext.toUpper() : types.first().name();
  std::lock_guard lock(cache.mutex);
  // Device names are outside input: the cache stays small whatever they are.
  if (cache.types.size() >= 4096) cache.types.clear();
  cache.types.insert(ext, type);
  return type;
}

// ---- builders ----

QString dir_arg(const QString& path) {
  return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

QString ls_cmd(const QString& path) { return QStringLiteral("ls -la ") + q(dir_arg(path)); }
QString ls_escaped_cmd(const QString& path) { return QStringLiteral("ls -lab ") + q(dir_arg(path)); }
QString mkdir_cmd(const QString& path) { return QStringLiteral("mkdir -p ") + q(path); }

QString touch_cmd(const QString& path) {
  const QString p = q(path);
  return QStringLiteral("touch %1 2>/dev/null || [ -e %1 ] || : > %1").arg(p);
}

QString copy_into_cmd(const QString& src, const QString& dst, bool merge) {
  QString s = src;
  if (merge) {
    while (s.endsWith(QLatin1Char('/'))) s.chop(1);
    s += QStringLiteral("/.");
  }
  return QStringLiteral("cp -r -- %1 %2").arg(q(s), q(dst));
}

QString rename_check_cmd(const QString& src, const QString& dst) {
  const QString s = q(src), d = q(dst);
  return QStringLiteral(
             "if [ -e %2 ] || [ -L %2 ]; then if [ ! -L %1 ] && [ ! -L %2 ] && [ %1 -ef %2 ]; then echo same; "
             "elif [ -d %2 ] && [ ! -L %2 ]; then echo dir; else echo file; fi; else echo free; fi")
      .arg(s, d);
}

QString rename_cmd(const QString& src, const QString& dst, bool overwrite, bool verify) {
  const QString s = q(src), d = q(dst);
  if (overwrite) return QStringLiteral("mv -f -T -- %1 %2").arg(s, d);
  if (!verify) return QStringLiteral("mv -T -- %1 %2").arg(s, d);
  return QStringLiteral(
             "mv -n -T -- %1 %2 && if [ -e %1 ] || [ -L %1 ]; then echo 'mv: not renamed: the new name already "
             "exists' >&2; exit 1; fi")
      .arg(s, d);
}

// One record per path, ended by a NUL (the one byte no path holds), so that
// a resolved path may carry line feeds. The "." after readlink keeps the
// command substitution from eating line feeds at the end of the path; the
// "." and readlink's own line feed are then taken off.
QString probe_cmd(const QStringList& paths) {
  return QStringLiteral("for f in ") + q_all(paths) +
         QStringLiteral(
             "; do if [ -L \"$f\" ]; then l=L; else l=-; fi; if [ -d \"$f\" ]; then t=d; elif [ -e \"$f\" ]; then "
             "t=f; elif [ -L \"$f\" ]; then t=b; else t=n; fi; r=; if [ \"$l\" = L ] || [ \"$t\" = d ]; then "
             "r=$(readlink -f -- \"$f\" 2>/dev/null; echo .); r=${r%.}; r=${r%?}; fi; "
             "printf '%s%s %s\\000' \"$t\" \"$l\" \"$r\"; done");
}

QString edit_stat_cmd(const QString& path) {
  const QString p = q(path);
  return QStringLiteral("stat -L -c '%s %a %F' -- ") + p +
         QStringLiteral(" || exit 1; readlink -f -- ") + p + QStringLiteral(" 2>/dev/null || printf '%s\\n' ") + p;
}

QString mode_cmd(const QString& path) { return QStringLiteral("stat -c %a -- ") + q(path); }
QString chmod_cmd(const QString& mode, const QString& path) {
  return QStringLiteral("chmod %1 -- %2").arg(q(mode), q(path));
}
QString rm_cmd(const QStringList& paths) { return QStringLiteral("rm -rf ") + q_all(paths); }

QString link_dirs_cmd(const QStringList& paths) {
  return QStringLiteral("for f in ") + q_all(paths) +
         QStringLiteral("; do if [ -d \"$f\" ]; then echo d; else echo f; fi; done");
}

// ---- text functions ----

QString human_size(long long bytes) {
  if (bytes <= 0) return QStringLiteral("0 B");
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  double value = static_cast<double>(bytes);
  for (const char* unit : {"KB", "MB", "GB"}) {
    value /= 1024.0;
    if (value < 1024.0) return QString::fromStdString(util::fixed(value, 1)) + QLatin1Char(' ') + QLatin1String(unit);
  }
  value /= 1024.0;
  return QString::fromStdString(util::fixed(value, 1)) + QStringLiteral(" TB");
}

QString normalize_remote_path(const QString& path) {
  QString p = path;
  auto crlf = [](QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\n'); };
  while (!p.isEmpty() && crlf(p.front())) p.remove(0, 1);
  while (!p.isEmpty() && crlf(p.back())) p.chop(1);
  QStringList out;
  for (const QString& seg : p.split(QLatin1Char('/'))) {
    if (seg.isEmpty() || seg == QLatin1String(".")) continue;
    if (seg == QLatin1String("..")) {
      if (!out.isEmpty()) out.removeLast();
      continue;
    }
    out << seg;
  }
  return QLatin1Char('/') + out.join(QLatin1Char('/'));
}

QStringList output_lines(const QString& text) {
  QStringList lines = strip_ansi(text).split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  return lines;
}

QStringList output_lines(const CommandResult& result) { return output_lines(result.stdout_text()); }

QString result_error(const CommandResult& result) {
  QString e = result.err.trimmed();
  if (!e.isEmpty()) return e;
  e = result.stdout_text().trimmed();
  if (!e.isEmpty()) return e;
  return QStringLiteral("failed");
}

std::vector<QStringList> chunks(const QStringList& paths, int size, int max_chars) {
  std::vector<QStringList> groups;
  QStringList current;
  long long total = 0;
  for (const QString& p : paths) {
    const long long cost = p.size() + 3;
    if (!current.isEmpty() && (current.size() >= size || total + cost > max_chars)) {
      groups.push_back(current);
      current.clear();
      total = 0;
    }
    current << p;
    total += cost;
  }
  if (!current.isEmpty()) groups.push_back(current);
  return groups;
}

// ---- parsers ----

std::tuple<QString, QString, bool> split_link(const QString& name_part, long long size) {
  if (size > 0) {
    const QByteArray bytes = name_part.toUtf8();
    const long long cut = bytes.size() - size - 4;
    if (cut > 0 && bytes.mid(static_cast<int>(cut), 4) == " -> ") {
      auto name = strict_utf8(bytes.left(static_cast<int>(cut)));
      auto target = strict_utf8(bytes.mid(static_cast<int>(cut) + 4));
      if (name && target) return {*name, *target, true};
    }
  }
  const int at = name_part.indexOf(ARROW);
  if (at < 0) return {name_part, QString(), false};
  const bool once = name_part.indexOf(ARROW, at + 1) < 0;
  return {name_part.left(at), name_part.mid(at + ARROW.size()), once};
}

std::pair<QString, bool> unescape_ls_b(const QString& text) {
  QByteArray bytes;
  auto octal = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('7'); };
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == QLatin1Char('\\') && i + 1 < text.size()) {
      const QChar n = text[i + 1];
      static const QString letters = QStringLiteral("abefnrtv");
      static const char values[] = {7, 8, 27, 12, 10, 13, 9, 11};
      const int li = letters.indexOf(n);
      if (li >= 0) {
        bytes.append(values[li]);
        ++i;
      } else if (i + 3 < text.size() && octal(n) && octal(text[i + 2]) && octal(text[i + 3])) {
        const int v = (n.unicode() - '0') * 64 + (text[i + 2].unicode() - '0') * 8 + (text[i + 3].unicode() - '0');
        bytes.append(static_cast<char>(v % 256));
        i += 3;
      } else {
        bytes.append(QString(n).toUtf8());
        ++i;
      }
      continue;
    }
    // A surrogate pair travels as one character.
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      bytes.append(text.mid(i, 2).toUtf8());
      ++i;
    } else {
      bytes.append(QString(c).toUtf8());
    }
  }
  if (auto s = strict_utf8(bytes)) return {*s, true};
  return {util::decode_utf8(bytes), false};
}

std::optional<ParsedEntry> parse_ls_entry(const QString& line, bool escaped) {
  QRegularExpressionMatch m;
  bool loose = false;
  QString perms, user, group, size, date, name_part;
  if ((m = form1().match(line)).hasMatch() || (m = form2().match(line)).hasMatch() ||
      (m = form3().match(line)).hasMatch()) {
  } else if ((m = form4().match(line)).hasMatch()) {
    loose = true;
  } else {
    return std::nullopt;
  }
  perms = m.captured(1);
  user = m.captured(2);
  group = m.captured(3);
  size = m.captured(4);
  date = m.captured(5);
  name_part = m.captured(6);

  const QChar kind = perms[0];
  const bool unreadable = perms.contains(QLatin1Char('?')) || size == QLatin1String("?");
  bool exact = !loose;
  QString name, target;
  const bool is_link = kind == QLatin1Char('l');
  if (is_link) {
    if (escaped) {
      const int at = name_part.indexOf(ARROW);
      if (at >= 0) {
        name = name_part.left(at);
        target = name_part.mid(at + ARROW.size());
      } else {
        name = name_part;
        exact = false;
      }
    } else {
      bool ok = false;
      long long n = all_digits(size) ? size.toLongLong(&ok) : -1;
      if (!ok) n = -1;
      bool split_exact = false;
      std::tie(name, target, split_exact) = split_link(name_part, n);
      exact = exact && split_exact;
    }
  } else {
    name = name_part;
  }
  if (escaped) {
    auto [text, valid] = unescape_ls_b(name);
    name = text;
    exact = exact && valid;
    if (is_link) target = unescape_ls_b(target).first;
  } else if (name.contains(QChar(0xFFFD))) {
    exact = false;
  }
  if (name.isEmpty() || name.contains(QLatin1Char('/'))) return std::nullopt;

  ListingRow row;
  row.name = name;
  row.perms = perms;
  row.owner = user + QLatin1Char(':') + group;
  row.mtime = date;
  row.is_dir = kind == QLatin1Char('d');
  if ((kind == QLatin1Char('b') || kind == QLatin1Char('c')) && !unreadable) {
    row.raw_size = 0;
    static const QRegularExpression comma(QStringLiteral(",\\s*"));
    row.size_text = QString(size).replace(comma, QStringLiteral(", "));
    row.type = kind == QLatin1Char('b') ? QStringLiteral("Block Device") : QStringLiteral("Character Device");
  } else {
    row.raw_size = all_digits(size) ? size.toLongLong() : 0;
    if (is_link) {
      if (target.endsWith(QLatin1Char('/'))) {
        row.type = QStringLiteral("Folder Link");
        row.is_dir = true;
      } else {
        row.type = QStringLiteral("File Link");
      }
    } else if (kind == QLatin1Char('p')) {
      row.type = QStringLiteral("Pipe");
    } else if (kind == QLatin1Char('s')) {
      row.type = QStringLiteral("Socket");
    } else if (row.is_dir) {
      row.type = QStringLiteral("Folder");
    } else {
      row.type = type_for_name(name);
    }
    row.size_text = row.is_dir ? QStringLiteral("<DIR>") : human_size(row.raw_size);
  }
  if (unreadable && !row.is_dir) {
    row.type = QStringLiteral("Unknown");
    row.size_text = QStringLiteral("Unknown");
  }
  if (unreadable && date == QLatin1String("?")) row.mtime = QStringLiteral("Unknown");
  return ParsedEntry{row, exact};
}

std::optional<ListingRow> parse_ls_line(const QString& line) {
  QString l = line;
  while (l.endsWith(QLatin1Char('\r')) || l.endsWith(QLatin1Char('\n'))) l.chop(1);
  auto e = parse_ls_entry(l, false);
  if (!e) return std::nullopt;
  return e->row;
}

// ---- the compact rows ----

ListingRows::ListingRows(std::initializer_list<ListingRow> rows) {
  reserve(rows.size());
  for (const ListingRow& r : rows) push_back(r);
}

std::uint32_t ListingRows::text_index(const QString& text) {
  const auto it = index_.constFind(text);
  if (it != index_.constEnd()) return *it;
  const auto at = static_cast<std::uint32_t>(texts_.size());
  texts_.push_back(text);
  index_.insert(text, at);
  return at;
}

void ListingRows::push_back(const ListingRow& row) {
  Slot s;
  s.raw_size = row.raw_size;
  s.name_at = static_cast<std::uint32_t>(names_.size());
  s.name_size = static_cast<std::uint32_t>(row.name.size());
  const auto* chars = reinterpret_cast<const char16_t*>(row.name.utf16());
  names_.insert(names_.end(), chars, chars + row.name.size());
  s.size_text = text_index(row.size_text);
  s.type = text_index(row.type);
  s.mtime = text_index(row.mtime);
  s.perms = text_index(row.perms);
  s.owner = text_index(row.owner);
  s.is_dir = row.is_dir;
  slots_.push_back(s);
}

QStringView ListingRows::name_view(std::size_t i) const {
  const Slot& s = slots_[i];
  return QStringView(names_.data() + s.name_at, static_cast<qsizetype>(s.name_size));
}

QString ListingRows::name(std::size_t i) const { return name_view(i).toString(); }

ListingRow ListingRows::operator[](std::size_t i) const {
  const Slot& s = slots_[i];
  return ListingRow{name(i), s.raw_size, texts_[s.size_text], texts_[s.type], texts_[s.mtime],
                    texts_[s.perms], texts_[s.owner], s.is_dir};
}

ListingRow ListingRows::at(std::size_t i) const {
  if (i >= slots_.size()) throw std::out_of_range("listing row out of range");
  return (*this)[i];
}

void ListingRows::clear() {
  slots_.clear();
  names_.clear();
  texts_.clear();
  index_.clear();
}

void ListingRows::shrink_to_fit() {
  slots_.shrink_to_fit();
  names_.shrink_to_fit();
  texts_.shrink_to_fit();
}

void ListingRows::mark_folder_link(std::size_t i) {
  Slot& s = slots_[i];
  s.size_text = text_index(QStringLiteral("<DIR>"));
  s.type = text_index(QStringLiteral("Folder Link"));
  s.is_dir = true;
}

bool ListingRows::operator==(const ListingRows& other) const {
  if (size() != other.size()) return false;
  for (std::size_t i = 0; i < size(); ++i)
    if ((*this)[i] != other[i]) return false;
  return true;
}

bool ListingRows::operator==(const std::vector<ListingRow>& other) const {
  if (size() != other.size()) return false;
  for (std::size_t i = 0; i < size(); ++i)
    if ((*this)[i] != other[i]) return false;
  return true;
}

namespace {

// A listing's lines as views of its text, or of its bytes.
bool is_empty(QStringView v) { return v.isEmpty(); }
bool is_empty(std::string_view v) { return v.empty(); }
bool ends_cr(QStringView v) { return v.endsWith(QLatin1Char('\r')); }
bool ends_cr(std::string_view v) { return !v.empty() && v.back() == '\r'; }
void chop_cr(QStringView& v) { v.chop(1); }
void chop_cr(std::string_view& v) { v.remove_suffix(1); }
QString line_text(QStringView v) { return v.toString(); }
QString line_text(std::string_view v) { return QString::fromUtf8(v.data(), static_cast<int>(v.size())); }

// The rows of a listing whose lines `each_line` hands out one at a time.
template <typename EachLine>
void read_listing(ParsedListing& out, bool escaped, const EachLine& each_line) {
  // First: do all non-empty lines end in CR (a pty's output)?
  bool all_cr = false;
  qsizetype count = 0;
  each_line([&](auto l) {
    ++count;
    if (is_empty(l)) return true;
    if (!ends_cr(l)) {
      all_cr = false;
      return false;
    }
    all_cr = true;
    return true;
  });

  static const QRegularExpression total(QStringLiteral("\\Atotal \\d+\\z"));
  std::optional<QString> previous;
  bool any = false;
  out.rows.reserve(static_cast<std::size_t>(count));
  each_line([&](auto view) {
    if (all_cr && ends_cr(view)) chop_cr(view);
    const QString l = line_text(view);
    if (!any && (l.isEmpty() || total.match(l).hasMatch())) return true;
    auto e = parse_ls_entry(l, escaped);
    if (!e) {
      out.clean = false;
      if (previous) out.uncertain.insert(*previous);
      return true;
    }
    any = true;
    previous = e->row.name;
    const QString& name = e->row.name;
    if (name == QLatin1String(".") || name == QLatin1String("..")) return true;
    if (!e->exact) {
      out.clean = false;
      out.uncertain.insert(name);
    }
    out.rows.push_back(e->row);
    return true;
  });
  // A name listed twice is uncertain: found by sorting row numbers, not by
  // keeping a set of every name.
  std::vector<std::uint32_t> order(out.rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  const ListingRows& rows = out.rows;
  std::sort(order.begin(), order.end(),
            [&rows](std::uint32_t a, std::uint32_t b) { return rows.name_view(a) < rows.name_view(b); });
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (rows.name_view(order[i]) != rows.name_view(order[i - 1])) continue;
    out.clean = false;
    out.uncertain.insert(rows.name(order[i]));
  }
  // No shrink_to_fit: it would copy every row once more while the reply is
  // still held; the spare capacity was never touched.
}

}  // namespace

ParsedListing parse_ls_listing(const QString& input, bool escaped) {
  ParsedListing out;
  QString stripped;
  const QString* source = &input;
  if (input.contains(QChar(0x1b))) {
    static const QRegularExpression csi(QStringLiteral("\\x1b\\[[0-?]*[ -/]*[@-~]"));
    stripped = input;
    stripped.remove(csi);
    source = &stripped;
    if (!escaped) out.clean = false;
  }
  const QString& text = *source;
  // The lines are read one at a time from the text, never split into a list
  // of copies.
  read_listing(out, escaped, [&text](const auto& fn) {
    qsizetype start = 0;
    const qsizetype n = text.size();
    while (start < n) {
      qsizetype end = text.indexOf(QLatin1Char('\n'), start);
      if (end < 0) end = n;
      if (!fn(QStringView(text).mid(start, end - start))) return;
      start = end + 1;
    }
  });
  return out;
}

ParsedListing parse_ls_listing(const QByteArray& input, bool escaped) {
  // Colour codes are rare: such a reply is read as text.
  if (input.contains('\x1b')) return parse_ls_listing(util::decode_utf8(input), escaped);
  // Each line is decoded on its own (a line feed never sits inside a UTF-8
  // sequence): the reply is never held as text as a whole.
  ParsedListing out;
  const std::string_view text(input.constData(), static_cast<std::size_t>(input.size()));
  read_listing(out, escaped, [&text](const auto& fn) {
    std::size_t start = 0;
    const std::size_t n = text.size();
    while (start < n) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = n;
      if (!fn(text.substr(start, end - start))) return;
      start = end + 1;
    }
  });
  return out;
}

std::optional<EditStat> parse_edit_stat(const QString& reply, const QString& path) {
  const QStringList lines = output_lines(reply);
  if (lines.isEmpty()) return std::nullopt;
  static const QRegularExpression first(QStringLiteral("\\A(\\d+) ([0-7]{3,4}) (.+)\\z"),
                                        QRegularExpression::DotMatchesEverythingOption);
  auto m = first.match(lines[0]);
  if (!m.hasMatch()) return std::nullopt;
  EditStat s;
  s.size = m.captured(1).toLongLong();
  s.mode = m.captured(2);
  s.type = m.captured(3);
  s.real_path = (lines.size() == 2 && lines[1].startsWith(QLatin1Char('/'))) ? lines[1] : path;
  return s;
}

std::optional<EditStat> parse_edit_stat(const CommandResult& reply, const QString& path) {
  return parse_edit_stat(reply.stdout_text(), path);
}

// ---- device operations ----

std::pair<Listing, QString> list_remote_dir(const ShellRunner& shell, const QString& path) {
  const Timeout limit = Seconds::whole(30);
  ParsedListing parsed;
  QString error;
  {
    // The reply's text is let go as soon as it has been read.
    const CommandResult first = shell(ls_cmd(path), limit);
    parsed = first.is_raw() ? parse_ls_listing(std::get<QByteArray>(first.out), false)
                            : parse_ls_listing(first.stdout_text(), false);
    error = first.ok() ? QString() : result_error(first);
  }
  if (!parsed.clean) {
    ParsedListing retry;
    retry.clean = false;
    try {
      const CommandResult second = shell(ls_escaped_cmd(path), limit);
      retry = parse_ls_listing(second.stdout_text(), true);
    } catch (const std::exception&) {
      retry = ParsedListing{{}, {}, false};
    }
    if (!retry.rows.empty() && (retry.clean || retry.uncertain.size() < parsed.uncertain.size()))
      parsed = std::move(retry);
  }
  Listing listing{std::move(parsed.rows), std::move(parsed.uncertain)};

  const QString base = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
  std::vector<size_t> links;
  QStringList link_paths;
  for (size_t i = 0; i < listing.rows.size(); ++i) {
    if (listing.rows.perms(i).startsWith(QLatin1Char('l')) && !listing.rows.is_dir(i)) {
      links.push_back(i);
      link_paths << base + listing.rows.name(i);
    }
  }
  size_t offset = 0;
  for (const QStringList& group : chunks(link_paths)) {
    const size_t start = offset;
    offset += static_cast<size_t>(group.size());
    CommandResult reply;
    try {
      reply = shell(link_dirs_cmd(group), limit);
    } catch (const std::exception& e) {
      if (error.isEmpty())
        error = QStringLiteral("could not resolve symlink types: ") + error_type_name(e) + QStringLiteral(": ") +
                QString::fromUtf8(e.what());
      break;
    }
    QStringList answers;
    for (const QString& l : strip_ansi(reply.stdout_text()).split(QLatin1Char('\n'))) {
      const QString t = l.trimmed();
      if (t == QLatin1String("d") || t == QLatin1String("f")) answers << t;
    }
    if (answers.size() != group.size()) continue;
    for (int k = 0; k < group.size(); ++k) {
      if (answers[k] != QLatin1String("d")) continue;
      listing.rows.mark_folder_link(links[start + static_cast<size_t>(k)]);
    }
  }
  return {std::move(listing), error};
}

std::map<QString, ProbeRecord> probe_remote(const ShellRunner& shell, const QStringList& paths) {
  QStringList unique;
  std::set<QString> seen;
  for (const QString& p : paths)
    if (seen.insert(p).second) unique << p;
  std::map<QString, ProbeRecord> out;
  static const QRegularExpression line_form(QStringLiteral("\\A[dfbn][L-] "));
  for (const QStringList& group : chunks(unique)) {
    const CommandResult reply = shell(probe_cmd(group), Seconds::whole(60));
    // NUL-ended records, taken as they are: a path may hold any other byte.
    QStringList lines = reply.stdout_text().split(QChar(u'\0'));
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    bool good = lines.size() == group.size();
    for (int i = 0; good && i < lines.size(); ++i) good = line_form.match(lines[i]).hasMatch();
    if (!good) {
      const QString detail = reply.ok() ? QStringLiteral("unexpected reply") : result_error(reply);
      throw std::runtime_error(("could not check the device paths: " + detail).toStdString());
    }
    for (int i = 0; i < group.size(); ++i)
      out[group[i]] = ProbeRecord{lines[i].left(1), lines[i][1] == QLatin1Char('L'), lines[i].mid(3)};
  }
  return out;
}

}  // namespace velmora::remotefs
