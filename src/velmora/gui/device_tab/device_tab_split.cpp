// The device tab's split view: two or four of its pages side by side,
// stacked or in a grid. The panes hold the same page objects as the page
// area; they move there and back, keeping their state.
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QSet>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/device_tab/page_table.h"
#include "velmora/gui/toolkit/flowlayout.h"
#include "velmora/gui/toolkit/plain_text.h"
#include "velmora/gui/toolkit/prompt.h"

namespace velmora::gui {

// Gives the key of a split table row that shows this page, or an empty string if none does. The
// null check matters: a key the tab lacks also looks up as null, so a null page would match the
// first missing row.
QString DeviceTab::split_key_of(QWidget* page) const {
  if (!page) return {};
  for (const PageRow* row : split_rows())
    if (subtabs_.value(row->key) == page) return row->key;
  return {};
}

// ---------------------------------------------------------------- split view

QList<QStringList> DeviceTab::split_choices() const {
  // Each entry is key, emoji and label, in that order; configure_split() reads them by position.
  // Rows whose page this tab does not have are left out.
  QList<QStringList> out;
  for (const PageRow* row : split_rows())
    if (subtabs_.value(row->key)) out.append({row->key, row->emoji, row->label});
  return out;
}

// Asks which page goes into which pane, then hands the keys to activate_split() in the order of
// the positions. With four panes `vertical` does not affect the layout.
void DeviceTab::configure_split(int panes, bool vertical) {
  const QList<QStringList> choices = split_choices();
  if (choices.size() < panes) {
    inform(this, QStringLiteral("Split view"),
           QStringLiteral("Connect a full device session before arranging a split view."));
    return;
  }
  const QString name = panes == 4 ? QStringLiteral("Four-pane grid")
                       : !vertical ? QStringLiteral("Two panes — side by side")
                                   : QStringLiteral("Two panes — top and bottom");
  QStringList positions;
  if (panes == 4) {
    positions = QStringList{QStringLiteral("Top left"), QStringLiteral("Top right"), QStringLiteral("Bottom left"),
                            QStringLiteral("Bottom right")};
  } else if (!vertical) {
    positions = QStringList{QStringLiteral("Left"), QStringLiteral("Right")};
  } else {
    positions = QStringList{QStringLiteral("Top"), QStringLiteral("Bottom")};
  }
  QStringList items;
  for (const QStringList& c : choices) items << c[1] + QStringLiteral("  ") + c[2];
  QList<int> picked;
  // Starts with a different view in each pane: four panes over six choices give 0, 1, 2, 3. The
  // check above ensures enough choices for the remainder not to wrap.
  for (int i = 0; i < positions.size(); ++i) picked << i % choices.size();
  if (!prompter().picks(this, QStringLiteral("Split view"),
                        name + QLatin1Char('\n') +
                            QStringLiteral("Choose distinct views. The panes share this one device session."),
                        positions, items, picked))
    return;
  QStringList keys;
  // An index outside the list gives an empty key instead of an invalid access.
  for (int index : picked) keys << choices.value(index).value(0);
  // Picks of 0, 1, 1 and 3 make four keys but a set of three, so the sizes differ and the choice
  // is turned down.
  if (QSet<QString>(keys.begin(), keys.end()).size() != keys.size()) {
    warn(this, QStringLiteral("Split view"),
         QStringLiteral("Choose a different view for every pane. A page cannot be shown twice in one session."));
    return;
  }
  activate_split(keys, vertical);
}

// Wraps a page in a titled frame. Adding it to the layout makes the pane its parent, so
// leave_split() must take the page out before the pane is deleted.
QFrame* DeviceTab::make_split_pane(const QString& key, QWidget* page) {
  auto* pane = new QFrame;
  pane->setObjectName(QStringLiteral("splitPane"));
  // The size hint of the page inside is ignored, so a wide page cannot claim more room than its
  // share.
  pane->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  QString title;
  // The row found must carry this very key and belong to the split table; otherwise the title
  // stays empty.
  if (const PageRow* row = page_row(key); row && row->key == key && row->split_rank >= 0)
    title = QStringLiteral("  ") + row->emoji + QStringLiteral("  ") + row->label;
  auto* label = plain_label(new QLabel(title, pane));
  label->setObjectName(QStringLiteral("splitPaneTitle"));
  layout->addWidget(label);
  layout->addWidget(page, 1);
  return pane;
}

void DeviceTab::activate_split(const QStringList& keys, bool vertical) {
  // All checks come before the first change, so a refused call leaves the present view as it was.
  if (!handler_ || (keys.size() != 2 && keys.size() != 4)) return;
  if (QSet<QString>(keys.begin(), keys.end()).size() != keys.size()) return;
  // Every key names a page of the split table that this tab has (a
  // terminal-only tab has none but Terminal).
  for (const QString& key : keys) {
    QWidget* page = subtabs_.value(key);
    if (!page || split_key_of(page) != key) return;
  }
  // A split already shown is undone first, which returns its pages to the tabs before they are
  // placed anew.
  if (!split_keys_.isEmpty()) leave_split();

  QMap<QString, QFrame*> panes;
  for (const QString& key : keys) {
    QWidget* page = subtabs_.value(key);
    const int index = device_tabs_->indexOf(page);
    // removeTab() takes the page out without deleting it. A page that was not the current tab is
    // hidden, hence the show() once it has its pane.
    if (index >= 0) device_tabs_->removeTab(index);
    panes[key] = make_split_pane(key, page);
    page->show();
  }
  QSplitter* root = nullptr;
  if (keys.size() == 2) {
    root = new QSplitter(vertical ? Qt::Vertical : Qt::Horizontal);
    root->addWidget(panes[keys[0]]);
    root->addWidget(panes[keys[1]]);
    root->setStretchFactor(0, 1);
    root->setStretchFactor(1, 1);
  } else {
    root = new QSplitter(Qt::Vertical);
    // Keys go row by row: 0 and 1 fill the top, 2 and 3 the bottom.
    for (int row = 0; row < 2; ++row) {
      auto* r = new QSplitter(Qt::Horizontal);
      r->setChildrenCollapsible(false);
      r->setHandleWidth(8);
      r->addWidget(panes[keys[row * 2]]);
      r->addWidget(panes[keys[row * 2 + 1]]);
      r->setStretchFactor(0, 1);
      r->setStretchFactor(1, 1);
      root->addWidget(r);
    }
    root->setStretchFactor(0, 1);
    root->setStretchFactor(1, 1);
  }
  root->setObjectName(QStringLiteral("sessionSplitter"));
  root->setChildrenCollapsible(false);
  root->setHandleWidth(8);
  split_layout_->addWidget(root, 1);

  // Recorded before the timers are set, since even_split_sizes() acts only while these describe a
  // split.
  split_keys_ = keys;
  split_panes_ = panes;
  split_root_ = root;
  content_stack_->setCurrentWidget(split_workspace_);
  for (const QString& key : keys) subtabs_.value(key)->show();

  split_menu_->setTitle(QStringLiteral("Split view (%1 panes)").arg(keys.size()));
  btn_restore_split_->show();
  place_header();

  // Evened on the next turn of the event loop and again 120 ms later, when the layout may have
  // changed the splitter's size. If the split is gone by then, the call does nothing.
  QTimer::singleShot(0, this, &DeviceTab::even_split_sizes);
  QTimer::singleShot(120, this, &DeviceTab::even_split_sizes);
  set_workspace_active(true);
  schedule_embed_check();
}

void DeviceTab::even_split_sizes() {
  if (split_keys_.isEmpty() || !split_root_) return;
  // The function refers to itself to descend into the rows, so it must not outlive this call.
  std::function<void(QSplitter*)> even = [&even](QSplitter* s) {
    const int n = s->count();
    if (n < 1) return;
    const int extent = s->orientation() == Qt::Horizontal ? s->width() : s->height();
    QList<int> sizes;
    // A splitter 1000 pixels wide with two panes asks for 500 each. The floor of 1 keeps a
    // splitter without a size yet from asking for zero, which would collapse a pane.
    for (int i = 0; i < n; ++i) sizes << std::max(1, extent / n);
    s->setSizes(sizes);
    // The rows of a grid: the splitters among this splitter's panes.
    for (QSplitter* child : s->findChildren<QSplitter*>(QString(), Qt::FindDirectChildrenOnly)) even(child);
  };
  even(split_root_);
}

// Does nothing without a split, so teardown can call it regardless. `show` names the page to bring
// to the front afterwards; empty leaves the choice to restore_tab_order().
void DeviceTab::leave_split(const QString& show) {
  if (split_keys_.isEmpty()) return;
  for (const QString& key : split_keys_) {
    // Must come before the root is deleted: a page still inside a pane would be destroyed with it.
    if (QWidget* page = subtabs_.value(key)) page->setParent(device_tabs_);
  }
  if (split_root_) {
    split_layout_->removeWidget(split_root_);
    // Without a parent the splitter leaves the window at once, while its deletion waits for the
    // event loop.
    split_root_->setParent(nullptr);
    split_root_->deleteLater();
  }
  split_keys_.clear();
  split_panes_.clear();
  split_root_ = nullptr;
  // The pages have only their parent back so far; this gives them their tabs again.
  restore_tab_order();
  content_stack_->setCurrentWidget(device_tabs_);
  split_menu_->setTitle(QStringLiteral("Split view"));
  btn_restore_split_->hide();
  place_header();
  if (!show.isEmpty())
    if (QWidget* page = subtabs_.value(show)) device_tabs_->setCurrentWidget(page);
  schedule_embed_check();
}

void DeviceTab::restore_tab_order() {
  // Rows may share one page, which is then listed once, at the place of its first row.
  QList<QWidget*> pages;
  for (const PageRow& row : page_table()) {
    QWidget* page = subtabs_.value(row.key);
    if (page && !pages.contains(page)) pages << page;
  }
  QWidget* current = device_tabs_->currentWidget();
  // Removing and adding tabs changes the current one repeatedly; blocking the signals hides those
  // passing changes, and the final selection below, from listeners.
  const QSignalBlocker block(device_tabs_);
  for (QWidget* page : pages) {
    const int index = device_tabs_->indexOf(page);
    if (index >= 0) device_tabs_->removeTab(index);
  }
  for (QWidget* page : pages) add_subtab(page, subtab_meta_.value(page, QStringLiteral("Page")));
  // With no current tab before, or one no longer in the row, the selection stays as the adding
  // left it.
  if (current && device_tabs_->indexOf(current) >= 0) device_tabs_->setCurrentWidget(current);
}

void DeviceTab::focus_split_view(const QString& key) {
  const QList<TabPage*> pages = pages_of(key);
  if (pages.isEmpty()) return;
  for (TabPage* page : pages) page->shown();
  // Guarded pointers, because a page may be destroyed before the timer fires. Focus waits for the
  // event loop so that it follows the changes now in progress.
  QList<QPointer<TabPage>> focus(pages.begin(), pages.end());
  QTimer::singleShot(0, this, [focus] {
    for (const QPointer<TabPage>& page : focus)
      if (page) page->take_focus();
  });
}

void DeviceTab::schedule_embed_check() {
  const QList<TabPage*> pages = all_pages();
  if (pages.isEmpty()) return;
  QList<QPointer<TabPage>> check(pages.begin(), pages.end());
  // Put off until the moves of the current call are finished; a page gone by then is skipped.
  QTimer::singleShot(0, this, [check] {
    for (const QPointer<TabPage>& page : check)
      if (page) page->ensure_embedded();
  });
}

}  // namespace velmora::gui
