/*
 * Turns a typed line, together with the shell's folder and environment, into a Tab completion: a
 * new line where one can be given, and the candidates to list. local_complete() picks a source by
 * the shape of the line: command names, a fixed table, or a folder listing. A single hit is filled
 * in; several hits extend the line to their common beginning when that is longer than the typed
 * part; otherwise the hits are just listed. Names and paths are matched unquoted and quoted for
 * the shell at the end. Command names from the search path sit in one process-wide cache behind a
 * mutex.
 */
#include "velmora/terminal/local_completion.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <mutex>

#include "velmora/util/command.h"

namespace velmora {
namespace {

// Stands in for a missing or blank PATHEXT.
const QString DEFAULT_PATHEXT = QStringLiteral(".exe;.bat;.cmd;.ps1");

// A given block is the sole source: a name it lacks is not looked up in this process's
// environment. Both branches ignore case, so "PATH" also finds a variable spelled "Path".
std::optional<QString> lookup(const std::optional<EnvBlock>& env, const QString& name) {
  if (env) return env_value(*env, name);
  const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
  for (const QString& key : system.keys())
    if (key.compare(name, Qt::CaseInsensitive) == 0) return system.value(key);
  return std::nullopt;
}

// Lower case, because callers compare the result with lower-cased file suffixes: ".EXE; .Bat"
// gives ".exe" and ".bat".
QStringList extensions(const QString& pathext) {
  QStringList out;
  for (const QString& e : pathext.split(u';', Qt::SkipEmptyParts)) out << e.trimmed().toLower();
  return out;
}

// Starts from the first item and shortens it against the others. The comparison is exact in case,
// so "Data" and "date" share nothing; "status" and "stash" give "sta". No items give an empty
// string.
QString common_prefix(const QStringList& items) {
  if (items.isEmpty()) return {};
  QString prefix = items.first();
  for (const QString& item : items) {
    int n = 0;
    while (n < prefix.size() && n < item.size() && prefix[n] == item[n]) ++n;
    prefix.truncate(n);
  }
  return prefix;
}

// Shortest first, then alphabetical without case, so the names closest to what was typed lead the
// list.
void sort_by_length(QStringList& items) {
  std::sort(items.begin(), items.end(), [](const QString& a, const QString& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a.compare(b, Qt::CaseInsensitive) < 0;
  });
}

// The line up to where its last word (quotes included) occurs last.
QString before_last_word(const QString& line, const QString& last_word) {
  // Searching from the end matters when the word occurs twice: in "copy a a" the last "a" is
  // replaced and the first stays.
  const qsizetype at = line.lastIndexOf(last_word);
  return at < 0 ? line : line.left(at);
}

// Subcommands or options from a table.
Completion from_table(const QStringList& table, const QString& prefix, const QString& lead) {
  // `lead` is the part of the line before the word being completed. With lead "git " and prefix
  // "st" the hits are "status" and "stash", whose common "sta" is longer than "st", so the line
  // becomes "git sta". From there nothing longer is shared, and the next call leaves the line
  // alone and lists both. A single hit also gets a blank, ready for the next argument.
  QStringList hits;
  for (const QString& entry : table)
    if (entry.startsWith(prefix)) hits << entry;
  if (hits.size() == 1) return {lead + hits.first() + u' ', {}};
  const QString common = common_prefix(hits);
  if (hits.size() > 1 && common.size() > prefix.size()) return {lead + common, hits};
  return {std::nullopt, hits};
}

// A command name as the shell runs it: quoted when it must be, and in
// PowerShell then behind the call operator (a quoted first word alone is a
// string, not a command).
QString quote_command(const QString& name, ShellKind kind) {
  // A changed text means quotes were added, which is the sign that PowerShell needs the call
  // operator.
  const QString quoted = quote_for_shell(name, kind);
  if (kind == ShellKind::PowerShell && quoted != name) return QStringLiteral("& ") + quoted;
  return quoted;
}

// Gathers candidates from the shell's built-ins, the search path and the programs in the shell's
// folder, then completes the whole line, which is one word here.
Completion command_names(const QString& word, const QStringList& builtins, const CompletionContext& c, ShellKind kind) {
  const QString prefix = word.toLower();
  QStringList candidates;
  // Drops repeats. "git" is both a built-in entry and usually on the search path; counted twice,
  // it would miss the single-candidate branch below and not be filled in.
  auto add = [&](const QString& name) {
    if (!candidates.contains(name)) candidates << name;
  };
  const Qt::CaseSensitivity cs = kind == ShellKind::Posix ? Qt::CaseSensitive : Qt::CaseInsensitive;
  for (const QString& b : builtins)
    if (b.startsWith(word, cs)) add(b);
  for (const QString& name : path_commands(c.env))
    if (name.startsWith(kind == ShellKind::Posix ? word : prefix, cs)) add(name);
  // An empty folder is tested as well, because QDir reads an empty path as the process's current
  // folder, not the shell's.
  const QFileInfo folder(c.cwd);
  if (!c.cwd.isEmpty() && folder.isDir()) {
    QStringList exts = extensions(lookup(std::nullopt, QStringLiteral("PATHEXT")).value_or(QString()));
    if (exts.isEmpty()) exts = extensions(DEFAULT_PATHEXT);
    if (kind == ShellKind::PowerShell && !exts.contains(QStringLiteral(".ps1"))) exts << QStringLiteral(".ps1");
    const QFileInfoList files = QDir(c.cwd).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& f : files) {
      // The file is matched by its bare name, before the "./" or ".\" is put in front, so typing
      // "to" finds "./tool".
      if (!f.fileName().startsWith(word, cs)) continue;
      if (kind == ShellKind::Posix) {
        if (f.isExecutable()) add(QStringLiteral("./") + f.fileName());
        continue;
      }
      // The suffix is what follows the last dot, so "setup.v2.EXE" has the extension ".exe" and,
      // for Command Prompt, the command name "setup.v2".
      const QString ext = f.suffix().isEmpty() ? QString() : u'.' + f.suffix().toLower();
      if (ext.isEmpty() || !exts.contains(ext)) continue;
      // PowerShell does not run a program of the current folder by its bare name, so it gets ".\"
      // and the full file name; Command Prompt does, and the extension can be left out.
      add(kind == ShellKind::PowerShell ? QStringLiteral(".\\") + f.fileName() : f.completeBaseName());
    }
  }
  sort_by_length(candidates);
  QStringList shown;
  for (const QString& name : candidates) shown << quote_command(name, kind);
  if (candidates.size() == 1) return {shown.first() + u' ', {}};
  // Taken from the unquoted names: a quoted and an unquoted candidate would differ in their first
  // character and share nothing.
  const QString common = common_prefix(candidates);
  if (candidates.size() > 1 && common.size() > word.size()) return {quote_command(common, kind), shown};
  return {std::nullopt, shown};
}

// Completes the last word as a path. For "cd src\ma" in PowerShell the head is "cd ", the folder
// part "src\" and the component "ma"; the folder src below the shell's folder is listed, and a
// single match "main" gives "cd src\main\". The typed folder part is kept as written and only the
// component is replaced.
Completion paths(const QString& line, const QStringList& words, bool trailing, const CompletionContext& c,
                 ShellKind kind) {
  static const QStringList folder_commands = {QStringLiteral("cd"), QStringLiteral("chdir"), QStringLiteral("pushd"),
                                              QStringLiteral("set-location")};
  // After these commands files are left out of the listing, since only a folder makes sense as the
  // argument.
  const bool folders_only = !words.isEmpty() && folder_commands.contains(words.first().toLower());
  // After a blank a new word begins: the component is empty and the whole folder is listed.
  const QString last_word = trailing || words.isEmpty() ? QString() : words.last();
  QString prefix = last_word;
  while (prefix.startsWith(u'"') || prefix.startsWith(u'\'')) prefix.remove(0, 1);
  while (prefix.endsWith(u'"') || prefix.endsWith(u'\'')) prefix.chop(1);
  QString head = trailing ? line : before_last_word(line, last_word);
  QString normalised = line;
  // Under Windows rules "/us" means "us" in the shell's folder, so the slash is dropped and the
  // line rewritten: "cd /us" becomes "cd us". Two slashes start a network path and stay.
  if (c.windows && prefix.startsWith(u'/') && !prefix.startsWith(QStringLiteral("//"))) {
    prefix.remove(0, 1);
    if (!trailing) normalised = head + prefix;
  }
  const QChar folder_mark = kind == ShellKind::Posix ? u'/' : u'\\';
  // The prefix's folder part and last component (both separators count).
  QString generic = prefix;
  // Replaces one character by one other, so positions found in `generic` also fit `prefix`, which
  // keeps the typed separators.
  if (c.windows) generic.replace(u'\\', u'/');
  const qsizetype cut = generic.lastIndexOf(u'/');
  const QString folder_part = cut < 0 ? QString() : prefix.left(cut + 1);
  const QString component = cut < 0 ? prefix : prefix.mid(cut + 1);
  const QString folder_generic = cut < 0 ? QString() : generic.left(cut + 1);
  QString search;
  if (!folder_generic.isEmpty() && QDir::isAbsolutePath(folder_generic))
    search = folder_generic;
  else if (!folder_generic.isEmpty() && QDir::isAbsolutePath(generic))
    search = generic;
  else
    search = folder_generic.isEmpty() ? c.cwd : QDir(c.cwd).filePath(folder_generic);
  const QFileInfo where(search);
  // A folder that does not exist gives no candidates and leaves the line as typed.
  if (search.isEmpty() || !where.isDir()) return {std::nullopt, {}};
  QDir::Filters filters = QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
  if (!folders_only) filters |= QDir::Files;
  const Qt::CaseSensitivity cs = kind == ShellKind::Posix ? Qt::CaseSensitive : Qt::CaseInsensitive;
  QStringList dirs, files;
  for (const QFileInfo& f : QDir(search).entryInfoList(filters, QDir::Name | QDir::IgnoreCase)) {
    if (!f.fileName().startsWith(component, cs)) continue;
    (f.isDir() ? dirs : files) << f.fileName();
  }
  auto ci = [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; };
  std::sort(dirs.begin(), dirs.end(), ci);
  std::sort(files.begin(), files.end(), ci);
  QStringList raw;
  // The folder mark lets the next Tab go on inside the folder. It is added after sorting, so it
  // does not affect the order.
  for (const QString& d : dirs) raw << d + folder_mark;
  raw += files;
  if (raw.isEmpty()) return {std::nullopt, {}};
  QStringList shown;
  for (const QString& r : raw) shown << quote_for_shell(folder_part + r, kind);
  // The head was cut from the line as typed; once the leading slash is gone it is cut again from
  // the rewritten line.
  if (!trailing && c.windows && normalised != line) head = before_last_word(normalised, prefix);
  if (shown.size() == 1) return {head + shown.first(), {}};
  QStringList names = dirs;
  names += files;
  // Uses names without folder marks, so the inserted text ends inside the name and not with a
  // separator.
  const QString common = common_prefix(names);
  if (common.size() > component.size()) return {head + quote_for_shell(folder_part + common, kind), shown};
  // Even with nothing to add, a dropped leading slash is handed back as a new line.
  return {normalised != line ? std::optional<QString>(normalised) : std::nullopt, shown};
}

// Holds one search path at a time; a lookup with another key replaces it. `mutex` guards the other
// fields.
struct PathCache {
  std::mutex mutex;
  std::set<QString> names;
  QString key;
  std::optional<std::chrono::steady_clock::time_point> built;
  int listings = 0;
};

// The function-local static is built on first use, and C++ makes that construction thread-safe.
PathCache& path_cache() {
  static PathCache cache;
  return cache;
}

}  // namespace

