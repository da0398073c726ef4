#include "velmora/remotefs.h"

#include <QSet>

#include <QHash>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QTextCodec>
#include <algorithm>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "velmora/exceptions.h"
#include "velmora/util/command.h"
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

// ---- the columns of one ls -l line ----
//
// Four line forms are known, tried in turn (the first that fits wins):
//   1. mode[mark] links user group size|"maj, min"|? date|? name, the date
//      "YYYY-MM-DD HH:MM" or "Mon D HH:MM|YYYY" (toybox, GNU, busybox);
//   2. mode user group [size] YYYY-MM-DD HH:MM name (old Android toolbox);
//   3. mode[mark] links user group size date name, the date an ISO form with
//      seconds, a fraction and a zone, or a localised "month day time|year" or
//      "day month time|year";
//   4. mode[mark] links user group size word word name: a date of two words
//      nobody knows, so the name is unsure.
// Between columns any run of blanks; before the name exactly one ordinary
// space, and the name is everything after it. A blank is what Unicode calls
// white space (tab, line feed, no-break space, ...), a digit any decimal
// digit, a month's letters any letters; the mode's characters are ASCII.
// Every column is read left to right without going back, except where a
// form says otherwise (the zone of form 3, the optional size of form 2).

// Unicode white space: Zs, Zl, Zp, the ASCII and Latin-1 controls that are
// blanks, and U+180E (Mongolian vowel separator).
bool blank(char16_t c) {
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0d);
  switch (c) {
    case 0x85:
    case 0xa0:
    case 0x1680:
    case 0x180e:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200a;
  }
}

class Line {
 public:
  explicit Line(QStringView s) : s_(s), n_(s.size()) {}

  qsizetype size() const { return n_; }
  // The character at i; none (0) before the start or past the end.
  char16_t at(qsizetype i) const { return i >= 0 && i < n_ ? s_[i].unicode() : char16_t(0); }
  bool is(qsizetype i, char16_t c) const { return i >= 0 && i < n_ && s_[i].unicode() == c; }
  QStringView mid(qsizetype from, qsizetype to) const { return s_.mid(from, to - from); }

  // One blank or more from i: the end of the run, or -1.
  qsizetype blanks(qsizetype i) const {
    const qsizetype from = i;
    while (i < n_ && blank(s_[i].unicode())) ++i;
    return i > from ? i : -1;
  }
  // A word (one non-blank character or more) from i: its end, or -1.
  qsizetype word(qsizetype i) const {
    const qsizetype from = i;
    while (i < n_ && !blank(s_[i].unicode())) ++i;
    return i > from ? i : -1;
  }
  // One decimal digit at i (a pair of surrogates counts as one character):
  // the end of it, or -1.
  qsizetype digit(qsizetype i) const {
    return one_of(i, [](char32_t c) {
      return c < 0x80 ? c >= '0' && c <= '9' : QChar::category(c) == QChar::Number_DecimalDigit;
    });
  }
  qsizetype letter(qsizetype i) const {
    return one_of(i, [](char32_t c) { return c < 0x80 ? (c | 0x20) >= 'a' && (c | 0x20) <= 'z' : QChar::isLetter(c); });
  }
  // Exactly `count` digits from i: the end, or -1.
  qsizetype digits(qsizetype i, int count) const {
    for (int k = 0; k < count && i >= 0; ++k) i = digit(i);
    return i;
  }
  // One digit or more: the end of the run, or -1.
  qsizetype digit_run(qsizetype i) const {
    qsizetype end = digit(i);
    for (qsizetype next = end; next >= 0; next = digit(next)) end = next;
    return end;
  }
  // One or two digits (two where there are): the end, or -1.
  qsizetype one_or_two_digits(qsizetype i) const {
    const qsizetype one = digit(i);
    if (one < 0) return -1;
    const qsizetype two = digit(one);
    return two >= 0 ? two : one;
  }

 private:
  template <typename Test>
  qsizetype one_of(qsizetype i, Test test) const {
    if (i < 0 || i >= n_) return -1;
    const QChar c = s_[i];
    if (c.isHighSurrogate() && i + 1 < n_ && s_[i + 1].isLowSurrogate())
      return test(QChar::surrogateToUcs4(c, s_[i + 1])) ? i + 2 : -1;
    return test(c.unicode()) ? i + 1 : -1;
  }

  QStringView s_;
  qsizetype n_;
};

