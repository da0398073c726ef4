#include "velmora/gui/window/log_dock.h"

#include <QDockWidget>
#include <QMainWindow>
#include <QPointer>
#include <QStatusBar>

#include "velmora/gui/window/log_panel.h"

namespace velmora::gui {

LogDock::LogDock(QMainWindow* window, const QUrl& docs_url) {
  panel_ = new LogPanel(docs_url, window);
  dock_ = new QDockWidget(QStringLiteral("Log"), window);
  dock_->setObjectName(QStringLiteral("logDock"));
  dock_->setWidget(panel_);
  window->addDockWidget(Qt::BottomDockWidgetArea, dock_);
  dock_->hide();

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
