// The device's displays (Android's own lists, or scrcpy's) and starting
// scrcpy for the handler's device.
#include <QRegularExpression>
#include <algorithm>
#include <map>

#include "velmora/core/handler_p.h"
#include "velmora/core/scrcpy.h"
#include "velmora/util/text.h"

namespace velmora {

using util::qs;
using util::ss;

// ---------------------------------------------------------------- parsing

DisplayList displays::parse_display_info(const QString& text) {
  // Works in two passes: all header positions and entry matches are gathered first, then the
  // entries are folded in text order into a map keyed by display id. Text with no usable entry
  // gives an empty list, not an error.
  if (text.isEmpty()) return {};
  static const QRegularExpression header(QStringLiteral("mDisplayId=\\s*([0-9]+)"));
  // The id may stand inside the quotes (group 2) or right after them (group 3). The lazy group 1
  // leaves it out of the name: "Built-in Screen, displayId 0" gives the name "Built-in Screen" and
  // id 0. Group 4 is the rest, up to the first closing brace.
  static const QRegularExpression entry(
      QStringLiteral("DisplayInfo\\{\"([^\"]*?)(?:, displayId ([0-9]+))?\"(?:, displayId ([0-9]+))?([^}]*)"));
  static const QRegularExpression unique(QStringLiteral("\\buniqueId[ =]\"([^\"]*)\""));
  static const QRegularExpression real_size(QStringLiteral("\\breal ([0-9]+) x ([0-9]+)"));
  static const QRegularExpression local_id(QStringLiteral("^local:([0-9]+)$"));

  std::vector<std::pair<int, long long>> headers;
  for (auto it = header.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    bool ok = false;
    const long long id = m.captured(1).toLongLong(&ok);
    if (ok) headers.emplace_back(m.capturedStart(), id);
  }
  std::vector<QRegularExpressionMatch> entries;
  for (auto it = entry.globalMatch(text); it.hasNext();) entries.push_back(it.next());

  std::map<long long, DisplayInfo> records;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& m = entries[i];
    const int start = m.capturedStart();
    std::optional<long long> id;
    bool ok = false;
    // An id too large for long long leaves `id` unset. The header fallback is not tried then, and
    // the entry is dropped below.
    if (m.capturedLength(2) > 0) {
      const long long v = m.captured(2).toLongLong(&ok);
      if (ok) id = v;
    } else if (m.capturedLength(3) > 0) {
      const long long v = m.captured(3).toLongLong(&ok);
      if (ok) id = v;
    } else {
      // Headers are in text order, so the last assignment is the nearest one before the entry.
      // With headers at 100 (id 0) and 900 (id 2), an entry at 950 gets id 2.
      for (const auto& [pos, hid] : headers)
        if (pos < start) id = hid;
    }
    if (!id) continue;
    // A later entry replaces the earlier record of its display, but a size or unique id it lacks
    // is carried over from that record. The name is not carried over.
    const auto earlier = records.find(*id);
    DisplayInfo d;
    d.id = *id;
    d.name = m.captured(1).trimmed();
    const auto size = real_size.match(m.captured(4));
    if (size.hasMatch())
      d.size = size.captured(1) + u'x' + size.captured(2);
    else if (earlier != records.end())
      d.size = earlier->second.size;
    // The unique id: up to the end of the entry's line, never into the next entry.
    int end = text.indexOf(u'\n', start);
    if (end < 0) end = text.size();
    // Needs the entries collected beforehand: with two entries on one line, the first would
    // otherwise take the second's unique id.
    if (i + 1 < entries.size()) end = std::min(end, entries[i + 1].capturedStart());
    const auto u = unique.match(text.mid(start, end - start));
    if (u.hasMatch()) {
      d.unique_id = u.captured(1);
      // "local:4619" gives physical id 4619. Any other form, or a number beyond 64 bits, keeps the
      // unique id and leaves the physical id unset.
      const auto local = local_id.match(*d.unique_id);
      if (local.hasMatch()) {
        bool fits = false;
        const qulonglong phys = local.captured(1).toULongLong(&fits);  // exact: integer parsing only
        if (fits) d.physical_id = static_cast<std::uint64_t>(phys);
      }
    } else if (earlier != records.end() && earlier->second.unique_id) {
      // Both ids are copied together, so a physical id always belongs to the unique id beside it.
      d.unique_id = earlier->second.unique_id;
      d.physical_id = earlier->second.physical_id;
    }
    records[*id] = std::move(d);
  }
  DisplayList out;
  out.reserve(records.size());
  // The map iterates in key order, which is what sorts the result by id.
  for (auto& [id, d] : records) out.push_back(std::move(d));
  return out;
}

// ---------------------------------------------------------------- listing

