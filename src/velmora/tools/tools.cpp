/*
 * Locates the adb and scrcpy executables, asks adb for its version, speaks the adb server's socket
 * protocol and starts that server when it does not answer. The finders share one locked search
 * state holding the setting look-up, test overrides and found paths, and a found path is used
 * again while its file exists. ensure_adb_server builds on both halves: it probes the port, finds
 * adb, runs `adb start-server` and probes until the server answers or time runs out. Launchers it
 * starts are registered so that stop_adb_launchers can end them at exit, after which none can be
 * started.
 */
#include "velmora/tools/tools.h"

#include <QStringList>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "velmora/config.h"
#include "velmora/exceptions.h"
#include "velmora/interrupt.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"
#include "velmora/platform/tcp.h"
#include "velmora/util/json.h"
#include "velmora/util/text.h"

namespace velmora {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- versions

Version parse_version(std::string_view v) {
  // Takes the leading digits of up to four dot-separated parts and pads with zeros to three, so
  // "3.1" and "3.1.0" give the same result. "35.0.2-123" becomes 35, 0, 2 because the third part
  // stops at the dash. A part that does not begin with a digit counts as 0, so an empty text gives
  // 0, 0, 0 and nothing is ever rejected.
  Version out;
  std::size_t start = 0;
  while (out.size() < 4) {
    const std::size_t dot = v.find('.', start);
    const std::string_view part = v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    long long n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') break;
      // Saturate instead of overflowing on absurdly long digit runs.
      n = n > (1LL << 58) ? n : n * 10 + (c - '0');
    }
    out.push_back(n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  while (out.size() < 3) out.push_back(0);
  return out;
}

// The local string has to stay alive during the call, since the other overload only gets a view of
// its bytes.
Version parse_version(const QString& v) {
  const std::string s = v.toStdString();
  return parse_version(std::string_view(s));
}

// Matches only a line that starts with a capital "Version", a blank and a digit. The banner
// "Android Debug Bridge version 1.0.41" is therefore passed over, as that number is the protocol's
// and not the release's. Trimming each line first removes indentation and a trailing carriage
// return.
std::optional<Version> parse_adb_version_output(const std::string& output) {
  for (const QString& line : util::split_lines(util::qs(output), false)) {
    const QString t = line.trimmed();
    if (t.startsWith(QStringLiteral("Version ")) && t.size() > 8 && t.at(8).isDigit())
      return parse_version(t.mid(8).trimmed());
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- search

namespace {

// The mutex guards all the other fields and is not recursive. Code here copies what it needs under
// the lock and searches after releasing it, because the search itself calls current_overrides,
// which takes the same mutex. The cache key is the tool name plus the explicit, environment and
// setting values, so changing one of them leads to a new search.
struct SearchState {
  std::mutex mutex;
  std::optional<ToolSearchOverrides> overrides;
  ToolSettingLookup setting_lookup;
  std::map<std::tuple<std::string, std::string, std::string, std::string>, std::string> cache;
};

SearchState& search_state() {
  static auto* s = new SearchState();  // used from threads that may outlive static teardown
  return *s;
}

std::optional<ToolSearchOverrides> current_overrides() {
  auto& s = search_state();
  std::lock_guard lock(s.mutex);
  return s.overrides;
}

std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

std::string join(const std::string& a, const std::string& b) { return (fs::path(a) / b).string(); }

bool is_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

bool is_dir(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

// Only "~" alone and "~/..." or "~\..." are expanded; a form such as "~name/bin" is returned as it
// is.
std::string expand_user(const std::string& value) {
  if (value == "~") return platform::home_dir();
  if (value.size() >= 2 && value[0] == '~' && (value[1] == '/' || value[1] == '\\'))
    return join(platform::home_dir(), value.substr(2));
  return value;
}

// An absolute fixed folder, moved below the test root when one is set.
std::string system_folder(const std::string& absolute) {
  const auto o = current_overrides();
  // Plain concatenation is deliberate: joining with fs::path would drop the root, because an
  // absolute right-hand side replaces the left. "/tmp/root" and "/usr/bin" give
  // "/tmp/root/usr/bin".
  if (o && o->system_root) return *o->system_root + absolute;
  return absolute;
}

std::vector<std::string> program_dirs() {
  const auto o = current_overrides();
  if (o && o->program_dirs) return *o->program_dirs;
  std::vector<std::string> dirs;
  const std::string exe_dir = platform::executable_dir();
  if (!exe_dir.empty()) {
    dirs.push_back(exe_dir);
    // The installed data folder: <prefix>/bin/velmora -> <prefix>/share/velmora/bin.
    dirs.push_back((fs::path(exe_dir).parent_path() / "share" / "velmora" / "bin").string());
  }
  return dirs;
}

// A variable that is set but blank counts as unset, so it neither hides the setting nor adds a
// search root.
std::optional<std::string> env_value(const std::string& name) {
  auto v = platform::getenv(name);
  if (!v) return std::nullopt;
  std::string t = trimmed(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

// The look-up is copied under the lock and called without it, so a slow one holds up no other
// search, and one that calls back into this search cannot deadlock.
std::optional<std::string> setting_value(const std::string& key) {
  ToolSettingLookup lookup;
  {
    auto& s = search_state();
    std::lock_guard lock(s.mutex);
    lookup = s.setting_lookup;
  }
  if (!lookup) return std::nullopt;
  try {
    auto v = lookup(key);
    if (!v) return std::nullopt;
    std::string t = trimmed(*v);
    if (t.empty()) return std::nullopt;
    return t;
  } catch (...) {
    // A store that cannot be read counts as no setting.
    return std::nullopt;
  }
}

// A configured value: a file, a folder holding the executable, or a name or
// path that the search path look-up knows.
std::optional<std::string> resolve_configured(const std::string& value, const std::string& exe) {
  // The order matters: a relative value is first tried against the current folder, and only then
  // as a name on the search path. A folder without the executable also goes on to the search path
  // look-up.
  const std::string v = expand_user(value);
  if (is_file(v)) return v;
  if (is_dir(v)) {
    const std::string inside = join(v, exe);
    if (is_file(inside)) return inside;
  }
  try {
    if (auto hit = platform::find_executable(v)) return hit;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

struct ToolSpec {
  std::string name;
  std::string env;
  std::string setting;
};

const ToolSpec ADB_SPEC{"adb", "VELMORA_ADB", "adb_path"};
const ToolSpec SCRCPY_SPEC{"scrcpy", "VELMORA_SCRCPY", "scrcpy_path"};

// Works through the explicit path, the environment variable, the setting and then the candidate
// list, and the first existing hit wins. A configured value that leads nowhere raises no error: a
// wrong explicit path falls back to the variable and then to the usual places.
std::string find_tool(const ToolSpec& spec, const std::optional<std::string>& explicit_path) {
  const std::string exe = exe_name(spec.name);
  std::optional<std::string> given_value;
  if (explicit_path && !trimmed(*explicit_path).empty()) given_value = trimmed(*explicit_path);
  const std::optional<std::string>& given = given_value;
  const std::optional<std::string> env = env_value(spec.env);
  // Either an explicit value or the environment variable hides the setting,
  // even when it leads nowhere.
  const std::optional<std::string> setting = (given || env) ? std::nullopt : setting_value(spec.setting);

  const auto key = std::make_tuple(spec.name, given.value_or(""), env.value_or(""), setting.value_or(""));
  {
    auto& s = search_state();
    std::string cached;
    {
      std::lock_guard lock(s.mutex);
      auto it = s.cache.find(key);
      if (it != s.cache.end()) cached = it->second;
    }
    // The file is checked again on each use, so a deleted copy triggers a new search whose result
    // overwrites the entry. A better placed copy that appears later is not noticed until
    // clear_tools_cache runs.
    if (!cached.empty() && is_file(cached)) return cached;
  }

  std::optional<std::string> hit;
  for (const std::optional<std::string>* value : {&given, &env, &setting}) {
    if (!*value) continue;
    hit = resolve_configured(**value, exe);
    if (hit) break;
  }
  if (!hit) {
    const auto places = tool_search_candidates(spec.name);
    for (const auto& p : places) {
      if (p.empty()) {
        // The marker for "the system search path" in the candidate list.
        try {
          hit = platform::find_executable(spec.name);
        } catch (const std::exception&) {
        }
        if (hit) break;
        continue;
      }
      if (is_file(p)) {
        hit = p;
        break;
      }
    }
  }
  // Both tools raise the same exception type, which scrcpy_available and diagnose rely on. A
  // failed search is not cached, so a tool installed in the meantime is found by the next call.
  if (!hit) throw ADBNotFoundError(spec.name == "adb" ? adb_guidance() : scrcpy_guidance());
  {
    auto& s = search_state();
    std::lock_guard lock(s.mutex);
    s.cache[key] = *hit;
  }
  return *hit;
}

}  // namespace

std::string exe_name(const std::string& tool) { return tool + platform::os_profile().exe_suffix; }

std::string managed_tools_dir() { return util::ss(user_path(QStringLiteral("tools"))); }

// The list order is the priority: managed copies, folders next to the program, the search path,
// then SDK and system folders. Entries are not checked for existence here; find_tool does that. A
// managed adb therefore wins over one on PATH.
std::vector<std::string> tool_search_candidates(const std::string& tool) {
  // An empty entry stands for the search path look-up of the bare name.
  const std::string exe = exe_name(tool);
  std::vector<std::string> out;
  const std::string tools = managed_tools_dir();
  if (tool == "adb") {
    out.push_back(join(join(tools, "platform-tools"), exe));
    out.push_back(join(join(tools, "scrcpy"), exe));
  } else {
    out.push_back(join(join(tools, tool), exe));
  }
  for (const auto& dir : program_dirs()) {
    // Each program folder is tried directly and through three subfolders. For adb in /opt/v/bin
    // that is /opt/v/bin itself, then its platform-tools, scrcpy and adb subfolders.
    out.push_back(join(dir, exe));
    out.push_back(join(join(dir, "platform-tools"), exe));
    out.push_back(join(join(dir, "scrcpy"), exe));
    out.push_back(join(join(dir, tool), exe));
  }
  out.emplace_back();  // the search path
  const std::string home = platform::home_dir();
  const auto local_app_data = env_value("LOCALAPPDATA");
  if (tool == "adb") {
    std::vector<std::string> roots;
    if (auto v = env_value("ANDROID_HOME")) roots.push_back(*v);
    if (auto v = env_value("ANDROID_SDK_ROOT")) roots.push_back(*v);
    if (local_app_data) roots.push_back(join(join(*local_app_data, "Android"), "Sdk"));
    roots.push_back(join(join(home, "Android"), "Sdk"));
    roots.push_back(join(join(join(home, "Library"), "Android"), "sdk"));
    roots.push_back(system_folder("/usr/lib/android-sdk"));
    for (const auto& r : roots) out.push_back(join(join(r, "platform-tools"), exe));
    out.push_back(join(join(home, "platform-tools"), exe));
    for (const char* d : {"/usr/local/bin", "/usr/bin", "/opt/homebrew/bin"})
      out.push_back(join(system_folder(d), exe));
  } else {
    out.push_back(join(join(home, "scrcpy"), exe));
    for (const char* d : {"/usr/local/bin", "/usr/bin", "/opt/homebrew/bin"})
      out.push_back(join(system_folder(d), exe));
    if (local_app_data) out.push_back(join(join(*local_app_data, "scrcpy"), exe));
  }
  return out;
}

std::string adb_guidance() {
  return std::string("Could not find 'adb' (Android Platform-Tools).\n") +
         "  \xe2\x80\xa2 Let Velmora fetch it for you:  velmora fetch-tools\n" +
         "    (in a program using the library: call velmora::fetch_tools())\n" +
         "  \xe2\x80\xa2 Or install it yourself: " + ADB_DOWNLOAD + "\n" +
         "    then add platform-tools to your PATH, or pass adb_path=... in\n" +
         "    ADBConfig (or set the VELMORA_ADB env var).";
}

std::string scrcpy_guidance() {
  return std::string("Could not find 'scrcpy' (screen mirroring).\n") +
         "  \xe2\x80\xa2 Let Velmora fetch it (Windows):  velmora fetch-tools\n" +
         "  \xe2\x80\xa2 Or install it: " + SCRCPY_DOWNLOAD + "\n" +
         "    (Windows: winget install scrcpy  \xe2\x80\xa2  macOS: brew install scrcpy\n" +
         "     Linux: apt install scrcpy)\n" +
         "  \xe2\x80\xa2 Or pass scrcpy_path=... (or set the VELMORA_SCRCPY env var).";
}

std::string find_adb(const std::optional<std::string>& explicit_path) { return find_tool(ADB_SPEC, explicit_path); }
std::string find_scrcpy(const std::optional<std::string>& explicit_path) {
  return find_tool(SCRCPY_SPEC, explicit_path);
}

// Only "not found" becomes false; any other exception from the search reaches the caller.
bool adb_available(const std::optional<std::string>& explicit_path) {
  try {
    find_adb(explicit_path);
    return true;
  } catch (const ADBNotFoundError&) {
    return false;
  }
}

bool scrcpy_available(const std::optional<std::string>& explicit_path) {
  try {
    find_scrcpy(explicit_path);
    return true;
  } catch (const ADBNotFoundError&) {
    return false;
  }
}

void clear_tools_cache() {
  auto& s = search_state();
  std::lock_guard lock(s.mutex);
  s.cache.clear();
}

void set_tool_setting_lookup(ToolSettingLookup lookup) {
  auto& s = search_state();
  std::lock_guard lock(s.mutex);
  s.setting_lookup = std::move(lookup);
}

// Cached paths survive this call, since the overrides are not part of the cache key. A path found
// before is still returned while its file exists, so call clear_tools_cache as well when switching
// overrides.
void set_tool_search_overrides_for_tests(std::optional<ToolSearchOverrides> overrides) {
  auto& s = search_state();
  std::lock_guard lock(s.mutex);
  s.overrides = std::move(overrides);
}

// On Windows this prefers a sibling with "w" added to the stem, such as velmoraw.exe beside
// velmora.exe, and only when that file exists. Elsewhere, or without the sibling, the running
// executable is returned. The bare name is the fallback when its own path is unknown.
std::string windowless_runtime() {
  const std::string exe = platform::executable_path();
  if (exe.empty()) return "velmora";
  const auto& os = platform::os_profile();
  if (os.windows) {
    const fs::path p(exe);
    std::string stem = p.stem().string();
    const fs::path twin = p.parent_path() / (stem + "w" + os.exe_suffix);
    if (is_file(twin.string())) return twin.string();
  }
  return exe;
}

// ---------------------------------------------------------------- version banner

std::string adb_version_output(const std::string& executable, Seconds timeout) {
  // The exit code is not examined. Standard output wins when it holds more than blanks, then
  // standard error, and an empty result means that both were blank. A cancelled run raises
  // UserInterrupt, so callers must not take it for an adb failure.
  platform::ProcessOptions o;
  o.argv = {executable, "version"};
  platform::RunOptions r;
  r.timeout = timeout.millis();
  r.cancel = interrupt_flag();
  const auto res = platform::run(o, r);
  if (res.cancelled) throw UserInterrupt();
  if (res.timed_out) throw ADBTimeoutError("adb version timed out after " + timeout.text());
  auto text = [](const platform::Bytes& b) { return util::decode_local(b); };
  const QString out = text(res.out);
  if (!out.trimmed().isEmpty()) return util::ss(out);
  const QString err = text(res.err);
  if (!err.trimmed().isEmpty()) return util::ss(err);
  return {};
}

// The search stays outside the try block, so a missing adb still raises ADBNotFoundError, which
// diagnose needs. Once an adb is found, a failing query becomes a descriptive text instead of an
// exception, and a good one is cut to its first line.
std::string adb_version(const std::optional<std::string>& explicit_path) {
  const std::string path = find_adb(explicit_path);
  std::string reason;
  try {
    const QString out = util::qs(adb_version_output(path)).trimmed();
    if (!out.isEmpty()) return util::ss(util::split_lines(out).value(0));
    reason = "no output";
  } catch (const UserInterrupt&) {
    // Rethrown ahead of the general handler so that a user's interrupt never ends up as a reason
    // text.
    throw;
  } catch (const std::exception& e) {
    reason = e.what();
  }
  return "adb at " + path + " (version query failed: " + reason + ")";
}

// A missing value is written as null, so the four keys are present in every result.
util::Json ToolDiagnosis::to_json() const {
  util::Json j = util::Json::object();
  auto put = [&j](const char* k, const std::optional<std::string>& v) {
    if (v)
      j[k] = *v;
    else
      j[k] = nullptr;
  };
  put("adb", adb);
  put("adb_path", adb_path);
  put("scrcpy", scrcpy);
  put("scrcpy_path", scrcpy_path);
  return j;
}

// Path and version are reset together, so adb never has one without the other even if the file
// vanishes between the two calls. scrcpy is not run: "found" only says that the search succeeded.
ToolDiagnosis diagnose() {
  ToolDiagnosis d;
  try {
    d.adb_path = find_adb();
    d.adb = adb_version(d.adb_path);
  } catch (const ADBNotFoundError&) {
    d.adb.reset();
    d.adb_path.reset();
  }
  try {
    d.scrcpy_path = find_scrcpy();
    d.scrcpy = "found";
  } catch (const ADBNotFoundError&) {
    d.scrcpy.reset();
    d.scrcpy_path.reset();
  }
  return d;
}

// ---------------------------------------------------------------- server protocol

std::string encode_adb_request(std::string_view request) {
  // The length goes first as four lowercase hex digits: "host:version" has 12 bytes and is sent as
  // "000chost:version".
  char len[8];
  std::snprintf(len, sizeof len, "%04x", static_cast<unsigned>(request.size() & 0xffff));
  return std::string(len) + std::string(request);
}

// One read may deliver fewer bytes than asked for, so this loops until the size is reached. It
// requests only what is still missing and so never takes bytes of the next frame. Size 0 returns
// an empty string without reading, which differs from nothing, the sign of a closed connection.
std::optional<std::string> recv_exact(platform::TcpClient& socket, std::size_t size, bool retry_timeouts) {
  std::string out;
  while (out.size() < size) {
    std::string chunk;
    try {
      chunk = socket.read_some(size - out.size());
    } catch (const platform::TcpTimeout&) {
      // The bytes gathered so far are kept and the wait starts again, with no limit on the number
      // of rounds. Use this mode only where waiting indefinitely for data is acceptable.
      if (retry_timeouts) continue;
      throw;
    }
    if (chunk.empty()) return std::nullopt;  // the peer closed; partial data is dropped
    out += chunk;
  }
  return out;
}

// The returned socket stands right after the four status bytes, so the caller goes on with the
// reply's frame or stream. On a refusal the server's explanation is not read; the exception names
// the request instead.
std::unique_ptr<platform::TcpClient> adb_server_open(const std::string& host, int port, std::string_view request,
                                                     Seconds timeout) {
  auto client = platform::TcpClient::connect(host, port, timeout.millis());
  client->set_timeout(timeout.millis());
  client->write_all(encode_adb_request(request));
  const auto status = recv_exact(*client, 4);
  if (!status) throw AdbServerError("adb server closed the connection before answering");
  if (*status != "OKAY") throw AdbServerError("adb server refused " + std::string(request));
  return client;
}

// Nothing is returned when the connection closes before four length digits have arrived, which is
// how a stream normally ends. A close after that point cuts a frame short and raises an error. A
// length of "0000" is a valid empty frame.
std::optional<std::string> read_adb_frame(platform::TcpClient& socket, bool retry_timeouts) {
  const auto len = recv_exact(socket, 4, retry_timeouts);
  if (!len) return std::nullopt;
  std::size_t n = 0;
  for (char c : *len) {
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                  : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                              : -1;
    if (v < 0) throw AdbServerError("bad length field from adb server: " + util::quoted(*len));
    // Each digit shifts the sum by one hex place: "001f" ends as 1 * 16 + 15 = 31 bytes.
    n = n * 16 + static_cast<std::size_t>(v);
  }
  const auto payload = recv_exact(socket, n, retry_timeouts);
  if (!payload) throw AdbServerError("adb server closed the connection inside a frame");
  return payload;
}

// A refused request, a time-out and a broken frame all come back as nothing, so callers cannot
// tell them apart. Use adb_server_open where the cause matters.
std::optional<std::string> adb_server_query(const std::string& host, int port, std::string_view request,
                                            Seconds timeout) {
  try {
    auto client = adb_server_open(host, port, request, timeout);
    auto frame = read_adb_frame(*client);
    client->shutdown();
    return frame;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The port counts as alive only after an OKAY to a real request, since an unrelated program may be
// listening there. The version frame behind the status is left unread. The time-out applies to
// connecting and to reading separately, so the whole probe can take longer than the given value.
bool is_adb_server_alive(const std::string& host, int port, Seconds timeout) {
  try {
    auto client = platform::TcpClient::connect(host, port, timeout.millis());
    client->set_timeout(timeout.millis());
    client->write_all(encode_adb_request("host:version"));
    const auto status = recv_exact(*client, 4);
    client->shutdown();
    return status && *status == "OKAY";
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------- server start

namespace {

// Held for a whole server start, so that several threads in need of the server do not each launch
// adb. It is separate from the launcher registry's mutex, which is held only briefly.
std::mutex& server_lock() {
  static auto* m = new std::mutex();
  return *m;
}

struct LastError {
  std::mutex mutex;
  std::string text;
};

LastError& last_error() {
  static auto* e = new LastError();
  return *e;
}

void set_last_error(std::string text) {
  auto& e = last_error();
  std::lock_guard lock(e.mutex);
  e.text = std::move(text);
}

// Cuts characters rather than bytes, so that a multi-byte UTF-8 letter is not split in the middle.
std::string cut_chars(const std::string& utf8, int n) { return util::ss(util::qs(utf8).left(n)); }

// The shortest decimal form of a time-out: 15, 2.5, 4.
std::string shortest_seconds(Seconds s) {
  const double v = s.value();
  if (v == static_cast<double>(static_cast<long long>(v))) return std::to_string(static_cast<long long>(v));
  return util::float_repr(v);
}

// Line breaks and runs of blanks are collapsed before the cut, so the 360 characters hold readable
// text on a single line.
std::string launcher_output(const std::string& captured) {
  const QByteArray head = QByteArray::fromStdString(captured.substr(0, 4096));
  return util::ss(util::decode_utf8(head).simplified().left(360));
}

// ---- the launchers of this process
// Every `adb start-server` launcher this process started and that has not
// ended yet, also those a call is still waiting on, so that the program's
// exit can stop them. Once the exit has stopped them, no new one starts.
using Launcher = std::shared_ptr<platform::ChildProcess>;
struct Launchers {
  std::mutex mutex;
  std::vector<Launcher> running;
  // Set under the mutex by stop_adb_launchers and not cleared again, so every later start_launcher
  // returns null.
  bool ending = false;
};

Launchers& launchers() {
  static auto* l = new Launchers();
  return *l;
}

// How long a launcher gets to end after its polite stop.
constexpr platform::Millis LAUNCHER_STOP_GRACE{500};

// Starts and registers a launcher; nothing once the process is ending.
// Started under the registry's lock, so that the exit's stop cannot miss it.
Launcher start_launcher(const platform::ProcessOptions& o) {
  auto& l = launchers();
  std::lock_guard lock(l.mutex);
  if (l.ending) return nullptr;
  Launcher child = platform::ChildProcess::start(o);
  l.running.push_back(child);
  return child;
}

// Removing a launcher that is no longer listed does nothing. The registry drops only its own
// reference; the process object lives on while another holder keeps it.
void forget_launcher(const Launcher& child) noexcept {
  auto& l = launchers();
  std::lock_guard lock(l.mutex);
  l.running.erase(std::remove(l.running.begin(), l.running.end(), child), l.running.end());
}

// A launcher that still runs after its server answered (the server's first
// USB scan) goes on: a thread of its own keeps emptying its output (so that
// it never blocks on a full pipe), reaps it, so that no zombie stays behind,
// and then forgets it. Until then the exit can stop it.
void let_run(Launcher child) {
  std::thread([c = std::move(child)]() mutable {
    try {
      platform::Bytes sink;
      while (!c->poll()) {
        // The output can end while the process still runs. Reads would then return at once, so the
        // wait of 200 ms keeps this loop from spinning until the exit is seen.
        if (c->read(platform::Stream::Stdout, sink, platform::Millis(200)) == platform::ReadStatus::Eof)
          c->wait(platform::Millis(200));
        sink.clear();
      }
    } catch (...) {
    }
    forget_launcher(c);
    c.reset();
  }).detach();
}

// Owns the launcher: on every way out (also an interrupt) an ended launcher
// is released and a running one goes on by itself.
struct LauncherOwner {
  Launcher child;
  ~LauncherOwner() {
    // Null when start_launcher refused because the program is ending.
    if (!child) return;
    if (child->poll()) {
      forget_launcher(child);
      child.reset();
    } else {
      let_run(std::move(child));
    }
  }
};

// Must be called with server_lock held. Success is decided by the port answering, not by the
// launcher's exit, and each result leaves a matching last error: a text on failure, an empty one
// on success.
bool start_server_locked(const std::optional<std::string>& adb_path, Seconds timeout, int port) {
  using clock = std::chrono::steady_clock;
  const Seconds probe = Seconds::decimal(0.075);
  std::string adb;
  try {
    adb = find_adb(adb_path);
  } catch (const ADBNotFoundError& e) {
    set_last_error(cut_chars(e.what(), 360));
    return false;
  }
  if (!is_file(adb)) {
    set_last_error("Configured adb executable was not found");
    return false;
  }

  platform::ProcessOptions o;
  o.argv = start_server_argv(adb, port);
  o.stdin_mode = platform::Input::Null;
  o.stdout_mode = platform::Output::Pipe;
  // drain reads standard output only, so error output is merged into it. Otherwise adb's complaint
  // would be missing from the last error.
  o.stderr_mode = platform::Output::Merge;
  o.own_process_group = true;

  LauncherOwner owner{start_launcher(o)};
  if (!owner.child) {
    set_last_error("adb start-server was not started: the program is ending");
    return false;
  }
  auto& child = owner.child;
  std::string captured;
  // Keeps the first 4,096 bytes; the rest is read and dropped.
  auto drain = [&] {
    platform::Bytes buf;
    try {
      while (child->read(platform::Stream::Stdout, buf, platform::Millis(0)) == platform::ReadStatus::Data) {
        // With 4,000 bytes kept and a chunk of 300, only 96 more are stored. Reading continues
        // past the limit because a full pipe would block the launcher.
        if (captured.size() < 4096)
          captured.append(reinterpret_cast<const char*>(buf.data()), std::min(buf.size(), 4096 - captured.size()));
        buf.clear();
      }
    } catch (...) {
    }
  };
  auto finish = [&](bool ok, const std::string& fallback) {
    // On failure the launcher's remaining output is collected first, and its own words are
    // preferred to the fallback text.
    if (ok) {
      set_last_error("");
    } else {
      drain();
      const std::string out = launcher_output(captured);
      set_last_error(out.empty() ? fallback : out);
    }
    return ok;
  };

  const auto start = clock::now();
  const auto deadline = start + timeout.duration();
  std::optional<clock::time_point> exited_at;
  int exit_code = 0;
  while (clock::now() < deadline) {
    throw_if_interrupted();
    if (is_adb_server_alive("127.0.0.1", port, probe)) return finish(true, "");
    drain();
    // An exited launcher is not yet a failure, whatever its code, because the server it started
    // may need a moment to listen. Probing goes on for 750 ms after the exit was noticed, or until
    // the deadline if that comes first.
    if (!exited_at) {
      if (auto code = child->poll()) {
        exited_at = clock::now();
        exit_code = *code;
      }
    } else if (clock::now() - *exited_at >= std::chrono::milliseconds(750)) {
      return finish(false, "adb start-server exited with code " + std::to_string(exit_code));
    }
    // Polls about every 25 ms, but never sleeps past the deadline.
    const auto next = std::min(clock::now() + std::chrono::milliseconds(25), deadline);
    std::this_thread::sleep_until(next);
  }
  // One more probe catches a server that became ready during the last sleep. With a time-out of
  // zero the loop is skipped and this is the only probe.
  if (is_adb_server_alive("127.0.0.1", port, probe)) return finish(true, "");
  // The message is built before the launcher is stopped, so it shows what adb said while it was
  // still hanging.
  const bool ok = finish(false, "ADB server did not become ready on port " + std::to_string(port) + " within " +
                                    shortest_seconds(timeout) + "s");
  // Given up: a launcher that hangs would otherwise outlive the program.
  platform::stop_child(*child, LAUNCHER_STOP_GRACE);
  return ok;
}

}  // namespace

// Returns false with a text in last_adb_server_error for every failure except an interrupt, which
// is passed on. Waiting for another thread's start is not counted in the time-out, which begins
// once this call launches adb itself.
bool ensure_adb_server(const std::optional<std::string>& adb_path, Seconds timeout, int port) {
  try {
    // Keeps the quick check between 20 and 100 ms: a time-out of 15 s probes with 0.1 s, one of
    // 0.05 s with 0.05 s.
    const Seconds probe = Seconds::decimal(std::clamp(timeout.value(), 0.02, 0.1));
    if (is_adb_server_alive("127.0.0.1", port, probe)) {
      set_last_error("");
      return true;
    }
    std::lock_guard lock(server_lock());
    // Asked again under the lock, because another thread may have started the server while this
    // one waited for it.
    if (is_adb_server_alive("127.0.0.1", port, probe)) {
      set_last_error("");
      return true;
    }
    return start_server_locked(adb_path, timeout, port);
  } catch (const UserInterrupt&) {
    throw;  // never turned into a result
  } catch (const std::exception& e) {
    set_last_error(cut_chars(e.what(), 360));
    return false;
  } catch (...) {
    set_last_error("unexpected error while starting the adb server");
    return false;
  }
}

// -P is a global adb option and has to stand before the command. Port 5038 gives adb -P 5038
// start-server, while the default port adds nothing.
std::vector<std::string> start_server_argv(const std::string& adb, int port) {
  std::vector<std::string> argv{adb};
  if (port != DEFAULT_ADB_SERVER_PORT) {
    argv.push_back("-P");
    argv.push_back(std::to_string(port));
  }
  argv.push_back("start-server");
  return argv;
}

void stop_adb_launchers() noexcept {
  std::vector<Launcher> all;
  try {
    auto& l = launchers();
    std::lock_guard lock(l.mutex);
    l.ending = true;
    // The list is copied so that the stops run without the lock. The threads of let_run need that
    // lock to forget their launchers, and the copied pointers keep the process objects alive
    // meanwhile.
    all = l.running;
  } catch (...) {
    return;
  }
  // The polite stops go out together, so that the graces run at once.
  for (const auto& c : all)
    if (c->running()) c->terminate();
  for (const auto& c : all) platform::stop_child(*c, LAUNCHER_STOP_GRACE);
}

// Returns a copy of one process-wide text, so a call to ensure_adb_server on another thread may
// already have replaced the message of this thread's own call.
std::string last_adb_server_error() {
  auto& e = last_error();
  std::lock_guard lock(e.mutex);
  return e.text;
}

}  // namespace velmora