// Ignores case; a name other than the two Windows shells counts as POSIX.
ShellKind shell_kind(const QString& shell_type) {
  const QString t = shell_type.toLower();
  if (t == QStringLiteral("powershell")) return ShellKind::PowerShell;
  if (t == QStringLiteral("cmd")) return ShellKind::Cmd;
  return ShellKind::Posix;
}

// Entries of this table and the next two must be lower case: local_complete() lower-cases the
// typed word, and from_table() compares exactly.
const QStringList& ADB_SUBCOMMANDS() {
  static const QStringList t = {"devices",         "shell",        "push",    "pull",      "install",
                                "uninstall",       "logcat",       "reboot",  "connect",   "disconnect",
                                "forward",         "reverse",      "root",    "unroot",    "remount",
                                "kill-server",     "start-server", "version", "bugreport", "tcpip",
                                "wait-for-device", "pair"};
  return t;
}
const QStringList& GIT_SUBCOMMANDS() {
  static const QStringList t = {"status", "commit", "push",  "pull", "checkout", "branch", "clone",
                                "diff",   "log",    "stash", "add",  "fetch",    "merge",  "rebase",
                                "reset",  "remote", "tag",   "show", "init"};
  return t;
}
const QStringList& SCRCPY_SUBCOMMANDS() {
  static const QStringList t = {"--max-size", "--bit-rate",      "--record",      "--stay-awake", "--turn-screen-off",
                                "--display",  "--list-displays", "--select-usb",  "--tcpip",      "--audio",
                                "--no-audio", "--camera-id",     "--window-title"};
  return t;
}
// Holds common programs beside true built-ins, so they are offered even when the search path lacks
// them.
const QStringList& CMD_BUILTINS() {
  static const QStringList t = {"dir",     "cd",         "cls",        "copy",     "del",     "move",     "ren",
                                "type",    "echo",       "set",        "help",     "exit",    "mkdir",    "rmdir",
                                "where",   "systeminfo", "tasklist",   "taskkill", "netstat", "ipconfig", "ping",
                                "tracert", "reg",        "powershell", "cmd",      "adb",     "scrcpy",   "fastboot",
                                "git",     "python",     "pip"};
  return t;
}
// Matched without case but inserted as spelled here: "get-ch" becomes "Get-ChildItem ".
const QStringList& PS_BUILTINS() {
  static const QStringList t = {
      "Get-ChildItem", "Set-Location", "Get-Process", "Get-Service", "Clear-Host", "Get-Content", "Get-Help",
      "Get-Command",   "ls",           "cd",          "cat",         "ps",         "pwd",         "clear",
      "echo",          "cp",           "mv",          "rm",          "mkdir",      "adb",         "scrcpy",
      "fastboot",      "git",          "python",      "pip"};
  return t;
}
const QStringList& POSIX_BUILTINS() {
  static const QStringList t = {"cd", "echo", "exit", "export", "pwd", "adb", "scrcpy", "fastboot", "git"};
  return t;
}

