#include "velmora/gui/device_tab/page_area.h"

#include <QTimer>

#include "velmora/core/handler.h"
#include "velmora/gui/device_tab/page_table.h"
#include "velmora/gui/device_tab/recovery.h"
#include "velmora/gui/device_tab/split_view.h"
#include "velmora/gui/toolkit/flowlayout.h"
#include "velmora/gui/toolkit/icons.h"

namespace velmora::gui {

namespace {

QIcon section_icon(const QString& label) {
  const auto [name, tone] = page_icon(label);
  return icon(name, tone);
}

}  // namespace

QWidget* DeviceTab::PageArea::build(const QString& device_name, const IdentityPayload& p) {
  const TabHooks page_hooks = hooks(device_name);
  QMap<QString, QWidget*> made;
  QWidget* home = nullptr;
  for (const PageRow& row : page_table()) {
    if (row.build == PageBuild::AtConnect && (row.terminal_only || !tab_.terminal_only_)) {
      made[row.key] = make(row, page_hooks).widget;
      if (row.terminal_only && !home) home = made[row.key];
    }
  }

  if (p.prompt) {
    if (offers_.apply_prompt) offers_.apply_prompt(p.prompt->is_root, p.prompt->identity);
  } else if (p.probe_pending) {
    if (offers_.expect_prompt) offers_.expect_prompt();
  }
  if (tab_.terminal_only_)
    for (TabPage* page : all()) page->facts_learnt(tab_.facts_, tab_.automotive_);

  for (const PageRow& row : page_table()) {
    if (tab_.terminal_only_ && !row.terminal_only) continue;
    if (row.build == PageBuild::AtConnect) {
      add(made.value(row.key), row.label_for(tab_.automotive_));
      route(row, made.value(row.key));
    } else if (row.build == PageBuild::FirstShow) {
      route(row, add_lazy(row.key, row.label_for(tab_.automotive_),
                          [this, row = &row, page_hooks]() -> QWidget* { return make(*row, page_hooks).widget; }));
    }
  }

  return home;
}

PageContext DeviceTab::PageArea::context() const {
  return {.handler = tab_.handler_,
          .gate = tab_.gate_,
          .dispatcher = tab_.dispatcher_,
          .target = tab_.session_,
          .facts = tab_.facts_,
          .automotive = tab_.automotive_};
}

TabHooks DeviceTab::PageArea::hooks(const QString& device_name) {
  TabHooks out;
  out.device_name = device_name;
  out.shell_lost = [this] { tab_.recovery_->on_shell_lost(); };
  out.reboot_asked = [this](const std::optional<QString>& mode) { tab_.recovery_->on_local_reboot(mode); };
  out.reboot = [this] { tab_.reboot(); };
  out.displays_changed = [this](const DisplayList& displays) { on_displays_found(displays); };
  out.all_displays_requested = [this] { show_all_displays(); };
  out.rescan_displays = [this] {
    if (offers_.refresh_displays) offers_.refresh_displays(false);
  };
  out.screen_active = [this](bool active) { Q_EMIT tab_.screen_active(active); };
  out.focus_watcher = &tab_;
  return out;
}

MadePage DeviceTab::PageArea::make(const PageRow& row, const TabHooks& hooks) {
  MadePage made = row.make(context(), hooks);
  QList<QPointer<TabPage>>& pages = pages_[row.key];
  for (TabPage* page : made.pages) {
    QObject::connect(page, &TabPage::log, &tab_, &DeviceTab::log);
    pages.append(page);
  }
  offers_.take(made.offers);
  if (made.offers.start_screen) screen_key_ = row.key;
  return made;
}

QWidget* DeviceTab::PageArea::built_page(const QString& key) const {
  LazyPage* holder = lazy_pages_.value(key);
  return holder ? holder->page() : nullptr;
}

QList<TabPage*> DeviceTab::PageArea::of(const QString& key) const {
  QList<TabPage*> out;
  for (const QPointer<TabPage>& page : pages_.value(key))
    if (page) out << page.data();
  return out;
}

QList<TabPage*> DeviceTab::PageArea::all() const {
  QList<TabPage*> out;
  for (const PageRow& row : page_table()) out << of(row.key);
  return out;
}

void DeviceTab::PageArea::route(const PageRow& row, QWidget* widget) {
  for (const QString& key : row.routing_keys()) subtabs_[key] = widget;
}

QString DeviceTab::PageArea::key_of(QWidget* widget) const {
  if (!widget) return {};
  for (const PageRow& row : page_table()) {
    const auto it = subtabs_.constFind(row.key);
    if (it != subtabs_.constEnd() && it.value() == widget) return row.key;
  }
  return {};
}

// ---------------------------------------------------------------- adding pages

QStringList DeviceTab::PageArea::labels() const {
  QStringList out;
  for (int i = 0; i < tab_.device_tabs_->count(); ++i) out << tab_.device_tabs_->tabText(i);
  return out;
}

int DeviceTab::PageArea::add(QWidget* page, const QString& label) {
  subtab_meta_[page] = label;
  int index = tab_.device_tabs_->indexOf(page);
  if (index < 0) {
    index = tab_.device_tabs_->addTab(page, label);
  } else {
    tab_.device_tabs_->setTabText(index, label);
  }
  tab_.device_tabs_->setTabIcon(index, section_icon(label));
  return index;
}

LazyPage* DeviceTab::PageArea::add_lazy(const QString& key, const QString& label, LazyPage::Factory factory) {
  auto* holder = new LazyPage(std::move(factory));
  lazy_pages_[key] = holder;
  subtabs_[key] = holder;
  add(holder, label);
  return holder;
}

// ---------------------------------------------------------------- displays page

void DeviceTab::PageArea::add_ivi_tab() {
  if (!offers_.displays || !tab_.handler_ || tab_.terminal_only_ || tab_.session_closed_) return;
  const PageRow& row = displays_row();
  const QString label = row.label_for(tab_.automotive_);
  if (QWidget* built = subtabs_.value(row.key)) {
    if (tab_.device_tabs_->indexOf(built) >= 0) add(built, label);
    else subtab_meta_[built] = label;
    return;
  }
  QWidget* page = make(row, hooks(QString())).widget;
  add(page, label);
  route(row, page);
  const DisplayList known = offers_.displays();
  if (!known.empty()) {
    offers_.show_displays(known);
  } else {
    offers_.refresh_displays(true);
  }
}

void DeviceTab::PageArea::on_displays_found(const DisplayList& displays) {
  if (tab_.session_closed_ || tab_.terminal_only_) return;
  if (displays.size() > 1 || tab_.automotive_) add_ivi_tab();
  if (offers_.show_displays) offers_.show_displays(displays);
}

void DeviceTab::PageArea::show_all_displays() {
  add_ivi_tab();
  if (!offers_.show_displays) return;
  tab_.show_subtab(displays_row().key);
  if (offers_.shows_no_display() && offers_.refresh_displays) offers_.refresh_displays(false);
}

void DeviceTab::PageArea::show(bool active) {
  for (const PageRow& row : page_table()) {
    const bool shown = !tab_.split_->active() ? tab_.device_tabs_->currentWidget() == subtabs_.value(row.key)
                                         : tab_.split_->keys().contains(row.key);
    for (TabPage* page : of(row.key)) {
      if (active && shown) {
        page->shown();
      } else {
        page->hidden();
      }
    }
  }
}

}  // namespace velmora::gui
