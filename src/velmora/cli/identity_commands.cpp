// Device identity from the command line: `info`, `battery`, `health`,
// `build-info` and `getprop`.
#include "velmora/cli/commands.h"
#include "velmora/cli/output.h"
#include "velmora/core/handler.h"
#include "velmora/util/json.h"
#include "velmora/util/text.h"

namespace velmora::cli {

using util::qs;
using util::ss;

// In text mode the whole object comes out as a single line in the notation of text_form, with None
// for a null.
int cmd_info(CommandContext& ctx) {
  const util::Json info = ctx.handler->device_info().unwrap();
  if (json_mode())
    print_json(info);
  else
    say(std::string_view(text_form(info)));
  return 0;
}

int cmd_battery(CommandContext& ctx) {
  // The two modes ask the handler for different things: structured data for JSON, prepared text
  // otherwise. Only the text passes through device_lines, because a terminal may act on control
  // characters.
  if (json_mode())
    print_json(ctx.handler->battery_status().unwrap());
  else
    say(device_lines(ctx.handler->battery().unwrap()));
  return 0;
}

int cmd_health(CommandContext& ctx) {
  ADBHandler& h = *ctx.handler;
  // snapshot calls just one of the three callables, so a single handler query runs. They capture h
  // by reference, which is fine because none is kept after snapshot returns.
  return snapshot(
      ctx.args, [&] { return h.health_report().unwrap(); }, [&] { return h.health().unwrap(); },
      [&] { return h.health_text().unwrap(); });
}

int cmd_build_info(CommandContext& ctx) {
  ADBHandler& h = *ctx.handler;
  return snapshot(
      ctx.args, [&] { return h.build_report().unwrap(); },
      [&] {
        util::Json j = util::Json::object();
        // Assignment by key means a name that came twice keeps its last value.
        for (const auto& [name, value] : h.build_properties().unwrap()) j[ss(name)] = ss(value);
        return j;
      },
      [&] { return h.build_info().unwrap(); });
}

int cmd_getprop(CommandContext& ctx) {
  // A missing name and an empty one are the same here: both list the whole property table.
  const QString name = qs(ctx.args.text("name").value_or(std::string()));
  if (!name.isEmpty()) {
    const QString value = ctx.handler->getprop(name).unwrap();
    if (json_mode()) {
      util::Json j = util::Json::object();
      j[ss(name)] = ss(value);
      print_json(j);
    } else {
      say(device_text(value));
    }
    return 0;
  }
  const PropertyMap props = ctx.handler->getprop().unwrap();
  if (json_mode()) {
    util::Json j = util::Json::object();
    for (const auto& [n, v] : props) j[ss(n)] = ss(v);
    print_json(j);
  } else {
    // device_text also replaces line breaks when it cleans, so on a terminal a value cannot spill
    // over or fake a second entry: "a\nb" shows as [name]: [a?b].
    for (const auto& [n, v] : props) say(device_text(u'[' + n + QStringLiteral("]: [") + v + u']'));
  }
  return 0;
}

}  // namespace velmora::cli