// Text without special characters comes back unchanged for PowerShell and Command Prompt;
// quote_command() relies on this to tell whether quotes were added.
QString quote_for_shell(const QString& text, ShellKind kind) {
  switch (kind) {
    case ShellKind::PowerShell: {
      static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._\\-\\\\:/~+]*$"));
      if (plain.match(text).hasMatch()) return text;
      QString body = text;
      // paths() ends folders with a backslash, so "My Dir\" arrives here and leaves as 'My Dir'.
      if (body.endsWith(u'\\')) body.chop(1);
      return u'\'' + powershell_single_quoted_body(body) + u'\'';
    }
    case ShellKind::Cmd: {
      static const QString special = QStringLiteral(" &()^;,=!%");
      if (std::none_of(text.begin(), text.end(), [](QChar ch) { return special.contains(ch); })) return text;
      if (!text.contains(u'%')) {
        QString body = text;
        if (body.endsWith(u'\\')) body.chop(1);
        return u'"' + body + u'"';
      }
      // Command Prompt expands %NAME% inside double quotes too, and neither
      // "%%" nor a caret stands for one "%" on its command line. Each "%"
      // goes outside the quotes, with the text on each side of it quoted:
      // between two of them there is always a double quote, and no
      // variable's name holds one, so "%USERNAME%.txt" is written
      // %"USERNAME"%".txt" and reads back as itself. Backslashes before a
      // "%" stay outside the quotes (a program reads \" as a quote mark);
      // the last part drops its trailing backslash as above.
      const QStringList parts = text.split(u'%');
      // Traced for a\%b: the first part gives "a" in quotes and then its backslash, the second
      // gives % and "b" in quotes, so the result is "a"\%"b".
      QString out;
      for (qsizetype i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        if (i > 0) out += u'%';
        QString body = parts[i];
        QString backslashes;
        if (last) {
          if (body.endsWith(u'\\')) body.chop(1);
        } else {
          while (body.endsWith(u'\\')) {
            body.chop(1);
            backslashes += u'\\';
          }
        }
        // An empty part is written as "" only between two percent signs: 100% becomes "100"% while
        // a%%b becomes "a"%""%"b".
        if (!body.isEmpty() || (i > 0 && !last)) out += u'"' + body + u'"';
        out += backslashes;
      }
      return out;
    }
    case ShellKind::Posix:
      return shell_quote(text);
  }
  return text;
}

