#pragma once
// The main window's log dock: the dock "Log" (logDock) in the window's
// bottom dock area, hidden at start, with the log panel inside it, and the
// message sink in front of the panel (log_panel.h: the panel, the window's
// status bar and its toasts, whose "Show log" brings the window and the
// dock forward). The window's message slot, its log toggle and the lines
// meant for the dock alone go through it.
//
// UI thread only.
#include <QString>
#include <QUrl>
#include <memory>

class QDockWidget;
class QMainWindow;

namespace velmora::gui {

class LogPanel;
class MessageSink;

class LogDock {
 public:
  // Adds the dock to `window`'s bottom dock area, hidden; `docs_url` is what
  // the panel's "Help" opens.
  LogDock(QMainWindow* window, const QUrl& docs_url);
  ~LogDock();

  LogPanel* panel() const { return panel_; }
  QDockWidget* dock() const { return dock_; }

  // The message sink: the panel, the status bar and a toast.
  void log(const QString& text) const;
  // Engine diagnostics, and lines for the dock alone: the panel only.
  void log_trace(const QString& text) const;
  void append(const QString& text) const;
  // Flips the dock; raises it when it becomes visible.
  void toggle();

 private:
  LogPanel* panel_;
  QDockWidget* dock_;
  std::unique_ptr<MessageSink> sink_;
};

}  // namespace velmora::gui
