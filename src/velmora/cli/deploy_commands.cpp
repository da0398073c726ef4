// `deploy-serve`: the shared adb server started on remote Windows hosts over
// WinRM.
#include <cstdio>
#include <cstdlib>

#include "velmora/cli/commands.h"
#include "velmora/cli/output.h"
#include "velmora/cli/password.h"
#include "velmora/host/remote_deploy.h"
#include "velmora/platform/system.h"
#include "velmora/util/json.h"
#include "velmora/util/text.h"

namespace velmora::cli {

namespace {

// The overall budget of a run. The test suites shorten it through
// VELMORA_TEST_DEPLOY_BUDGET (seconds, above 0 and below the default);
// anything else keeps the default.
double deploy_budget() {
  const auto text = platform::getenv("VELMORA_TEST_DEPLOY_BUDGET");
  if (!text || text->empty()) return remote_deploy::TOTAL_TIMEOUT;
  bool ok = false;
  const double v = QString::fromStdString(*text).toDouble(&ok);
  return ok && v > 0 && v < remote_deploy::TOTAL_TIMEOUT ? v : remote_deploy::TOTAL_TIMEOUT;
}

}  // namespace

// The password comes from -p, --password-stdin, $VELMORA_DEPLOY_PASSWORD or
// the hidden prompt, and is never printed. Status lines go to standard
// output, or to standard error with --json, where the result object
// {"ok": ..., "hosts": [...]} goes to standard output.
int cmd_deploy_serve(CommandContext& ctx) {
  namespace rd = remote_deploy;
  const ParsedArgs& args = ctx.args;
  const QString user = util::qs(args.text("user").value_or(std::string()));

  PasswordOptions po;
  po.from_stdin = args.flag("password_stdin");
  po.user = user;
  std::optional<QString> given;
  if (const auto p = args.text("password")) given = util::qs(*p);
  const QString password = resolve_password(given, po);

  const bool json = args.flag("json");
  const bool ssl = args.flag("ssl");
  rd::DeployOptions o;
  o.update = !args.flag("no_update");
  o.port = args.integer("port").value_or(5037);
  o.winrm_port = args.integer("winrm_port").value_or(ssl ? 5986 : 5985);
  o.use_ssl = ssl;
  o.test_only = args.flag("test");
  o.on_status = [json](const QString& line) { say(line, json); };
  o.total_timeout = deploy_budget();

  const std::vector<std::string> hosts = args.words("hosts");
  QStringList names;
  for (const std::string& h : hosts) names << util::qs(h);
  const int left_before = rd::running_background_hosts();
  const int code = rd::deploy_serve(names, user, password, o);
  if (json) {
    util::Json doc = util::Json::object();
    doc["ok"] = code == 0;
    doc["hosts"] = hosts;
    print_json(doc);
  }
  if (rd::running_background_hosts() > left_before) {
    // Hosts left when the budget ran out may still be waiting on the
    // network, in threads that use the HTTP and logging machinery. Running
    // the static destructors under them could crash the exit, so the
    // process ends here, once its output is out.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace velmora::cli
