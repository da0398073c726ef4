/*
 * Runs a local shell as a child process and carries text to and from it. The constructor gathers
 * the tools, the registry's variables and this process's environment, has build_shell_env() merge
 * them, and starts the shell on pipes or, for the system's POSIX shell, on a pseudo-terminal.
 * send() encodes input and fixes its line end; read() passes output through OutputTranscoder,
 * which returns UTF-8 and holds back a character cut off between two reads. Stopping goes through
 * kill_process_tree() on a thread of its own, which shares ownership of the process and so does
 * not need the session.
 */
#include "velmora/terminal/local_terminal.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTextCodec>
#include <algorithm>
#include <exception>
#include <thread>

#include "velmora/platform/local_shell.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"
#include "velmora/platform/windows_services.h"
#include "velmora/state/adb_path.h"
#include "velmora/tools/tools.h"

namespace velmora {
namespace {

// The form in which variable names are compared and used as map keys, since Windows ignores their
// case.
QString upper(const QString& s) { return s.toUpper(); }

// Index of `name` in the block (without case), or -1.
int find_index(const EnvBlock& env, const QString& name) {
  const QString key = upper(name);
  for (std::size_t i = 0; i < env.size(); ++i)
    if (upper(env[i].first) == key) return static_cast<int>(i);
  return -1;
}

// An existing variable keeps its place and spelling: setting "PATH" in a block that holds "Path"
// changes the value of "Path" and adds nothing.
void set_value(EnvBlock& env, const QString& name, const QString& value) {
  const int i = find_index(env, name);
  if (i >= 0)
    env[static_cast<std::size_t>(i)].second = value;
  else
    env.emplace_back(name, value);
}

// Removes the first match, which is enough for a block that holds each name once, as
// build_shell_env() makes it.
void remove_value(EnvBlock& env, const QString& name) {
  const int i = find_index(env, name);
  if (i >= 0) env.erase(env.begin() + i);
}

// Needs at least one character between the signs, so "%%" is not a reference.
const QRegularExpression& reference_pattern() {
  static const QRegularExpression re(QStringLiteral("%([^%\\r\\n]+)%"));
  return re;
}

// One pass: inserted values are not searched for references again, so a variable that names itself
// cannot loop. With SYSTEMROOT as C:\Windows, "%SystemRoot%\x;%NOPE%" becomes
// "C:\Windows\x;%NOPE%"; unknown references stay as written. Keys of `lookup` must be upper case.
QString expand(const QString& value, const std::map<QString, QString>& lookup) {
  QString out;
  qsizetype at = 0;
  auto it = reference_pattern().globalMatch(value);
  while (it.hasNext()) {
    const auto m = it.next();
    out += value.mid(at, m.capturedStart() - at);
    const auto found = lookup.find(upper(m.captured(1)));
    out += found != lookup.end() ? found->second : m.captured(0);
    at = m.capturedEnd();
  }
  return out + value.mid(at);
}

// The comparison key of a PATH entry (empty: no entry).
QString path_key(QString entry, bool windows) {
  entry = entry.trimmed();
  if (entry.size() >= 2 && entry.startsWith(u'"') && entry.endsWith(u'"'))
    entry = entry.mid(1, entry.size() - 2).trimmed();
  if (entry.isEmpty()) return {};
  if (windows) entry.replace(u'\\', u'/');
  QString clean = QDir::cleanPath(entry);
  while (clean.size() > 1 && clean.endsWith(u'/')) clean.chop(1);
  if (windows) {
    clean.replace(u'/', u'\\');
    clean = clean.toLower();
  }
  return clean;
}

// The entry as it goes into PATH: without surrounding blanks and quotes.
QString unquoted(QString entry) {
  entry = entry.trimmed();
  if (entry.size() >= 2 && entry.startsWith(u'"') && entry.endsWith(u'"'))
    entry = entry.mid(1, entry.size() - 2).trimmed();
  return entry;
}

// Both sides must come from path_key(). The separator in the test keeps c:\apple from counting as
// part of c:\app. Empty entries are not private.
bool is_private(const QString& key, const QStringList& root_keys) {
  if (key.isEmpty()) return false;
  for (const QString& root : root_keys)
    if (key == root || key.startsWith(root + u'\\') || key.startsWith(root + u'/')) return true;
  return false;
}

QString join_path(const QString& root, const QString& tail) { return root + u'\\' + tail; }

// A snapshot of this process's variables, the usual `base` for the functions below.
EnvBlock process_env() {
  EnvBlock env;
  const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
  for (const QString& name : system.keys()) env.emplace_back(name, system.value(name));
  return env;
}

// Ends the shell and everything it started: a polite stop of its process
// group, up to `wait` for it, then a hard kill; the pipes are closed only
// after the tree is gone. Never throws. It runs on a thread of its own that
// may outlive the session and the process's exit-time destructors, so it
// reads only what it is handed: `windows` is the host's profile, taken by
// the caller.
void kill_process_tree(const std::shared_ptr<platform::ChildProcess>& proc, std::chrono::milliseconds wait,
                       bool windows) noexcept {
  // With a wait of 2000 ms taskkill gets 3000 ms; with 1000 ms it gets the lower limit of 2000 ms.
  if (!proc) return;
  if (proc->running()) {
    // Windows has no process group to signal: taskkill ends the tree, and
    // the waits below fall back to a plain kill when it cannot.
    if (windows)
      platform::kill_tree_with_taskkill(
          proc->pid(), std::max<std::chrono::milliseconds>(std::chrono::milliseconds(2000), wait * 3 / 2));
    else
      proc->terminate();
    // No value means the shell still ran when the time was up. The second wait is bounded too, so
    // a process that cannot be killed does not hold this thread for good.
    if (!proc->wait(wait).has_value()) {
      proc->kill();
      proc->wait(wait);
    }
  }
  proc->close_stdin();
  proc->close();
}

// A sequence cut off at the end counts as invalid as well, which is why feed() takes an unfinished
// tail away before it asks.
bool valid_utf8(const QByteArray& data) {
  QTextCodec::ConverterState state;
  QTextCodec::codecForName("UTF-8")->toUnicode(data.constData(), static_cast<int>(data.size()), &state);
  return state.invalidChars == 0 && state.remainingChars == 0;
}

std::vector<RegistryValue> registry_values(platform::RegistryRoot root, const char* key) {
  std::vector<RegistryValue> out;
  for (const platform::RegistryText& v : platform::read_registry_values(root, key))
    out.push_back({QString::fromStdString(v.name), QString::fromStdString(v.value), v.kind});
  return out;
}

// What a new logon session would get from the registry (Windows only).
EnvBlock registry_env(const EnvBlock& base) {
  // An empty block makes build_shell_env() add nothing from the registry.
  if (!platform::os_profile().windows) return {};
  using platform::RegistryRoot;
  return expand_registry_env(
      registry_values(RegistryRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"),
      registry_values(RegistryRoot::CurrentUser, "Environment"),
      registry_values(RegistryRoot::CurrentUser, "Volatile Environment"), base);
}

}  // namespace

// Tells a missing variable (nothing) from one that is set but empty (an empty string); callers
// that treat both alike add value_or().
std::optional<QString> env_value(const EnvBlock& env, const QString& name) {
  const int i = find_index(env, name);
  if (i < 0) return std::nullopt;
  return env[static_cast<std::size_t>(i)].second;
}

// Merges the three registry scopes into one block, resolving references on the way. A later scope
// replaces a variable of an earlier one, except that the user's PATH is added behind the PATH
// found so far.
EnvBlock expand_registry_env(const std::vector<RegistryValue>& machine, const std::vector<RegistryValue>& user,
                             const std::vector<RegistryValue>& volatile_values, const EnvBlock& base) {
  std::map<QString, QString> lookup;
  for (const RegistryValue& v : volatile_values)
    if (v.kind == 1 || v.kind == 2) lookup[upper(v.name)] = v.value;
  // Written after the volatile values, so where both know a name the base's value is the one
  // references see.
  for (const auto& [name, value] : base) lookup[upper(name)] = value;

  EnvBlock result;
  enum class Scope { Volatile, Machine, User };
  const std::pair<Scope, const std::vector<RegistryValue>*> scopes[] = {
      {Scope::Volatile, &volatile_values}, {Scope::Machine, &machine}, {Scope::User, &user}};
  for (const auto& [scope, values] : scopes) {
    // Plain values (kind 1) come before those with references (kind 2), so that within a scope a
    // reference finds them whatever order they are listed in: with JAVA as C:\J, a kind 2 value
    // "%JAVA%\bin" gives C:\J\bin. Other kinds are left out.
    for (int kind : {1, 2}) {
      for (const RegistryValue& v : *values) {
        if (v.kind != kind) continue;
        QString value = kind == 2 ? expand(v.value, lookup) : v.value;
        // An earlier "C:\A;" and a user's "C:\B" join to "C:\A;C:\B". Trailing separators go first
        // so that no empty entry arises between them, and an empty user value leaves just the
        // earlier part.
        if (scope == Scope::User && upper(v.name) == QStringLiteral("PATH")) {
          const std::optional<QString> earlier = env_value(result, v.name);
          if (earlier && !earlier->isEmpty()) {
            QString trimmed = *earlier;
            while (trimmed.endsWith(u';')) trimmed.chop(1);
            value = value.isEmpty() ? trimmed : trimmed + u';' + value;
          }
        }
        set_value(result, v.name, value);
        // Later values can refer to this one. Volatile values are already in the table and are not
        // written again, which would undo the precedence the base was given above.
        if (scope != Scope::Volatile) lookup[upper(v.name)] = value;
      }
    }
  }
  return result;
}

// Works from its arguments alone and touches neither the disk nor this process's environment. The
// steps depend on their order: private parts go before registry values fill gaps, and the PATH is
// built from the value saved in step 1.
EnvBlock build_shell_env(const EnvBlock& base, const ShellEnvOptions& o) {
  const QChar sep = o.windows ? u';' : u':';
  QStringList root_keys;
  for (const QString& root : o.private_roots) {
    QString key = path_key(root, o.windows);
    while (key.endsWith(u'\\') || key.endsWith(u'/')) key.chop(1);
    // A root of "/" is empty after trimming and is dropped; kept, it would make every absolute
    // POSIX path private.
    if (!key.isEmpty()) root_keys << key;
  }

  // 1. The inherited variables, the first spelling of a name winning.
  EnvBlock env;
  // The name as the base spells it, often "Path" on Windows, for writing the value back in step 5.
  QString path_name;
  QString inherited_path;
  for (const auto& [name, value] : base) {
    // From here on a name occurs once in the block, which the index-based helpers rely on.
    if (find_index(env, name) >= 0) continue;
    env.emplace_back(name, value);
  }
  if (const int i = find_index(env, QStringLiteral("PATH")); i >= 0) {
    path_name = env[static_cast<std::size_t>(i)].first;
    inherited_path = env[static_cast<std::size_t>(i)].second;
  }
  // 2. Private parts of the other variables go.
  if (!root_keys.isEmpty()) {
    EnvBlock kept;
    for (auto& [name, value] : env) {
      // PATH is passed over here because step 5 filters it entry by entry.
      if (upper(name) == QStringLiteral("PATH")) {
        kept.emplace_back(name, value);
        continue;
      }
      // With the private root C:\App\qt, a value "C:\App\qt\plugins;D:\x" is cut down to "D:\x".
      const QStringList parts = value.split(sep);
      QStringList left;
      for (const QString& part : parts)
        if (!is_private(path_key(part, o.windows), root_keys)) left << part;
      // Nothing was private, so the value goes back exactly as it was.
      if (left.size() == parts.size()) {
        kept.emplace_back(name, value);
        continue;
      }
      // A variable left with blanks alone is dropped entirely, so that programs see it as unset
      // and not as empty.
      const bool content =
          std::any_of(left.begin(), left.end(), [](const QString& p) { return !p.trimmed().isEmpty(); });
      if (content) kept.emplace_back(name, left.join(sep));
    }
    env = std::move(kept);
  }
  // 3. Registry variables the block lacks.
  for (const auto& [name, value] : o.registry)
    if (upper(name) != QStringLiteral("PATH") && find_index(env, name) < 0) env.emplace_back(name, value);
  // 4. A program in the current folder runs as in a normal window.
  const QString no_cwd = QStringLiteral("NoDefaultCurrentDirectoryInExePath");
  // While this variable is set, Command Prompt does not look for programs in the current folder.
  // An inherited one is removed; one that the registry sets stays.
  if (!env_value(o.registry, no_cwd)) remove_value(env, no_cwd);

  // 5. PATH.
  QString root = o.system_root;
  // The first non-empty source wins. The result is used in the Windows branches alone, so the last
  // default does no harm on other systems.
  if (root.isEmpty()) root = env_value(env, QStringLiteral("SystemRoot")).value_or(QString());
  if (root.isEmpty()) root = env_value(env, QStringLiteral("windir")).value_or(QString());
  if (root.isEmpty()) root = QStringLiteral("C:\\Windows");
  QStringList entries;
  // Comparison keys of the entries taken so far, while `entries` keeps the text as written.
  QStringList seen;
  // The first occurrence decides an entry's place: after C:\Tools a later "c:\tools\" is ignored.
  // `allow_private` lets the folders the caller asks for through even when they lie below a
  // private root.
  auto take = [&](const QString& entry, bool allow_private) {
    const QString key = path_key(entry, o.windows);
    if (key.isEmpty() || seen.contains(key)) return;
    if (!allow_private && is_private(key, root_keys)) return;
    seen << key;
    entries << unquoted(entry);
  };
  // The order is the search order of the shell: requested folders first, then the inherited ones,
  // the registry's, the system's and last the appended ones, whose programs are found only if no
  // earlier folder has them.
  for (const QString& e : o.prepend) take(e, true);
  for (const QString& e : inherited_path.split(sep)) take(e, false);
  if (const auto registry_path = env_value(o.registry, QStringLiteral("PATH")))
    for (const QString& e : registry_path->split(sep)) take(e, false);
  if (o.windows)
    for (const QString& e :
         {join_path(root, QStringLiteral("System32")), root, join_path(root, QStringLiteral("System32\\Wbem")),
          join_path(root, QStringLiteral("System32\\WindowsPowerShell\\v1.0"))})
      take(e, false);
  for (const QString& e : o.append) take(e, true);
  // Replaces the inherited value, unfiltered until now, or adds PATH where the base had none.
  set_value(env, path_name.isEmpty() ? QStringLiteral("PATH") : path_name, entries.join(sep));

  // 6. The Windows defaults.
  if (o.windows) {
    // An empty value counts as missing here. SystemDrive is the first two characters of the root:
    // "C:" for C:\Windows.
    const std::pair<QString, QString> defaults[] = {
        {QStringLiteral("SystemRoot"), root},
        {QStringLiteral("windir"), root},
        {QStringLiteral("SystemDrive"), root.left(2)},
        {QStringLiteral("ComSpec"), join_path(root, QStringLiteral("System32\\cmd.exe"))},
        {QStringLiteral("PATHEXT"), QStringLiteral(".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC")},
    };
    for (const auto& [name, value] : defaults)
      if (env_value(env, name).value_or(QString()).isEmpty()) set_value(env, name, value);
  }
  // 7. Python scripts started in the shell write UTF-8 to the pipe.
  if (!env_value(env, QStringLiteral("PYTHONIOENCODING")) && !env_value(env, QStringLiteral("PYTHONUTF8")))
    set_value(env, QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
  // 8. The device, the adb executable and the tab's adb server.
  if (!o.serial.isEmpty()) set_value(env, QStringLiteral("ANDROID_SERIAL"), o.serial);
  // Scripts in the shell can call the same adb as the application through this variable.
  if (!o.adb.isEmpty()) set_value(env, QStringLiteral("ADB"), o.adb);
  // The shell's adb asks the server the tab's adb asks: the tab names a
  // remote server with both, another local port with the port alone; what
  // it leaves to adb's defaults, adb takes from the inherited variables, so
  // they stay.
  if (!o.adb_server_host.isEmpty()) {
    set_value(env, QStringLiteral("ANDROID_ADB_SERVER_ADDRESS"), o.adb_server_host);
    set_value(env, QStringLiteral("ANDROID_ADB_SERVER_PORT"), QString::number(o.adb_server_port));
  } else if (o.adb_server_port != 5037) {
    set_value(env, QStringLiteral("ANDROID_ADB_SERVER_PORT"), QString::number(o.adb_server_port));
  }
  return env;
}

// The $false asks for UTF-8 without a byte order mark, which would otherwise show up in piped
// text. The catch keeps the shell usable when the console refuses the encoding, and the helper
// variable is removed so that the user's session does not show it.
const QString POWERSHELL_UTF8_COMMAND = QStringLiteral(
    "try{$__vlmrUtf8=New-Object System.Text.UTF8Encoding $false;[Console]::InputEncoding=$__vlmrUtf8;"
    "[Console]::OutputEncoding=$__vlmrUtf8;$global:OutputEncoding=$__vlmrUtf8}catch{};"
    "Remove-Variable __vlmrUtf8 -ErrorAction SilentlyContinue");

// Names the executable by its full path when it is there, otherwise by its bare name and leaves
// finding it to the system. A type other than "powershell" gives Command Prompt. `exists` may be
// empty; the disk is asked then.
QStringList shell_argv(const QString& shell_type, const QString& system_root,
                       const std::function<bool(const QString&)>& exists) {
  const QString root = system_root.isEmpty() ? QStringLiteral("C:\\Windows") : system_root;
  auto present = [&](const QString& path) { return exists ? exists(path) : QFileInfo::exists(path); };
  if (shell_type.toLower() == QStringLiteral("powershell")) {
    const QString exe = join_path(root, QStringLiteral("System32\\WindowsPowerShell\\v1.0\\powershell.exe"));
    // -NoExit keeps the shell open after the command that sets the encoding; without it PowerShell
    // would end there.
    return {present(exe) ? exe : QStringLiteral("powershell.exe"),
            QStringLiteral("-NoLogo"),
            QStringLiteral("-NoExit"),
            QStringLiteral("-ExecutionPolicy"),
            QStringLiteral("Bypass"),
            QStringLiteral("-Command"),
            POWERSHELL_UTF8_COMMAND};
  }
  const QString exe = join_path(root, QStringLiteral("System32\\cmd.exe"));
  return {present(exe) ? exe : QStringLiteral("cmd.exe")};
}

// Counts the bytes of a character that is begun but not finished at the end. It walks back over
// continuation bytes to the lead byte: for E2 82 the lead asks for 3 bytes and 2 are there, so the
// answer is 2; for E2 82 AC it is 0. Three steps are enough, since a UTF-8 character has at most
// four bytes.
int incomplete_utf8_tail(const QByteArray& data) {
  const int n = static_cast<int>(data.size());
  for (int back = 1; back <= 3 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(data[n - back]);
    if (b < 0x80) return 0;
    if (b < 0xC0) continue;
    const int need = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    return need > back ? back : 0;
  }
  return 0;
}

// Qt knows code pages under different names, so for 850 it tries IBM850, CP850 and windows-850 and
// returns the first that has a codec.
std::optional<QByteArray> code_page_codec(unsigned code_page) {
  if (code_page == 65001) return QByteArrayLiteral("UTF-8");
  for (const QByteArray& name :
       {QByteArray("IBM") + QByteArray::number(code_page), QByteArray("CP") + QByteArray::number(code_page),
        QByteArray("windows-") + QByteArray::number(code_page)})
    if (QTextCodec::codecForName(name)) return name;
  return std::nullopt;
}

// feed() looks the codec up again by the stored name, so the name must be one Qt knows; an unknown
// one is replaced by ISO-8859-1.
OutputTranscoder::OutputTranscoder(const QByteArray& fallback_codec)
    : fallback_(QTextCodec::codecForName(fallback_codec) ? fallback_codec : QByteArrayLiteral("ISO-8859-1")) {}

// False while nothing is held. A grace of zero just asks whether bytes are held, which read() uses
// to choose its wait.
bool OutputTranscoder::held_expired(std::chrono::milliseconds grace) const {
  return !held_.isEmpty() && held_since_ && std::chrono::steady_clock::now() - *held_since_ >= grace;
}

// Returns the data as UTF-8. An unfinished character at the end is kept for the next call unless
// `final` is set; then it is converted with the rest, so that output is not lost when its
// remaining bytes never come.
QByteArray OutputTranscoder::feed(const QByteArray& data, bool final) {
  QByteArray buffer = held_ + data;
  const bool had_hold = !held_.isEmpty();
  held_.clear();
  if (!final) {
    const int tail = incomplete_utf8_tail(buffer);
    if (tail > 0) {
      held_ = buffer.right(tail);
      buffer.chop(tail);
      // New data restart the clock; an empty call that merely finds the old bytes does not, or
      // their grace would never run out.
      if (!data.isEmpty() || !had_hold || !held_since_) held_since_ = std::chrono::steady_clock::now();
    }
  }
  if (held_.isEmpty()) held_since_.reset();
  if (buffer.isEmpty()) return {};
  // The common case: valid text passes through untouched.
  if (valid_utf8(buffer)) return buffer;
  QTextCodec* fallback = QTextCodec::codecForName(fallback_);
  QByteArray out;
  int from = 0;
  while (from < buffer.size()) {
    // Each line is judged by itself, because a shell can mix the output of UTF-8 programs with
    // others. With ISO-8859-1 as fallback, C3 A9 0A E9 0A keeps its first line and turns the
    // second into C3 A9 0A.
    int end = from;
    while (end < buffer.size() && buffer[end] != '\n' && buffer[end] != '\r') ++end;
    if (end < buffer.size()) {
      // Keeps CR LF together as one line end.
      if (buffer[end] == '\r' && end + 1 < buffer.size() && buffer[end + 1] == '\n') ++end;
      ++end;
    }
    const QByteArray line = buffer.mid(from, end - from);
    out += valid_utf8(line) ? line : fallback->toUnicode(line).toUtf8();
    from = end;
  }
  return out;
}

// SHELL is taken only as an absolute path to an executable file; anything else gives /bin/sh.
QString system_shell_path() {
  const QString shell = qEnvironmentVariable("SHELL").trimmed();
  if (!shell.isEmpty()) {
    const QFileInfo info(shell);
    if (info.isAbsolute() && info.isFile() && info.isExecutable()) return shell;
  }
  return QStringLiteral("/bin/sh");
}

LocalShellSession::LocalShellSession(Options o) : shell_type_(o.shell_type.toLower()), serial_(o.serial) {
  // A folder that is missing or gone is replaced by the home folder, so the shell has a valid
  // place to start in.
  cwd_ = !o.cwd.isEmpty() && QFileInfo(o.cwd).isDir() ? o.cwd : QDir::homePath();
  const bool windows = o.windows.value_or(platform::os_profile().windows);

  ShellEnvOptions env_options;
  env_options.windows = windows;
  env_options.serial = o.serial;
  env_options.adb_server_host = o.adb_server_host;
  env_options.adb_server_port = o.adb_server_port;
  // Missing tools leave their parts of the environment out.
  try {
    // The path given in the options comes first, then the one set in the interface; with neither,
    // find_adb() searches by itself.
    std::optional<std::string> explicit_adb;
    if (!o.adb_path.isEmpty())
      explicit_adb = o.adb_path.toStdString();
    else if (const auto gui = gui_adb_path())
      explicit_adb = gui->toStdString();
    const QFileInfo adb(QString::fromStdString(find_adb(explicit_adb)));
    if (adb.exists()) {
      env_options.adb = adb.absoluteFilePath();
      // First in PATH, so that typing "adb" runs the adb that the ADB variable names.
      env_options.prepend << adb.absolutePath();
    }
  } catch (const std::exception&) {
  }
  try {
    const QFileInfo scrcpy(QString::fromStdString(find_scrcpy()));
    // Last in PATH, so programs in scrcpy's folder do not hide others of the same name.
    if (scrcpy.exists()) env_options.append << scrcpy.absolutePath();
  } catch (const std::exception&) {
  }
  // A Qt of the application's own folder never reaches a user shell.
  const QString qt_libs = QDir::cleanPath(QLibraryInfo::location(QLibraryInfo::LibrariesPath));
  const QString own = QDir::cleanPath(QString::fromStdString(platform::executable_dir()));
  // For an application in /opt/app with Qt in /opt/app/lib, that folder becomes a private root and
  // build_shell_env() takes it out of the inherited variables. A Qt installed elsewhere is left
  // alone.
  if (!own.isEmpty() && (qt_libs == own || qt_libs.startsWith(own + u'/'))) env_options.private_roots << qt_libs;
  const EnvBlock base = process_env();
  env_options.system_root = env_value(base, QStringLiteral("SystemRoot")).value_or(QString());
  if (env_options.system_root.isEmpty())
    env_options.system_root = env_value(base, QStringLiteral("windir")).value_or(QString());
  if (env_options.system_root.isEmpty() && platform::os_profile().windows)
    env_options.system_root =
        QString::fromStdString(platform::system_windows_directory().value_or(std::string("C:\\Windows")));
  try {
    env_options.registry = registry_env(base);
  } catch (const std::exception&) {
  }
  env_ = build_shell_env(base, env_options);

  std::optional<unsigned> code_page;
  // PowerShell is switched to UTF-8 by its start command, so its input needs no code page. For the
  // others a console already on UTF-8 needs none either; an empty input_code_page_ makes send()
  // pass the bytes on unchanged.
  if (shell_type_ != QStringLiteral("powershell")) {
    code_page = platform::windows_services().console_code_page();
    if (code_page == 65001u) code_page.reset();
  }
  input_code_page_ = code_page;
  // Asked for PowerShell too, since programs started in it may still write in the console's code
  // page.
  const std::optional<unsigned> console = platform::windows_services().console_code_page();
  transcoder_ = OutputTranscoder(console ? code_page_codec(*console).value_or(QByteArrayLiteral("ISO-8859-1"))
                                         : QByteArrayLiteral("ISO-8859-1"));

  // Outside Windows the "powershell" type stands for the user's own POSIX shell, unless the
  // options name a command line.
  system_shell_ = o.argv.isEmpty() && !windows && shell_type_ == QStringLiteral("powershell");
  if (system_shell_) {
    // A "dumb" terminal makes programs leave out cursor movement and similar control sequences.
    for (auto& [name, value] : env_)
      if (name == QStringLiteral("TERM")) value = QStringLiteral("dumb");
    if (!env_value(env_, QStringLiteral("TERM"))) env_.emplace_back(QStringLiteral("TERM"), QStringLiteral("dumb"));
  }
  const QStringList argv = !o.argv.isEmpty() ? o.argv
                           : system_shell_   ? QStringList{system_shell_path(), QStringLiteral("-i")}
                                             : shell_argv(shell_type_, env_options.system_root);
  platform::ProcessOptions spawn;
  for (const QString& a : argv) spawn.argv.push_back(a.toStdString());
  spawn.cwd = cwd_.toStdString();
  spawn.stdin_mode = system_shell_ ? platform::Input::Pty : platform::Input::Pipe;
  spawn.stdout_mode = system_shell_ ? platform::Output::Pty : platform::Output::Pipe;
  // Errors arrive in the same stream as normal output and in order with it, so read() has one
  // stream to watch.
  spawn.stderr_mode = platform::Output::Merge;
  if (system_shell_) spawn.own_process_group = true;
  for (const auto& [name, value] : env_) spawn.env_set.emplace_back(name.toStdString(), value.toStdString());
  // The variables build_shell_env() took out must be unset by name; setting the remaining ones
  // would not remove them from what the child inherits.
  for (const auto& [name, value] : base)
    if (!env_value(env_, name)) spawn.env_unset.push_back(name.toStdString());
  proc_ = platform::start_with_clean_dll_path(spawn);
}

// Does not wait for the shell to end: close() leaves that to a detached thread.
LocalShellSession::~LocalShellSession() { close(); }

// False as soon as a stop has been asked for, even while the process is still ending.
bool LocalShellSession::running() const { return !closed_ && proc_ && proc_->running(); }

std::optional<QString> LocalShellSession::current_folder() const {
  if (!running()) return std::nullopt;
  const std::optional<std::string> folder = platform::process_working_dir(proc_->pid());
  if (!folder) return std::nullopt;
  return QString::fromStdString(*folder);
}

// Writes one piece of input. Text that the code page cannot express is refused whole, before
// anything is written; can_encode() lets a caller ask beforehand.
bool LocalShellSession::send(const QByteArray& utf8) {
  if (!proc_ || closed_) return false;
  QByteArray bytes = utf8;
  const bool ascii =
      std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Plain ASCII skips the conversion.
  if (input_code_page_ && !ascii) {
    const auto encoded = platform::windows_services().encode(bytes.toStdString(), *input_code_page_);
    if (!encoded) return false;
    bytes = QByteArray::fromStdString(*encoded);
  }
  if (system_shell_) {
    // A terminal ends a line with one key: CR LF would be two lines.
    if (bytes.endsWith("\r\n")) bytes.remove(bytes.size() - 2, 1);
  } else if (bytes.endsWith('\n') && !bytes.endsWith("\r\n")) {
    // Shells on pipes get CR LF: "dir\n" is sent as "dir\r\n". Only the end of the text is
    // adjusted, not line feeds inside it.
    bytes.insert(bytes.size() - 1, '\r');
  }
  return proc_->write_stdin(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

bool LocalShellSession::can_encode(const QByteArray& utf8) const {
  const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return !input_code_page_ || ascii || platform::windows_services().encode(utf8.toStdString(), *input_code_page_);
}

// The ending fits both kinds of shell, since send() cuts it down to a line feed for the terminal.
bool LocalShellSession::send_line(const QString& line) { return send(line.toUtf8() + "\r\n"); }

// Returns what has arrived, as UTF-8, or nothing after a bounded wait. The argument is not used.
QByteArray LocalShellSession::read(int) {
  if (!proc_) return {};
  platform::Bytes raw;
  // While bytes are held, wait no longer than their grace.
  const platform::Millis wait = transcoder_.held_expired(std::chrono::milliseconds(0))
                                    ? std::chrono::duration_cast<platform::Millis>(OutputTranscoder::HOLD_GRACE)
                                    : platform::INTERACTIVE_READ_WAIT;
  try {
    proc_->read(platform::Stream::Stdout, raw, wait);
  } catch (const std::exception&) {
    // A failed read looks like one without data; callers learn about the end of the shell from
    // running().
    return {};
  }
  if (!raw.empty())
    return transcoder_.feed(QByteArray(reinterpret_cast<const char*>(raw.data()), static_cast<int>(raw.size())));
  // No new bytes came, and either the held ones have waited long enough or the shell has ended, so
  // they are given out as they are.
  if (transcoder_.held_expired() || !proc_->running()) return transcoder_.feed({}, true);
  return {};
}

void LocalShellSession::close() {
  // An empty function means the stop was already handed out, so calling close() again does
  // nothing.
  if (std::function<void()> ladder = take_stop_ladder(false)) std::thread(std::move(ladder)).detach();
}

// Marks the session closed and hands the work of stopping to the caller, who may run it on a
// thread of choice. The atomic exchange gives it to one caller only. The function holds its own
// reference to the process, so it can run after the session is destroyed.
std::function<void()> LocalShellSession::take_stop_ladder(bool short_waits) {
  if (closed_.exchange(true)) return {};
  const std::chrono::milliseconds wait(short_waits ? 1000 : 2000);
  return [proc = proc_, wait, windows = platform::os_profile().windows] { kill_process_tree(proc, wait, windows); };
}

// Stops the shell and then calls `on_done`: at once on the calling thread if nothing runs,
// otherwise on the worker thread, possibly after the session is gone. What the callback captures
// must allow for both.
void LocalShellSession::interrupt(std::function<void()> on_done) {
  if (!proc_ || !proc_->running()) {
    closed_ = true;
    if (on_done) on_done();
    return;
  }
  // Set before the thread starts, so that send() refuses input from here on and a later close()
  // does not start a second stop.
  closed_ = true;
  std::thread([proc = proc_, on_done = std::move(on_done), windows = platform::os_profile().windows] {
    kill_process_tree(proc, std::chrono::milliseconds(1000), windows);
    if (on_done) on_done();
  }).detach();
}

}  // namespace velmora