std::set<QString> path_commands(const std::optional<EnvBlock>& env) {
  const QString path = lookup(env, QStringLiteral("PATH")).value_or(QString());
  QString pathext = lookup(env, QStringLiteral("PATHEXT")).value_or(QString());
  if (pathext.trimmed().isEmpty()) pathext = DEFAULT_PATHEXT;
  const QString key = path + u'|' + pathext;
  PathCache& cache = path_cache();
  // Held through the listing, so a second caller waits and then finds the fresh names instead of
  // reading the same folders again.
  std::lock_guard lock(cache.mutex);
  const auto now = std::chrono::steady_clock::now();
  // An empty result is not served from the cache; the next call lists again.
  if (!cache.names.empty() && cache.key == key && cache.built && now - *cache.built < std::chrono::seconds(30))
    return cache.names;
  const QStringList exts = extensions(pathext);
  std::set<QString> names;
  for (QString entry : path.split(QDir::listSeparator())) {
    entry = entry.trimmed();
    while (entry.startsWith(u'"')) entry.remove(0, 1);
    while (entry.endsWith(u'"')) entry.chop(1);
    // Blank entries are skipped first, since an empty path would otherwise be open to being read
    // as the current folder.
    if (entry.isEmpty() || !QFileInfo(entry).isDir()) continue;
    for (const QFileInfo& f : QDir(entry).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
      const QString ext = f.suffix().isEmpty() ? QString() : u'.' + f.suffix().toLower();
      if (ext.isEmpty())
        names.insert(f.fileName().toLower());
      else if (exts.contains(ext))
        names.insert(f.completeBaseName().toLower());
    }
  }
  // Counts real listings, not calls, so a test can tell a cache hit from a miss.
  ++cache.listings;
  cache.key = key;
  cache.names = names;
  cache.built = now;
  return names;
}

