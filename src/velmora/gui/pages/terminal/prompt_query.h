#pragma once
// The device shell's prompt facts, asked in one echo: whether the shell runs
// as root, and "user@host" for the prompt a terminal shows.
//
// Threads: PromptThread runs its one shell command on a thread of its own and
// reports `ready` once; a receiver on the UI thread gets it queued.
#include <QString>
#include <QThread>
#include <memory>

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
class PromptThread : public QThread {
  Q_OBJECT
 public:
  static const QString COMMAND;
  explicit PromptThread(std::shared_ptr<ADBHandler> handler, QObject* parent = nullptr);

  // The answer in `text` (only its last line counts); (false, "") when it
  // is not "uid|user|host" with a numeric uid.
  static PromptAnswer parse(const QString& text);

 Q_SIGNALS:
  void ready(bool is_root, const QString& identity);

 protected:
  void run() override;

 private:
  std::shared_ptr<ADBHandler> handler_;
};

}  // namespace velmora::gui
