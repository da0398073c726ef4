// The device tab's pages: adopting the handler, building the pages (Terminal
// and Device Control at connect, the others when first shown), the device
// details, the displays page, page routing, saving output and workspace
// activity. Split view is in device_tab_split.cpp.
#include <QApplication>
#include <QComboBox>
#include <QSet>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "velmora/core/handler.h"
#include "velmora/gui/pages/terminal/android_shell.h"
#include "velmora/gui/pages/apps/apps_panel.h"
#include "velmora/gui/device_tab/control_view.h"
#include "velmora/gui/pages/control/controls_panel.h"
#include "velmora/gui/pages/device_commands.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/device_tab/device_tab_p.h"
#include "velmora/gui/device_tab/page_table.h"
#include "velmora/gui/pages/screen/display_wall.h"
#include "velmora/gui/toolkit/flowlayout.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/toolkit/prompt.h"
#include "velmora/gui/pages/terminal/shell_panel.h"
#include "velmora/util/json.h"

namespace velmora::gui {

using util::Json;

namespace {

QIcon section_icon(const QString& label) {
  const auto [name, tone] = page_icon(label);
  return icon(name, tone);
}

}  // namespace

// ---------------------------------------------------------------- LazyPage

LazyPage::LazyPage(Factory factory, QWidget* parent) : QWidget(parent), factory_(std::move(factory)) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

QWidget* LazyPage::ensure_built() {
  if (!page_ && factory_) {
    Factory f = std::move(factory_);
    factory_ = nullptr;
    QWidget* built = f();
    if (built) {
      page_ = built;
      layout_->addWidget(built);
      if (isVisible()) built->show();
    }
  }
  return page_;
}

QWidget* LazyPage::release() {
  factory_ = nullptr;
  return page_;
}

void LazyPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ensure_built();
}

// ---------------------------------------------------------------- adopting the handler

void DeviceTab::on_connected(std::shared_ptr<ADBHandler> h, std::optional<IdentityPayload> payload) {
  if (session_closed_ || handler) {
    release_handler(h);
    return;
  }
  handler = h;
  btn_reconnect->hide();
  failure_view->hide();
  set_link(LinkState::Connected);

  const IdentityPayload p = payload.value_or(IdentityPayload{});
  const Json quick = p.has_quick_identity() ? p.quick_identity : Json::object();
  QStringList parts;
  for (const char* key : {"manufacturer", "model"}) {
    const QString t = util::json_string_or_integer(quick, key).trimmed();
    if (!t.isEmpty()) parts << t;
  }
  const QString friendly = parts.join(QLatin1Char(' '));
  QString device_name = friendly;
  if (device_name.isEmpty()) device_name = target_name();
  if (device_name.isEmpty()) device_name = handler->serial().value_or(QString());
  if (device_name.isEmpty()) device_name = QStringLiteral("android");

  status->set_sentence(QStringLiteral("Connected — ") + device_name);
  title_label->setText(device_name);
  Q_EMIT log(QStringLiteral("[OK] ") + target_name() + QStringLiteral(": connected"));
  enable_actions(true);
  QTimer::singleShot(0, this, &DeviceTab::announce_connected);

  // The pages made at connect come first (a terminal-only tab has the
  // Terminal page alone), then every page takes its place in page order.
  facts_ = DeviceFacts::from_json(quick);
  const PageSeed seed{device_name};
  QMap<QString, QWidget*> made;
  for (const PageRow& row : page_table())
    if (row.build == PageBuild::AtConnect && (row.terminal_only || !terminal_only_))
      made[row.key] = make_page(row, seed).widget;

  if (p.prompt) {
    shell->android_widget->apply_prompt(p.prompt->is_root, p.prompt->identity);
  } else if (p.probe_pending) {
    shell->android_widget->expect_prompt();
  }
  if (terminal_only_) shell->android_widget->update_identity(facts_);

  for (const PageRow& row : page_table()) {
    if (terminal_only_ && !row.terminal_only) continue;
    if (row.build == PageBuild::AtConnect) {
      add_subtab(made.value(row.key), row.label_for(automotive_));
      route(row, made.value(row.key));
    } else if (row.build == PageBuild::FirstShow) {
      route(row, add_lazy_page(row.key, row.label_for(automotive_),
                               [this, row = &row, seed]() -> QWidget* { return make_page(*row, seed).widget; }));
    }
  }

  device_tabs_->setCurrentWidget(shell);
  place_header();
  if (!friendly.isEmpty()) Q_EMIT title_changed(friendly);
}

PageContext DeviceTab::page_context() const {
  return {.handler = handler,
          .gate = gate_,
          .dispatcher = dispatcher_,
          .target = session,
          .facts = facts_,
          .automotive = automotive_};
}

MadePage DeviceTab::make_page(const PageRow& row, const PageSeed& seed) {
  MadePage made = row.make(*this, seed);
  QList<QPointer<TabPage>>& pages = pages_[row.key];
  for (TabPage* page : made.pages) {
    connect(page, &TabPage::log, this, &DeviceTab::log);
    pages.append(page);
  }
  return made;
}

