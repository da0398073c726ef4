#pragma once
// The card a device tab shows above its empty page area after a connect that
// failed before any page existed: which device could not be reached (its
// name and its transport), the connect's error, and what to do for the
// target's kind. It starts hidden; its texts are plain.
//
// UI thread only.
#include <QFrame>
#include <QString>
#include <QStringList>

#include "velmora/state/saved_target.h"

class QLabel;

namespace velmora::gui {

class FailureView : public QFrame {
  Q_OBJECT
 public:
  explicit FailureView(QWidget* parent = nullptr);

  // Fills the card for the device `name` (empty: "the device") reached
  // through `where` (the transport's chips), the connect's `error` and a
  // target of kind `type`, and shows it.
  void show_failure(const QString& name, const QStringList& where, const QString& error, state::TargetType type);

  QLabel* title() const { return title_; }
  QLabel* error() const { return error_; }
  QLabel* hint() const { return hint_; }

  // What to do after a failed connect to a target of kind `type`.
  static QString advice(state::TargetType type);

 private:
  QLabel* title_;
  QLabel* error_;
  QLabel* hint_;
};

}  // namespace velmora::gui
