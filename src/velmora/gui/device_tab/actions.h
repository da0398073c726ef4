#pragma once
// The device tab's header actions: the screen, screenshots, the health and
// build reports, root and mount, dm-verity, Wi-Fi and bugreports, all run
// through one action runner that waits for an adb slot unless told not to
// and reports one level-tagged line per outcome through `log`. It works
// with what it is given: the tab's handler (empty until the first connect),
// adb gate, job list and closed mark, the screen a page offers (the screen
// actions go to it) and the widget its questions stand over. It never reaches the tab itself.
//
// Threads: UI thread only; the actions' work runs on the given jobs.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "velmora/gui/device_tab/action_result.h"
#include "velmora/gui/pages/page_ability.h"
#include "velmora/results.h"

class QWidget;

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

class AdbGate;
class JobList;
class ScreenControl;

class Actions : public QObject {
  Q_OBJECT
 public:
  using Work = std::function<detail::ActionOutcome()>;

  // `handler`, `closed`, `screen` (the page's screen, none without one) and
  // `screen_key` (its row's key) are read at each action: they are the
  // owner's, and live as long as it.
  Actions(QWidget& parent, const std::shared_ptr<ADBHandler>& handler, AdbGate& gate, JobList& jobs, const bool& closed,
          bool terminal_only, const PageAbility<ScreenControl>& screen, const QString& screen_key);

  // Runs `work` as a job (behind an adb slot when `gated`); its text goes
  // to `on_success`, its error to `on_failure`, else to the log as an
  // [ERROR] line under `label`.
  void run(const QString& label, Work work, std::function<void(const QString&)> on_success,
           std::function<void(const QString&)> on_failure = {}, bool gated = true);
  // A handler call whose text is logged as "[OK] label: text".
  void op(const QString& label, std::function<OperationResult<QString>(ADBHandler&)> call);
  void verity(bool enable);

  void mirror(std::optional<int> display, std::optional<bool> compat, std::optional<bool> embed);
  void mirror_choose_display();
  void screenshot();
  void show_health() { show_report(QStringLiteral("health"), true); }
  void show_build() { show_report(QStringLiteral("build report"), false); }
  void go_wireless();
  void capture_bugreport();

 Q_SIGNALS:
  // One level-tagged line for the tab's log.
  void log(const QString& line);
  // The page with this routing key is to come forward (before the screen
  // starts on it).
  void show_page(const QString& key);
  // The reboot after dm-verity was agreed: a normal reboot, not asked again.
  void reboot_accepted();

 private:
  void after_verity(const QString& label, const QString& value);
  void show_report(const QString& label, bool health);

  QWidget& parent_;
  const std::shared_ptr<ADBHandler>& handler_;
  AdbGate& gate_;
  JobList& jobs_;
  const bool& closed_;
  const bool terminal_only_;
  const PageAbility<ScreenControl>& screen_;
  const QString& screen_key_;
};

}  // namespace velmora::gui