struct Columns {
  QStringView perms, user, group, size, date, name_part;
  bool loose = false;
};

bool ascii_in(char16_t c, const char* set) {
  if (c == 0 || c >= 0x80) return false;
  for (; *set; ++set)
    if (*set == c) return true;
  return false;
}

// The ten mode characters at the start.
bool mode_at_start(const Line& l) {
  if (l.size() < 10 || !ascii_in(l.at(0), "bcdlpsw?-")) return false;
  for (qsizetype i = 1; i < 10; ++i)
    if (!ascii_in(l.at(i), "rwxstST?-")) return false;
  return true;
}

// After the mode: a blank run (the end of it, or -1).
qsizetype after_mode(const Line& l, bool mark) {
  qsizetype i = 10;
  if (mark && ascii_in(l.at(i), ".+@")) ++i;
  return l.blanks(i);
}

// mode[mark] links user group, and the blanks after them: where the size
// starts, or -1.
qsizetype head(const Line& l, Columns& c) {
  qsizetype i = after_mode(l, true);
  if (i < 0) return -1;
  if (l.is(i, u'?')) {
    ++i;
  } else {
    const qsizetype from = i;
    while (l.at(i) >= u'0' && l.at(i) <= u'9') ++i;
    if (i == from) return -1;
  }
  i = l.blanks(i);
  const qsizetype user = i;
  if ((i = i < 0 ? -1 : l.word(i)) < 0) return -1;
  c.user = l.mid(user, i);
  if ((i = l.blanks(i)) < 0) return -1;
  const qsizetype group = i;
  if ((i = l.word(i)) < 0) return -1;
  c.group = l.mid(group, i);
  return l.blanks(i);
}

// A device's "major, minor" or a plain size: digits, or digits, a comma,
// blanks perhaps and digits; its end, or -1. A plain size must be followed
// by a blank.
qsizetype size_or_device(const Line& l, qsizetype i) {
  const qsizetype end = l.digit_run(i);
  if (end < 0) return -1;
  if (!l.is(end, u',')) return end;
  qsizetype minor = end + 1;
  while (minor < l.size() && blank(l.at(minor))) ++minor;
  return l.digit_run(minor);
}

// YYYY-MM-DD, blanks, HH:MM: its end, or -1.
qsizetype iso_minutes(const Line& l, qsizetype i) {
  i = l.digits(i, 4);
  if (!l.is(i, u'-') || (i = l.digits(i + 1, 2)) < 0 || !l.is(i, u'-') || (i = l.digits(i + 1, 2)) < 0) return -1;
  if ((i = l.blanks(i)) < 0 || (i = l.digits(i, 2)) < 0 || !l.is(i, u':')) return -1;
  return l.digits(i + 1, 2);
}

// H:MM or HH:MM, then :SS when `seconds` and there: its end, or -1.
qsizetype clock_time(const Line& l, qsizetype i, bool seconds) {
  const qsizetype one = l.digit(i);
  if (one < 0) return -1;
  const qsizetype two = l.digit(one);
  i = two >= 0 ? two : one;
  if (!l.is(i, u':') || (i = l.digits(i + 1, 2)) < 0) return -1;
  if (seconds && l.is(i, u':')) {
    const qsizetype s = l.digits(i + 1, 2);
    if (s >= 0) return s;
  }
  return i;
}

// A time (with seconds when `seconds`) or a year: the end, or -1; the
// time is tried first, and the year only where no time begins.
qsizetype time_or_year(const Line& l, qsizetype i, bool seconds) {
  const qsizetype t = clock_time(l, i, seconds);
  if (t >= 0 && l.is(t, u' ')) return t;
  return l.digits(i, 4);
}

// Letters (two or more) and perhaps a dot: a month's name; its end, or -1.
qsizetype month(const Line& l, qsizetype i) {
  qsizetype end = l.letter(i);
  if (end < 0 || (end = l.letter(end)) < 0) return -1;
  for (qsizetype next = l.letter(end); next >= 0; next = l.letter(next)) end = next;
  return l.is(end, u'.') ? end + 1 : end;
}

// The name starts after exactly one space at `end`.
bool name_after(const Line& l, qsizetype date_start, qsizetype end, Columns& c) {
  if (end < 0 || !l.is(end, u' ')) return false;
  c.date = l.mid(date_start, end);
  c.name_part = l.mid(end + 1, l.size());
  return true;
}

