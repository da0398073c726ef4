#pragma once
// The console's shell state: the emulated device prompt ("user@host:folder
// $ ") with its identity and root flag, whether a prompt is due or shown,
// the working folder followed from typed `cd` lines (taken back when the
// shell rejects the change soon after), the `ls` rewrite, and the colouring
// of local shells' own prompts as they stream past. Text only: the console
// draws what it answers.
//
// Threads: UI thread only. The cd's deadline reads the platform's steady
// clock.
#include <QString>
#include <chrono>
#include <optional>

namespace velmora::gui {

class ConsolePrompt {
 public:
  // How long after a typed `cd` an error from the shell takes it back.
  static constexpr double CD_REVERT_TTL_S = 5.0;
  // How long the shell stays quiet before a due prompt is drawn: after the
  // last output was drawn, and after a line was sent.
  static constexpr int IDLE_AFTER_OUTPUT_MS = 35;
  static constexpr int IDLE_AFTER_COMMAND_MS = 40;

  // On (the Android shell, whose pipe prints no prompt): the prompt is
  // drawn by the console. Off (the local shells): no prompt is ever due.
  bool emulating() const { return emulate_; }
  void set_emulating(bool on);
  void set_identity(const QString& identity, bool root) {
    host_ = identity;
    root_ = root;
  }

  // The prompt in its colours, and its plain text.
  QString text() const;
  QString plain() const;

  // A prompt is due (drawn when the shell goes idle) ...
  bool due() const { return need_; }
  void set_due(bool due) { need_ = due; }
  // ... or the plain text of the prompt last drawn and not used yet (empty:
  // none).
  const QString& shown() const { return shown_; }
  // `broke_line`: the console drew a line break before the prompt, since the
  // output before it ended inside a line; an unused prompt takes it away
  // again, so that the rest of that line joins it.
  void set_shown(const QString& plain, bool broke_line = false) {
    shown_ = plain;
    broke_line_ = broke_line && !plain.isEmpty();
  }
  bool broke_line() const { return broke_line_; }

  const QString& cwd() const { return cwd_; }
  void set_cwd(const QString& folder) { cwd_ = folder; }
  // A typed line: when its first command is `cd`, the folder follows it.
  void apply_cd(const QString& line);
  // The shell's output after that line: a cd error within CD_REVERT_TTL_S
  // takes the folder back.
  void check_cd_failure(const QString& chunk);
  bool watching_cd() const { return cd_revert_.has_value(); }
  void forget_cd() { cd_revert_.reset(); }

  // The local shells' prompts ("PS C:\x>", "C:\x>") coloured where they
  // start a line; the chunks are the shell's output in order.
  QString style_local_prompts(const QString& chunk);
  // The next chunk starts a line (the console drew a line break itself).
  void set_at_line_start() { feed_at_line_start_ = true; }

  // A bare `ls` becomes `ls -C` (the device's pipe would list one name a
  // line); anything else stays.
  static QString columnize(const QString& line);

 private:
  struct CdRevert {
    QString cwd;
    QString prev;
    std::chrono::steady_clock::time_point at;
  };

  bool emulate_ = true;
  bool need_ = true;
  QString shown_;
  bool broke_line_ = false;
  QString host_;
  bool root_ = false;
  QString cwd_ = QStringLiteral("/");
  QString prev_cwd_ = QStringLiteral("/");
  std::optional<CdRevert> cd_revert_;
  bool feed_at_line_start_ = true;
};

}  // namespace velmora::gui
