/*
 * Builds the tab widget and the stack that swaps it with the welcome page, and carries out the
 * closing of tabs. The close button, the menu and close_current() all end in close_tab(), which
 * ends the session, removes the tab, tells the hook and leaves the delete to the event loop.
 * close_sessions() only ends the sessions and keeps the tabs. set_welcome() has to run before
 * update_center(), because it puts both pages into the stack.
 */
#include "velmora/gui/window/tab_area.h"

#include <QAction>
#include <QMenu>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <utility>

#include "velmora/gui/device_page.h"
#include "velmora/gui/toolkit/animated_tab_widget.h"
#include "velmora/gui/toolkit/error_hooks.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/gui/window/operations.h"
#include "velmora/platform/system.h"

namespace velmora::gui {

TabArea::TabArea(QWidget* window, Operations& ops, TabAreaHooks hooks)
    : QObject(window), window_(window), hooks_(std::move(hooks)) {
  tabs_ = new AnimatedTabWidget(window_, 145);
  tabs_->setObjectName(QStringLiteral("mainTabs"));
  tabs_->setDocumentMode(true);
  tabs_->setTabsClosable(true);
  tabs_->setMovable(true);
  // A long device name (a model of 120 characters) is shortened with an
  // ellipsis, whole in the tab's tooltip: drawn whole, it pushed its close
  // button past the window's edge.
  tabs_->setElideMode(Qt::ElideRight);
  tabs_->set_tab_text_limit(TAB_TEXT_LIMIT);
  tabs_->setUsesScrollButtons(true);
  tabs_->tabBar()->setExpanding(false);
  tabs_->tabBar()->setDrawBase(false);
  tabs_->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tabs_, &QTabWidget::tabCloseRequested, this, guard_slot([this](int index) { close_tab(index); }));
  connect(tabs_->tabBar(), &QWidget::customContextMenuRequested, this,
          guard_slot([this](const QPoint& pos) { context_menu(pos); }));
  connect(tabs_, &QTabWidget::currentChanged, this, guard_slot([this](int index) { on_current_changed(index); }));
  auto* corner = new QToolButton(tabs_);
  corner->setObjectName(QStringLiteral("iconButton"));
  corner->setIcon(icon(QStringLiteral("plus"), QStringLiteral("accent")));
  corner->setToolTip(QStringLiteral("Open another device"));
  ops.add_trigger(QStringLiteral("new_session"), corner);
  tabs_->setCornerWidget(corner, Qt::TopRightCorner);
  center_ = new QStackedWidget(window_);
  // Each start before the timer fires merely restarts it, so a group of tabs deleted in one go
  // leads to a single release of memory.
  release_ = new QTimer(this);
  release_->setSingleShot(true);
  release_->setInterval(0);
  connect(release_, &QTimer::timeout, this, [] { platform::release_free_memory(); });
}

void TabArea::set_welcome(QWidget* welcome) {
  welcome_ = welcome;
  // The first widget added to an empty stack becomes its current one, so the welcome page shows
  // from the start.
  center_->addWidget(welcome_);
  center_->addWidget(tabs_);
}

void TabArea::update_center() {
  if (!center_) return;
  center_->setCurrentWidget(tabs_->count() > 0 ? static_cast<QWidget*>(tabs_) : static_cast<QWidget*>(welcome_));
}

void TabArea::on_current_changed(int index) {
  // The index is -1 once the last tab is gone: no page is activated then, but the status text is
  // still brought up to date.
  QWidget* current = index >= 0 ? tabs_->widget(index) : nullptr;
  for (DevicePage* page : device_tabs())
    if (page != current) page->set_workspace_active(false);
  if (auto* page = qobject_cast<DevicePage*>(current)) page->set_workspace_active(true);
  hooks_.update_status();
}

QList<DevicePage*> TabArea::device_tabs() const {
  QList<DevicePage*> out;
  if (!tabs_) return out;
  for (int i = 0; i < tabs_->count(); ++i)
    if (auto* page = qobject_cast<DevicePage*>(tabs_->widget(i))) out << page;
  return out;
}

DevicePage* TabArea::current_tab() const { return tabs_ ? qobject_cast<DevicePage*>(tabs_->currentWidget()) : nullptr; }