void DeviceTab::route(const PageRow& row, QWidget* widget) {
  for (const QString& key : row.routing_keys()) subtabs_[key] = widget;
}

QString DeviceTab::page_key_of(QWidget* widget) const {
  if (!widget) return {};
  for (const PageRow& row : page_table()) {
    const auto it = subtabs_.constFind(row.key);
    if (it != subtabs_.constEnd() && it.value() == widget) return row.key;
  }
  return {};
}

void DeviceTab::build_control_view() {
  if (!dispatcher_) {
    dispatcher_ = new DeviceCommandDispatcher();
    dispatcher_->start();
  }
  mirror_tab = new MirrorPanel(page_context(), true);
  connect(mirror_tab, &MirrorPanel::video_active_changed, this, &DeviceTab::screen_active);
  connect(mirror_tab, &MirrorPanel::displays_changed, this, &DeviceTab::on_displays_found);
  connect(mirror_tab, &MirrorPanel::all_displays_requested, this, &DeviceTab::show_all_displays);
  // Control-centre input goes to the display the screen shows, read at
  // every press.
  QPointer<MirrorPanel> screen = mirror_tab;
  controls = new ControlsPanel(
      page_context(), true, [this] { reboot(); },
      [screen]() -> std::optional<long long> { return screen ? screen->input_display_id() : std::nullopt; });
  QFrame* screen_card = make_control_card(QStringLiteral("mirrorView"), QString(), 340, mirror_tab);
  QFrame* controls_card = make_control_card(QStringLiteral("sidePanel"), QStringLiteral("Device controls"), 280, controls);
  auto* toggle = new QToolButton;
  toggle->setObjectName(QStringLiteral("iconButton"));
  toggle->setIcon(icon(QStringLiteral("sliders"), QStringLiteral("purple")));
  toggle->setIconSize(QSize(18, 18));
  toggle->setToolButtonStyle(Qt::ToolButtonIconOnly);
  toggle->setCheckable(true);
  toggle->setChecked(true);
  mirror_tab->add_toolbar_widget(toggle);
  auto* view = new ControlView(mirror_tab, screen_card, controls, controls_card, toggle);
  view->setObjectName(QStringLiteral("deviceControlView"));
  combo_view = view;
}

// ---------------------------------------------------------------- adding pages

int DeviceTab::add_subtab(QWidget* page, const QString& label) {
  subtab_meta_[page] = label;
  int index = device_tabs_->indexOf(page);
  if (index < 0) {
    index = device_tabs_->addTab(page, label);
  } else {
    device_tabs_->setTabText(index, label);
  }
  device_tabs_->setTabIcon(index, section_icon(label));
  return index;
}

LazyPage* DeviceTab::add_lazy_page(const QString& key, const QString& label, LazyPage::Factory factory) {
  auto* holder = new LazyPage(std::move(factory));
  lazy_pages_[key] = holder;
  subtabs_[key] = holder;
  add_subtab(holder, label);
  return holder;
}

QWidget* DeviceTab::built_page(const QString& key) const {
  LazyPage* holder = lazy_pages_.value(key);
  return holder ? holder->page() : nullptr;
}

QWidget* DeviceTab::subtab(const QString& key) const { return subtabs_.value(key); }

QStringList DeviceTab::page_labels() const {
  QStringList out;
  for (int i = 0; i < device_tabs_->count(); ++i) out << device_tabs_->tabText(i);
  return out;
}

// ---------------------------------------------------------------- device details

void DeviceTab::on_probe_details(std::shared_ptr<ADBHandler> h, ProbeResult result) {
  if (session_closed_ || !handler || h != handler) return;
  if (shell) {
    if (result.prompt) {
      shell->android_widget->apply_prompt(result.prompt->is_root, result.prompt->identity);
    } else {
      shell->android_widget->prompt_unavailable();
    }
    if (!result.info) shell->android_widget->update_identity(shell->android_widget->info());
  }
  if (mirror_tab) {
    if (result.displays) {
      mirror_tab->set_displays(*result.displays, true);
    } else {
      mirror_tab->refresh_displays(true);
    }
  }
  if (result.info) {
    on_device_info(h, OperationResult<Json>::succeeded(QStringLiteral("device_info"), *result.info));
    return;
  }
  const QString error = result.error.isEmpty() ? QStringLiteral("no reply") : result.error;
  on_device_info(h, OperationResult<Json>::failed(QStringLiteral("device_info"),
                                                  std::make_exception_ptr(ADBError(error.toStdString()))));
}

