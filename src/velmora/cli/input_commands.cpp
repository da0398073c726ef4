// Input and quick controls from the command line: the screen, keys, typed
// text, gestures, media, brightness, the notification shade, the radio and
// hotspot toggles, and opening Settings, addresses, searches and the camera,
// gallery and calculator.
#include <QStringList>

#include "velmora/cli/commands.h"
#include "velmora/cli/output.h"
#include "velmora/core/handler.h"
#include "velmora/util/text.h"

namespace velmora::cli {

using util::qs;
using util::ss;

namespace {

// Hands the optional on as it is, so leaving the display out stays distinct from asking for
// display 0.
DisplayArg display_of(const ParsedArgs& args) { return DisplayArg(args.integer("display")); }

// Only the exact word "on" gives true. A missing state or another word gives false, so the toggles
// below then switch off.
bool on_of(const ParsedArgs& args) { return args.text("state").value_or(std::string()) == "on"; }

}  // namespace

int cmd_screen(CommandContext& ctx) {
  const QString state = text_arg(ctx.args, "state").value_or(QString());
  // Whatever is not exactly "on" takes the screen_off path, while the messages repeat the word as
  // it was given.
  const bool ok = (state == QLatin1String("on") ? ctx.handler->screen_on() : ctx.handler->screen_off()).unwrap();
  return report(ok, QStringLiteral("screen ") + state, QStringLiteral("screen %1 failed").arg(state));
}

int cmd_key(CommandContext& ctx) {
  const std::vector<std::string> keys = ctx.args.words("keys");
  const bool longpress = ctx.args.flag("longpress");
  // Only the single-key call further down takes longpress; keyevents has no such argument. The
  // combination is therefore refused with the usage code 2 before anything is sent, rather than
  // dropping the option silently.
  if (longpress && keys.size() > 1) {
    say(std::string_view("--longpress takes a single key"), true);
    return 2;
  }
  // The keys are kept twice: names for the message, args for the handler.
  QStringList names;
  std::vector<KeyArg> args;
  for (const auto& k : keys) {
    names << qs(k);
    args.emplace_back(qs(k));
  }
  // One key goes through keyevent, any other number through a single keyevents call. front() is
  // evaluated only when the size is exactly 1, so an empty list never reaches it.
  const bool ok = keys.size() == 1 ? ctx.handler->keyevent(args.front(), longpress, display_of(ctx.args)).unwrap()
                                   : ctx.handler->keyevents(args, display_of(ctx.args)).unwrap();
  const QString joined = names.join(u' ');
  return report(ok, QStringLiteral("sent ") + joined, QStringLiteral("key %1 failed").arg(joined));
}

int cmd_text(CommandContext& ctx) {
  // joined_words drops one leading "--" and puts single blanks between the words, so the words
  // "--", "-5", "items" type "-5 items". Wider gaps survive only inside one quoted word.
  const QString text = qs(joined_words(ctx.args.words("words")));
  const bool ok = ctx.handler->input_text(text, display_of(ctx.args)).unwrap();
  return report(ok, QStringLiteral("typed"), QStringLiteral("typing failed"));
}

int cmd_scroll(CommandContext& ctx) {
  const QString direction = text_arg(ctx.args, "direction").value_or(QString());
  const bool ok = ctx.handler->scroll(direction, display_of(ctx.args)).unwrap();
  return report(ok, QStringLiteral("scrolled ") + direction, QStringLiteral("scroll failed"));
}

int cmd_tap(CommandContext& ctx) {
  // The number of coordinates picks the action: none taps the centre, two are X and Y, and one or
  // more than two end with code 2 before the device is touched.
  const std::vector<long long> coords = ctx.args.integers("coords");
  if (coords.empty()) {
    const bool ok = ctx.handler->tap_center(display_of(ctx.args)).unwrap();
    return report(ok, QStringLiteral("tapped"), QStringLiteral("tap failed"));
  }
  if (coords.size() != 2) {
    say(std::string_view("tap takes X Y, or nothing for the centre of the screen"), true);
    return 2;
  }
  // Indexing is in range here because the checks above let only a list of exactly two through.
  const bool ok = ctx.handler->tap(coords[0], coords[1], display_of(ctx.args)).unwrap();
  return report(ok, QStringLiteral("tapped %1,%2").arg(coords[0]).arg(coords[1]), QStringLiteral("tap failed"));
}

int cmd_swipe(CommandContext& ctx) {
  // A coordinate that is absent counts as 0, and the duration falls back to 200 when ms is not
  // given.
  const long long x1 = ctx.args.integer("x1").value_or(0), y1 = ctx.args.integer("y1").value_or(0),
                  x2 = ctx.args.integer("x2").value_or(0), y2 = ctx.args.integer("y2").value_or(0);
  const bool ok =
      ctx.handler->swipe(x1, y1, x2, y2, ctx.args.integer("ms").value_or(200), display_of(ctx.args)).unwrap();
  return report(ok, QStringLiteral("swiped %1,%2 -> %3,%4").arg(x1).arg(y1).arg(x2).arg(y2),
                QStringLiteral("swipe failed"));
}

int cmd_media(CommandContext& ctx) {
  // The action word is passed on unchanged, and the handler's answer alone decides between the two
  // messages and the exit code.
  const QString action = text_arg(ctx.args, "action").value_or(QString());
  const bool ok = ctx.handler->media(action).unwrap();
  return report(ok, QStringLiteral("media ") + action, QStringLiteral("media %1 failed").arg(action));
}

int cmd_brightness(CommandContext& ctx) {
  ADBHandler& h = *ctx.handler;
  // The first match wins, in the order get, level, step, fraction: with both a level and a step,
  // only the level is applied. The conditions test whether the option is present, not its number,
  // so a level of 0 or a step of 0 still takes its branch.
  if (ctx.args.flag("get")) {
    result(h.get_brightness().unwrap());
  } else if (const auto level = ctx.args.integer("level")) {
    result(h.set_brightness(*level).unwrap());
  } else if (const auto step = ctx.args.integer("step")) {
    result(h.adjust_brightness(*step).unwrap());
  } else if (const auto fraction = ctx.args.decimal("fraction")) {
    // Unlike the branches above, this call answers with a success flag, so it goes through report
    // and can end with code 1; the others print the value they get and fall through to 0.
    const bool ok = h.display_brightness(*fraction).unwrap();
    return report(ok, QStringLiteral("brightness ") + qs(util::float_repr(*fraction)),
                  QStringLiteral("could not set brightness"));
  } else {
    // Reached only when none of the four was given, which is a usage error and not a device
    // failure, hence 2.
    say(std::string_view("brightness takes a fraction 0.0-1.0, --level 0-255, --step N or --get"), true);
    return 2;
  }
  return 0;
}

int cmd_notifications(CommandContext& ctx) {
  // Any state other than "expand", a missing one included, collapses the shade.
  if (text_arg(ctx.args, "state").value_or(QString()) == QLatin1String("expand"))
    return report(ctx.handler->expand_notifications().unwrap(), QStringLiteral("notifications expanded"),
                  QStringLiteral("could not expand"));
  return report(ctx.handler->collapse_notifications().unwrap(), QStringLiteral("notifications collapsed"),
                QStringLiteral("could not collapse"));
}

int cmd_wifi(CommandContext& ctx) {
  // The answer is text, so result prints it through device_lines, or in JSON mode as the "result"
  // field beside "ok". The exit code is 0 whatever the answer says, as its wording is not
  // examined; the other toggles work the same way.
  result(ss(ctx.handler->set_wifi(on_of(ctx.args)).unwrap()));
  return 0;
}

int cmd_bluetooth(CommandContext& ctx) {
  result(ss(ctx.handler->set_bluetooth(on_of(ctx.args)).unwrap()));
  return 0;
}

int cmd_airplane(CommandContext& ctx) {
  result(ss(ctx.handler->set_airplane(on_of(ctx.args)).unwrap()));
  return 0;
}

int cmd_hotspot(CommandContext& ctx) {
  // The one place the generated password is shown: the user needs it to join.
  result(ss(ctx.handler->set_hotspot(on_of(ctx.args)).unwrap()));
  return 0;
}

int cmd_mobile_data(CommandContext& ctx) {
  result(ss(ctx.handler->set_mobile_data(on_of(ctx.args)).unwrap()));
  return 0;
}

int cmd_settings(CommandContext& ctx) {
  return report(ctx.handler->open_settings().unwrap(), QStringLiteral("opened settings"),
                QStringLiteral("could not open settings"));
}

int cmd_open(CommandContext& ctx) {
  const QString url = text_arg(ctx.args, "url").value_or(QString());
  // The address is appended with + instead of being put in with arg, so a percent sequence in it
  // such as %20 cannot be taken for a placeholder.
  return report(ctx.handler->open_url(url).unwrap(), QStringLiteral("opened ") + url,
                QStringLiteral("could not open ") + url);
}

int cmd_search(CommandContext& ctx) {
  const QString query = qs(joined_words(ctx.args.words("query")));
  // The quoted form serves the messages only; the search itself gets the plain query.
  const QString shown = util::quoted(query);
  return report(ctx.handler->web_search(query).unwrap(), QStringLiteral("searched ") + shown,
                QStringLiteral("could not search ") + shown);
}

int cmd_camera(CommandContext& ctx) {
  // A false answer is reported as a missing app and ends with code 1. The gallery and the
  // calculator follow the same pattern.
  return report(ctx.handler->open_camera().unwrap(), QStringLiteral("opened camera"),
                QStringLiteral("no camera app found"));
}

int cmd_gallery(CommandContext& ctx) {
  return report(ctx.handler->open_gallery().unwrap(), QStringLiteral("opened gallery"),
                QStringLiteral("no gallery app found"));
}

int cmd_calculator(CommandContext& ctx) {
  return report(ctx.handler->open_calculator().unwrap(), QStringLiteral("opened calculator"),
                QStringLiteral("no calculator app found"));
}

}  // namespace velmora::cli
