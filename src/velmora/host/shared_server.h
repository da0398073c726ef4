#pragma once
// Sharing this computer's devices: an adb server that listens on every
// interface (`adb -a -P PORT nodaemon server start`), the Windows firewall
// rules for it and for scrcpy's tunnel ports, and the two automatic starts
// (a launcher in the user's Startup folder, a scheduled task run as SYSTEM)
// that run `velmora serve` again.
//
// Sharing keeps no state of its own: it lives in the running server, the
// firewall rules, the launcher file and the task. Every operation blocks for
// up to its child time-outs (15 s per adb or netsh run, 30 s per scheduler
// run) and leaves what it already did in place when a later stage fails.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/config.h"
#include "velmora/platform/process.h"
#include "velmora/util/seconds.h"

namespace velmora {

// The scheduled task that shares the server at every machine start.
inline constexpr const char* SERVE_TASK = "VelmoraSharedADB";
// The login launcher's file name in the user's Startup folder.
inline constexpr const char* STARTUP_LAUNCHER_NAME = "velmora-shared-adb.bat";
// Firewall rules are named this, followed by the port or the range.
inline constexpr const char* FIREWALL_RULE_PREFIX = "Velmora TCP ";
// scrcpy's video tunnel ports as firewall rules write them.
inline constexpr const char* SERVE_TUNNEL_FIREWALL_RANGE = "27184-27199";

// 5037 and the tunnel range.
QStringList default_firewall_ports();

// ---- the operations ----

// Whether a server answers on 127.0.0.1:port and can be reached from this
// machine's LAN addresses; a machine without a LAN address counts as shared
// whenever a server answers. Never starts a server. std::invalid_argument
// for a bad port. adb_path is accepted and not used.
bool server_is_shared(const PortValue& port = 5037, const std::optional<QString>& adb_path = std::nullopt);

// Opens TCP ports in the Windows firewall, one rule per entry (a port, or
// a range "FIRST-LAST"), replacing a rule of the same name. Returns the
// status text; never raises. Off Windows: "firewall: not Windows, skipped".
QString open_firewall(const QStringList& ports = default_firewall_ports());

// Replaces the server on `port` (with `restart`) by a shared one and waits
// until it answers on loopback and on the LAN addresses. Returns
// "shared adb server is listening on 0.0.0.0:<port> (<n> device(s) attached here)".
// std::runtime_error when it cannot come up or other machines cannot reach
// it; ADBNotFoundError; std::invalid_argument for a bad port.
QString start_shared_server(const PortValue& port = 5037, const std::optional<QString>& adb_path = std::nullopt,
                            bool restart = true);

// Returns the server on `port` to a local-only one.
// std::runtime_error when no local server answers afterwards.
QString stop_shared_server(const PortValue& port = 5037, const std::optional<QString>& adb_path = std::nullopt);

// Writes the login launcher into the user's Startup folder and returns its
// path. Windows only (std::runtime_error elsewhere, and without APPDATA,
// or when the command cannot be written in the console's code page).
QString install_startup(const PortValue& port = 5037, const std::optional<QString>& adb_path = std::nullopt);
// True when a launcher was deleted; false off Windows or without one.
bool uninstall_startup();

// Creates (replacing) the scheduled task, starts it with `run_now` and
// waits up to ready_timeout until the server listens. Returns the task name.
QString install_serve_task(const PortValue& port = 5037, bool run_now = true,
                           const std::optional<QString>& adb_path = std::nullopt,
                           Seconds ready_timeout = Seconds::whole(20));
// True when the scheduler deleted the task; false off Windows.
bool uninstall_serve_task();

// ---- the pieces, for callers and tests ----

// This machine's IPv4 addresses other machines may use: those of its
// network interfaces and those its host name resolves to, without the
// loopback ones (127.*), in ascending text order. The host name alone is
// not enough: Debian-style systems map it to 127.0.1.1.
std::vector<QString> lan_addresses();
// Whether the port answers on one of them (2 s each, ascending order);
// nothing when there is no LAN address.
std::optional<bool> lan_reachable(int port);

// The argument vectors.
std::vector<std::string> shared_server_argv(const std::string& adb, int port);
std::vector<std::string> firewall_delete_argv(const QString& port_text);
std::vector<std::string> firewall_add_argv(const QString& port_text);
std::vector<std::string> task_create_argv(const QString& command_line);
std::vector<std::string> task_run_argv();
std::vector<std::string> task_query_argv();
std::vector<std::string> task_delete_argv();

// "cp<OEM code page>", the ANSI code page when that cannot be read, and
// "utf-8" off Windows.
QString batch_encoding();
// The 8.3 form of a path; the path itself off Windows, when empty, or when
// the system cannot give one.
QString short_path(const QString& path);
// The adb the installing user would use (find_adb with the explicit adb),
// or nothing when none is found.
std::optional<QString> pinned_adb(const std::optional<QString>& adb_path);
// The serve command line: "<runtime>" serve --port <port>[ --adb-path "<adb>"],
// with 8.3 paths when asked. std::runtime_error inside the standalone
// executable, which cannot run the headless command.
QString serve_launcher(int port, const std::optional<QString>& adb, bool short_paths = false);
// The launcher's two lines, each ended by CR LF: "@echo off" and
// `start "" /b <command line>`, with every "%" doubled so that cmd.exe
// reads the paths literally.
QString startup_launcher_text(const QString& command_line);
// The first "<label>: <value>" line of `schtasks /query /fo list /v` output
// whose label contains "result" (any case) and whose value is not empty;
// "" when there is none.
QString parse_task_last_result(const QString& query_output);
// That line for the installed task, asked of the scheduler; "" on failure.
QString task_last_result();

// ---- what tests replace ----
// Each member left empty keeps the real behaviour.
struct SharedServerHooks {
  // One-shot children (adb kill-server/start-server, netsh, schtasks).
  std::function<platform::RunResult(const platform::ProcessOptions&, const platform::RunOptions&)> run;
  // The detached shared server.
  std::function<std::unique_ptr<platform::ChildProcess>(const platform::ProcessOptions&)> start;
  // The machine's LAN addresses (already filtered).
  std::function<std::vector<QString>()> lan_addresses;
  // The executable the automatic starts run.
  std::function<QString()> runtime;
  // Whether this is the standalone executable.
  std::optional<bool> standalone;
};
void set_shared_server_hooks_for_tests(std::optional<SharedServerHooks> hooks);

}  // namespace velmora
