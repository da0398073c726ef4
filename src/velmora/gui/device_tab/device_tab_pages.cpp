// The device tab's pages: adopting the handler (the
// page area then builds the pages: Terminal and Device Control at connect,
// the others when first shown), the device details, page routing, saving
// output and workspace activity.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "velmora/core/handler.h"
#include "velmora/gui/device_tab/chip_row.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/device_tab/device_tab_p.h"
#include "velmora/gui/device_tab/failure_view.h"
#include "velmora/gui/device_tab/header.h"
#include "velmora/gui/device_tab/page_area.h"
#include "velmora/gui/device_tab/page_table.h"
#include "velmora/gui/device_tab/recovery.h"
#include "velmora/gui/device_tab/split_view.h"
#include "velmora/gui/pages/device_command_dispatcher.h"
#include "velmora/gui/toolkit/animated_tab_widget.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/prompter.h"
#include "velmora/util/json.h"

namespace velmora::gui {

using util::Json;

// ---------------------------------------------------------------- adopting the handler

void DeviceTab::on_connected(std::shared_ptr<ADBHandler> h, std::optional<IdentityPayload> payload) {
  // A second or late handler is passed to release_handler and never adopted, so handler_ is set
  // once and never replaced. Nothing below this check runs for it.
  if (session_closed_ || handler_) {
    release_handler(h);
    return;
  }
  // Set before the rest because show_subtab, save_active_output and on_probe_details all turn back
  // while handler_ is empty.
  handler_ = h;
  header_->reconnect()->hide();
  failure_view_->hide();
  set_link(LinkState::Connected);

  // A missing payload becomes a default one, and without a quick identity an empty object is read,
  // so the lookups below need no case of their own.
  const IdentityPayload p = payload.value_or(IdentityPayload{});
  const Json quick = p.has_quick_identity() ? p.quick_identity : Json::object();
  QStringList parts;
  for (const char* key : {"manufacturer", "model"}) {
    const QString t = util::json_string_or_integer(quick, key).trimmed();
    if (!t.isEmpty()) parts << t;
  }
  // Manufacturer "Acme" and model " X1 " give "Acme X1"; with the model blank it is just "Acme".
  // It stays apart from device_name because only a name the device reported goes out through
  // title_changed at the end.
  const QString friendly = parts.join(QLatin1Char(' '));
  // The first non-empty name wins: reported identity, target name, serial, then the fixed
  // "android". The page area and the labels therefore never get an empty name.
  QString device_name = friendly;
  if (device_name.isEmpty()) device_name = target_name();
  if (device_name.isEmpty()) device_name = handler_->serial().value_or(QString());
  if (device_name.isEmpty()) device_name = QStringLiteral("android");

  status_->set_sentence(QStringLiteral("Connected — ") + device_name);
  title_label_->setText(device_name);
  Q_EMIT log(QStringLiteral("[OK] ") + target_name() + QStringLiteral(": connected"));
  header_->enable_actions(true);
  // Queued for the next turn of the event loop, so the pages below are built before
  // announce_connected runs. With the tab as context, the call is dropped if the tab is destroyed
  // first.
  QTimer::singleShot(0, this, &DeviceTab::announce_connected);

  // The pages made at connect come first (a terminal-only tab has the
  // Terminal page alone), then every page takes its place in page order.
  facts_ = DeviceFacts::from_json(quick);
  // The device's pages share one dispatcher of device commands.
  if (!terminal_only_ && !dispatcher_) {
    dispatcher_ = new DeviceCommandDispatcher();
    dispatcher_->start();
  }
  // build returns the page to open on, which is made current before the header is placed.
  QWidget* home = area_->build(device_name, p);
  device_tabs_->setCurrentWidget(home);
  header_->place();
  if (!friendly.isEmpty()) Q_EMIT title_changed(friendly);
}

// ---------------------------------------------------------------- device details

void DeviceTab::on_probe_details(std::shared_ptr<ADBHandler> h, ProbeResult result) {
  // Probe results arrive later than the handler, so one for a closed tab or for a handler other
  // than the adopted one is dropped.
  if (session_closed_ || !handler_ || h != handler_) return;
  if (ShellControl* shell = area_->abilities().shell.get()) {
    if (result.prompt) {
      shell->apply_prompt(result.prompt->is_root, result.prompt->identity);
    } else {
      shell->prompt_unavailable();
    }
    // Without info, on_device_info takes its failure path and never reaches facts_learnt, so the
    // shell is told here instead.
    if (!result.info) shell->settle_identity();
  }
  if (ScreenControl* screen = area_->abilities().screen.get()) {
    // A list the probe already fetched is reused, even if it is empty; the panel is asked to
    // refresh only when there is none.
    if (result.displays) {
      screen->set_displays(*result.displays, true);
    } else {
      screen->refresh_displays(true);
    }
  }
  if (result.info) {
    on_device_info(h, OperationResult<Json>::succeeded(QStringLiteral("device_info"), *result.info));
    return;
  }
  // A missing info becomes a failed result, so success and failure both end in on_device_info. An
  // empty error reads "no reply".
  const QString error = result.error.isEmpty() ? QStringLiteral("no reply") : result.error;
  on_device_info(h, OperationResult<Json>::failed(QStringLiteral("device_info"),
                                                  std::make_exception_ptr(ADBError(error.toStdString()))));
}

// Turns the probe's details into the log line, the chips and the pages' facts. A failed result is
// only logged, and facts_ keeps the quick identity from on_connected.
void DeviceTab::on_device_info(const std::shared_ptr<ADBHandler>& h, const OperationResult<Json>& details) {
  if (h != handler_) return;
  if (!details.success) {
    QString error = error_message(details.error);
    if (error.isEmpty()) error = QStringLiteral("no reply");
    Q_EMIT log(QStringLiteral("[INFO] Device details are still unavailable: ") + error);
    return;
  }
  // A success without a value becomes a null Json, which is no object, so the earlier facts and
  // chips stay as they are.
  const Json info = details.value.value_or(Json());
  if (!info.is_object()) return;
  facts_ = DeviceFacts::from_json(info);
  automotive_ = facts_.automotive;
  QString kind_label = facts_.kind_label.trimmed();
  if (kind_label.isEmpty() && automotive_) kind_label = QStringLiteral("Automotive");
  const QString version = facts_.android_version.trimmed();
  const QString abi = facts_.abi.trimmed();
  // For example "[OK] Acme X1 · Android 14 (SDK 34) · arm64-v8a", then " · Automotive" when there
  // is a kind label and the detection reason in brackets when one is known.
  QString line = QStringLiteral("[OK] ") + facts_.manufacturer.trimmed() + QLatin1Char(' ') + facts_.model.trimmed() +
                 QStringLiteral(" · Android ") + version + QStringLiteral(" (SDK ") + facts_.sdk.trimmed() +
                 QStringLiteral(") · ") + abi;
  if (!kind_label.isEmpty()) line += QStringLiteral(" · ") + kind_label;
  const QString reason = facts_.kind_reason.trimmed();
  if (!reason.isEmpty()) line += QStringLiteral(" (detected from ") + reason + QLatin1Char(')');
  Q_EMIT log(line);

  QStringList chips;
  if (!version.isEmpty()) chips << QStringLiteral("Android ") + version;
  chips << abi;
  if (automotive_) chips << QStringLiteral("Automotive");
  chips << ChipRow::transport(session_);
  chips_->set_texts(chips);

  // Pages that exist by now learn the facts before the ivi tab is added.
  for (TabPage* page : area_->all()) page->facts_learnt(facts_, automotive_);
  if (automotive_) area_->add_ivi_tab();
}

// ---------------------------------------------------------------- routing

void DeviceTab::show_subtab(const QString& key) {
  if (!handler_) return;
  QWidget* page = area_->routed(key);
  if (!page) return;
  // In split view a page that already has a pane just gets the focus and the layout stays. For any
  // other page the split is left first, and then the tab is switched.
  if (split_->active()) {
    const QString split_key = split_->key_of(page);
    if (!split_key.isEmpty() && split_->keys().contains(split_key)) {
      split_->focus(split_key);
      return;
    }
    split_->leave(key);
  }
  device_tabs_->setCurrentWidget(page);
}

void DeviceTab::save_active_output() {
  if (!handler_) {
    inform(this, QStringLiteral("Save output"), QStringLiteral("Connect a device first."));
    return;
  }
  // Stays empty in split view when the focus is in none of the panes.
  QString key;
  if (split_->active()) {
    // In split view the pane holding the keyboard focus decides.
    QWidget* focus = QApplication::focusWidget();
    for (const QString& k : split_->keys()) {
      QFrame* pane = split_->pane(k);
      if (pane && focus && pane->isAncestorOf(focus)) {
        key = k;
        break;
      }
    }
  } else {
    key = area_->key_of(device_tabs_->currentWidget());
  }
  // A page not built yet has nothing to save.
  for (const QPointer<TabPage>& page : area_->built().value(key))
    if (page && page->save_output()) return;
  // Reached when no built page under the key reported a save; the first one that does ends the
  // method.
  inform(this, QStringLiteral("Save output"),
         QStringLiteral("Switch to the Shell or Logcat tab, then Save to write its full output to a file."));
}

void DeviceTab::on_subtab_changed(int) {
  if (!session_closed_) {
    const QList<TabPage*> current = area_->of(area_->key_of(device_tabs_->currentWidget()));
    if (!current.isEmpty()) {
      // Guarded pointers, because a page may be deleted before the queued call runs.
      QList<QPointer<TabPage>> focus(current.begin(), current.end());
      QTimer::singleShot(0, this, [focus] {
        for (const QPointer<TabPage>& page : focus)
          if (page) page->take_focus();
      });
    }
  }
  // Runs for a closed session too, and uses the tab's real visibility, so switching pages in a
  // hidden tab does not mark it active.
  set_workspace_active(isVisible());
}

void DeviceTab::set_workspace_active(bool active) { area_->show(active, split_->keys()); }

// Only watches: every event is still passed to the base class. Layout requests of the tab widget
// refit the header, and focus entering any other watched object makes all pages yield the
// keyboard.
bool DeviceTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched == device_tabs_) {
    // Queued so that the refit runs after this event has been handled, not in the middle of it.
    if (event->type() == QEvent::LayoutRequest)
      QMetaObject::invokeMethod(
          this, [this] { header_->refit(); }, Qt::QueuedConnection);
    return DevicePage::eventFilter(watched, event);
  }
  if (event->type() == QEvent::FocusIn)
    for (TabPage* page : area_->all()) page->yield_keyboard();
  return DevicePage::eventFilter(watched, event);
}

}  // namespace velmora::gui
