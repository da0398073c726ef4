/*
 * Joins named operations to the widgets that start them, whichever side arrives first. Registering
 * a widget checks whether its operation exists, and providing an operation goes back over the
 * widgets already registered. A widget's slot holds just the name and looks the callable up when
 * fired, so replacing an operation needs no new connection.
 */
#include "velmora/gui/window/operations.h"

#include <QAbstractButton>
#include <QAction>
#include <QShortcut>
#include <stdexcept>
#include <utility>

#include "velmora/gui/toolkit/error_hooks.h"

namespace velmora::gui {

Operations::Operations(std::function<void()> open_target, QObject* parent)
    : QObject(parent), open_target_(std::move(open_target)) {}

void Operations::add_trigger(const QString& operation, QObject* trigger) {
  triggers_.append({operation, trigger});
  const auto go = guard_slot([this, operation] { run(operation); });
  if (auto* action = qobject_cast<QAction*>(trigger)) {
    connect(action, &QAction::triggered, this, go);
    action->setEnabled(has(operation));
  } else if (auto* button = qobject_cast<QAbstractButton*>(trigger)) {
    connect(button, &QAbstractButton::clicked, this, go);
    button->setEnabled(has(operation));
  } else if (auto* shortcut = qobject_cast<QShortcut*>(trigger)) {
    connect(shortcut, &QShortcut::activated, this, go);
    shortcut->setEnabled(has(operation));
  } else {
    throw std::logic_error("a trigger must be an action, a button or a shortcut");
  }
}

QList<QObject*> Operations::triggers(const QString& operation) const {
  QList<QObject*> out;
  // The list holds guarded pointers, so a widget destroyed since its registration reads as null
  // and is skipped.
  for (const auto& [op, trigger] : triggers_)
    if (op == operation && trigger) out << trigger.data();
  return out;
}

void Operations::provide(const QString& operation, std::function<void()> run) {
  operations_.insert(operation, std::move(run));
  for (QObject* trigger : triggers(operation)) {
    if (auto* action = qobject_cast<QAction*>(trigger))
      action->setEnabled(true);
    else if (auto* button = qobject_cast<QAbstractButton*>(trigger))
      button->setEnabled(true);
    else if (auto* shortcut = qobject_cast<QShortcut*>(trigger))
      shortcut->setEnabled(true);
  }
  provide_open_target_when_ready();
}

void Operations::provide_open_session(OpenSession open) {
  open_session_ = std::move(open);
  provide_open_target_when_ready();
}

// Called after each change that could complete the set. With the opening routine and
// "open_selected" in place, providing "new_session" passes the test. The nested provide() comes
// back here once more and stops, because has("open_target") is now true.
void Operations::provide_open_target_when_ready() {
  const QString open_target = QStringLiteral("open_target");
  if (has(open_target) || !open_session_ || !has(QStringLiteral("open_selected")) ||
      !has(QStringLiteral("new_session")))
    return;
  provide(open_target, [this] {
    if (open_target_) open_target_();
  });
}

bool Operations::has(const QString& operation) const { return operations_.contains(operation); }

void Operations::run(const QString& operation) {
  const auto it = operations_.constFind(operation);
  // An empty callable counts as provided for has(), yet calling it would throw, hence the second
  // test.
  if (it != operations_.constEnd() && *it) (*it)();
}

}  // namespace velmora::gui
