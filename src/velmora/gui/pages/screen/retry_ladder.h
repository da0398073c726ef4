#pragma once
// The retry ladder of a screen panel's scrcpy starts: after a failed start
// the same start runs again, then once more with IVI-compatible video, then
// the panel gives up and the ladder is at its foot again. A retry runs after
// the retry delay unless it was cancelled, or the ladder closed, in between.
// Output of a failed start that names OpenGL or the renderer teaches it to
// leave the renderer to scrcpy from then on.
//
// Threads: the UI thread; the delay is a timer of this object.
#include <QObject>
#include <QString>
#include <functional>

namespace velmora::gui {

class RetryLadder : public QObject {
  Q_OBJECT
 public:
  // What follows a failed start.
  enum class Rung { Again, Compat, GiveUp };

  explicit RetryLadder(QObject* parent = nullptr) : QObject(parent) {}

  // The next rung after a failed start with `output`.
  Rung climb(const QString& output);
  // Back to the foot: the next failed start is retried as it was.
  void reset() { rung_ = 0; }
  // Whether a failed start taught the ladder to keep OpenGL out of the
  // options; it never forgets.
  bool avoid_opengl() const { return avoid_opengl_; }

  // Runs `action` after the retry delay unless cancelled in between.
  void schedule(std::function<void()> action);
  void cancel();
  bool pending() const { return pending_; }
  // No retry runs any more, the scheduled one included.
  void close();

 Q_SIGNALS:
  // A retry was scheduled, or its delay is over.
  void changed();

 private:
  int rung_ = 0;
  bool avoid_opengl_ = false;
  bool pending_ = false;
  // Raised by every schedule and cancel: a delay that ran out for an
  // earlier retry runs nothing.
  int generation_ = 0;
  bool closed_ = false;
};

}  // namespace velmora::gui