// Form 1's date, or "?".
bool form1_date(const Line& l, qsizetype i, Columns& c) {
  if (name_after(l, i, iso_minutes(l, i), c)) return true;
  const auto ascii_letter = [&l](qsizetype k) { return (l.at(k) | 0x20) >= u'a' && (l.at(k) | 0x20) <= u'z'; };
  if (ascii_letter(i) && ascii_letter(i + 1) && ascii_letter(i + 2)) {
    qsizetype k = l.blanks(i + 3);
    k = k < 0 ? -1 : l.one_or_two_digits(k);
    k = k < 0 ? -1 : l.blanks(k);
    if (k >= 0 && name_after(l, i, time_or_year(l, k, false), c)) return true;
  }
  return l.is(i, u'?') && name_after(l, i, i + 1, c);
}

bool form1(const Line& l, Columns& c) {
  qsizetype i = head(l, c);
  if (i < 0) return false;
  const qsizetype size = i;
  i = l.is(i, u'?') ? i + 1 : size_or_device(l, i);
  if (i < 0) return false;
  c.size = l.mid(size, i);
  return (i = l.blanks(i)) >= 0 && form1_date(l, i, c);
}

bool form2(const Line& l, Columns& c) {
  qsizetype i = after_mode(l, false);
  const qsizetype user = i;
  if (i < 0 || (i = l.word(i)) < 0) return false;
  c.user = l.mid(user, i);
  const qsizetype group = i = l.blanks(i);
  if (i < 0 || (i = l.word(i)) < 0) return false;
  c.group = l.mid(group, i);
  if ((i = l.blanks(i)) < 0) return false;
  // With a size first, then without one.
  const qsizetype size_end = size_or_device(l, i);
  const qsizetype date = size_end < 0 ? -1 : l.blanks(size_end);
  if (date >= 0 && name_after(l, date, iso_minutes(l, date), c)) {
    c.size = l.mid(i, size_end);
    return true;
  }
  c.size = QStringView();
  return name_after(l, i, iso_minutes(l, i), c);
}

// Form 3's ISO date: seconds, a fraction and a zone where they are; a zone
// that leaves no single space before the name is read as the name's start.
bool form3_iso(const Line& l, qsizetype i, Columns& c) {
  qsizetype k = l.digits(i, 4);
  if (!l.is(k, u'-') || (k = l.digits(k + 1, 2)) < 0 || !l.is(k, u'-') || (k = l.digits(k + 1, 2)) < 0) return false;
  if (!l.is(k, u' ') && !l.is(k, u'T')) return false;
  if ((k = l.digits(k + 1, 2)) < 0 || !l.is(k, u':') || (k = l.digits(k + 1, 2)) < 0) return false;
  if (l.is(k, u':')) {
    const qsizetype s = l.digits(k + 1, 2);
    if (s >= 0) k = s;
  }
  if (l.is(k, u'.')) {
    const qsizetype f = l.digit_run(k + 1);
    if (f >= 0) k = f;
  }
  qsizetype zone = l.blanks(k);
  if (zone >= 0 && (l.is(zone, u'+') || l.is(zone, u'-'))) {
    zone = l.digits(zone + 1, 4);
    if (name_after(l, i, zone, c)) return true;
  }
  return name_after(l, i, k, c);
}

bool form3(const Line& l, Columns& c) {
  qsizetype i = head(l, c);
  const qsizetype size = i;
  if (i < 0 || (i = l.digit_run(i)) < 0) return false;
  c.size = l.mid(size, i);
  if ((i = l.blanks(i)) < 0) return false;
  if (form3_iso(l, i, c)) return true;
  // Month day time|year.
  qsizetype k = month(l, i);
  k = k < 0 ? -1 : l.blanks(k);
  k = k < 0 ? -1 : l.one_or_two_digits(k);
  k = k < 0 ? -1 : l.blanks(k);
  if (k >= 0 && name_after(l, i, time_or_year(l, k, true), c)) return true;
  // Day month time|year.
  k = l.one_or_two_digits(i);
  k = k < 0 ? -1 : l.blanks(k);
  k = k < 0 ? -1 : month(l, k);
  k = k < 0 ? -1 : l.blanks(k);
  return k >= 0 && name_after(l, i, time_or_year(l, k, true), c);
}

bool form4(const Line& l, Columns& c) {
  qsizetype i = head(l, c);
  const qsizetype size = i;
  if (i < 0 || (i = l.digit_run(i)) < 0) return false;
  c.size = l.mid(size, i);
  const qsizetype date = i = l.blanks(i);
  if (i < 0 || (i = l.word(i)) < 0 || (i = l.blanks(i)) < 0 || (i = l.word(i)) < 0) return false;
  c.loose = true;
  return name_after(l, date, i, c);
}

