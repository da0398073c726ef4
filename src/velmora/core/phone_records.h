#pragma once
// What the phone operations (core/phone.cpp) return and the pure steps
// behind them.
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

// One row of a content provider (a call or a message): the field names and
// their values exactly as the device printed them, in the device's order.
// Calls: type, date, duration, number; messages: type, date, address, body.
struct PhoneRecord {
  std::vector<std::pair<QString, QString>> fields;
  // The value of a field, or nothing when the row has none.
  std::optional<QString> value(const QString& name) const;
  bool operator==(const PhoneRecord&) const = default;
};
// What a device offers for calls and messages. parse_phone_support fills
// the first five members only; nothing means the device could not say.
struct PhoneSupport {
  std::optional<bool> telephony;  // nothing: no feature list
  std::optional<QString> dialer;  // "" when no app handles the intent
  std::optional<QString> caller;
  std::optional<QString> messages;
  QStringList phone_apps;  // launchable apps that look like phone apps
  QString kind;            // the device kind
  bool automotive = false;
  std::optional<bool> phone_connected;  // on a car only: the phone link
  bool operator==(const PhoneSupport&) const = default;
};

namespace phone {

// The user in the foreground ("am get-current-user" alone on a line), or nothing.
std::optional<int> parse_current_user(const QString& text);
// The first five members of PhoneSupport from the support script's output.
PhoneSupport parse_phone_support(const QString& text);
// The phone link from `dumpsys telecom` and `dumpsys bluetooth_manager`.
std::optional<bool> parse_phone_connection(const QString& telecom = QString(), const QString& bluetooth = QString());

}  // namespace phone
}  // namespace velmora
