#pragma once
// Where adb and scrcpy are, whether the local adb server answers and how to
// start it; the adb server's socket protocol; the windowless creation flag and
// the lenient version reader shared by the tool code.
//
// Finding a tool never changes the process environment: callers that start a
// program needing this adb (scrcpy, a terminal, a launcher) hand it the path.
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/platform/process.h"
#include "velmora/util/json_fwd.h"
#include "velmora/util/seconds.h"

namespace velmora {

namespace platform {
class TcpClient;
}

inline constexpr int DEFAULT_ADB_SERVER_PORT = 5037;

// Creation flags of every child process: CREATE_NO_WINDOW on Windows, 0 elsewhere.
inline constexpr std::uint32_t NO_WINDOW = platform::NO_WINDOW_FLAGS;

// Where users get the tools themselves (shown in the guidance and by `doctor`).
inline constexpr const char* ADB_DOWNLOAD = "https://developer.android.com/tools/releases/platform-tools";
inline constexpr const char* SCRCPY_DOWNLOAD = "https://github.com/Genymobile/scrcpy";

// ---- versions ----

// A lenient version sequence: the first four dot-separated parts, each the
// number of its leading digits (0 when it has none), padded with zeros to at
// least three numbers. "35.0.2-12147458" -> {35, 0, 2}. Never fails.
// std::vector's ordering compares them as versions compare (a longer sequence
// is greater than its own prefix).
using Version = std::vector<long long>;
Version parse_version(std::string_view v);
Version parse_version(const QString& v);
inline Version parse_version(const char* v) { return parse_version(std::string_view(v)); }
inline Version parse_version(const std::string& v) { return parse_version(std::string_view(v)); }
// The version number in `adb version` output: the line "Version 29.0.6-debian"
// gives {29, 0, 6}; nothing when the output has no such line.
std::optional<Version> parse_adb_version_output(const std::string& output);

// ---- the tool locator ----

// "adb" -> "adb.exe" on Windows, "adb" elsewhere (follows platform::os_profile()).
std::string exe_name(const std::string& tool);

// ~/.velmora/tools, worked out on every call; nothing is created.
std::string managed_tools_dir();

// The executable that starts background processes of this program: on Windows
// the console-less twin of the running executable ("velmoraw.exe" beside
// "velmora.exe") when present, else the running executable, else "velmora".
std::string windowless_runtime();

// Path of adb / scrcpy by the search order: the explicit value; VELMORA_ADB /
// VELMORA_SCRCPY; the setting adb_path / scrcpy_path (only when neither of the
// two is given); the managed tool cache; the tools shipped with the program;
// the search path; the common SDK and install folders.
// Throws ADBNotFoundError with the six-line guidance text.
std::string find_adb(const std::optional<std::string>& explicit_path = std::nullopt);
std::string find_scrcpy(const std::optional<std::string>& explicit_path = std::nullopt);
bool adb_available(const std::optional<std::string>& explicit_path = std::nullopt);
bool scrcpy_available(const std::optional<std::string>& explicit_path = std::nullopt);

// The guidance texts of the not-found errors.
std::string adb_guidance();
std::string scrcpy_guidance();

// First line of `adb version`. ADBNotFoundError when adb cannot be found; any
// later failure becomes "adb at <path> (version query failed: <reason>)".
std::string adb_version(const std::optional<std::string>& explicit_path = std::nullopt);
// Raw output of `<adb> version` (standard output, else standard error, else "").
// A failure to start and the time-out are raised.
std::string adb_version_output(const std::string& executable, Seconds timeout = Seconds::whole(15));

// What `doctor` prints: adb, adb_path, scrcpy ("found"), scrcpy_path; a tool
// that cannot be found leaves its pair empty.
struct ToolDiagnosis {
  std::optional<std::string> adb;
  std::optional<std::string> adb_path;
  std::optional<std::string> scrcpy;
  std::optional<std::string> scrcpy_path;
  util::Json to_json() const;  // the four keys in this order, null for nothing
};
ToolDiagnosis diagnose();

// Empties the per-process resolution cache.
void clear_tools_cache();

// How the locator reads the settings adb_path / scrcpy_path. The settings
// store installs its reader here; without one (or when it throws) there is
// no setting. The function returns the raw value of the key or nothing.
using ToolSettingLookup = std::function<std::optional<std::string>(const std::string& key)>;
void set_tool_setting_lookup(ToolSettingLookup lookup);

// Test seams for the fixed places: `system_root` is put before every absolute
// fixed folder (/usr/bin, /usr/lib/android-sdk, ...); `program_dirs` replaces
// the folders of the tools shipped with the program. nullopt restores them.
struct ToolSearchOverrides {
  std::optional<std::string> system_root;
  std::optional<std::vector<std::string>> program_dirs;
};
void set_tool_search_overrides_for_tests(std::optional<ToolSearchOverrides> overrides);

// Every place the search visits after the configured values, in order, as
// files (not all need exist). Exposed so `doctor`-style reports and tests can
// show the order.
std::vector<std::string> tool_search_candidates(const std::string& tool);

// ---- the adb server's socket protocol ----
// Each request on a fresh connection: 4 lower-case hex digits of length, then
// the request; the server answers "OKAY" (or "FAIL" + reason) and, for
// requests with data, a frame of 4 hex digits of length and the payload.

// "host:version" -> "000chost:version".
std::string encode_adb_request(std::string_view request);

// Exactly `size` bytes, or nothing when the peer closed first. A read time-out
// is raised (platform::TcpTimeout) unless retry_timeouts is set, in which case
// the read is repeated and what arrived is kept.
std::optional<std::string> recv_exact(platform::TcpClient& socket, std::size_t size, bool retry_timeouts = false);

// Connects, sends the request and reads the status. Returns the connection
// when the server said OKAY; throws AdbServerError (refused, closed) or
// platform::TcpError otherwise. The time-out bounds the connect and every
// later read.
class AdbServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
std::unique_ptr<platform::TcpClient> adb_server_open(const std::string& host, int port, std::string_view request,
                                                     Seconds timeout);
// One payload frame: nothing when the connection closed; AdbServerError when
// the length field is not hexadecimal or the frame is cut short.
std::optional<std::string> read_adb_frame(platform::TcpClient& socket, bool retry_timeouts = false);
// A request answered by one frame (host:devices-l ...): the payload bytes, or
// nothing on any failure. Never raises.
std::optional<std::string> adb_server_query(const std::string& host, int port, std::string_view request,
                                            Seconds timeout);

// True when the server accepted "host:version". Never raises, never starts a server.
bool is_adb_server_alive(const std::string& host = "127.0.0.1", int port = DEFAULT_ADB_SERVER_PORT,
                         Seconds timeout = Seconds::decimal(0.25));

// Makes sure the local server answers on `port`, launching `adb [-P port]
// start-server` when it does not; concurrent callers join one launch. Never
// raises: false with the reason in last_adb_server_error(). A launcher still
// running when the server answers goes on (its server's first USB scan); one
// that is still running when the deadline passes is stopped with its group.
// A user interrupt (request_interrupt) ends the wait with UserInterrupt and
// leaves the launcher running.
bool ensure_adb_server(const std::optional<std::string>& adb_path = std::nullopt, Seconds timeout = Seconds::whole(15),
                       int port = DEFAULT_ADB_SERVER_PORT);
// The program's end: stops every launcher of this process that still runs
// (also one a call is still waiting on) with its group, and lets no new one
// start; a call that would launch now returns false. The server a launcher
// brought up runs in a session of its own and stays.
void stop_adb_launchers() noexcept;
std::string last_adb_server_error();
// The launcher's argument vector: adb, "-P" and the port only when it is not
// 5037, then "start-server".
std::vector<std::string> start_server_argv(const std::string& adb, int port);

}  // namespace velmora
