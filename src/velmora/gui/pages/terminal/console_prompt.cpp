// The console's shell state: the emulated prompt's text, the working
// folder followed from typed `cd` lines, the `ls` rewrite and the colouring
// of local shells' prompts.
#include "velmora/gui/pages/terminal/console_prompt.h"

#include <QRegularExpression>
#include <QStringList>

#include "velmora/gui/pages/terminal/ansi_console_p.h"
#include "velmora/results.h"

namespace velmora::gui {

using namespace console_detail;

namespace {

// Words of a line by POSIX shell quoting; nothing when a quote is open.
std::optional<QStringList> shell_words(const QString& line) {
  QStringList words;
  QString cur;
  // Tracked apart from `cur` so that an empty pair of quotes still yields an empty word.
  bool in_word = false;
  for (qsizetype i = 0; i < line.size(); ++i) {
    QChar c = line.at(i);
    if (c == u'\'') {
      // Nothing is escaped inside single quotes, so the next one closes the run.
      qsizetype end = line.indexOf(u'\'', i + 1);
      if (end < 0) return std::nullopt;
      cur += line.mid(i + 1, end - i - 1);
      in_word = true;
      i = end;
    } else if (c == u'"') {
      qsizetype j = i + 1;
      bool closed = false;
      for (; j < line.size(); ++j) {
        QChar d = line.at(j);
        // Inside double quotes a backslash is dropped only before a double quote, backslash,
        // dollar or backtick; before anything else it stays in the word.
        if (d == u'\\' && j + 1 < line.size() && QStringLiteral("\"\\$`").contains(line.at(j + 1))) {
          cur += line.at(++j);
        } else if (d == u'"') {
          closed = true;
          break;
        } else {
          cur += d;
        }
      }
      if (!closed) return std::nullopt;
      in_word = true;
      i = j;
    } else if (c == u'\\') {
      // A backslash at the very end has nothing to escape and counts as unfinished, like an open
      // quote.
      if (i + 1 >= line.size()) return std::nullopt;
      cur += line.at(++i);
      in_word = true;
    } else if (c.isSpace()) {
      if (in_word) words << cur;
      cur.clear();
      in_word = false;
    } else {
      cur += c;
      in_word = true;
    }
  }
  if (in_word) words << cur;
  return words;
}

QString normalise_posix(const QString& path) {
  QStringList out;
  for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
    if (part == QLatin1String(".")) continue;
    if (part == QLatin1String("..")) {
      // At the root there is nothing to remove, so "/a/../../b" becomes "/b".
      if (!out.isEmpty()) out.removeLast();
      continue;
    }
    out << part;
  }
  return QStringLiteral("/") + out.join(u'/');
}

}  // namespace

QString ConsolePrompt::text() const {
  const QString folder = cwd_.isEmpty() ? QStringLiteral("/") : cwd_;
  const QString marker = root_ ? QStringLiteral("#") : QStringLiteral("$");
  const QString identity = host_.isEmpty() ? QStringLiteral("android") : host_;
  QString user, host;
  // The last @ splits the identity, so a user part may itself contain one. Without any @ the whole
  // identity is the host and the user follows the root flag.
  const qsizetype at = identity.lastIndexOf(u'@');
  if (at >= 0) {
    user = identity.left(at);
    host = identity.mid(at + 1);
  } else {
    user = root_ ? QStringLiteral("root") : QStringLiteral("shell");
    host = identity;
  }
  if (host.isEmpty()) host = QStringLiteral("android");
  // One arg call with all four strings fills the places in a single pass, so a folder named "%4"
  // is not expanded again.
  return QStringLiteral("\x1b[1;95m%1@\x1b[1;96m%2\x1b[90m:\x1b[1;93m%3 \x1b[1;92m%4\x1b[0m ")
      .arg(user, host, folder, marker);
}

QString ConsolePrompt::plain() const { return strip_ansi(text()); }

void ConsolePrompt::set_emulating(bool on) {
  emulate_ = on;
  // Leaving emulation drops both the due and the shown prompt; entering it does not make one due,
  // which is left to set_due.
  if (!on) {
    need_ = false;
    shown_.clear();
  }
}

