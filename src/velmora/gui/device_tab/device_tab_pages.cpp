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
#include "velmora/gui/pages/device_commands.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/device_tab/device_tab_p.h"
#include "velmora/gui/device_tab/recovery.h"
#include "velmora/gui/device_tab/split_view.h"
#include "velmora/gui/device_tab/tab_header.h"
#include "velmora/gui/device_tab/page_table.h"
#include "velmora/gui/toolkit/flowlayout.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/prompt.h"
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
  if (session_closed_ || handler_) {
    release_handler(h);
    return;
  }
  handler_ = h;
  header_->reconnect()->hide();
  failure_view_->hide();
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
  if (device_name.isEmpty()) device_name = handler_->serial().value_or(QString());
  if (device_name.isEmpty()) device_name = QStringLiteral("android");

  status_->set_sentence(QStringLiteral("Connected — ") + device_name);
  title_label_->setText(device_name);
  Q_EMIT log(QStringLiteral("[OK] ") + target_name() + QStringLiteral(": connected"));
  enable_actions(true);
  QTimer::singleShot(0, this, &DeviceTab::announce_connected);

  // The pages made at connect come first (a terminal-only tab has the
  // Terminal page alone), then every page takes its place in page order.
  facts_ = DeviceFacts::from_json(quick);
  // The device's pages share one dispatcher of device commands.
  if (!terminal_only_ && !dispatcher_) {
    dispatcher_ = new DeviceCommandDispatcher();
    dispatcher_->start();
  }
  const TabHooks hooks = page_hooks(device_name);
  QMap<QString, QWidget*> made;
  QWidget* home = nullptr;
  for (const PageRow& row : page_table()) {
    if (row.build == PageBuild::AtConnect && (row.terminal_only || !terminal_only_)) {
      made[row.key] = make_page(row, hooks).widget;
      if (row.terminal_only && !home) home = made[row.key];
    }
  }

  if (p.prompt) {
    if (offers_.apply_prompt) offers_.apply_prompt(p.prompt->is_root, p.prompt->identity);
  } else if (p.probe_pending) {
    if (offers_.expect_prompt) offers_.expect_prompt();
  }
  if (terminal_only_)
    for (TabPage* page : all_pages()) page->facts_learnt(facts_, automotive_);

  for (const PageRow& row : page_table()) {
    if (terminal_only_ && !row.terminal_only) continue;
    if (row.build == PageBuild::AtConnect) {
      add_subtab(made.value(row.key), row.label_for(automotive_));
      route(row, made.value(row.key));
    } else if (row.build == PageBuild::FirstShow) {
      route(row, add_lazy_page(row.key, row.label_for(automotive_),
                               [this, row = &row, hooks]() -> QWidget* { return make_page(*row, hooks).widget; }));
    }
  }

  device_tabs_->setCurrentWidget(home);
  header_->place();
  if (!friendly.isEmpty()) Q_EMIT title_changed(friendly);
}

PageContext DeviceTab::page_context() const {
  return {.handler = handler_,
          .gate = gate_,
          .dispatcher = dispatcher_,
          .target = session_,
          .facts = facts_,
          .automotive = automotive_};
}

TabHooks DeviceTab::page_hooks(const QString& device_name) {
  TabHooks hooks;
  hooks.device_name = device_name;
  hooks.shell_lost = [this] { recovery_->on_shell_lost(); };
  hooks.reboot_asked = [this](const std::optional<QString>& mode) { recovery_->on_local_reboot(mode); };
  hooks.reboot = [this] { reboot(); };
  hooks.displays_changed = [this](const DisplayList& displays) { on_displays_found(displays); };
  hooks.all_displays_requested = [this] { show_all_displays(); };
  hooks.rescan_displays = [this] {
    if (offers_.refresh_displays) offers_.refresh_displays(false);
  };
  hooks.screen_active = [this](bool active) { Q_EMIT screen_active(active); };
  hooks.focus_watcher = this;
  return hooks;
}

MadePage DeviceTab::make_page(const PageRow& row, const TabHooks& hooks) {
  MadePage made = row.make(page_context(), hooks);
  QList<QPointer<TabPage>>& pages = pages_[row.key];
  for (TabPage* page : made.pages) {
    connect(page, &TabPage::log, this, &DeviceTab::log);
    pages.append(page);
  }
  offers_.take(made.offers);
  if (made.offers.start_screen) screen_key_ = row.key;
  return made;
}

