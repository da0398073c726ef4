#pragma once
// The main window's operations known by name: every trigger of one (a menu
// entry, a ribbon item, a button, a shortcut, a welcome tile) is registered
// under its name and stays disabled until the operation is provided; then
// every trigger of it is enabled and runs it. The opening routine (a target
// and the name to show) is provided the same way, later too; once it, the
// "open_selected" and the "new_session" operations exist, "open_target" is
// provided as well, and runs the hook given at construction.
//
// UI thread only.
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <functional>

#include "velmora/state/saved_target.h"

namespace velmora::gui {

class Operations : public QObject {
  Q_OBJECT
 public:
  using OpenSession = std::function<void(const state::SavedTarget&, const QString&)>;

  // `open_target` is what "open_target" runs once it is provided.
  Operations(std::function<void()> open_target, QObject* parent);

  // Registers a trigger (QAction, QAbstractButton or QShortcut) of an
  // operation: enabled now when the operation exists, else once it is
  // provided. Anything else is a logic_error.
  void add_trigger(const QString& operation, QObject* trigger);
  // Provides (or replaces) an operation and enables its triggers.
  void provide(const QString& operation, std::function<void()> run);
  bool has(const QString& operation) const;
  // Runs the operation; nothing when it is not provided.
  void run(const QString& operation);
  // The triggers registered for an operation, in registration order (those
  // still alive).
  QList<QObject*> triggers(const QString& operation) const;

  void provide_open_session(OpenSession open);
  // The opening routine, empty until it is provided.
  const OpenSession& open_session() const { return open_session_; }

 private:
  void provide_open_target_when_ready();

  std::function<void()> open_target_;
  QHash<QString, std::function<void()>> operations_;
  OpenSession open_session_;
  QList<QPair<QString, QPointer<QObject>>> triggers_;
};

}  // namespace velmora::gui
