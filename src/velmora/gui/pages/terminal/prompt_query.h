#pragma once
// The device shell's prompt facts, asked in one echo: whether the shell runs
// as root, and "user@host" for the prompt a terminal shows.
//
// Threads: the prompt query is a job (toolkit/qtutil.h) that runs its one
// shell command on a thread of its own; its answer reaches the UI thread.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

#include "velmora/gui/toolkit/job.h"

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

// The shell prompt's facts: whether the shell runs as root, and "user@host"
// (empty when unknown).
struct PromptAnswer {
  bool is_root = false;
  QString identity;
  bool operator==(const PromptAnswer&) const = default;
};

// Asks the device shell for its uid, user name and host name in one echo.
struct PromptQuery {
  static const QString COMMAND;

  // The answer in `text` (only its last line counts); (false, "") when it
  // is not "uid|user|host" with a numeric uid.
  static PromptAnswer parse(const QString& text);

  // The job that asks (not started). It always ends with an answer: (false,
  // "") whatever stopped the query, since the terminal waits for one.
  static Job<PromptAnswer>* job(std::shared_ptr<ADBHandler> handler);
};

// The interactive shell's own answer to "which folder are you in?", asked
// the way the prompt query asks its facts: one echo, here sent down the
// terminal's own shell after a line that may have changed its folder, so
// that the prompt names the folder the shell is in, however the line got
// there. The answer is a marked line that never reaches the console.
class FolderQuery {
 public:
  // The line that asks: it prints the marked folder and leaves the exit
  // status of the line before it as it was.
  static const QByteArray COMMAND;
  // Whether a typed line may change the shell's folder: it names cd, pushd
  // or popd as a word anywhere. Asking once too often costs nothing.
  static bool may_change_folder(const QByteArray& line);

  // Takes the answers out of a chunk of the shell's output: the rest of the
  // chunk, in order, and each folder answered in `folders`. A marked line
  // split over chunks is held until its end arrives.
  QByteArray take(const QByteArray& chunk, QStringList& folders);
  // What is held, at the stream's end.
  QByteArray flush();

 private:
  QByteArray held_;
};

}  // namespace velmora::gui
