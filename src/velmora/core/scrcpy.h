#pragma once
// Starting the external scrcpy executable: the options record and its
// argument list, the child's environment, the tunnel ports for another
// computer's adb server, display listing through scrcpy, and the session
// handle of one running scrcpy.
//
// This process's environment is never changed: the adb executable and the
// adb server reach scrcpy through variables set for the child only.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "velmora/core/display_records.h"
#include "velmora/util/json_fwd.h"
#include "velmora/util/seconds.h"

namespace velmora {

namespace platform {
class ChildProcess;
class ExitWatch;
}  // namespace platform

// The TCP ports through which scrcpy carries the video when it uses another
// computer's adb server.
inline constexpr int TUNNEL_PORT = 27184;
inline constexpr int TUNNEL_PORT_LAST = 27199;
inline constexpr const char* TUNNEL_PORT_RANGE = "27184:27199";           // scrcpy's --port form
inline constexpr const char* TUNNEL_PORT_FIREWALL_RANGE = "27184-27199";  // firewall rules and messages

// What scrcpy is asked to do. Every field is optional; the default record
// mirrors at the device's native size with scrcpy's own defaults and
// produces exactly "--stay-awake".
struct ScrcpyOptions {
  std::optional<long long> max_size;
  std::optional<QString> bit_rate;
  std::optional<long long> max_fps;
  std::optional<QString> video_codec;
  std::optional<QString> render_driver;
  std::optional<QString> crop;
  std::optional<long long> display_id;
  std::optional<QString> video_source;
  std::optional<QString> camera_facing;
  std::optional<QString> camera_size;
  std::optional<QString> record;
  std::optional<QString> record_format;
  bool stay_awake = true;
  bool turn_screen_off = false;
  bool show_touches = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool window_borderless = false;
  std::optional<long long> window_x;
  std::optional<long long> window_y;
  bool no_audio = false;
  std::optional<QString> audio_source;
  std::optional<QString> audio_codec;
  std::optional<QString> audio_bit_rate;
  std::optional<long long> audio_buffer;
  std::optional<long long> audio_output_buffer;
  bool audio_dup = false;
  bool no_control = false;
  std::optional<QString> keyboard_mode;
  bool force_adb_forward = false;
  std::optional<QString> window_title;
  bool no_playback = false;
  QStringList extra_args;

  // scrcpy's arguments, in field order; extra_args last and unchanged.
  QStringList to_args() const;
  // True when render_driver is "software" in any case.
  bool software_rendering() const;
};

// Variables set for a scrcpy child on top of this process's environment;
// nothing means the child inherits the environment unchanged.
using ChildEnv = std::optional<std::vector<std::pair<QString, QString>>>;

// The host without a ":port" suffix; a literal address unchanged; a name
// resolved to one IPv4 address; a failed look-up leaves the name. Nothing and
// "" come back unchanged.
std::optional<QString> resolve_host(const std::optional<QString>& host);
// True for nothing, "", localhost, loopback, 0.0.0.0 and this computer's own
// addresses (those of its host name and fully qualified name).
bool is_local_host(const std::optional<QString>& host);
// Inside a Windows Remote Desktop session (where scrcpy's GPU renderer
// usually fails); false elsewhere and on any failure.
bool is_remote_session();

namespace scrcpy_detail {
// The host when it is set and not this computer, else nothing.
std::optional<QString> remote_server_host(const std::optional<QString>& host);
// ADB (the adb path), ANDROID_ADB_SERVER_PORT (a local server on another
// port) or the three server variables (a remote server).
ChildEnv server_env(const std::optional<QString>& host, std::optional<int> port,
                    const std::optional<QString>& adb_path);
// The displays named in scrcpy's --list-displays output, first occurrence
// of each id, in the order of appearance.
DisplayList parse_scrcpy_displays(const QString& text);
// Windows only (false elsewhere).
bool post_close_to_pid(int pid);
bool send_ctrl_break(int pid);
}  // namespace scrcpy_detail

// The displays scrcpy reports. ScrcpyError "scrcpy --list-displays timed
// out", or "scrcpy could not list displays: <detail>" when none was found and
// scrcpy failed; ADBNotFoundError when scrcpy is missing.
DisplayList list_displays(const std::optional<QString>& serial,
                          const std::optional<QString>& scrcpy_path = std::nullopt,
                          Seconds timeout = Seconds::whole(25),
                          const std::optional<QString>& adb_server_host = std::nullopt, int adb_server_port = 5037,
                          const std::optional<QString>& adb_path = std::nullopt);

// The handle of one running scrcpy. Destroying it stops scrcpy (the scoped
// block), unless detach() let go of it first.
class ScrcpySession {
 public:
  ScrcpySession(std::unique_ptr<platform::ChildProcess> child, std::optional<QString> serial,
                std::optional<QString> log_path, std::intptr_t log_file, QStringList argv, ChildEnv env);
  ~ScrcpySession();
  ScrcpySession(const ScrcpySession&) = delete;
  ScrcpySession& operator=(const ScrcpySession&) = delete;

