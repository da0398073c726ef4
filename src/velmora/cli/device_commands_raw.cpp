// The escape hatch: any adb command for the target, before connecting.
#include "velmora/cli/commands.h"
#include "velmora/cli/output.h"
#include "velmora/core/handler.h"
#include "velmora/util/json.h"

namespace velmora::cli {

// `adb ARGS`: adb with the target's server options and serial and the
// cleaned words unchanged, under the command time-out. The exit code is
// adb's own.
int cmd_adb(CommandContext& ctx) {
  const std::vector<std::string> words = clean_words(ctx.args.words("adb_args"));
  if (words.empty()) {
    say(std::string_view("adb needs arguments, e.g.: velmora -s SERIAL adb -- get-state"), true);
    return 2;
  }
  Words adb_words;
  for (const auto& w : words) adb_words.emplace_back(w);
  const CommandResult result = ctx.handler->adb(adb_words).unwrap();
  if (ctx.args.flag("json"))
    print_json(result.as_dict());
  else
    print_command(result);
  return result.exit_code;
}

}  // namespace velmora::cli
