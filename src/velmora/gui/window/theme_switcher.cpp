/*
 * Switches the application's theme and keeps the window in step with it. A pick from either list
 * of entries and a click on the toggle both end in apply, which stores the choice, styles the
 * application, refreshes the widgets that follow the theme, and then updates the toggle and the
 * check marks. The two lists are filled by one routine and kept by theme key, so a single current
 * name settles which entry is checked in each.
 */
#include "velmora/gui/window/theme_switcher.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>
#include <utility>

#include "velmora/gui/device_page.h"
#include "velmora/gui/toolkit/error_hooks.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/stylesheet.h"
#include "velmora/gui/toolkit/theme.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"

namespace velmora::gui {

ThemeSwitcher::ThemeSwitcher(QWidget* window, ThemeSwitcherHooks hooks)
    : QObject(window), window_(window), hooks_(std::move(hooks)) {}

void ThemeSwitcher::apply(const QString& key, bool persist, bool announce) {
  const QString name = resolve_name(key);
  // current_name() is read before apply_to_app switches, so theme_choice gets the outgoing theme
  // beside the new one.
  if (persist) settings::update(theme_choice(name, current_name()));
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) apply_to_app(*app, name);
  // These steps come after the switch because the toggle and the check marks are worked out from
  // the current theme.
  refresh_followers();
  sync_toggle();
  if (hooks_.refresh_sessions) hooks_.refresh_sessions();
  if (announce && hooks_.log) hooks_.log(QStringLiteral("[OK] Theme: ") + theme_label(name));
}

void ThemeSwitcher::fill_menu(QMenu* menu) { menu_entries_ = add_choices(menu); }

QHash<QString, QAction*> ThemeSwitcher::add_choices(QMenu* menu) {
  QHash<QString, QAction*> entries;
  const auto group = [&](bool light) {
    const detail::IconTone kind = detail::theme_kind_icon(light);
    QAction* heading = menu->addAction(icon(kind.icon, kind.tone),
                                       light ? QStringLiteral("Light themes") : QStringLiteral("Dark themes"));
    heading->setEnabled(false);
    for (const QString& key : theme_names()) {
      if (is_light(key) != light) continue;
      QAction* entry = menu->addAction(theme_label(key));
      entry->setCheckable(true);
      entry->setData(key);
      // The key is captured by value because the slot runs long after this loop; apply's defaults
      // store and announce the choice.
      connect(entry, &QAction::triggered, this, guard_slot([this, key] { apply(key); }));
      entries.insert(key, entry);
    }
  };
  group(false);
  menu->addSeparator();
  group(true);
  return entries;
}

void ThemeSwitcher::add_toggle(QToolBar* ribbon) {
  toggle_ = new QAction(window_);
  auto* menu = new QMenu(window_);
  toggle_entries_ = add_choices(menu);
  toggle_->setMenu(menu);
  // Only the action's own signal toggles: the tool button's and the tool
  // bar's triggered() also fire for the list's entries.
  connect(toggle_, &QAction::triggered, this, guard_slot([this] { toggle(); }));
  ribbon->addAction(toggle_);
  if (auto* button = qobject_cast<QToolButton*>(ribbon->widgetForAction(toggle_))) {
    button->setObjectName(QStringLiteral("themeToggle"));
    button->setPopupMode(QToolButton::MenuButtonPopup);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  }
  sync_toggle();
}

void ThemeSwitcher::sync_toggle() {
  // toggle_ is null until add_toggle has run; the Themes menu's checks are still updated then.
  if (toggle_) {
    const QString target = toggle_target();
    const detail::IconTone kind = detail::theme_kind_icon(is_light(target));
    toggle_->setIcon(icon(kind.icon, kind.tone));
    toggle_->setText(theme_label(target));
    toggle_->setToolTip(QStringLiteral("Switch to the %1 theme (arrow: choose any theme)").arg(theme_label(target)));
  }
  sync_checks();
}

void ThemeSwitcher::sync_checks() {
  const QString current = current_name();
  // setChecked does not emit triggered, so this starts no second switch. It also restores the
  // check that a click on the current theme's own entry has just cleared.
  for (auto* map : {&menu_entries_, &toggle_entries_})
    for (auto it = map->begin(); it != map->end(); ++it) it.value()->setChecked(it.key() == current);
}

void ThemeSwitcher::toggle() { apply(toggle_target()); }

void ThemeSwitcher::refresh_followers() {
  for (QWidget* child : window_->findChildren<QWidget*>())
    if (auto* follower = dynamic_cast<ThemeFollower*>(child)) follower->refresh_theme();
}

}  // namespace velmora::gui
