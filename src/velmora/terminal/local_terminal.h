#pragma once
// One local shell bound to a device tab: PowerShell or Command Prompt on
// Windows, driven over pipes, with an environment in which the tab's device
// and the application's adb come first (ANDROID_SERIAL, ADB, the adb folder
// at the front of the search path, the tab's adb server), input in the
// shell's code page and output normalised to UTF-8 line by line.
//
// The environment rules, the argument vectors, the tail rule and the
// transcoder are pure and work on every system; only the registry, the
// Windows folder and the spawn differ (the platform seam). No widgets.
//
// Threads: read() and the transcoder on one reader thread, send() on the UI
// thread; close() and interrupt() return at once and end the process tree on
// a thread of their own. The session holds no lock.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

namespace platform {
class ChildProcess;
}

// An environment in its order: (name, value), names unique without case.
using EnvBlock = std::vector<std::pair<QString, QString>>;

// The value of `name` (compared without case), or nothing.
std::optional<QString> env_value(const EnvBlock& env, const QString& name);

// One value of a registry key: kind 1 (REG_SZ) or 2 (REG_EXPAND_SZ).
struct RegistryValue {
  QString name, value;
  int kind = 1;
};

// What a new logon session gets from the registry: volatile, machine and
// user values, plain values of a scope before expandable ones, %NAME%
// references expanded (without case; unknown ones kept as written), a user
// Path appended to the earlier one, other names replaced by later scopes.
// Names keep the spelling of their first occurrence.
EnvBlock expand_registry_env(const std::vector<RegistryValue>& machine, const std::vector<RegistryValue>& user,
                             const std::vector<RegistryValue>& volatile_values = {}, const EnvBlock& base = {});

struct ShellEnvOptions {
  EnvBlock registry;
  QStringList private_roots;
  QStringList prepend;  // the adb folder: kept first, even when private
  QStringList append;   // the scrcpy folder: kept last
  QString serial;
  QString adb;
  QString system_root;
  bool windows = true;
  // The tab's adb server, as its own adb is given it: a host (a remote
  // server) sets ANDROID_ADB_SERVER_ADDRESS and ANDROID_ADB_SERVER_PORT, a
  // local port other than 5037 only the port; inherited values of what the
  // tab leaves at adb's default stay.
  QString adb_server_host;
  int adb_server_port = 5037;
};

// The complete environment block of a shell: the inherited variables (the
// first spelling of a name wins) with private parts removed, registry
// variables the block lacks, PATH rebuilt (prepend, inherited, registry,
// the Windows folders, append; no duplicates, no private entries), the
// Windows defaults, Python's I/O encoding, the device and the adb server.
EnvBlock build_shell_env(const EnvBlock& base, const ShellEnvOptions& options);

// PowerShell's UTF-8 switch, run as its start-up command.
extern const QString POWERSHELL_UTF8_COMMAND;

// The shell's argument vector: the shell under the system root when that
// file exists, else its bare name. `exists` answers for a path (the real
// file system by default).
QStringList shell_argv(const QString& shell_type, const QString& system_root = {},
                       const std::function<bool(const QString&)>& exists = {});

// This system's own shell, for a local terminal off Windows: SHELL when it
// names an executable file, else /bin/sh.
QString system_shell_path();

// How many trailing bytes form a cut-off UTF-8 sequence (0 to 3).
int incomplete_utf8_tail(const QByteArray& data);

// The Qt codec name of a Windows code page ("IBM850" for 850), or nothing
// when Qt has none.
std::optional<QByteArray> code_page_codec(unsigned code_page);

// Normalises shell output to UTF-8: a cut-off sequence at the end of a chunk
// is held for the next one (or HOLD_GRACE); a chunk that is not valid UTF-8
// as a whole is converted line by line, each invalid line decoded with the
// fallback codec.
class OutputTranscoder {
 public:
  static constexpr std::chrono::milliseconds HOLD_GRACE{250};
  // An unknown codec falls back to Latin-1.
  explicit OutputTranscoder(const QByteArray& fallback_codec = QByteArrayLiteral("ISO-8859-1"));
  QByteArray feed(const QByteArray& data, bool final = false);
  bool held_expired(std::chrono::milliseconds grace = HOLD_GRACE) const;
  const QByteArray& fallback() const { return fallback_; }

 private:
  QByteArray fallback_;
  QByteArray held_;
  std::optional<std::chrono::steady_clock::time_point> held_since_;
};

// One running local shell.
class LocalShellSession {
 public:
  struct Options {
    QString shell_type = QStringLiteral("powershell");
    QString serial;
    QString cwd;
    QString adb_path;
    QString adb_server_host;
    int adb_server_port = 5037;
    // Tests: the program to run in place of the shell (a stand-in), and the
    // system it behaves as. Empty argv: the real shell.
    QStringList argv;
    std::optional<bool> windows;
  };

  // Starts the shell; a failure to start it is raised (ProcessStartError).
  explicit LocalShellSession(Options options);
  ~LocalShellSession();
  LocalShellSession(const LocalShellSession&) = delete;
  LocalShellSession& operator=(const LocalShellSession&) = delete;

  const QString& shell_type() const { return shell_type_; }
  const QString& serial() const { return serial_; }
  const QString& cwd() const { return cwd_; }
  // Off Windows, a PowerShell session runs this system's shell, interactive
  // on a pseudo-terminal in a process group of its own.
  bool system_shell() const { return system_shell_; }
  const EnvBlock& env() const { return env_; }
  // The code page input is encoded in; nothing for UTF-8.
  std::optional<unsigned> input_code_page() const { return input_code_page_; }
  platform::ChildProcess* proc() const { return proc_.get(); }
  bool running() const;
  // The shell's current folder as the system reports it, while it runs;
  // nothing where the system does not tell (Windows: the prompt does).
  std::optional<QString> current_folder() const;

  // Sends text (UTF-8 bytes); a last line feed without a carriage return
  // becomes CR LF. False, with nothing sent, when the input code page
  // cannot represent every character, or the shell is gone.
  bool send(const QByteArray& utf8);
  // Whether the input code page represents every character of the text
  // (always for UTF-8 input): what send() would refuse, asked first.
  bool can_encode(const QByteArray& utf8) const;
  bool send_line(const QString& line);
  // Up to `size` bytes of output, as UTF-8; empty when nothing came (the
  // read waits for output off Windows).
  QByteArray read(int size = 4096);
  // Ends the shell and everything it started, on a thread of its own; a
  // second call does nothing.
  void close();
  // The same with shorter waits; `on_done` runs when it is over (at once,
  // on this thread, when the shell had already ended).
  void interrupt(std::function<void()> on_done = {});
  // close() (or, with `short_waits`, interrupt()) for a caller that runs the
  // stop ladder on a worker it keeps track of: running() is false at once,
  // and the returned ladder ends the shell and its pipes on whatever thread
  // calls it. Empty when the session was already closed.
  std::function<void()> take_stop_ladder(bool short_waits);

 private:
  QString shell_type_, serial_, cwd_;
  EnvBlock env_;
  std::optional<unsigned> input_code_page_;
  bool system_shell_ = false;
  OutputTranscoder transcoder_;
  std::shared_ptr<platform::ChildProcess> proc_;
  std::atomic<bool> closed_{false};
};

}  // namespace velmora
