#include "velmora/gui/window/log_dock.h"

#include <QDockWidget>
#include <QEvent>
#include <QMainWindow>
#include <QPointer>
#include <QScrollArea>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>

#include "velmora/gui/window/log_panel.h"

namespace velmora::gui {

namespace {

// How many pixels of height the pages in `window`'s centre lack: the most
// by which a scroll area's content asks for more height than its view has.
int centre_shortfall(QMainWindow* window) {
  QWidget* centre = window->centralWidget();
  if (!centre) return 0;
  int most = 0;
  for (QScrollArea* area : centre->findChildren<QScrollArea*>()) {
    QWidget* content = area->widget();
    if (!area->isVisible() || !content || !area->widgetResizable()) continue;
    const int wanted = content->minimumSizeHint().expandedTo(content->minimumSize()).height();
    most = std::max(most, wanted - area->viewport()->height());
  }
  return most;
}

// The dock's first height: its own, but no more than a quarter of the
// window's and less what the page on show lacks, never below the dock's
// minimum; on a small screen the pages keep their room. Later heights are
// the user's.
class FirstHeight : public QObject {
 public:
  FirstHeight(QMainWindow* window, QDockWidget* dock) : QObject(dock), window_(window), dock_(dock) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    // The event's type first: a dock being destroyed still sends its
    // children's removal here, when it is a QDockWidget no more.
    if (event->type() == QEvent::Show && !done_ && watched == dock_) {
      done_ = true;
      watched->removeEventFilter(this);
      QTimer::singleShot(0, this, [this] { fit(); });
    }
    return false;
  }

 private:
  void fit() const {
    if (!window_ || !dock_ || !dock_->isVisible() || dock_->isFloating()) return;
    const int own = dock_->height();
    int height = std::min(own, window_->height() / 4);
    if (const int lack = centre_shortfall(window_); lack > 0) height = std::min(height, own - lack);
    height = std::max(height, dock_->minimumSizeHint().expandedTo(dock_->minimumSize()).height());
    if (height < own) window_->resizeDocks({dock_}, {height}, Qt::Vertical);
  }

  QPointer<QMainWindow> window_;
  QPointer<QDockWidget> dock_;
  bool done_ = false;
};

}  // namespace

LogDock::LogDock(QMainWindow* window, const QUrl& docs_url) {
  panel_ = new LogPanel(docs_url, window);
  dock_ = new QDockWidget(QStringLiteral("Log"), window);
  dock_->setObjectName(QStringLiteral("logDock"));
  dock_->setWidget(panel_);
  window->addDockWidget(Qt::BottomDockWidgetArea, dock_);
  dock_->hide();
  dock_->installEventFilter(new FirstHeight(window, dock_));

  MessageSinkTargets targets;
  targets.panel = panel_;
  targets.dock = dock_;
  QPointer<QStatusBar> bar = window->statusBar();
  targets.show_status = [bar](const QString& text, int ms) {
    if (bar) bar->showMessage(text, ms);
  };
  targets.toast_host = window;
  targets.show_log = [window = QPointer<QMainWindow>(window), dock = QPointer<QDockWidget>(dock_),
                      panel = QPointer<LogPanel>(panel_)] {
    if (window) show_log_dock(window, dock, panel);
  };
  sink_ = std::make_unique<MessageSink>(std::move(targets));
}

LogDock::~LogDock() = default;

void LogDock::log(const QString& text) const { sink_->log(text); }

void LogDock::log_trace(const QString& text) const { sink_->log_trace(text); }

void LogDock::append(const QString& text) const { panel_->append(text); }

void LogDock::toggle() {
  const bool show = dock_->isHidden();
  dock_->setVisible(show);
  if (show) dock_->raise();
}

}  // namespace velmora::gui
