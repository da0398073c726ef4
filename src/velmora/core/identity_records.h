#pragma once
// What the identity operations (core/identity.cpp) return and the pure
// steps behind them: the device kind, the property map, the build and
// health reports.
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "velmora/util/json_fwd.h"

namespace velmora {

// What kind of device a target is, from the device-kind script's output.
struct DeviceKind {
  QString kind;             // "automotive", "headunit", "tv", "watch", "tablet" or "phone"
  QString label;            // display text
  QString reason;           // the evidence, display text
  bool automotive = false;  // true for "automotive" and "headunit"
  bool telephony = false;
  QString display_size;  // "WxH" in pixels, or empty
  // kind, label, reason, automotive, telephony, display_size (in this order).
  util::Json to_json() const;
  bool operator==(const DeviceKind&) const = default;
};

// The one device command line that tells the device kind: the feature list,
// the build characteristics and the display size, between fixed markers.
// The desktop application's device probe embeds the very same text.
extern const char* const KIND_SCRIPT;

// Every device property, name to value, sorted by name.
using PropertyMap = std::map<QString, QString>;

// The trimmed outputs of the four health queries.
struct HealthOutputs {
  QString battery, meminfo, top, uptime;
};

namespace identity {

// The device kind from the output of KIND_SCRIPT.
DeviceKind classify_device(const QString& text);
// Heading and property names of the three report groups, in order.
const std::vector<std::pair<QString, QStringList>>& BUILD_KEY_GROUPS();
PropertyMap parse_properties(const QString& getprop_output);
// The fourteen properties of the short build listing, in order.
std::vector<std::pair<QString, QString>> short_build_listing(const PropertyMap& props);
// The short listing as aligned lines.
QString format_build_info(const std::vector<std::pair<QString, QString>>& listing);
// The build report text (grouped rows, kernel, raw property dump).
QString format_build_report(const QString& captured, const QString& serial, const PropertyMap& props,
                            const QString& uname);
// One entry per "name: value" line of `dumpsys battery`.
util::Json parse_battery_status(const QString& dumpsys_output);
// battery_level, battery_temp_c, battery_status, mem_total_kb,
// mem_available_kb, cpu, uptime (null when not reported).
util::Json parse_health(const QString& battery, const QString& meminfo, const QString& top, const QString& uptime);
// "{free} MB free of {total} MB" or "n/a".
QString memory_summary(const util::Json& snapshot);
// Five aligned lines: battery, temp, memory, cpu, uptime.
QString format_health_text(const util::Json& snapshot);
QString format_health_report(const QString& captured, const QString& serial, const HealthOutputs& raw);
// The device details record from the properties: serial (`serial`, else
// ro.serialno), model, brand, name, device, manufacturer, android_version,
// sdk, build_id, abi, characteristics, automotive, and, with a kind, kind,
// kind_label, kind_reason, telephony, display_size.
util::Json device_details(const PropertyMap& props, const QString& serial, const std::optional<DeviceKind>& kind);

}  // namespace identity
}  // namespace velmora