DisplayList ADBHandler::list_displays_adb() {
  const std::vector<Words> commands = {{"cmd", "display", "get-displays"}, {"dumpsys", "display"}};
  for (const auto& words : commands) {
    CommandResult r;
    try {
      // The exit status is not consulted: a reply counts as usable when at least one display can
      // be parsed from it.
      r = run({.words = shell_args(words), .timeout = Timeout(Seconds::whole(15))});
    } catch (const ADBError&) {
      continue;  // a time-out or a missing adb: the next command
    }
    DisplayList found = displays::parse_display_info(r.text());
    if (!found.empty()) return found;
  }
  return {};
}

OperationResult<DisplayList> ADBHandler::list_displays(const QString& method, Safe safe) {
  return guard(QStringLiteral("list_displays"), safe, [&]() -> DisplayList {
    if (method == QLatin1String("adb")) return list_displays_adb();
    // Rejects an unknown method before any device command runs; the comparison is case-sensitive.
    if (method != QLatin1String("scrcpy") && method != QLatin1String("auto"))
      throw std::invalid_argument("unknown display listing method: " + util::quoted(ss(method)));
    // A time-out of the adb commands also ends up as an empty list, so "auto" then goes on to
    // scrcpy, while "adb" returns the empty list as its result.
    if (method == QLatin1String("auto")) {
      DisplayList found = list_displays_adb();
      if (!found.empty()) return found;
    }
    const ADBConfig cfg = config_snapshot();
    const QString adb = adb_path();
    // The qualifier is needed: inside the member function the plain name would find the member,
    // not the free function.
    return velmora::list_displays(serial(), cfg.scrcpy_path, Seconds::whole(25), cfg.adb_server_host,
                                  cfg.adb_server_port, adb);
  });
}

// ---------------------------------------------------------------- mirroring

OperationResult<std::shared_ptr<ScrcpySession>> ADBHandler::mirror(const std::optional<ScrcpyOptions>& options,
                                                                   bool compat, const std::optional<QString>& log_path,
                                                                   LogFileMode log_mode, Safe safe) {
  return guard(QStringLiteral("mirror"), safe, [&]() -> std::shared_ptr<ScrcpySession> {
    ScrcpyOptions o = options.value_or(ScrcpyOptions{});  // a copy: the caller's record stays as it was
    // Codec, size and frame rate are filled in only where unset, empty or 0: a max_size of 1920
    // stays, a max_fps of 0 becomes 30. The two flags below are forced whatever the caller chose.
    if (compat) {
      if (!o.video_codec || o.video_codec->isEmpty()) o.video_codec = QStringLiteral("h264");
      if (!o.max_size || *o.max_size == 0) o.max_size = 1280;
      if (!o.max_fps || *o.max_fps == 0) o.max_fps = 30;
      o.no_audio = true;
      o.force_adb_forward = true;
    }
    const QString adb = adb_path();
    const ADBConfig cfg = config_snapshot();
    // Stays unset when no host is configured or the host is this machine; launch_scrcpy then gets
    // no server host.
    std::optional<QString> server_host;
    if (cfg.adb_server_host && !cfg.adb_server_host->isEmpty()) {
      if (is_local_host(cfg.adb_server_host)) {
        emit_line(log::Level::Info,
                  QStringLiteral("adb server ") + *cfg.adb_server_host +
                      QStringLiteral(" is THIS machine \u2192 running scrcpy locally (no network tunnel)"));
      } else {
        server_host = cfg.adb_server_host;
        // The resolved address serves the message alone; the launch gets the host as configured.
        // If resolving yields nothing, the message shows that name.
        const QString address = resolve_host(server_host).value_or(*server_host);
        emit_line(log::Level::Info,
                  QStringLiteral("scrcpy will stream the device's video over the network from ") + address +
                      QStringLiteral(" via tunnel ports TCP ") + QString::fromLatin1(TUNNEL_PORT_FIREWALL_RANGE) +
                      QStringLiteral(" \u2014 that range must be open in ") + address + QStringLiteral("'s firewall"));
      }
    }
    const std::optional<QString> target = serial();
    emit_line(log::Level::Info, QStringLiteral("Launching scrcpy for ") +
                                    target.value_or(QStringLiteral("(only device)")) +
                                    (compat ? QStringLiteral(" (compat mode)") : QString()) +
                                    QStringLiteral(" with adb=") + adb + QStringLiteral("\u2026"));
    std::unique_ptr<ScrcpySession> session =
        launch_scrcpy(target, o, cfg.scrcpy_path, server_host, cfg.adb_server_port, log_path, adb, log_mode);
    return std::shared_ptr<ScrcpySession>(std::move(session));
  });
}

}  // namespace velmora