// A lone surrogate makes a line unreadable as text: no columns.
bool valid_utf16(QStringView s) {
  for (qsizetype i = 0; i < s.size(); ++i) {
    const QChar c = s[i];
    if (!c.isSurrogate()) continue;
    if (!c.isHighSurrogate() || i + 1 >= s.size() || !s[i + 1].isLowSurrogate()) return false;
    ++i;
  }
  return true;
}

std::optional<Columns> columns(QStringView line) {
  const Line l(line);
  if (!mode_at_start(l) || !valid_utf16(line)) return std::nullopt;
  Columns c;
  c.perms = l.mid(0, 10);
  if (form1(l, c) || form2(l, c) || form3(l, c)) {
    c.loose = false;
    return c;
  }
  Columns loose;
  loose.perms = c.perms;
  if (form4(l, loose)) return loose;
  return std::nullopt;
}

// ASCII digits only, as a whole number: nothing for anything else or for a
// number past the range.
std::optional<long long> whole_number(QStringView s) {
  if (s.isEmpty()) return std::nullopt;
  long long n = 0;
  for (QChar c : s) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    const int d = c.unicode() - '0';
    if (n > (std::numeric_limits<long long>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// "8,   0" as "8, 0": the blanks after a device's comma (ASCII blanks only)
// become one space.
QString device_numbers(QStringView size) {
  const qsizetype comma = size.indexOf(QLatin1Char(','));
  if (comma < 0) return size.toString();
  qsizetype rest = comma + 1;
  auto ascii_blank = [](QChar c) { return c == QLatin1Char(' ') || (c >= QChar(0x09) && c <= QChar(0x0d)); };
  while (rest < size.size() && ascii_blank(size[rest])) ++rest;
  return size.left(comma).toString() + QStringLiteral(", ") + size.mid(rest).toString();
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

QString dir_arg(const QString& path) { return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'); }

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
  return QStringLiteral("stat -L -c '%s %a %F' -- ") + p + QStringLiteral(" || exit 1; readlink -f -- ") + p +
         QStringLiteral(" 2>/dev/null || printf '%s\\n' ") + p;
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

QString strip_slashes(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  return p;
}

QString remote_parent(const QString& path) {
  const QString p = strip_slashes(path);
  const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
  if (slash <= 0) return QStringLiteral("/");
  return p.left(slash);
}

QString remote_join(const QString& folder, const QString& name) {
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString last_segment(const QString& path) {
  const QString p = strip_slashes(path);
  return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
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
  const std::optional<Columns> found = columns(line);
  if (!found) return std::nullopt;
  const bool loose = found->loose;
  const QString perms = found->perms.toString();
  const QStringView size = found->size;
  const QStringView date = found->date;
  const QString name_part = found->name_part.toString();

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
      bool split_exact = false;
      std::tie(name, target, split_exact) = split_link(name_part, whole_number(size).value_or(-1));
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
  row.owner.reserve(static_cast<int>(found->user.size() + 1 + found->group.size()));
  row.owner.append(found->user.data(), static_cast<int>(found->user.size()));
  row.owner.append(QLatin1Char(':'));
  row.owner.append(found->group.data(), static_cast<int>(found->group.size()));
  row.mtime = date.toString();
  row.is_dir = kind == QLatin1Char('d');
  if ((kind == QLatin1Char('b') || kind == QLatin1Char('c')) && !unreadable) {
    row.raw_size = 0;
    row.size_text = device_numbers(size);
    row.type = kind == QLatin1Char('b') ? QStringLiteral("Block Device") : QStringLiteral("Character Device");
  } else {
    row.raw_size = whole_number(size).value_or(0);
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
  return ListingRow{name(i),         s.raw_size,      texts_[s.size_text], texts_[s.type],
                    texts_[s.mtime], texts_[s.perms], texts_[s.owner],     s.is_dir};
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
// `size` is the reply's length: no name can be longer than all of it.
template <typename EachLine>
void read_listing(ParsedListing& out, bool escaped, std::size_t size, const EachLine& each_line) {
  // First: do all non-empty lines end in CR (a pty's output)? And how many
  // lines are there, so that the rows are made room for once.
  bool all_cr = true;
  bool any_cr = false;
  qsizetype count = 0;
  each_line([&](auto l) {
    ++count;
    if (!all_cr || is_empty(l)) return true;
    if (ends_cr(l))
      any_cr = true;
    else
      all_cr = false;
    return true;
  });
  all_cr = all_cr && any_cr;

  static const QRegularExpression total(QStringLiteral("\\Atotal \\d+\\z"));
  std::optional<QString> previous;
  bool any = false;
  // Room for every line's row and every name, made once: growing them row by
  // row would copy them again and again. Capacity that no row takes is never
  // touched, so it costs no memory.
  out.rows.reserve(static_cast<std::size_t>(count), size);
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
  read_listing(out, escaped, static_cast<std::size_t>(text.size()), [&text](const auto& fn) {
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
  read_listing(out, escaped, text.size(), [&text](const auto& fn) {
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
  // Only stat's own line is cleaned (a colourising shell); the path after it
  // is taken byte for byte: a name may hold any character but NUL, and a
  // cleaned one would be read, changed and written back as another file.
  const qsizetype feed = reply.indexOf(QLatin1Char('\n'));
  const QString head = feed < 0 ? reply : reply.left(feed);
  QString rest = feed < 0 ? QString() : reply.mid(feed + 1);
  static const QRegularExpression first(QStringLiteral("\\A(\\d+) ([0-7]{3,4}) (.+)\\z"),
                                        QRegularExpression::DotMatchesEverythingOption);
  auto m = first.match(strip_ansi(head));
  if (!m.hasMatch()) return std::nullopt;
  EditStat s;
  s.size = m.captured(1).toLongLong();
  s.mode = m.captured(2);
  s.type = m.captured(3);
  if (rest.endsWith(QLatin1Char('\n'))) rest.chop(1);
  // stat's line never ends with a carriage return of its own: when it has
  // one, the channel ends every line so, the path's line too.
  if (head.endsWith(QLatin1Char('\r')) && rest.endsWith(QLatin1Char('\r'))) rest.chop(1);
  s.real_path = rest.startsWith(QLatin1Char('/')) ? rest : path;
  return s;
}

std::optional<QString> unusable_path_reason(const QString& path) {
  if (path.contains(QLatin1Char('\n'))) return QStringLiteral("holds a line feed");
  if (path.contains(QChar::ReplacementCharacter)) return QStringLiteral("holds bytes that are not UTF-8");
  if (normalize_remote_path(path) != path) return QStringLiteral("can't be used as it is");
  return std::nullopt;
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

std::optional<ProbeKind> probe_kind_from_text(QStringView text) {
  if (text.size() != 1) return std::nullopt;
  for (const ProbeKind kind : {ProbeKind::Folder, ProbeKind::Other, ProbeKind::BrokenLink, ProbeKind::Missing})
    if (text.front() == QLatin1Char(static_cast<char>(kind))) return kind;
  return std::nullopt;
}

std::map<QString, ProbeRecord> probe_remote(const ShellRunner& shell, const QStringList& paths) {
  QStringList unique;
  std::set<QString> seen;
  for (const QString& p : paths)
    if (seen.insert(p).second) unique << p;
  std::map<QString, ProbeRecord> out;
  for (const QStringList& group : chunks(unique)) {
    const CommandResult reply = shell(probe_cmd(group), Seconds::whole(60));
    // NUL-ended records, taken as they are: a path may hold any other byte.
    QStringList lines = reply.stdout_text().split(QChar(u'\0'));
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    bool good = lines.size() == group.size();
    // A record: the kind's letter, "L" or "-", a blank, the resolved path.
    for (int i = 0; good && i < lines.size(); ++i)
      good = lines[i].size() >= 3 && probe_kind_from_text(QStringView(lines[i]).left(1)) &&
             (lines[i][1] == QLatin1Char('L') || lines[i][1] == QLatin1Char('-')) && lines[i][2] == QLatin1Char(' ');
    if (!good) {
      const QString detail = reply.ok() ? QStringLiteral("unexpected reply") : result_error(reply);
      throw std::runtime_error(("could not check the device paths: " + detail).toStdString());
    }
    for (int i = 0; i < group.size(); ++i)
      out[group[i]] = ProbeRecord{*probe_kind_from_text(QStringView(lines[i]).left(1)), lines[i][1] == QLatin1Char('L'),
                                  lines[i].mid(3)};
  }
  return out;
}

}  // namespace velmora::remotefs