void ConsolePrompt::apply_cd(const QString& line) {
  static const QRegularExpression separator(QStringLiteral("\\s*(;|&&|\\|\\||\\|)\\s*"));
  // Only the first command counts: `cd a && ls` moves the folder, `ls; cd a` does not.
  const QString head = line.split(separator).value(0);
  QStringList words;
  // With an open quote the words fall back to a plain split at blanks, quote characters included.
  if (auto quoted = shell_words(head))
    words = *quoted;
  else
    words = head.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  if (words.isEmpty() || words.first() != QLatin1String("cd")) return;
  std::optional<QString> target;
  for (qsizetype i = 1; i < words.size(); ++i) {
    const QString& w = words[i];
    // After `--` the next word is the target even if it starts with a dash. Before it, options
    // such as `-P` are skipped, but a lone `-` is kept because it names the previous folder.
    if (w == QLatin1String("--")) {
      if (i + 1 < words.size()) target = words[i + 1];
      break;
    }
    if (w.startsWith(u'-') && w != QLatin1String("-")) continue;
    target = w;
    break;
  }
  QString next;
  if (!target || *target == QLatin1String("~"))
    next = QStringLiteral("/");
  else if (*target == QLatin1String("-"))
    next = prev_cwd_.isEmpty() ? cwd_ : prev_cwd_;
  else if (target->startsWith(QLatin1String("~/")))
    next = QStringLiteral("/") + target->mid(2);
  else if (target->startsWith(u'/'))
    next = *target;
  else
    next = cwd_ + u'/' + *target;
  // From "/sdcard", `cd ../data` arrives as "/sdcard/../data" and leaves as "/data".
  next = normalise_posix(next);
  // Both folders are saved before either changes, so a rejected `cd` can be undone in full. A
  // later `cd` overwrites this, leaving just the latest one to take back.
  cd_revert_ = CdRevert{cwd_, prev_cwd_, platform::clock().steady_now()};
  // A `cd` to the current folder keeps the previous one, so `cd -` still has somewhere to return
  // to.
  if (next != cwd_) prev_cwd_ = cwd_;
  cwd_ = next;
}

// Reads cd_revert_ unchecked: call it only while watching_cd is true.
void ConsolePrompt::check_cd_failure(const QString& chunk) {
  if (seconds_since(cd_revert_->at) > CD_REVERT_TTL_S) {
    cd_revert_.reset();
    return;
  }
  // The character before "cd:" must not be a word character: "sh: cd: /x: No such file or
  // directory" matches, "abcd: ..." does not.
  static const QRegularExpression failed(
      QStringLiteral("(^|[^\\w])cd: .*(No such file|Not a directory|Permission denied|can't cd)"),
      QRegularExpression::CaseInsensitiveOption);
  for (const QString& line : strip_ansi(chunk).split(u'\n')) {
    if (failed.match(line).hasMatch()) {
      cwd_ = cd_revert_->cwd;
      prev_cwd_ = cd_revert_->prev;
      cd_revert_.reset();
      return;
    }
  }
}

QString ConsolePrompt::columnize(const QString& line) {
  const QString s = line.trimmed();
  const QStringList words = s.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  if (words.isEmpty() || words.first() != QLatin1String("ls")) return line;
  // An option of the user's own may already choose the layout, so the line is returned as typed,
  // outer blanks included.
  for (qsizetype i = 1; i < words.size(); ++i)
    if (words[i].startsWith(u'-')) return line;
  // Pipes, redirections, further commands and substitutions leave the line alone, since the
  // listing may then be read by something other than the user.
  for (QChar c : QStringLiteral("|<>;&`$()"))
    if (s.contains(c)) return line;
  // The trimmed text starts with "ls", so cutting two characters keeps the arguments: "ls /sdcard"
  // becomes "ls -C /sdcard".
  return QStringLiteral("ls -C") + s.mid(2);
}

QString ConsolePrompt::style_local_prompts(const QString& chunk) {
  static const QRegularExpression ps(QStringLiteral("\\APS ([^\\r\\n>]*)>( ?)"));
  static const QRegularExpression cmd(QStringLiteral("\\A([A-Za-z]:[^\\r\\n>]*)>( ?)"));
  QStringList lines = chunk.split(u'\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    // The first piece may continue a line begun in an earlier chunk, where a match would not be at
    // a line start. Later pieces follow a line break and are always tried.
    if (i == 0 && !feed_at_line_start_) continue;
    QString& l = lines[i];
    // A line coloured here now begins with an escape character, so the drive-letter pattern below
    // cannot match it a second time.
    l.replace(ps, QStringLiteral("\x1b[1;96mPS \x1b[1;93m\\1\x1b[1;92m>\\2\x1b[0m"));
    l.replace(cmd, QStringLiteral("\x1b[1;93m\\1\x1b[1;92m>\\2\x1b[0m"));
  }
  // Carried to the next call, which is why chunks must be passed in the order they came.
  feed_at_line_start_ = chunk.endsWith(u'\n');
  return lines.join(u'\n');
}

}  // namespace velmora::gui