void TabArea::close_tab(int index) {
  QWidget* widget = tabs_->widget(index);
  // An index outside the tabs gives no widget, and the call does nothing.
  if (!widget) return;
  const QString title = tabs_->tabText(index);
  // A tab that is not a SessionPage has no session to end and goes straight to removal.
  if (auto* page = dynamic_cast<SessionPage*>(widget)) {
    try {
      page->close_session();
    } catch (...) {
      // The tab's own teardown failed: it is removed all the same, and the
      // failure becomes a warning.
      hooks_.warn_teardown(QStringLiteral("close ") + detail::quoted_title(title) + QStringLiteral(" cleanly"),
                           std::current_exception());
    }
  }
  // Looked up afresh, since closing the session or showing the warning may have let the tabs
  // change; the old index could then name another tab, or this one may already be out.
  const int now = tabs_->indexOf(widget);
  if (now >= 0) tabs_->removeTab(now);
  if (hooks_.tab_closed) hooks_.tab_closed(widget);
  // A tab's pages held up to some hundred megabytes (a full Logcat view
  // above all); once the tab is gone, after its deferred delete, the
  // allocator gives them back. Tabs closed together trim once.
  connect(widget, &QObject::destroyed, release_, qOverload<>(&QTimer::start));
  // removeTab() takes the page out without deleting it. The delete is deferred so that a call
  // still running in the page can return first.
  widget->deleteLater();
  update_center();
  hooks_.update_status();
}

void TabArea::close_current() {
  const int index = tabs_->currentIndex();
  if (index >= 0) close_tab(index);
}

void TabArea::close_tabs(QList<int> indexes) {
  // Closes from the highest index down, because a removed tab shifts those to its right. For tabs
  // 1 and 3, 3 goes first and 1 keeps its place; the other way round, tab 3 would have become 2
  // and the wrong one would close.
  std::sort(indexes.begin(), indexes.end(), std::greater<int>());
  for (int index : indexes) close_tab(index);
}

QMenu* TabArea::build_menu(int index) {
  auto* menu = new QMenu(window_);
  const int count = tabs_->count();
  const auto entry = [&](const QString& text, const QIcon& ic, bool enabled, QList<int> indexes) {
    QAction* action = ic.isNull() ? menu->addAction(text) : menu->addAction(ic, text);
    action->setEnabled(enabled);
    // The action keeps its own copy of the indexes from when the menu was built, so a menu is good
    // only as long as the tabs stay as they were.
    connect(action, &QAction::triggered, this, guard_slot([this, indexes] { close_tabs(indexes); }));
  };
  QList<int> others, left, right, all;
  // With tab 1 of four (0 to 3), others is 0, 2, 3, left is 0 and right is 2, 3. An entry whose
  // list is empty is shown disabled.
  for (int i = 0; i < count; ++i) {
    all << i;
    if (i != index) others << i;
    if (i < index) left << i;
    if (i > index) right << i;
  }
  entry(QStringLiteral("Close tab"), icon(QStringLiteral("x"), QStringLiteral("dim")), true, {index});
  entry(QStringLiteral("Close other tabs"), QIcon(), count > 1, others);
  entry(QStringLiteral("Close tabs to the left"), QIcon(), index > 0, left);
  entry(QStringLiteral("Close tabs to the right"), QIcon(), index < count - 1, right);
  menu->addSeparator();
  entry(QStringLiteral("Close all tabs"), icon(QStringLiteral("x"), QStringLiteral("danger")), true, all);
  return menu;
}

void TabArea::context_menu(const QPoint& pos) {
  const int index = tabs_->tabBar()->tabAt(pos);
  // A click on the empty part of the bar hits no tab and opens no menu.
  if (index < 0) return;
  QMenu* menu = build_menu(index);
  menu->exec(tabs_->tabBar()->mapToGlobal(pos));
  // exec() returns once the menu has closed. As a child of the window, the menu would otherwise
  // stay until the window goes, one more for each right click.
  menu->deleteLater();
}

void TabArea::close_sessions() {
  // No tab is removed here, so walking up by index reaches each one.
  for (int i = 0; i < tabs_->count(); ++i) {
    if (auto* page = dynamic_cast<SessionPage*>(tabs_->widget(i))) {
      try {
        page->close_session();
      } catch (...) {
        // As for one tab: a warning, and the next tab is closed.
        hooks_.warn_teardown(QStringLiteral("close ") + detail::quoted_title(tabs_->tabText(i)),
                             std::current_exception());
      }
    }
  }
}

}  // namespace velmora::gui
