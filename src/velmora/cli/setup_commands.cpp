// Setup commands: they drive no device and take only --json after their name.
#include "velmora/cli/commands.h"
#include "velmora/cli/output.h"
#include "velmora/tools/tools.h"
#include "velmora/util/json.h"

namespace velmora::cli {

// `doctor`: whether adb and scrcpy were found, by the locator's own search
// (the --adb-path and --scrcpy-path given before the name are not used).
// Exit code 0 when adb was found; a missing scrcpy alone does not fail.
int cmd_doctor(CommandContext& ctx) {
  const ToolDiagnosis d = diagnose();
  const bool adb_found = d.adb_path.has_value();
  const bool scrcpy_found = d.scrcpy_path.has_value();
  if (ctx.args.flag("json")) {
    print_json(d.to_json());
    return adb_found ? 0 : 1;
  }
  const std::string indent(9, ' ');
  say(std::string_view("adb    : " + (d.adb ? *d.adb : std::string("NOT FOUND"))));
  say(std::string_view(indent + (adb_found ? *d.adb_path : std::string(ADB_DOWNLOAD))));
  say(std::string_view("scrcpy : " + (scrcpy_found ? "found at " + *d.scrcpy_path : std::string("NOT FOUND"))));
  if (!scrcpy_found) say(std::string_view(indent + SCRCPY_DOWNLOAD));
  if (!adb_found || !scrcpy_found) {
    say(std::string_view());
    say(std::string_view("Tip: run  velmora fetch-tools  to download what's missing into ~/.velmora/tools"));
  }
  return adb_found ? 0 : 1;
}

}  // namespace velmora::cli
