// The telephone side of a device: the dialler, calls, the call state, the
// call log and text messages from the content providers, the messaging
// composer, what the device offers for calls and messages, and a car's
// Bluetooth hands-free link to a phone.
//
// Car head units run the driver as a user other than 0, so provider queries
// name the user in the foreground; that answer is cached per handler for
// 30 s (answers of nothing included) and dropped after a failed query.
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <map>

#include "velmora/core/handler_p.h"
#include "velmora/platform/system.h"
#include "velmora/util/text.h"

namespace velmora {

namespace {

using namespace std::chrono_literals;

constexpr auto FOREGROUND_USER_TTL = 30s;
constexpr long long FOREGROUND_USER_TIMEOUT_S = 4;

// What each phone intent is for, as named when no app handles it.
QString intent_purpose(const QString& action) {
  if (action == QLatin1String("android.intent.action.DIAL")) return QStringLiteral("the dialler");
  if (action == QLatin1String("android.intent.action.CALL")) return QStringLiteral("phone calls");
  if (action == QLatin1String("android.intent.action.SENDTO")) return QStringLiteral("text messages");
  return action;
}

// "tel:" / "sms:" and the number reduced to + * # digits , ; with "#" as
// %23: unescaped it would start the URI's fragment and cut the number.
QString phone_uri(const QString& scheme, const QString& number) {
  QString kept;
  for (const QChar c : number) {
    const char16_t u = c.unicode();
    if (u == u'#')
      kept += QStringLiteral("%23");
    else if ((u >= u'0' && u <= u'9') || u == u'+' || u == u'*' || u == u',' || u == u';')
      kept += c;
  }
  return scheme + u':' + kept;
}

// Failures `content query` prints while exiting 0.
bool provider_failed(const QString& text) {
  static const QRegularExpression re(
      QStringLiteral("Error while accessing provider|SecurityException|Permission Denial|IllegalArgumentException"));
  return re.match(text).hasMatch();
}

QString strip_trailing_line_ends(QString text) {
  while (text.endsWith(u'\n') || text.endsWith(u'\r')) text.chop(1);
  return text;
}

// A calls row: pieces at ", ", each split at its first "=".
PhoneRecord parse_plain_record(const QString& text) {
  PhoneRecord rec;
  for (const QString& piece : text.trimmed().split(QStringLiteral(", "))) {
    const int eq = piece.indexOf(u'=');
    if (eq < 0) continue;
    rec.fields.emplace_back(piece.left(eq).trimmed(), piece.mid(eq + 1));
  }
  return rec;
}

// A messages row: the fields in projection order, each value as short as
// possible but the last, which (the body) runs to the end across lines and
// commas. Nothing when the row does not have that shape.
std::optional<PhoneRecord> parse_free_text_record(const QString& text, const QStringList& fields) {
  QString pattern = QStringLiteral("^");
  for (int i = 0; i < fields.size(); ++i) {
    if (i) pattern += QStringLiteral(", ");
    pattern += QRegularExpression::escape(fields[i]) +
               (i + 1 < fields.size() ? QStringLiteral("=(.*?)") : QStringLiteral("=(.*)$"));
  }
  const QRegularExpression re(pattern, QRegularExpression::DotMatchesEverythingOption);
  const auto m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  PhoneRecord rec;
  for (int i = 0; i < fields.size(); ++i) rec.fields.emplace_back(fields[i], m.captured(i + 1));
  return rec;
}

// The support script's output by section: "@@name" opens a section; other
// lines are trimmed and kept when not empty; lines before the first go.
std::map<QString, QStringList> split_sections(const QString& text) {
  std::map<QString, QStringList> sections;
  QStringList* open = nullptr;
  for (const QString& raw : util::split_lines(text)) {
    const QString line = raw.trimmed();
    if (line.startsWith(QStringLiteral("@@"))) {
      open = &sections[line.mid(2).trimmed()];
      continue;
    }
    if (open && !line.isEmpty()) *open << line;
  }
  return sections;
}

bool has_blank(const QString& line) {
  return std::any_of(line.begin(), line.end(), [](QChar c) { return c.isSpace(); });
}

// The component that handles an intent: nothing when the section is missing
// or empty, "" when the device says no app handles it, else the last
// component line (resolve-activity --brief prints it last).
std::optional<QString> resolved_component(const std::map<QString, QStringList>& sections, const QString& name) {
  const auto it = sections.find(name);
  if (it == sections.end() || it->second.isEmpty()) return std::nullopt;
  for (const QString& line : it->second)
    if (line.contains(QLatin1String("no activity found"), Qt::CaseInsensitive)) return QString();
  for (auto l = it->second.crbegin(); l != it->second.crend(); ++l)
    if (l->contains(u'/') && !has_blank(*l)) return *l;
  return std::nullopt;
}

// A launchable component whose name suggests telephony: a maker's Bluetooth
// phone app ("...carphone"), a hands-free or dialler activity, an in-call
// screen; not a payment app that merely begins with "phone", nor a phonebook.
bool looks_like_phone_app(const QString& component) {
  static const QStringList words = {QStringLiteral("dialer"),  QStringLiteral("dialler"), QStringLiteral("phone"),
                                    QStringLiteral("telecom"), QStringLiteral("hfp"),     QStringLiteral("handsfree"),
                                    QStringLiteral("call")};
  static const QRegularExpression separators(QStringLiteral("[./$_]"));
  for (QString part : component.toLower().split(separators)) {
    if (part.endsWith(QLatin1String("activity"))) part.chop(8);
    if (part.isEmpty()) continue;
    if (part.startsWith(QLatin1String("incall"))) return true;
    for (const QString& w : words)
      if (part.endsWith(w)) return true;  // equal counts as ending with it
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------- records

std::optional<QString> PhoneRecord::value(const QString& name) const {
  for (const auto& [key, val] : fields)
    if (key == name) return val;
  return std::nullopt;
}

// ---------------------------------------------------------------- intents

bool ADBHandler::phone_intent(const QString& action, const QString& scheme, const QString& number, const Words& extra) {
  const QString uri = phone_uri(scheme, number);
  const CommandResult r = run(
      {.words = shell_args(Words{Word("am"), Word("start"), Word("-a"), Word(action), Word("-d"), Word(uri)} + extra),
       .timeout = limit(15)});
  const QString combined = combined_output(r);
  const QString lower = combined.toLower();
  if (lower.contains(QLatin1String("unable to resolve intent")) || lower.contains(QLatin1String("no activity found")))
    throw ADBError(QStringLiteral("No app on this device handles %1 (%2). Customised head units often have their own "
                                  "phone app instead \u2014 see phone_support().")
                       .arg(intent_purpose(action), action));
  bool refused = r.exit_code != 0;
  for (const QString& line : util::split_lines(combined))
    if (line.startsWith(QLatin1String("Error:"))) refused = true;
  if (refused) throw command_error(QStringLiteral("shell am start -a %1 -d %2").arg(action, uri), r);
  return true;
}

OperationResult<bool> ADBHandler::dial(const QString& number, Safe safe) {
  return guard(QStringLiteral("dial"), safe, [&] {
    return phone_intent(QStringLiteral("android.intent.action.DIAL"), QStringLiteral("tel"), number);
  });
}

OperationResult<bool> ADBHandler::call(const QString& number, Safe safe) {
  return guard(QStringLiteral("call"), safe, [&] {
    return phone_intent(QStringLiteral("android.intent.action.CALL"), QStringLiteral("tel"), number);
  });
}

OperationResult<bool> ADBHandler::send_sms(const QString& number, const QString& body, Safe safe) {
  // Sending directly needs the default messaging app or root: only the
  // composer is opened, the body filled in.
  return guard(QStringLiteral("send_sms"), safe, [&] {
    return phone_intent(QStringLiteral("android.intent.action.SENDTO"), QStringLiteral("sms"), number,
                        Words{Word("--es"), Word("sms_body"), Word(body)});
  });
}

// ---------------------------------------------------------------- call keys

OperationResult<bool> ADBHandler::end_call(Safe safe) { return keyevent(6, false, {}, safe); }

OperationResult<bool> ADBHandler::answer_call(Safe safe) { return keyevent(5, false, {}, safe); }

// ---------------------------------------------------------------- call state

OperationResult<QString> ADBHandler::call_state(Safe safe) {
  return guard(QStringLiteral("call_state"), safe, [&] {
    const CommandResult r =
        run({.words = shell_args(Words{Word("dumpsys"), Word("telephony.registry")}), .timeout = limit(15)});
    static const QRegularExpression re(QStringLiteral("mCallState=([0-9]+)"));
    const auto m = re.match(r.stdout_text());
    if (!m.hasMatch()) return QStringLiteral("unknown");
    const QString code = m.captured(1);
    if (code == QLatin1String("0")) return QStringLiteral("idle");
    if (code == QLatin1String("1")) return QStringLiteral("ringing");
    if (code == QLatin1String("2")) return QStringLiteral("in call");
    return QStringLiteral("unknown");
  });
}

// ---------------------------------------------------------------- foreground user

std::optional<int> phone::parse_current_user(const QString& text) {
  static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
  const QString t = text.trimmed();
  if (!whole.match(t).hasMatch()) return std::nullopt;
  bool ok = false;
  const int n = t.toInt(&ok);
  return ok ? std::optional<int>(n) : std::nullopt;
}

std::optional<int> ADBHandler::foreground_user() {
  QString serial;
  {
    std::lock_guard lock(state_lock_);
    serial = serial_.value_or(QString());
    if (foreground_user_cache_ && foreground_user_cache_->serial == serial &&
        platform::clock().steady_now() - foreground_user_cache_->at < FOREGROUND_USER_TTL)
      return foreground_user_cache_->user;
  }
  std::optional<int> user;
  try {
    const CommandResult r = run({.words = shell_args(Words{Word("am"), Word("get-current-user")}),
                                 .timeout = limit(FOREGROUND_USER_TIMEOUT_S)});
    // User 0 is the default anyway; anything negative is no user at all.
    if (r.exit_code == 0)
      if (const auto n = phone::parse_current_user(r.stdout_text()); n && *n > 0) user = n;
  } catch (const std::exception& e) {
    emit_line(log::Level::Debug,
              QStringLiteral("foreground user unknown, querying the default user: ") + QString::fromUtf8(e.what()));
  }
  std::lock_guard lock(state_lock_);
  foreground_user_cache_ = ForegroundUserCache{serial, platform::clock().steady_now(), user};
  return user;
}

// ---------------------------------------------------------------- providers

std::vector<PhoneRecord> ADBHandler::provider_query(const QString& uri, const QStringList& fields, long long max,
                                                    bool free_text_last) {
  const std::optional<int> user = foreground_user();
  Words words{Word("content"), Word("query"), Word("--uri"), Word(uri)};
  if (user) words = words + Words{Word("--user"), Word(*user)};
  words = words + Words{Word("--projection"), Word(fields.join(u':')), Word("--sort"), Word("date DESC")};
  const CommandResult r = run({.words = shell_args(words), .timeout = limit(60)});

  // Records start at "Row: N "; a body spanning lines stays in its record.
  static const QRegularExpression row_start(QStringLiteral("^Row: [0-9]+ "), QRegularExpression::MultilineOption);
  const QString out = r.stdout_text();
  auto it = row_start.globalMatch(out);
  std::vector<QRegularExpressionMatch> starts;
  while (it.hasNext()) starts.push_back(it.next());

  // The provider's failures are looked for outside the rows, so that a
  // message quoting "Permission Denial" does not make the whole list fail;
  // the tool's own error line still counts after rows (a failing cursor).
  static const QRegularExpression error_line(QStringLiteral("^Error while accessing provider"),
                                             QRegularExpression::MultilineOption);
  const QString outside = (starts.empty() ? out : out.left(starts.front().capturedStart())) + u'\n' + r.err;
  if (r.exit_code != 0 || provider_failed(outside) || error_line.match(out).hasMatch()) {
    if (user) {
      // The driver may have changed: ask again next time.
      std::lock_guard lock(state_lock_);
      foreground_user_cache_.reset();
    }
    throw command_error(QStringLiteral("shell content query --uri ") + uri, r);
  }

  std::vector<PhoneRecord> records;
  for (std::size_t i = 0; i < starts.size() && static_cast<long long>(records.size()) < max; ++i) {
    const int begin = starts[i].capturedEnd();
    const int end = i + 1 < starts.size() ? starts[i + 1].capturedStart() : out.size();
    const QString text = strip_trailing_line_ends(out.mid(begin, end - begin));
    std::optional<PhoneRecord> rec =
        free_text_last ? parse_free_text_record(text, fields) : std::optional<PhoneRecord>(parse_plain_record(text));
    if (rec && !rec->fields.empty()) records.push_back(std::move(*rec));
  }
  return records;
}

OperationResult<std::vector<PhoneRecord>> ADBHandler::call_log(long long max, Safe safe) {
  return guard(QStringLiteral("call_log"), safe, [&] {
    return provider_query(
        QStringLiteral("content://call_log/calls"),
        {QStringLiteral("type"), QStringLiteral("date"), QStringLiteral("duration"), QStringLiteral("number")}, max,
        false);
  });
}

OperationResult<std::vector<PhoneRecord>> ADBHandler::sms_list(long long max, Safe safe) {
  return guard(QStringLiteral("sms_list"), safe, [&] {
    return provider_query(
        QStringLiteral("content://sms"),
        {QStringLiteral("type"), QStringLiteral("date"), QStringLiteral("address"), QStringLiteral("body")}, max, true);
  });
}

// ---------------------------------------------------------------- support

PhoneSupport phone::parse_phone_support(const QString& text) {
  const auto sections = split_sections(text);
  PhoneSupport s;
  if (const auto f = sections.find(QStringLiteral("features")); f != sections.end()) {
    bool listed = false, telephony = false;
    for (const QString& line : f->second) {
      if (line.startsWith(QLatin1String("feature:"))) listed = true;
      if (line.startsWith(QLatin1String("feature:android.hardware.telephony"))) telephony = true;
    }
    if (listed) s.telephony = telephony;
  }
  s.dialer = resolved_component(sections, QStringLiteral("dial"));
  s.caller = resolved_component(sections, QStringLiteral("call"));
  s.messages = resolved_component(sections, QStringLiteral("sms"));
  if (const auto a = sections.find(QStringLiteral("apps")); a != sections.end()) {
    for (const QString& line : a->second) {
      if (!line.contains(u'/') || has_blank(line) || !looks_like_phone_app(line)) continue;
      const QString package = line.left(line.indexOf(u'/'));
      if (!s.phone_apps.contains(package)) s.phone_apps << package;
    }
  }
  return s;
}

OperationResult<PhoneSupport> ADBHandler::phone_support(Safe safe) {
  return guard(QStringLiteral("phone_support"), safe, [&] {
    // Six sections, each opened by "@@name"; the last is the device-kind
    // script without its feature list (the first section has it).
    static const QString script =
        QStringList{
            QStringLiteral("echo @@features"),
            QStringLiteral("pm list features 2>/dev/null"),
            QStringLiteral("echo @@dial"),
            QStringLiteral("cmd package resolve-activity --brief -a android.intent.action.DIAL -d tel:1 2>&1"),
            QStringLiteral("echo @@call"),
            QStringLiteral("cmd package resolve-activity --brief -a android.intent.action.CALL -d tel:1 2>&1"),
            QStringLiteral("echo @@sms"),
            QStringLiteral("cmd package resolve-activity --brief -a android.intent.action.SENDTO -d smsto:1 2>&1"),
            QStringLiteral("echo @@apps"),
            QStringLiteral("cmd package query-activities --brief -a android.intent.action.MAIN -c "
                           "android.intent.category.LAUNCHER 2>&1"),
            QStringLiteral("echo @@kind"),
            QStringLiteral("echo __velmora_ch__; getprop ro.build.characteristics; echo __velmora_wm__; "
                           "wm size 2>/dev/null")}
            .join(QStringLiteral("; "));
    const QString text = run({.words = Words{Word("shell"), Word(script)}, .timeout = limit(30)}).stdout_text();
    PhoneSupport support = phone::parse_phone_support(text);
    auto sections = split_sections(text);
    const DeviceKind kind = identity::classify_device(
        (sections[QStringLiteral("features")] + sections[QStringLiteral("kind")]).join(u'\n'));
    support.kind = kind.kind;
    support.automotive = kind.automotive;
    support.phone_connected.reset();
    if (support.automotive) {
      try {
        support.phone_connected = phone_connected(false).unwrap();
      } catch (const std::exception& e) {
        emit_line(log::Level::Debug, QStringLiteral("phone connection unknown: ") + QString::fromUtf8(e.what()));
      }
    }
    return support;
  });
}

// ---------------------------------------------------------------- car phone link

std::optional<bool> phone::parse_phone_connection(const QString& telecom, const QString& bluetooth) {
  // The Bluetooth hands-free client's phone accounts; "[[ ] PhoneAccount:"
  //    (a blank between the brackets) marks a disabled one.
  static const QRegularExpression mark(QStringLiteral("\\[\\[(.)\\][ \\t]*PhoneAccount:"));
  bool accounts = false, enabled = false;
  for (const QString& line : util::split_lines(telecom)) {
    if (!line.contains(QLatin1String("PhoneAccount:")) ||
        !line.contains(QLatin1String("hfpclient"), Qt::CaseInsensitive))
      continue;
    accounts = true;
    bool disabled = false;
    for (auto m = mark.globalMatch(line); m.hasNext();)
      if (m.next().captured(1) == QLatin1String(" ")) disabled = true;
    if (!disabled) enabled = true;
  }
  if (enabled) return true;

  // The hands-free client profile of the Bluetooth stack and its states.
  static const QRegularExpression profile(QStringLiteral("^Profile:\\s*HeadsetClientService$"));
  static const QRegularExpression state(QStringLiteral("(?<![A-Za-z0-9_])(?:state|curState)=(\\w+)"));
  const QStringList lines = util::split_lines(bluetooth);
  for (int i = 0; i < lines.size(); ++i) {
    if (!profile.match(lines[i].trimmed()).hasMatch()) continue;
    bool connected = false;
    for (int j = i + 1; j < lines.size(); ++j) {
      const QString& line = lines[j];
      const QString trimmed = line.trimmed();
      if (trimmed.startsWith(QLatin1String("Profile:"))) break;
      if (!trimmed.isEmpty() && !line.at(0).isSpace() && !line.startsWith(QLatin1String("HeadsetClient")) &&
          !line.startsWith(QLatin1String("curState=")))
        break;
      for (auto m = state.globalMatch(line); m.hasNext();) {
        const QString word = m.next().captured(1);
        if (word == QLatin1String("Connected") || word == QLatin1String("AudioOn")) connected = true;
      }
    }
    return connected;
  }
  if (accounts) return false;
  return std::nullopt;
}

OperationResult<std::optional<bool>> ADBHandler::phone_connected(Safe safe) {
  return guard(QStringLiteral("phone_connected"), safe, [&]() -> std::optional<bool> {
    const QString telecom =
        run({.words = shell_args(Words{Word("dumpsys"), Word("telecom")}), .timeout = limit(20)}).stdout_text();
    if (phone::parse_phone_connection(telecom) == std::optional<bool>(true)) return true;
    const QString bluetooth =
        run({.words = shell_args(Words{Word("dumpsys"), Word("bluetooth_manager")}), .timeout = limit(20)})
            .stdout_text();
    return phone::parse_phone_connection(telecom, bluetooth);
  });
}

}  // namespace velmora
