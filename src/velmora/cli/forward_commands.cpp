// Port forwarding from the command line: `forward` and `reverse` add a rule
// and hold it until Ctrl+C (or leave it with --no-wait), or list, remove one
// or remove every rule of the device.
#include <QStringList>
#include <chrono>
#include <thread>

#include "velmora/cli/commands.h"
#include "velmora/cli/output.h"
#include "velmora/core/handler.h"
#include "velmora/interrupt.h"
#include "velmora/util/json.h"
#include "velmora/util/text.h"

namespace velmora::cli {

using util::qs;
using util::ss;

namespace {

// Waits until Ctrl+C; the interrupt is consumed here, so that the removal
// that follows can still run.
void block_until_interrupt() {
  using namespace std::chrono_literals;
  while (!interrupt_requested()) std::this_thread::sleep_for(100ms);
  clear_interrupt();
}

int forwarding(CommandContext& ctx, bool is_reverse) {
  ADBHandler& h = *ctx.handler;
  const ParsedArgs& args = ctx.args;
  const QString name = is_reverse ? QStringLiteral("reverse") : QStringLiteral("forward");
  // forward LOCAL REMOTE; reverse REMOTE LOCAL (the device side first).
  const auto first = text_arg(args, is_reverse ? "remote" : "local");
  const auto second = text_arg(args, is_reverse ? "local" : "remote");

  if (args.flag("list")) {
    const QStringList lines = (is_reverse ? h.list_reverses() : h.list_forwards()).unwrap();
    if (json_mode()) {
      util::Json list = util::Json::array();
      for (const QString& l : lines) list.push_back(ss(l));
      print_json(list);
    } else if (lines.isEmpty()) {
      say(QStringLiteral("No ") + name + QStringLiteral(" rules."), true);
    } else {
      for (const QString& l : lines) say(l);
    }
    return 0;
  }
  if (args.flag("remove_all")) {
    const bool ok = (is_reverse ? h.remove_all_reverses() : h.remove_all_forwards()).unwrap();
    return report(ok, QStringLiteral("removed every ") + name + QStringLiteral(" rule"),
                  QStringLiteral("could not remove every ") + name + QStringLiteral(" rule"));
  }
  if (const auto spec = text_arg(args, "remove")) {
    const bool ok = (is_reverse ? h.remove_reverse(*spec) : h.remove_forward(*spec)).unwrap();
    return report(ok, QStringLiteral("removed ") + name + u' ' + *spec,
                  QStringLiteral("could not remove ") + name + u' ' + *spec);
  }
  if (!first || !second || first->isEmpty() || second->isEmpty()) {
    say(name + QStringLiteral(" needs two specs, e.g. tcp:8080 tcp:8080 (or --list, --remove, --remove-all)"), true);
    return 2;
  }

  ForwardHandle handle = (is_reverse ? h.reverse(*first, *second) : h.forward(*first, *second)).unwrap();
  // The rule is removed by its first spec, as adb bound it (a "tcp:0"
  // forward is known by the port adb chose).
  const QString bound = is_reverse ? handle.remote() : handle.local();
  if (args.flag("no_wait")) {
    return report(true,
                  handle.to_text() + QStringLiteral(" \u2014 stays active; remove it with: velmora ") + name +
                      QStringLiteral(" --remove ") + bound,
                  QString());
  }
  say(handle.to_text());
  QString title = name;
  title[0] = title[0].toUpper();
  say(title + QStringLiteral(" active. Ctrl+C to remove it."));
  block_until_interrupt();
  const bool removed = handle.close();
  return report(removed, QStringLiteral("\n") + name + QStringLiteral(" removed."),
                QStringLiteral("\nERROR: could not remove the ") + name);
}

}  // namespace

int cmd_forward(CommandContext& ctx) { return forwarding(ctx, false); }
int cmd_reverse(CommandContext& ctx) { return forwarding(ctx, true); }

}  // namespace velmora::cli