int path_command_listings() {
  std::lock_guard lock(path_cache().mutex);
  return path_cache().listings;
}

Completion local_complete(const QString& line, const CompletionContext& c) {
  try {
    const ShellKind kind = shell_kind(c.shell_type);
    const QStringList& builtins = kind == ShellKind::PowerShell ? PS_BUILTINS()
                                  : kind == ShellKind::Cmd      ? CMD_BUILTINS()
                                                                : POSIX_BUILTINS();
    if (line.trimmed().isEmpty()) {
      // A copy, because the table is shared. The sort is by character code, which puts
      // "Set-Location" before "adb".
      QStringList sorted = builtins;
      std::sort(sorted.begin(), sorted.end());
      return {std::nullopt, sorted};
    }
    const QStringList words = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    // Tells a finished word from one still being typed: "git" completes a command name, "git "
    // lists subcommands.
    const bool trailing = line.endsWith(u' ');
    const QString first = words.first();
    // Such a first word names a file by its place, so it goes to paths() and not to the command
    // names.
    const bool path_like = first.contains(u'\\') || first.contains(u'/') || first.startsWith(u'.') ||
                           (first.size() > 1 && first[1] == u':');
    if (words.size() == 1 && !trailing && !path_like) return command_names(first, builtins, c, kind);
    const QString command = first.toLower();
    if ((command == QStringLiteral("adb") || command == QStringLiteral("git")) &&
        ((words.size() == 1 && trailing) || (words.size() == 2 && !trailing))) {
      // The line is rebuilt from the lower-cased command and one blank, so "GIT  st" becomes "git
      // sta".
      const QString prefix = trailing ? QString() : words[1].toLower();
      return from_table(command == QStringLiteral("adb") ? ADB_SUBCOMMANDS() : GIT_SUBCOMMANDS(), prefix,
                        command + u' ');
    }
    // A word without a leading dash falls through to paths(), so the file name in "scrcpy --record
    // out" can still be completed.
    if (command == QStringLiteral("scrcpy") && (trailing || words.last().startsWith(u'-'))) {
      const QString prefix = trailing ? QString() : words.last().toLower();
      const QString head = trailing ? line : before_last_word(line, words.last());
      return from_table(SCRCPY_SUBCOMMANDS(), prefix, head);
    }
    return paths(line, words, trailing, c, kind);
  } catch (...) {
    // Listing errors and the like give no candidates; nothing reaches the
    // console's key handler.
    return {std::nullopt, {}};
  }
}

}  // namespace velmora