void DeviceTab::on_device_info(const std::shared_ptr<ADBHandler>& h, const OperationResult<Json>& details) {
  if (h != handler) return;
  if (!details.success) {
    QString error = error_message(details.error);
    if (error.isEmpty()) error = QStringLiteral("no reply");
    Q_EMIT log(QStringLiteral("[INFO] Device details are still unavailable: ") + error);
    return;
  }
  const Json info = details.value.value_or(Json());
  if (!info.is_object()) return;
  facts_ = DeviceFacts::from_json(info);
  automotive_ = facts_.automotive;
  QString kind_label = facts_.kind_label.trimmed();
  if (kind_label.isEmpty() && automotive_) kind_label = QStringLiteral("Automotive");
  const QString version = facts_.android_version.trimmed();
  const QString abi = facts_.abi.trimmed();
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
  chips << transport_chips();
  replace_chips(chips);

  if (apps_) apps_->set_automotive_default(automotive_);
  if (mirror_tab) mirror_tab->set_automotive_default(automotive_);
  if (display_wall) display_wall->set_automotive(automotive_);
  if (automotive_) add_ivi_tab();
  const QString size = facts_.display_size.trimmed();
  if (!size.isEmpty() && mirror_tab) mirror_tab->set_default_display_size(size);
  if (shell) shell->android_widget->update_identity(facts_);
}

// ---------------------------------------------------------------- displays page

void DeviceTab::add_ivi_tab() {
  if (!mirror_tab || !handler || terminal_only_ || session_closed_) return;
  const PageRow& row = *page_row(QStringLiteral("ivi"));
  const QString label = row.label_for(automotive_);
  if (display_wall) {
    if (device_tabs_->indexOf(display_wall) >= 0) add_subtab(display_wall, label);
    else subtab_meta_[display_wall] = label;
    return;
  }
  QWidget* page = make_page(row, {}).widget;
  add_subtab(page, label);
  route(row, page);
  const DisplayList known = mirror_tab->displays();
  if (!known.empty()) {
    display_wall->set_displays(known);
  } else {
    mirror_tab->refresh_displays(true);
  }
}

void DeviceTab::on_displays_found(const DisplayList& displays) {
  if (session_closed_ || terminal_only_) return;
  if (displays.size() > 1 || automotive_) add_ivi_tab();
  if (display_wall) display_wall->set_displays(displays);
}

void DeviceTab::show_all_displays() {
  add_ivi_tab();
  if (!display_wall) return;
  show_subtab(QStringLiteral("ivi"));
  if (display_wall->tiles().empty() && mirror_tab) mirror_tab->refresh_displays(false);
}

// ---------------------------------------------------------------- routing

void DeviceTab::show_subtab(const QString& key) {
  if (!handler) return;
  QWidget* page = subtabs_.value(key);
  if (!page) return;
  if (!split_keys_.isEmpty()) {
    const QString split_key = split_key_of(page);
    if (!split_key.isEmpty() && split_keys_.contains(split_key)) {
      focus_split_view(split_key);
      return;
    }
    leave_split(key);
  }
  device_tabs_->setCurrentWidget(page);
}

void DeviceTab::save_active_output() {
  if (!handler) {
    inform(this, QStringLiteral("Save output"), QStringLiteral("Connect a device first."));
    return;
  }
  QString key;
  if (!split_keys_.isEmpty()) {
    // In split view the pane holding the keyboard focus decides.
    QWidget* focus = QApplication::focusWidget();
    for (const QString& k : split_keys_) {
      QFrame* pane = split_panes_.value(k);
      if (pane && focus && pane->isAncestorOf(focus)) {
        key = k;
        break;
      }
    }
  } else {
    key = page_key_of(device_tabs_->currentWidget());
  }
  // A page not built yet has nothing to save.
  for (const QPointer<TabPage>& page : pages_.value(key))
    if (page && page->save_output()) return;
  inform(this, QStringLiteral("Save output"),
         QStringLiteral("Switch to the Shell or Logcat tab, then Save to write its full output to a file."));
}

void DeviceTab::on_subtab_changed(int) {
  if (device_tabs_->currentWidget() == shell && shell && !session_closed_) {
    QPointer<ShellPanel> s = shell;
    QTimer::singleShot(0, this, [s] {
      if (s) s->focus_terminal();
    });
  }
  set_workspace_active(isVisible());
}

void DeviceTab::set_workspace_active(bool active) {
  if (!mirror_tab) return;
  const bool shown = split_keys_.isEmpty() ? device_tabs_->currentWidget() == combo_view
                                           : split_keys_.contains(QStringLiteral("controls"));
  if (active && shown) {
    mirror_tab->resume_max();
  } else {
    mirror_tab->suspend_max();
    mirror_tab->yield_keyboard();
  }
}

bool DeviceTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched == device_tabs_) {
    if (event->type() == QEvent::LayoutRequest)
      QMetaObject::invokeMethod(this, &DeviceTab::refit_header, Qt::QueuedConnection);
    return DevicePage::eventFilter(watched, event);
  }
  if (event->type() == QEvent::FocusIn && mirror_tab) mirror_tab->yield_keyboard();
  return DevicePage::eventFilter(watched, event);
}

}  // namespace velmora::gui