QList<TabPage*> DeviceTab::pages_of(const QString& key) const {
  QList<TabPage*> out;
  for (const QPointer<TabPage>& page : pages_.value(key))
    if (page) out << page.data();
  return out;
}

QList<TabPage*> DeviceTab::all_pages() const {
  QList<TabPage*> out;
  for (const PageRow& row : page_table()) out << pages_of(row.key);
  return out;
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
  if (session_closed_ || !handler_ || h != handler_) return;
  if (offers_.apply_prompt) {
    if (result.prompt) {
      offers_.apply_prompt(result.prompt->is_root, result.prompt->identity);
    } else {
      offers_.prompt_unavailable();
    }
    if (!result.info) offers_.settle_identity();
  }
  if (offers_.set_displays) {
    if (result.displays) {
      offers_.set_displays(*result.displays, true);
    } else {
      offers_.refresh_displays(true);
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
  if (h != handler_) return;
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

  for (TabPage* page : all_pages()) page->facts_learnt(facts_, automotive_);
  if (automotive_) add_ivi_tab();
}

// ---------------------------------------------------------------- displays page

void DeviceTab::add_ivi_tab() {
  if (!offers_.displays || !handler_ || terminal_only_ || session_closed_) return;
  const PageRow& row = displays_row();
  const QString label = row.label_for(automotive_);
  if (QWidget* built = subtabs_.value(row.key)) {
    if (device_tabs_->indexOf(built) >= 0) add_subtab(built, label);
    else subtab_meta_[built] = label;
    return;
  }
  QWidget* page = make_page(row, page_hooks(QString())).widget;
  add_subtab(page, label);
  route(row, page);
  const DisplayList known = offers_.displays();
  if (!known.empty()) {
    offers_.show_displays(known);
  } else {
    offers_.refresh_displays(true);
  }
}

void DeviceTab::on_displays_found(const DisplayList& displays) {
  if (session_closed_ || terminal_only_) return;
  if (displays.size() > 1 || automotive_) add_ivi_tab();
  if (offers_.show_displays) offers_.show_displays(displays);
}

void DeviceTab::show_all_displays() {
  add_ivi_tab();
  if (!offers_.show_displays) return;
  show_subtab(displays_row().key);
  if (offers_.shows_no_display() && offers_.refresh_displays) offers_.refresh_displays(false);
}

// ---------------------------------------------------------------- routing

void DeviceTab::show_subtab(const QString& key) {
  if (!handler_) return;
  QWidget* page = subtabs_.value(key);
  if (!page) return;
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
    key = page_key_of(device_tabs_->currentWidget());
  }
  // A page not built yet has nothing to save.
  for (const QPointer<TabPage>& page : pages_.value(key))
    if (page && page->save_output()) return;
  inform(this, QStringLiteral("Save output"),
         QStringLiteral("Switch to the Shell or Logcat tab, then Save to write its full output to a file."));
}

void DeviceTab::on_subtab_changed(int) {
  if (!session_closed_) {
    const QList<TabPage*> current = pages_of(page_key_of(device_tabs_->currentWidget()));
    if (!current.isEmpty()) {
      QList<QPointer<TabPage>> focus(current.begin(), current.end());
      QTimer::singleShot(0, this, [focus] {
        for (const QPointer<TabPage>& page : focus)
          if (page) page->take_focus();
      });
    }
  }
  set_workspace_active(isVisible());
}

void DeviceTab::set_workspace_active(bool active) { show_pages(active); }

void DeviceTab::show_pages(bool active) {
  for (const PageRow& row : page_table()) {
    const bool shown = !split_->active() ? device_tabs_->currentWidget() == subtabs_.value(row.key)
                                         : split_->keys().contains(row.key);
    for (TabPage* page : pages_of(row.key)) {
      if (active && shown) {
        page->shown();
      } else {
        page->hidden();
      }
    }
  }
}

bool DeviceTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched == device_tabs_) {
    if (event->type() == QEvent::LayoutRequest)
      QMetaObject::invokeMethod(this, [this] { header_->refit(); }, Qt::QueuedConnection);
    return DevicePage::eventFilter(watched, event);
  }
  if (event->type() == QEvent::FocusIn)
    for (TabPage* page : all_pages()) page->yield_keyboard();
  return DevicePage::eventFilter(watched, event);
}

}  // namespace velmora::gui
