/*
 * Moves a tab's live page widgets out of the tab row into a tree of splitters, and back again.
 * configure asks for the pages, activate checks the request and builds the panes, and leave undoes
 * it; a non-empty keys_ is what marks split view as active. Pages are re-parented, not copied, so
 * they must leave the panes before the panes are deleted. Sizes, focus and embedding depend on a
 * finished layout, so they are handled from timers after the move.
 */
#include "velmora/gui/device_tab/split_view.h"

#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QSet>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "velmora/gui/device_tab/header.h"
#include "velmora/gui/device_tab/page_area.h"
#include "velmora/gui/device_tab/page_table.h"
#include "velmora/gui/toolkit/animated_tab_widget.h"
#include "velmora/gui/toolkit/plain_text.h"
#include "velmora/gui/toolkit/prompter.h"

namespace velmora::gui {

SplitView::SplitView(QWidget& tab, PageArea& pages, AnimatedTabWidget& row, QStackedWidget& stack, Header& header)
    : tab_(tab), pages_(pages), row_(row), stack_(stack), header_(header) {
  // Made without a parent: the content stack must hold it before activate runs, since
  // QStackedWidget only switches to a widget it already contains.
  workspace_ = new QWidget;
  workspace_->setObjectName(QStringLiteral("splitWorkspace"));
  layout_ = new QVBoxLayout(workspace_);
  layout_->setContentsMargins(8, 8, 8, 8);
  layout_->setSpacing(0);
}

// Only a row's main key is compared, so the result is never an alias. A page outside the split
// table gives an empty key.
QString SplitView::key_of(QWidget* page) const {
  if (!page) return {};
  for (const PageRow* row : split_rows())
    if (pages_.routed(row->key) == page) return row->key;
  return {};
}

QList<QStringList> SplitView::choices() const {
  QList<QStringList> out;
  for (const PageRow* row : split_rows())
    if (pages_.routed(row->key)) out.append({row->key, row->emoji, row->label});
  return out;
}

void SplitView::configure(int panes, bool vertical) {
  const QList<QStringList> offered = choices();
  // With fewer pages than panes the picks could not be distinct. Past this check the list is at
  // least as long as the positions, so the preset picks below are simply 0, 1 and, for a grid, 2,
  // 3.
  if (offered.size() < panes) {
    inform(&tab_, QStringLiteral("Split view"),
           QStringLiteral("Connect a full device session before arranging a split view."));
    return;
  }
  const QString name = panes == 4  ? QStringLiteral("Four-pane grid")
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
  for (const QStringList& c : offered) items << c[1] + QStringLiteral("  ") + c[2];
  QList<int> picked;
  for (int i = 0; i < positions.size(); ++i) picked << i % offered.size();
  // Cancelling returns before anything moves, so a split already on screen stays as it is.
  if (!prompter().picks(
          &tab_, QStringLiteral("Split view"),
          name + QLatin1Char('\n') + QStringLiteral("Choose distinct views. The panes share this one device session."),
          positions, items, picked))
    return;
  QStringList keys;
  for (int index : picked) keys << offered.value(index).value(0);
  // A set drops repeats: picking Terminal, Logcat, Terminal and Files leaves three keys out of
  // four, and the choice is refused.
  if (QSet<QString>(keys.begin(), keys.end()).size() != keys.size()) {
    warn(&tab_, QStringLiteral("Split view"),
         QStringLiteral("Choose a different view for every pane. A page cannot be shown twice in one session."));
    return;
  }
  activate(keys, vertical);
}

QFrame* SplitView::make_pane(const QString& key, QWidget* page) {
  auto* pane = new QFrame;
  pane->setObjectName(QStringLiteral("splitPane"));
  // Ignored in both directions, so the size hints of the pages do not decide how the splitters
  // share the room.
  pane->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  QString title;
  // page_row also finds a row by an alias; comparing the key leaves the title empty in that case.
  if (const PageRow* row = page_row(key); row && row->key == key && row->split_rank >= 0)
    title = QStringLiteral("  ") + row->emoji + QStringLiteral("  ") + row->label;
  auto* label = plain_label(new QLabel(title, pane));
  label->setObjectName(QStringLiteral("splitPaneTitle"));
  layout->addWidget(label);
  // Adding the page to this layout makes the pane its parent; the stretch of 1 gives it the height
  // the title does not use.
  layout->addWidget(page, 1);
  return pane;
}

// All checks come before the first change, so a refused request leaves the present arrangement
// whole.
void SplitView::activate(const QStringList& keys, bool vertical) {
  if (keys.size() != 2 && keys.size() != 4) return;
  if (QSet<QString>(keys.begin(), keys.end()).size() != keys.size()) return;
  // Every key names a page of the split table that this tab has (a
  // terminal-only tab has none but Terminal; before the first connect the
  // tab routes no page at all).
  for (const QString& key : keys) {
    QWidget* page = pages_.routed(key);
    // Comparing with key_of turns away aliases and pages that have no place in the split table,
    // even though they are routed.
    if (!page || key_of(page) != key) return;
  }
  // An earlier split is taken down first, which brings its pages back to the row before any of
  // them goes into a new pane.
  if (!keys_.isEmpty()) leave({});

  QMap<QString, QFrame*> panes;
  for (const QString& key : keys) {
    QWidget* page = pages_.routed(key);
    const int index = row_.indexOf(page);
    if (index >= 0) row_.removeTab(index);
    panes[key] = make_pane(key, page);
    // A tab widget hides the pages that are not current, and a page taken from it would stay
    // hidden in its pane.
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
    // Keys fill the grid in reading order: row 0 takes keys 0 and 1 for the top, row 1 takes keys
    // 2 and 3 for the bottom.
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
  layout_->addWidget(root, 1);

  keys_ = keys;
  panes_ = panes;
  root_ = root;
  stack_.setCurrentWidget(workspace_);
  for (const QString& key : keys) pages_.routed(key)->show();

  header_.show_split(*layout_, keys.size());

  // The splitters have no final size until the event loop has laid them out, so evening is done on
  // the next pass and once more after 120 ms. If split view was left by then, even_sizes finds no
  // keys and returns.
  QTimer::singleShot(0, &tab_, [this] { even_sizes(); });
  QTimer::singleShot(120, &tab_, [this] { even_sizes(); });
  pages_.show(true, keys_);
  schedule_embed_check();
}

void SplitView::even_sizes() {
  if (keys_.isEmpty() || !root_) return;
  // Held in a std::function because the lambda calls itself for nested splitters. A grid 600 high
  // and 1000 wide asks for rows of 300, then panes of 500 in each row. The minimum of 1 keeps a
  // splitter without a size yet from asking for zero, which would hide its panes.
  std::function<void(QSplitter*)> even = [&even](QSplitter* s) {
    const int n = s->count();
    if (n < 1) return;
    const int extent = s->orientation() == Qt::Horizontal ? s->width() : s->height();
    QList<int> sizes;
    for (int i = 0; i < n; ++i) sizes << std::max(1, extent / n);
    s->setSizes(sizes);
    // The rows of a grid: the splitters among this splitter's panes.
    for (QSplitter* child : s->findChildren<QSplitter*>(QString(), Qt::FindDirectChildrenOnly)) even(child);
  };
  even(root_);
}

void SplitView::leave(const QString& show) {
  if (keys_.isEmpty()) return;
  // The pages are taken out before the splitter goes, since deleting it would delete every widget
  // still inside it.
  for (const QString& key : keys_) {
    if (QWidget* page = pages_.routed(key)) page->setParent(&row_);
  }
  if (root_) {
    layout_->removeWidget(root_);
    root_->setParent(nullptr);
    // Deleted later rather than at once, so a call that began in one of its widgets can still
    // return there.
    root_->deleteLater();
  }
  // Cleared before the row and header change, so active() is already false for whatever they set
  // off.
  keys_.clear();
  panes_.clear();
  root_ = nullptr;
  restore_tab_order();
  stack_.setCurrentWidget(&row_);
  header_.show_tabs();
  if (!show.isEmpty())
    if (QWidget* page = pages_.routed(show)) row_.setCurrentWidget(page);
  schedule_embed_check();
}

// Takes out every routed page and adds all of them again in table order, since a returning page
// may belong between two that stayed: Logcat goes back between Terminal and Files, not at the end.
// A widget that several rows lead to is added once.
void SplitView::restore_tab_order() {
  QList<QWidget*> pages;
  for (const PageRow& row : page_table()) {
    QWidget* page = pages_.routed(row.key);
    if (page && !pages.contains(page)) pages << page;
  }
  QWidget* current = row_.currentWidget();
  // Without the block, each removal and insertion could announce another current tab; the page
  // that was current is noted before and chosen again at the end.
  const QSignalBlocker block(&row_);
  for (QWidget* page : pages) {
    const int index = row_.indexOf(page);
    if (index >= 0) row_.removeTab(index);
  }
  for (QWidget* page : pages) pages_.add(page, pages_.label_of(page));
  if (current && row_.indexOf(current) >= 0) row_.setCurrentWidget(current);
}

void SplitView::focus(const QString& key) {
  const QList<TabPage*> pages = pages_.of(key);
  if (pages.isEmpty()) return;
  for (TabPage* page : pages) page->shown();
  // Guarded pointers, because a page may be deleted before the timer fires; those are skipped.
  // Focus waits for the next pass, so the event being handled now cannot take it away again.
  QList<QPointer<TabPage>> focus(pages.begin(), pages.end());
  QTimer::singleShot(0, &tab_, [focus] {
    for (const QPointer<TabPage>& page : focus)
      if (page) page->take_focus();
  });
}

// Runs after both entering and leaving, and asks all pages, not only those in panes, since leaving
// re-adds the others to the row too. It is put off until the widgets have settled under their new
// parents.
void SplitView::schedule_embed_check() {
  const QList<TabPage*> pages = pages_.all();
  if (pages.isEmpty()) return;
  QList<QPointer<TabPage>> check(pages.begin(), pages.end());
  QTimer::singleShot(0, &tab_, [check] {
    for (const QPointer<TabPage>& page : check)
      if (page) page->ensure_embedded();
  });
}

}  // namespace velmora::gui
