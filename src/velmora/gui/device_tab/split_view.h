#pragma once
// The device tab's split view: two or four of its pages side by side,
// stacked or in a grid. The panes hold the same page objects as the page
// area; they move there and back, keeping their state. The view owns its
// workspace (the second face of the tab's content stack), the panes and
// their splitters. It works with what it is given of the tab, never the tab
// itself: the tab as the parent of its dialogs, the page area (its routing
// table, labels and pages, which it tells what shows), the inner tab row,
// the content stack and the header bar (its split entry, Return to tabs and
// its place).
//
// Threads: UI thread only.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class QFrame;
class QSplitter;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

namespace velmora::gui {

class AnimatedTabWidget;
class Header;
class PageArea;

class SplitView {
 public:
  SplitView(QWidget& tab, PageArea& pages, AnimatedTabWidget& row, QStackedWidget& stack, Header& header);

  // The widget the tab's content stack shows in split view (splitWorkspace);
  // it holds the panes.
  QWidget* workspace() const { return workspace_; }
  QVBoxLayout* layout() const { return layout_; }
  // Keys of the panes in pane order; empty outside split view.
  const QStringList& keys() const { return keys_; }
  bool active() const { return !keys_.isEmpty(); }
  QFrame* pane(const QString& key) const { return panes_.value(key); }
  QSplitter* root() const { return root_; }
  // The split table's key of `page`, else empty.
  QString key_of(QWidget* page) const;

  // Asks for the pages (a dialog) and arranges them; `vertical` for two
  // panes stacked, ignored for four.
  void configure(int panes, bool vertical = false);
  // Arranges exactly 2 or 4 distinct pages; ignores a request it cannot
  // honour.
  void activate(const QStringList& keys, bool vertical = false);
  void even_sizes();
  // Returns every page to the page area; `show` names the page to bring
  // forward afterwards.
  void leave(const QString& show = {});
  // The pages of a pane show and take the focus.
  void focus(const QString& key);

 private:
  // [key, emoji, label] of every page the split table offers that the tab has.
  QList<QStringList> choices() const;
  QFrame* make_pane(const QString& key, QWidget* page);
  void restore_tab_order();
  void schedule_embed_check();

  QWidget& tab_;
  PageArea& pages_;
  AnimatedTabWidget& row_;
  QStackedWidget& stack_;
  Header& header_;
  QWidget* workspace_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
  QStringList keys_;
  QMap<QString, QFrame*> panes_;
  QSplitter* root_ = nullptr;
};

}  // namespace velmora::gui