  const std::optional<QString>& serial() const { return serial_; }
  const std::optional<QString>& log_path() const { return log_path_; }
  // The argument vector and the variables scrcpy was started with.
  const QStringList& argv() const { return argv_; }
  const ChildEnv& env() const { return env_; }
  int pid() const { return pid_; }
  bool running();
  // The exit code; std::runtime_error "wait timed out" when the time-out
  // passes (without one it waits without limit).
  int wait(std::optional<Seconds> timeout = std::nullopt);
  // Calls `on_exit` once, on a thread of the platform seam's, when scrcpy
  // has ended (straight away when it already has), with nothing polling
  // meanwhile. scrcpy is not reaped for it: running() and wait() still give
  // its status. Destroying the watch, or this session, cancels it; once
  // either has returned `on_exit` is never called. std::runtime_error "the
  // scrcpy session has no process" after detach().
  std::unique_ptr<platform::ExitWatch> watch_exit(std::function<void()> on_exit);
  // Ends scrcpy cleanly (it writes a recording's index on a polite stop),
  // then closes the log file. Never raises; a second call is harmless.
  void stop(Seconds timeout = Seconds::whole(5)) noexcept;
  // The whole log as UTF-8 text with replacement; "" without a log or when
  // it cannot be read.
  QString read_log() const;
  // Lets scrcpy run on after this handle (and this process) is gone.
  void detach() noexcept;
  // "<ScrcpySession serial='X' pid=N running>"
  QString to_text();

 private:
  std::mutex mutex_;
  std::unique_ptr<platform::ChildProcess> child_;
  std::optional<QString> serial_;
  std::optional<QString> log_path_;
  std::intptr_t log_file_;
  QStringList argv_;
  ChildEnv env_;
  int pid_ = -1;
};

// How the log file is opened: a file the user named is created or truncated
// (never through a link in its last component); a name the program made up
// in a shared folder is created exclusively and readable by its owner only.
enum class LogFileMode { UserNamed, Generated };

// Starts scrcpy and returns at once. ADBNotFoundError when scrcpy cannot be
// found; ScrcpyError "Failed to launch scrcpy: <reason>" when it cannot start.
std::unique_ptr<ScrcpySession> launch_scrcpy(const std::optional<QString>& serial, const ScrcpyOptions& options = {},
                                             const std::optional<QString>& scrcpy_path = std::nullopt,
                                             const std::optional<QString>& adb_server_host = std::nullopt,
                                             int adb_server_port = 5037,
                                             const std::optional<QString>& log_path = std::nullopt,
                                             const std::optional<QString>& adb_path = std::nullopt,
                                             LogFileMode log_mode = LogFileMode::UserNamed);

}  // namespace velmora
