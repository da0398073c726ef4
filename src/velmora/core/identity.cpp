// Device identity, kind detection, diagnostics and reports.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>

#include "velmora/core/handler_p.h"
#include "velmora/util/json.h"
#include "velmora/util/text.h"

namespace velmora {

namespace {

// Turns the output of device commands into identity records, a device kind, battery and health
// figures, and plain-text reports, and also captures bug reports. The ADBHandler methods run the
// commands, mostly inside a guard call that receives the operation name and the safe flag, and
// pass the text to functions in the identity namespace, which do the parsing and formatting
// without touching the device. Operations build on each other by calling the inner one with safe
// set to false and unwrapping its result, as health_text does with health. Values a device does
// not report travel as empty strings or JSON nulls and become "n/a", "unavailable" or "unknown"
// only when text is made.
const QString CH_MARKER = QStringLiteral("__velmora_ch__");
const QString WM_MARKER = QStringLiteral("__velmora_wm__");

// The first "<label>" followed by optional blanks and WxH in the size lines.
bool find_size(const QStringList& lines, const QString& label, long long& width, long long& height) {
  // The label is escaped so that it matches literally, and the pattern is not anchored, so text
  // before the label or after the size does not stop a match.
  const QRegularExpression re(QRegularExpression::escape(label) + QStringLiteral("[ \\t]*([0-9]+)x([0-9]+)"));
  for (const QString& line : lines) {
    const auto m = re.match(line);
    if (!m.hasMatch()) continue;
    bool ok_w = false;
    bool ok_h = false;
    const long long w = m.captured(1).toLongLong(&ok_w);
    const long long h = m.captured(2).toLongLong(&ok_h);
    if (!ok_w || !ok_h) continue;  // a number too large to be a display
    // The outputs are written only on success, so a failed search for one label leaves them
    // untouched for the next search.
    width = w;
    height = h;
    return true;
  }
  return false;
}

}  // namespace

// The echoed markers must stay equal to CH_MARKER and WM_MARKER, and the three queries must keep
// this order, because classify_device tells the sections apart by those lines alone. Error output
// of pm and wm is dropped so that it cannot land in a section.
const char* const KIND_SCRIPT =
    "pm list features 2>/dev/null; echo __velmora_ch__; getprop ro.build.characteristics; "
    "echo __velmora_wm__; wm size 2>/dev/null";

util::Json DeviceKind::to_json() const {
  util::Json j = util::Json::object();
  j["kind"] = kind.toStdString();
  j["label"] = label.toStdString();
  j["reason"] = reason.toStdString();
  j["automotive"] = automotive;
  j["telephony"] = telephony;
  j["display_size"] = display_size.toStdString();
  return j;
}

// Works in two passes: the lines are first sorted into features, characteristics and size lines by
// the markers, then the kind is picked from the strongest evidence down. Empty or unusable output
// is not an error; it ends as "phone" with the reason that no markers were found.
DeviceKind identity::classify_device(const QString& text) {
  enum class Section { Features, Characteristics, Size };
  Section section = Section::Features;
  QSet<QString> features;
  QString characteristics;
  QStringList size_lines;
  for (const QString& raw : text.split(QLatin1Char('\n'))) {
    // Trimming also removes a carriage return at the line end, without which the marker
    // comparisons below would fail.
    const QString line = raw.trimmed();
    if (line == CH_MARKER) {
      section = Section::Characteristics;
      continue;
    }
    if (line == WM_MARKER) {
      section = Section::Size;
      continue;
    }
    switch (section) {
      case Section::Features:
        if (line.startsWith(QLatin1String("feature:"))) {
          QString name = line.mid(8);
          const qsizetype eq = name.indexOf(QLatin1Char('='));
          // A feature can carry a version after an equals sign;
          // "feature:android.hardware.vulkan.level=1" is stored as
          // "android.hardware.vulkan.level", so lookups need only the name.
          if (eq >= 0) name.truncate(eq);
          name = name.trimmed();
          if (!name.isEmpty()) features.insert(name);
        }
        break;
      case Section::Characteristics:
        // Lower case here lets the tag lookups below compare with lower-case words. If the section
        // holds several non-empty lines, the last one wins.
        if (!line.isEmpty()) characteristics = line.toLower();
        break;
      case Section::Size:
        size_lines << line;
        break;
    }
  }

  long long width = 0;
  long long height = 0;
  QString display_size;
  // An override is the size in effect, so it is tried first over all size lines and the physical
  // size serves only as the fallback. "Physical size: 1920x720" alone gives the display size
  // "1920x720".
  if (find_size(size_lines, QStringLiteral("Override size:"), width, height) ||
      find_size(size_lines, QStringLiteral("Physical size:"), width, height)) {
    display_size = QString::number(width) + QLatin1Char('x') + QString::number(height);
  } else {
    width = height = 0;
  }

  // Characteristics are a comma-separated list, so "nosdcard,tablet" becomes two tags. Whole tags
  // are compared later, which keeps a short word such as "tv" from matching inside a longer one.
  QSet<QString> tags;
  for (const QString& tag : characteristics.split(QLatin1Char(','))) {
    const QString t = tag.trimmed();
    if (!t.isEmpty()) tags.insert(t);
  }

  bool telephony = false;
  for (const QString& f : features) {
    // Accepts the base feature or one below it, such as android.hardware.telephony.gsm. The dot in
    // the prefix keeps out names that merely begin with the same letters.
    if (f == QLatin1String("android.hardware.telephony") ||
        f.startsWith(QLatin1String("android.hardware.telephony."))) {
      telephony = true;
      break;
    }
  }

  DeviceKind k;
  k.telephony = telephony;
  k.display_size = display_size;
  const bool auto_feature = features.contains(QStringLiteral("android.hardware.type.automotive"));
  // The order of these branches decides devices that match more than one: automotive beats tv, tv
  // beats watch, watch beats tablet, and the guess from the display comes only after all explicit
  // markers.
  if (auto_feature || tags.contains(QStringLiteral("automotive"))) {
    k.kind = QStringLiteral("automotive");
    k.label = QStringLiteral("Android Automotive head unit");
    // The feature is named as the evidence even when the characteristic is present too.
    k.reason = auto_feature ? QStringLiteral("feature android.hardware.type.automotive")
                            : QStringLiteral("ro.build.characteristics=automotive");
  } else if (features.contains(QStringLiteral("android.software.leanback")) || tags.contains(QStringLiteral("tv"))) {
    k.kind = QStringLiteral("tv");
    k.label = QStringLiteral("Android TV");
    k.reason = QStringLiteral("leanback feature / tv characteristic");
  } else if (features.contains(QStringLiteral("android.hardware.type.watch")) ||
             tags.contains(QStringLiteral("watch"))) {
    k.kind = QStringLiteral("watch");
    k.label = QStringLiteral("Wear OS watch");
    k.reason = QStringLiteral("watch feature / characteristic");
  } else if (tags.contains(QStringLiteral("tablet"))) {
    k.kind = QStringLiteral("tablet");
    k.label = QStringLiteral("Tablet");
    k.reason = QStringLiteral("ro.build.characteristics=tablet");
  } else if (!features.isEmpty() && !telephony && width > height && height > 0) {
    // A guess, so each condition matters: with an empty feature list the lack of telephony proves
    // nothing, and a missing size leaves both numbers at 0. Features without telephony on 1920x720
    // give "headunit"; the same features on 1080x1920 or on a square display fall through to
    // "phone".
    k.kind = QStringLiteral("headunit");
    k.label = QStringLiteral("Infotainment head unit");
    k.reason = QStringLiteral("no telephony feature and a landscape display (") + display_size + QLatin1Char(')');
  } else {
    k.kind = QStringLiteral("phone");
    k.label = QStringLiteral("Phone");
    k.reason = telephony ? QStringLiteral("telephony feature") : QStringLiteral("no automotive, TV or tablet markers");
  }
  // Derived from the final kind, so a head unit recognised only by its display counts as
  // automotive as well.
  k.automotive = k.kind == QLatin1String("automotive") || k.kind == QLatin1String("headunit");
  return k;
}

OperationResult<DeviceKind> ADBHandler::device_kind(Safe safe) {
  return guard(QStringLiteral("device_kind"), safe, [&] {
    // The whole script is passed as one word because the device shell has to interpret its
    // semicolons and redirections. One round trip delivers all three sections.
    const CommandResult r =
        run({.words = {Word("shell"), Word(QString::fromLatin1(KIND_SCRIPT))}, .timeout = limit(20)});
    return identity::classify_device(r.text());
  });
}

// ---------------------------------------------------------------- properties

namespace {

// A value reported by the device: the trimmed output of a query whose exit
// status does not matter.
QString trimmed_out(const CommandResult& r) { return r.text(); }

// The order of groups and names is the order of the printed rows. short_build_listing takes the
// first two groups by index, so a group inserted before them would change the short listing too.
const std::vector<std::pair<QString, QStringList>>& build_key_groups() {
  static const std::vector<std::pair<QString, QStringList>> groups = {
      {QStringLiteral("Device identity"),
       {QStringLiteral("ro.product.manufacturer"), QStringLiteral("ro.product.brand"),
        QStringLiteral("ro.product.model"), QStringLiteral("ro.product.name"), QStringLiteral("ro.product.device"),
        QStringLiteral("ro.serialno"), QStringLiteral("ro.boot.serialno"), QStringLiteral("ro.product.cpu.abi"),
        QStringLiteral("ro.product.cpu.abilist"), QStringLiteral("ro.board.platform"), QStringLiteral("ro.hardware"),
        QStringLiteral("ro.build.characteristics")}},
      {QStringLiteral("Android build"),
       {QStringLiteral("ro.build.version.release"), QStringLiteral("ro.build.version.sdk"),
        QStringLiteral("ro.build.version.incremental"), QStringLiteral("ro.build.version.security_patch"),
        QStringLiteral("ro.build.id"), QStringLiteral("ro.build.display.id"), QStringLiteral("ro.build.type"),
        QStringLiteral("ro.build.tags"), QStringLiteral("ro.build.date"), QStringLiteral("ro.build.version.base_os"),
        QStringLiteral("ro.build.fingerprint")}},
      {QStringLiteral("Boot and radio"),
       {QStringLiteral("ro.boot.bootloader"), QStringLiteral("ro.boot.hardware"),
        QStringLiteral("ro.boot.verifiedbootstate"), QStringLiteral("ro.boot.vbmeta.device_state"),
        QStringLiteral("gsm.version.baseband")}},
  };
  return groups;
}

// Names left out of the short listing only; the full build report still prints them. The first two
// groups hold 12 and 11 names, and these 9 are all among them, which leaves the 14 rows of the
// short listing.
const QSet<QString>& build_info_omit() {
  static const QSet<QString> omit = {QStringLiteral("ro.serialno"),
                                     QStringLiteral("ro.boot.serialno"),
                                     QStringLiteral("ro.product.cpu.abilist"),
                                     QStringLiteral("ro.board.platform"),
                                     QStringLiteral("ro.hardware"),
                                     QStringLiteral("ro.build.version.incremental"),
                                     QStringLiteral("ro.build.id"),
                                     QStringLiteral("ro.build.tags"),
                                     QStringLiteral("ro.build.version.base_os")};
  return omit;
}

// A property the device lacks reads as an empty string, so reports keep its row with a blank
// value. Looking it up with find leaves the map unchanged.
QString prop_value(const PropertyMap& props, const QString& name) {
  const auto it = props.find(name);
  return it == props.end() ? QString() : it->second;
}

QString dashes(qsizetype n) { return QString(n, u'-'); }

// Pads but does not cut: text longer than the width stays whole and pushes the following column to
// the right.
QString padded(const QString& text, int width) { return text.leftJustified(width, u' '); }

// Uses the local clock of the computer running this program, not the time of the device.
QString captured_now() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// The whole number in the first capture of the first match, or nothing.
std::optional<long long> first_number(const QRegularExpression& re, const QString& text) {
  const auto m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  bool ok = false;
  const long long v = m.captured(1).toLongLong(&ok);
  // Digits that overflow long long count as no value; the search does not go on to a later match.
  if (!ok) return std::nullopt;
  return v;
}

// A whole number from the first line that is `label`, blanks and digits.
std::optional<long long> labelled_number(const QString& text, const QString& label) {
  // Anchoring at both line ends keeps a label from matching inside a longer one: "  level: 85"
  // gives 85 for "level:", while a line such as "  Capacity level: 3" is passed over. The carriage
  // return is allowed at the end because the line anchor matches only before the newline.
  const QRegularExpression re(
      QStringLiteral("^[ \\t]*") + QRegularExpression::escape(label) + QStringLiteral("[ \\t]*([0-9]+)[ \\t\\r]*$"),
      QRegularExpression::MultilineOption);
  return first_number(re, text);
}

std::optional<long long> meminfo_kb(const QString& text, const QString& label) {
  // The label must start the line and the unit must follow the digits, so "MemTotal:
  // 3884120 kB" gives 3884120.
  const QRegularExpression re(
      QStringLiteral("^") + QRegularExpression::escape(label) + QStringLiteral("[ \\t]*([0-9]+)[ \\t]*kB"),
      QRegularExpression::MultilineOption);
  return first_number(re, text);
}

// Strings are unwrapped first because dump would print them with their JSON quotes.
QString or_na(const util::Json& v) {
  if (v.is_null()) return QStringLiteral("n/a");
  if (v.is_string()) return util::json_qstring(v);
  return QString::fromStdString(v.dump());
}

// Expects a record from parse_health, which sets the battery_level key in each case and uses null
// for a missing reading. The same holds for the other helpers that read such a record.
QString level_text(const util::Json& s) {
  const util::Json& level = s["battery_level"];
  return level.is_null() ? QStringLiteral("n/a") : QString::number(level.get<long long>()) + u'%';
}

QString temp_text(const util::Json& s) {
  const util::Json& t = s["battery_temp_c"];
  return t.is_null() ? QStringLiteral("n/a") : util::qs(util::fixed(t.get<double>(), 1)) + QStringLiteral(" °C");
}

// The underline is as long as the heading. An empty output is shown as "unavailable", so a query
// that returned nothing stays visible in the report.
QString raw_block(const QString& heading, const QString& output) {
  return heading + u'\n' + dashes(heading.size()) + u'\n' + (output.isEmpty() ? QStringLiteral("unavailable") : output);
}

}  // namespace

const std::vector<std::pair<QString, QStringList>>& identity::BUILD_KEY_GROUPS() { return build_key_groups(); }

PropertyMap identity::parse_properties(const QString& output) {
  // The name match is lazy and stops at the first "]:" that fits, while the value match is greedy
  // up to the last bracket. "[a.b]: [x[1]]" therefore gives the name "a.b" and the value "x[1]",
  // and "[a.b]: []" gives an empty value.
  static const QRegularExpression line_re(QStringLiteral("^\\[(.+?)\\]:\\s*\\[(.*)\\]"));
  PropertyMap map;
  for (const QString& raw : output.split(u'\n')) {
    const QString line = raw.trimmed();
    if (!line.startsWith(u'[')) continue;
    const auto m = line_re.match(line);
    // A name that appears twice keeps its later value.
    if (m.hasMatch()) map[m.captured(1)] = m.captured(2);
  }
  return map;
}

// Has no guard of its own; the operations here that need the full map call it from inside theirs.
// The command is run with check set, unlike the diagnostic queries whose missing output is
// tolerated.
PropertyMap ADBHandler::all_properties() {
  const CommandResult r = run({.words = {Word("shell"), Word("getprop")}, .timeout = limit(20), .check = true});
  return identity::parse_properties(r.stdout_text());
}

OperationResult<QString> ADBHandler::getprop(const QString& name, Safe safe) {
  return guard(QStringLiteral("getprop"), safe, [&] {
    return run({.words = shell_args({Word("getprop"), Word(name)}), .timeout = limit(15), .check = true}).text();
  });
}

OperationResult<PropertyMap> ADBHandler::getprop(Safe safe) {
  return guard(QStringLiteral("getprop"), safe, [&] { return all_properties(); });
}

OperationResult<util::Json> ADBHandler::device_info(Safe safe) {
  return guard(QStringLiteral("device_info"), safe, [&] {
    const PropertyMap props = all_properties();
    std::optional<DeviceKind> kind;
    // The kind is an extra: when it cannot be found out, the error is logged at debug level and
    // the record is built without the kind fields. UserInterrupt has its own handler ahead of the
    // general one so that a cancel by the user is passed on and not logged away.
    try {
      kind = device_kind(false).unwrap();
    } catch (const UserInterrupt&) {
      throw;
    } catch (const std::exception& e) {
      emit_line(log::Level::Debug, QStringLiteral("device kind unavailable: ") + QString::fromUtf8(e.what()));
    }
    return identity::device_details(props, serial().value_or(QString()), kind);
  });
}

util::Json identity::device_details(const PropertyMap& props, const QString& serial,
                                    const std::optional<DeviceKind>& kind) {
  auto prop = [&](const char* name) { return prop_value(props, QString::fromLatin1(name)); };
  const QString characteristics = prop("ro.build.characteristics");
  util::Json info = util::Json::object();
  // The serial of the connection takes precedence, and the property fills in only when that is
  // empty.
  info["serial"] = (serial.isEmpty() ? prop("ro.serialno") : serial).toStdString();
  info["model"] = prop("ro.product.model").toStdString();
  info["brand"] = prop("ro.product.brand").toStdString();
  info["name"] = prop("ro.product.name").toStdString();
  info["device"] = prop("ro.product.device").toStdString();
  info["manufacturer"] = prop("ro.product.manufacturer").toStdString();
  info["android_version"] = prop("ro.build.version.release").toStdString();
  // Kept as text like the other properties, so an absent value is an empty string and readers must
  // convert it themselves.
  info["sdk"] = prop("ro.build.version.sdk").toStdString();
  info["build_id"] = prop("ro.build.display.id").toStdString();
  info["abi"] = prop("ro.product.cpu.abi").toStdString();
  info["characteristics"] = characteristics.toStdString();
  // A plain substring test on the raw property, which works even when no kind is available.
  const bool car_text = characteristics.contains(QLatin1String("automotive"));
  info["automotive"] = car_text;
  // Without a kind these keys are absent, not null, so readers have to test for them.
  if (kind) {
    info["kind"] = kind->kind.toStdString();
    info["kind_label"] = kind->label.toStdString();
    info["kind_reason"] = kind->reason.toStdString();
    info["telephony"] = kind->telephony;
    info["display_size"] = kind->display_size.toStdString();
    // Either source is enough. A head unit recognised by its landscape display has no automotive
    // text in the property but still ends up true here.
    info["automotive"] = car_text || kind->automotive;
  }
  return info;
}

util::Json ADBHandler::quick_identity(Seconds timeout) {
  // Position links each key to the getprop call at the same place in the command line below;
  // change both lists together, along with the count of 6 used further down.
  static const char* const keys[] = {"manufacturer", "model", "android_version", "sdk", "device", "abi"};
  static const QString line = QStringLiteral(
      "getprop ro.product.manufacturer; getprop ro.product.model; getprop ro.build.version.release; "
      "getprop ro.build.version.sdk; getprop ro.product.device; getprop ro.product.cpu.abi");
  CommandResult r;
  try {
    // Six properties in one shell call cost a single round trip, which fits the caller's timeout
    // better than a full property dump.
    r = run({.words = {Word("shell"), Word(line)}, .timeout = TimeoutArg(Timeout(timeout))});
  } catch (const ADBError&) {
    // An ADBError becomes an empty object, so callers see "nothing known" in place of a failure.
    emit_line(log::Level::Debug,
              QStringLiteral("quick identity unavailable: ") + error_message(std::current_exception()));
    return util::Json::object();
  }
  // Splits the untrimmed output on purpose: a property without a value prints a blank line, and
  // dropping a blank first line would shift each later value to the wrong key. Short output is
  // then padded to six entries so that the indexing below stays in range.
  QStringList lines = r.stdout_text().split(u'\n');
  for (QString& l : lines) l = l.trimmed();
  while (lines.size() < 6) lines << QString();
  // With neither manufacturer nor model the answer is treated as unusable, even if other lines
  // hold values. One of the two is enough to keep the record.
  if (r.exit_code != 0 || (lines[0].isEmpty() && lines[1].isEmpty())) return util::Json::object();
  util::Json out = util::Json::object();
  for (int i = 0; i < 6; ++i) out[keys[i]] = lines[i].toStdString();
  return out;
}

OperationResult<bool> ADBHandler::is_automotive(Safe safe) {
  return guard(QStringLiteral("is_automotive"), safe, [&] {
    const CommandResult feature =
        run({.words = shell_args({Word("pm"), Word("has-feature"), Word("android.hardware.type.automotive")}),
             .timeout = limit(15)});
    // Only a clear "true" or "false" settles the question. Other output, such as an error text or
    // nothing at all, leads to the second query on the build characteristics.
    const QString answer = feature.text().toLower();
    if (answer == QLatin1String("true")) return true;
    if (answer == QLatin1String("false")) return false;
    const CommandResult ch =
        run({.words = shell_args({Word("getprop"), Word("ro.build.characteristics")}), .timeout = limit(15)});
    return ch.stdout_text().contains(QLatin1String("automotive"));
  });
}

// ---------------------------------------------------------------- build reports

std::vector<std::pair<QString, QString>> identity::short_build_listing(const PropertyMap& props) {
  std::vector<std::pair<QString, QString>> out;
  const auto& groups = build_key_groups();
  // Stops after the identity and build groups; the boot and radio group belongs to the full report
  // alone.
  for (std::size_t g = 0; g < 2; ++g)
    for (const QString& name : groups[g].second)
      if (!build_info_omit().contains(name)) out.emplace_back(name, prop_value(props, name));
  return out;
}

OperationResult<std::vector<std::pair<QString, QString>>> ADBHandler::build_properties(Safe safe) {
  return guard(QStringLiteral("build_properties"), safe,
               [&] { return identity::short_build_listing(all_properties()); });
}

QString identity::format_build_info(const std::vector<std::pair<QString, QString>>& listing) {
  QStringList lines;
  // The longest name in the listing, ro.build.version.security_patch, has 31 characters, so a
  // width of 32 keeps the values aligned. A longer name added to the groups would need a wider
  // column here.
  for (const auto& [name, value] : listing) lines << padded(name, 32) + u' ' + value;
  return lines.join(u'\n');
}

OperationResult<QString> ADBHandler::build_info(Safe safe) {
  return guard(QStringLiteral("build_info"), safe,
               [&] { return identity::format_build_info(build_properties(false).unwrap()); });
}

QString identity::format_build_report(const QString& captured, const QString& serial_text, const PropertyMap& props,
                                      const QString& uname) {
  QStringList lines;
  lines << QStringLiteral("Velmora build report") << QStringLiteral("Captured: ") + captured
        << QStringLiteral("ADB serial: ") + serial_text;
  // Rows are printed for missing properties too, with an empty value, so reports from different
  // devices have the same lines in this part.
  for (const auto& [heading, names] : build_key_groups()) {
    lines << QString() << heading << dashes(heading.size());
    for (const QString& name : names) lines << padded(name, 34) + u' ' + prop_value(props, name);
  }
  lines << QString() << QStringLiteral("Kernel") << dashes(6)
        << (uname.isEmpty() ? QStringLiteral("unavailable") : uname);
  lines << QString() << QStringLiteral("--- RAW DIAGNOSTICS ---") << QString()
        << QStringLiteral("Complete Android property dump (getprop)") << dashes(43);
  // Writes each pair back in the form getprop uses, sorted by name because the map is, so
  // parse_properties can read these lines again.
  for (const auto& [name, value] : props) lines << u'[' + name + QStringLiteral("]: [") + value + u']';
  return lines.join(u'\n');
}

OperationResult<QString> ADBHandler::build_report(Safe safe) {
  return guard(QStringLiteral("build_report"), safe, [&] {
    const PropertyMap props = all_properties();
    // The kernel line is optional: empty output is passed on and printed as "unavailable", while
    // the property query before it is run with check set.
    const QString uname = trimmed_out(run({.words = shell_args({Word("uname"), Word("-a")}), .timeout = limit(15)}));
    // Falls back from the connection's serial to the ro.serialno property and then to "unknown",
    // so the report header is not left blank.
    QString who = serial().value_or(QString());
    if (who.isEmpty()) who = prop_value(props, QStringLiteral("ro.serialno"));
    if (who.isEmpty()) who = QStringLiteral("unknown");
    return identity::format_build_report(captured_now(), who, props, uname);
  });
}

// ---------------------------------------------------------------- battery and health

OperationResult<QString> ADBHandler::battery(Safe safe) {
  return guard(QStringLiteral("battery"), safe, [&] {
    return run({.words = shell_args({Word("dumpsys"), Word("battery")}), .timeout = limit(20), .check = true}).text();
  });
}

// Types each value by its look: "level: 85" becomes the number 85, "AC powered: true" becomes the
// boolean AC_powered, and "technology: Li-ion" stays a string. Heading lines that end in a colon
// have no value and are skipped. A repeated name keeps its last value.
util::Json identity::parse_battery_status(const QString& output) {
  static const QRegularExpression whole(QStringLiteral("^-?[0-9]+$"));
  util::Json out = util::Json::object();
  for (const QString& raw : output.split(u'\n')) {
    const QString line = raw.trimmed();
    // Only the first colon separates name and value, so a value may contain further colons.
    const qsizetype colon = line.indexOf(u':');
    if (colon < 0) continue;
    QString name = line.left(colon).trimmed();
    const QString value = line.mid(colon + 1).trimmed();
    if (name.isEmpty() || value.isEmpty()) continue;
    name.replace(u' ', u'_');
    const std::string key = name.toStdString();
    bool ok = false;
    // The pattern restricts numbers to an optional minus and digits. A number too large for long
    // long leaves ok false and is stored as a string, so its digits are not lost.
    const long long number = whole.match(value).hasMatch() ? value.toLongLong(&ok) : 0;
    if (ok)
      out[key] = number;
    else if (value == QLatin1String("true"))
      out[key] = true;
    else if (value == QLatin1String("false"))
      out[key] = false;
    else
      out[key] = value.toStdString();
  }
  return out;
}

OperationResult<util::Json> ADBHandler::battery_status(Safe safe) {
  return guard(QStringLiteral("battery_status"), safe,
               [&] { return identity::parse_battery_status(battery(false).unwrap()); });
}

// Sets the same seven keys whatever the input, with null for each reading that cannot be found.
// The formatting functions rely on this and look the keys up without testing for them.
util::Json identity::parse_health(const QString& battery_out, const QString& meminfo, const QString& top,
                                  const QString& uptime) {
  util::Json s = util::Json::object();
  const auto level = labelled_number(battery_out, QStringLiteral("level:"));
  s["battery_level"] = level ? util::Json(*level) : util::Json(nullptr);
  const auto temp = labelled_number(battery_out, QStringLiteral("temperature:"));
  // The battery service reports tenths of a degree, so 287 becomes 28.7.
  s["battery_temp_c"] = temp ? util::Json(static_cast<double>(*temp) / 10.0) : util::Json(nullptr);
  static const char* const statuses[] = {"unknown", "charging", "discharging", "not charging", "full"};
  const auto status = labelled_number(battery_out, QStringLiteral("status:"));
  // Codes start at 1 and the table at 0, so code 2 reads statuses[1], "charging". The range test
  // has to come before the lookup because the code is device output and would otherwise index
  // outside the table.
  s["battery_status"] =
      (status && *status >= 1 && *status <= 5) ? util::Json(statuses[*status - 1]) : util::Json(nullptr);
  const auto total = meminfo_kb(meminfo, QStringLiteral("MemTotal:"));
  s["mem_total_kb"] = total ? util::Json(*total) : util::Json(nullptr);
  const auto avail = meminfo_kb(meminfo, QStringLiteral("MemAvailable:"));
  s["mem_available_kb"] = avail ? util::Json(*avail) : util::Json(nullptr);
  util::Json cpu(nullptr);
  // Matches the summary line of top, where the total is 100% for each core. "400%cpu ... 350%idle"
  // means four cores with 50 busy out of 400, which is 12.5 and is rounded down to "12%".
  static const QRegularExpression cpu_re(QStringLiteral("([0-9]+(?:\\.[0-9]+)?)%cpu.*?([0-9]+(?:\\.[0-9]+)?)%idle"));
  for (const QString& line : top.split(u'\n')) {
    const auto m = cpu_re.match(line);
    if (!m.hasMatch()) continue;
    const double cap = m.captured(1).toDouble();
    const double idle = m.captured(2).toDouble();
    // A total of 0 would divide by zero, so cpu stays null in that case. Idle can come out
    // slightly above the total through rounding, and the clamp then gives 0 in place of a negative
    // load.
    if (cap > 0) {
      const double busy = std::max(0.0, cap - idle);
      cpu = (QString::number(static_cast<long long>(std::floor(busy * 100.0 / cap))) + u'%').toStdString();
    }
    // Only the first matching line counts, whether or not it gave a usable total.
    break;
  }
  s["cpu"] = cpu;
  const QString first = uptime.split(u'\n').value(0).trimmed();
  s["uptime"] = first.isEmpty() ? util::Json(nullptr) : util::Json(first.toStdString());
  return s;
}

QString identity::memory_summary(const util::Json& s) {
  const util::Json& total = s["mem_total_kb"];
  const util::Json& avail = s["mem_available_kb"];
  // A total of 0 is treated like a missing reading.
  if (total.is_null() || avail.is_null() || total.get<long long>() == 0) return QStringLiteral("n/a");
  // Whole-number division drops the fraction: 1572864 kB available of 3884120 kB reads "1536 MB
  // free of 3793 MB".
  return QString::number(avail.get<long long>() / 1024) + QStringLiteral(" MB free of ") +
         QString::number(total.get<long long>() / 1024) + QStringLiteral(" MB");
}

QString identity::format_health_text(const util::Json& s) {
  // Each label is padded to ten characters so that the values line up. The charging state is added
  // in brackets only when it is known, and the line otherwise ends after the level.
  QString battery_line = padded(QStringLiteral("battery"), 10) + level_text(s);
  if (!s["battery_status"].is_null())
    battery_line += QStringLiteral("  (") + util::json_qstring(s["battery_status"]) + u')';
  return QStringList{battery_line, padded(QStringLiteral("temp"), 10) + temp_text(s),
                     padded(QStringLiteral("memory"), 10) + memory_summary(s),
                     padded(QStringLiteral("cpu"), 10) + or_na(s["cpu"]),
                     padded(QStringLiteral("uptime"), 10) + or_na(s["uptime"])}
      .join(u'\n');
}

QString identity::format_health_report(const QString& captured, const QString& serial_text, const HealthOutputs& raw) {
  // The summary is parsed from the same outputs that are printed below it, so the figures and the
  // raw text cannot come from different moments.
  const util::Json s = parse_health(raw.battery, raw.meminfo, raw.top, raw.uptime);
  QString battery_line = QStringLiteral("Battery: ") + level_text(s);
  if (!s["battery_status"].is_null())
    battery_line += QStringLiteral(" (") + util::json_qstring(s["battery_status"]) + u')';
  QStringList lines;
  lines << QStringLiteral("Velmora health report") << QStringLiteral("Captured: ") + captured
        << QStringLiteral("ADB serial: ") + serial_text << QString() << QStringLiteral("Summary") << dashes(7)
        << battery_line << QStringLiteral("Temperature: ") + temp_text(s)
        << QStringLiteral("Memory: ") + memory_summary(s) << QStringLiteral("CPU load: ") + or_na(s["cpu"])
        << QStringLiteral("Uptime: ") + or_na(s["uptime"]) << QString() << QStringLiteral("--- RAW DIAGNOSTICS ---")
        << QString() << raw_block(QStringLiteral("Raw dumpsys battery"), raw.battery) << QString()
        << raw_block(QStringLiteral("Raw /proc/meminfo"), raw.meminfo) << QString()
        << raw_block(QStringLiteral("Raw top -bn1"), raw.top) << QString()
        << raw_block(QStringLiteral("Raw uptime"), raw.uptime);
  return lines.join(u'\n');
}

// Runs the four queries one after another without the check flag, each with its own limit. A query
// that prints nothing leaves its field empty, which parse_health turns into nulls and the report
// into "unavailable". It has no guard; health and health_report call it inside theirs.
HealthOutputs ADBHandler::health_queries() {
  HealthOutputs o;
  o.battery = trimmed_out(run({.words = shell_args({Word("dumpsys"), Word("battery")}), .timeout = limit(20)}));
  o.meminfo = trimmed_out(run({.words = shell_args({Word("cat"), Word("/proc/meminfo")}), .timeout = limit(15)}));
  o.top = trimmed_out(run({.words = shell_args({Word("top"), Word("-bn1")}), .timeout = limit(20)}));
  o.uptime = trimmed_out(run({.words = shell_args({Word("uptime")}), .timeout = limit(15)}));
  return o;
}

OperationResult<util::Json> ADBHandler::health(Safe safe) {
  return guard(QStringLiteral("health"), safe, [&] {
    const HealthOutputs o = health_queries();
    return identity::parse_health(o.battery, o.meminfo, o.top, o.uptime);
  });
}

OperationResult<QString> ADBHandler::health_text(Safe safe) {
  return guard(QStringLiteral("health_text"), safe,
               [&] { return identity::format_health_text(health(false).unwrap()); });
}

OperationResult<QString> ADBHandler::health_report(Safe safe) {
  return guard(QStringLiteral("health_report"), safe, [&] {
    const HealthOutputs o = health_queries();
    // No properties are fetched for this report, so unlike build_report it goes straight from the
    // connection's serial to "unknown".
    QString who = serial().value_or(QString());
    if (who.isEmpty()) who = QStringLiteral("unknown");
    return identity::format_health_report(captured_now(), who, o);
  });
}

// ---------------------------------------------------------------- bugreport

OperationResult<QString> ADBHandler::bugreport(const QString& local_path, Timeout timeout, Safe safe) {
  // The path returned is the file found on disk, which can differ from the one asked for. The
  // state of the target is therefore recorded before the command runs and compared afterwards, and
  // that order must be kept.
  return guard(QStringLiteral("bugreport"), safe, [&] {
    const QString path = prepare_local_path(local_path).value_or(local_path);
    emit_line(log::Level::Info,
              QStringLiteral("Capturing bugreport → ") + path + QStringLiteral(" (takes a few minutes)…"));
    // Given a folder, adb names the file itself; the saved path is then the
    // one new (or rewritten) file in that folder, not the folder.
    const bool into_folder = QFileInfo(path).isDir();
    // File names with their modification times before the run. Without them an older report in the
    // same folder could be taken for the new one.
    QMap<QString, QDateTime> before;
    if (into_folder)
      for (const QFileInfo& f : QDir(path).entryInfoList(QDir::Files | QDir::Hidden))
        before.insert(f.fileName(), f.lastModified());
    // Given a file name without ".zip", adb saves the report with ".zip"
    // added; that file counts only when this run wrote it.
    const QString zipped = path + QStringLiteral(".zip");
    const bool may_add_zip = !into_folder && !path.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive);
    // For a file that does not exist yet this is an invalid time, which differs from the time of a
    // file written later, so new and rewritten files both pass the comparison below.
    const QDateTime zipped_before = may_add_zip ? QFileInfo(zipped).lastModified() : QDateTime();
    const CommandResult r = run({.words = {Word("bugreport"), Word(path)}, .timeout = TimeoutArg(timeout)});
    QString saved = into_folder ? QString() : path;
    // A file at the exact path takes precedence; the variant with ".zip" is considered only when
    // there is none.
    if (may_add_zip && !QFileInfo::exists(path)) {
      const QFileInfo written(zipped);
      if (written.isFile() && written.lastModified() != zipped_before) saved = zipped;
    }
    if (into_folder) {
      QDateTime newest;
      for (const QFileInfo& f : QDir(path).entryInfoList(QDir::Files | QDir::Hidden)) {
        const auto old = before.constFind(f.fileName());
        // Same name and same time means the run did not touch the file. If several files are new
        // or changed, the one modified last is chosen.
        if (old != before.constEnd() && *old == f.lastModified()) continue;
        // The first candidate is taken whatever its time, because newest holds no valid time until
        // then.
        if (saved.isEmpty() || f.lastModified() > newest) {
          saved = f.filePath();
          newest = f.lastModified();
        }
      }
    }
    const QFileInfo file(saved);
    // A zero exit code alone is not enough: a file must also have been identified and exist.
    // Otherwise the command's own output goes into the error, or "no output" when it printed
    // nothing.
    if (r.exit_code != 0 || saved.isEmpty() || !file.exists()) {
      QString detail = combined_output(r);
      if (detail.isEmpty()) detail = QStringLiteral("no output");
      throw ADBError(QStringLiteral("bugreport failed: ") + detail);
    }
    emit_line(log::Level::Info, QStringLiteral("Bugreport saved: ") + saved + QStringLiteral(" (") +
                                    QString::number(file.size()) + QStringLiteral(" bytes)"));
    return saved;
  });
}

}  // namespace velmora
