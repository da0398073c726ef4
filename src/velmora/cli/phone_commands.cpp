// The phone from the command line: the dialler, calls, the call state, the
// call log, text messages and the composer.
#include <QStringList>

#include "velmora/cli/commands.h"
#include "velmora/cli/output.h"
#include "velmora/core/handler.h"
#include "velmora/util/json.h"
#include "velmora/util/text.h"

namespace velmora::cli {

using util::qs;
using util::ss;

namespace {

// Pads with blanks but does not cut: text longer than `width` stays whole and pushes the later
// columns to the right.
QString left(const QString& text, int width) { return text.leftJustified(width, u' '); }

// The first `count` characters (code points, so that no surrogate pair is cut).
QString first_chars(const QString& text, int count) {
  // `end` counts UTF-16 units while `n` counts characters. For "a", an emoji and "b" with a count
  // of 2, `end` goes 0, 1, 3, so the emoji keeps both its halves. A surrogate without its partner
  // counts as one character.
  int end = 0;
  for (int n = 0; n < count && end < text.size(); ++n)
    end += (text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate()) ? 2 : 1;
  return text.left(end);
}

// Turns each record into an object keyed by its field names, with every value left as text,
// numbers and dates included. No records give an empty array rather than null.
util::Json records_json(const std::vector<PhoneRecord>& records) {
  util::Json list = util::Json::array();
  for (const auto& rec : records) {
    util::Json row = util::Json::object();
    for (const auto& [name, value] : rec.fields) row[ss(name)] = ss(value);
    list.push_back(std::move(row));
  }
  return list;
}

// An absent value becomes null, which keeps "the device could not say" apart from an empty text or
// false in the JSON.
util::Json optional_json(const std::optional<QString>& v) { return v ? util::Json(ss(*v)) : util::Json(nullptr); }
util::Json optional_json(const std::optional<bool>& v) { return v ? util::Json(*v) : util::Json(nullptr); }

// A handler's line: the component, "none" when no app handles the intent,
// "unknown" when the device could not say.
QString handler_text(const std::optional<QString>& component) {
  // Absent and empty mean different things here, so the absent case is tested first; only then may
  // the optional be dereferenced.
  if (!component) return QStringLiteral("unknown");
  return component->isEmpty() ? QStringLiteral("none") : *component;
}

}  // namespace

int cmd_dial(CommandContext& ctx) {
  // A missing number is handed on as empty text; the command makes no check of its own.
  const QString number = text_arg(ctx.args, "number").value_or(QString());
  // report() turns the handler's truth value into both the message and the exit code, 0 or 1. The
  // other yes/no commands here end the same way.
  return report(ctx.handler->dial(number).unwrap(), QStringLiteral("dialler opened: ") + number,
                QStringLiteral("could not open the dialler"));
}

int cmd_call(CommandContext& ctx) {
  const QString number = text_arg(ctx.args, "number").value_or(QString());
  return report(ctx.handler->call(number).unwrap(), QStringLiteral("calling ") + number,
                QStringLiteral("could not place the call"));
}

int cmd_end_call(CommandContext& ctx) {
  return report(ctx.handler->end_call().unwrap(), QStringLiteral("ended call"),
                QStringLiteral("could not end the call"));
}

int cmd_answer(CommandContext& ctx) {
  return report(ctx.handler->answer_call().unwrap(), QStringLiteral("answered"), QStringLiteral("could not answer"));
}

int cmd_call_state(CommandContext& ctx) {
  // Goes through result(), so under --json the state is wrapped as {"ok": true, "result": ...} and
  // not printed bare.
  result(ss(ctx.handler->call_state().unwrap()));
  return 0;
}

int cmd_call_log(CommandContext& ctx) {
  const auto rows = ctx.handler->call_log(ctx.args.integer("limit").value_or(20)).unwrap();
  // The JSON form returns before any padding or placeholder is applied, so scripts get the fields
  // as the handler delivered them.
  if (json_mode()) {
    print_json(records_json(rows));
    return 0;
  }
  // Type "1" and number "5551234" print as "1", two blanks, the number padded to 16 columns, a
  // blank and the date. A missing type shows as "?", other missing fields as blanks. The whole row
  // passes device_text(), as its fields come from the device.
  for (const auto& row : rows)
    say(device_text(left(row.value(QStringLiteral("type")).value_or(QStringLiteral("?")), 2) + u' ' +
                    left(row.value(QStringLiteral("number")).value_or(QString()), 16) + u' ' +
                    row.value(QStringLiteral("date")).value_or(QString())));
  return 0;
}

int cmd_sms(CommandContext& ctx) {
  const auto rows = ctx.handler->sms_list(ctx.args.integer("limit").value_or(20)).unwrap();
  // Only the text form shortens a message: the body is cut to 60 characters first and quoted
  // afterwards, so the quotes and any escapes come on top of the 60. Cutting after quoting could
  // split an escape or lose the closing quote. Under --json the whole body is kept.
  if (json_mode()) {
    print_json(records_json(rows));
    return 0;
  }
  // The body as a quoted literal keeps a multi-line message on one line.
  for (const auto& row : rows)
    say(device_text(left(row.value(QStringLiteral("type")).value_or(QString()), 2) + u' ' +
                    left(row.value(QStringLiteral("address")).value_or(QString()), 14) + u' ' +
                    util::quoted(first_chars(row.value(QStringLiteral("body")).value_or(QString()), 60))));
  return 0;
}

int cmd_send_sms(CommandContext& ctx) {
  const QString number = text_arg(ctx.args, "number").value_or(QString());
  // The body arrives as separate command-line words and is joined into one text, so it need not be
  // quoted in the shell.
  const QString body = qs(joined_words(ctx.args.words("body")));
  // Success means that the composer was opened, as the message says, not that the text message was
  // sent.
  return report(ctx.handler->send_sms(number, body).unwrap(), QStringLiteral("compose opened: ") + number,
                QStringLiteral("could not open the SMS composer"));
}

int cmd_phone_support(CommandContext& ctx) {
  const PhoneSupport s = ctx.handler->phone_support().unwrap();
  // The JSON form carries more than the text form: `kind`, `automotive` and `phone_connected`
  // appear only here.
  if (json_mode()) {
    util::Json j = util::Json::object();
    j["telephony"] = optional_json(s.telephony);
    j["dialer"] = optional_json(s.dialer);
    j["caller"] = optional_json(s.caller);
    j["messages"] = optional_json(s.messages);
    // Created before the loop so that a device without phone apps yields [] and the key is still
    // present.
    j["phone_apps"] = util::Json::array();
    for (const auto& p : s.phone_apps) j["phone_apps"].push_back(ss(p));
    j["kind"] = ss(s.kind);
    j["automotive"] = s.automotive;
    j["phone_connected"] = optional_json(s.phone_connected);
    print_json(j);
    return 0;
  }
  // Three answers are possible: yes, no, and unknown when the optional is empty. The outer test
  // must come first, because it guards the dereference.
  say(QStringLiteral("telephony   ") +
      (s.telephony ? (*s.telephony ? QStringLiteral("yes") : QStringLiteral("no")) : QStringLiteral("unknown")));
  // Only the component name passes device_text(); the label is fixed text. handler_text() supplies
  // the words for the absent and the empty case.
  say(QStringLiteral("dialler     ") + device_text(handler_text(s.dialer)));
  say(QStringLiteral("calls       ") + device_text(handler_text(s.caller)));
  say(QStringLiteral("messages    ") + device_text(handler_text(s.messages)));
  say(QStringLiteral("phone apps  ") +
      (s.phone_apps.isEmpty() ? QStringLiteral("none") : device_text(s.phone_apps.join(QStringLiteral(", ")))));
  return 0;
}

}  // namespace velmora::cli
