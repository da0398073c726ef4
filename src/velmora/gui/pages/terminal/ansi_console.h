#pragma once
// The terminal console of every shell sub-terminal: a plain-text edit in the
// fixed dark terminal palette, run in cooked mode. The user edits one line
// locally at the end of the document and Enter sends the whole line through
// the owner's send callback; the shell's output comes back through `feed`,
// is archived at once (Scrollback) and is drawn later, in time-boxed slices,
// by an incremental ANSI parser (colours, carriage return, backspace, the
// erase sequences). Whatever the screen drops, Save keeps.
//
// With prompt emulation on (the Android shell, whose pipe prints no prompt)
// the console draws "user@host:folder $ " whenever the shell goes idle,
// follows the working folder from typed `cd` lines and sends a bare `ls`
// as `ls -C`. Without it (the local shells) it removes the shell's echo of
// each line and colours the shell's own prompts as they stream past.
//
// The console is the widget; its collaborators hold the rest: the history
// (ConsoleArchive), the output waiting to be drawn (ConsoleOutputQueue), the
// ANSI parser and its writes (ConsoleRenderer), the echo of a sent line
// (ConsoleEcho), the shell state and prompt (ConsolePrompt), the edit line
// and its history (ConsoleLine), Tab completion (ConsoleCompletion), the
// multi-line paste (ConsolePaste), the font and palette (ConsoleStyle) and
// the context menu (ConsoleMenu).
//
// Threads: UI thread only. The timers (drain, idle prompt, paste) fire
// there; quiet times and the echo lifetime read the platform's steady
// clock, which tests replace. Tests step the timers with the *_tick hooks.
#include <QByteArray>
#include <QColor>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>
#include <QTextCursor>
#include <functional>
#include <memory>
#include <optional>

#include "velmora/gui/device_page.h"
#include "velmora/gui/pages/terminal/console_archive.h"
#include "velmora/gui/pages/terminal/console_completion.h"
#include "velmora/gui/pages/terminal/console_echo.h"
#include "velmora/gui/pages/terminal/console_line.h"
#include "velmora/gui/pages/terminal/console_output_queue.h"
#include "velmora/gui/pages/terminal/console_paste.h"
#include "velmora/gui/pages/terminal/console_prompt.h"
#include "velmora/gui/pages/terminal/console_renderer.h"
#include "velmora/gui/pages/terminal/console_style.h"

class QTextDecoder;
class QTimer;

namespace velmora::gui {

class AnsiConsole : public QPlainTextEdit, public ThemeFollower {
  Q_OBJECT
 public:
  using SendFn = std::function<void(const QByteArray&)>;
  using Completion = ConsoleCompletion::Answer;
  using CompletionFn = ConsoleCompletion::Fn;
  using QuoteFn = ConsoleCompletion::QuoteFn;
  using PromptProviderFn = ConsoleCompletion::PromptFn;
  using InterruptFn = std::function<void()>;

  explicit AnsiConsole(SendFn send = {}, QWidget* parent = nullptr);
  explicit AnsiConsole(QWidget* parent);
  ~AnsiConsole() override;

  // ---- output ----
  // One chunk of shell output (bytes are decoded as UTF-8 with replacement,
  // an incomplete trailing sequence kept for the next chunk).
  void feed(const QByteArray& bytes);
  void feed(const QString& text);
  // The console's own notices: drawn at the end, outside the parser and the
  // history; `colour` gives a fresh format with only that foreground.
  void echo(const QString& text, const QColor& colour = QColor());
  // Discards queued output not drawn yet (the history has it), and an
  // emulated prompt drawn after the last output but not used yet: what the
  // owner draws next (its stop notice) takes the prompt's place, and the
  // prompt is due again.
  void drop_queued_output();
  // Replaces the echo expected for the line just sent.
  void set_pending_echo(const QString& text);
  void refresh_theme() override;
  void bump_font(int step);
  void set_font_size(int points);
  int font_size() const { return style_.size(); }

  // ---- prompt and shell state ----
  void set_emulate_prompt(bool on);
  // Stores the identity and root flag; a prompt still shown unused at the
  // end (with the line being edited) is drawn again in the new form.
  void set_prompt(const QString& identity, bool root = false);
  void show_prompt();
  // Archives the plain form and draws the text through the parser at once.
  void banner(const QString& text);
  void set_alive(bool alive, bool show_disconnect_notice = true);
  bool is_alive() const { return alive_; }
  const QString& cwd() const { return prompt_.cwd(); }
  // How many columns of text the view shows across (0 while the console
  // is not on screen: unknown).
  int columns() const;
  void set_cwd(const QString& folder) { prompt_.set_cwd(folder); }

  // ---- input ----
  // `quote` (nothing: candidates are inserted as given) turns a candidate
  // into the text that Tab puts into the line.
  void set_completion_fn(CompletionFn fn, QuoteFn quote = {}) { completion_.set(std::move(fn), std::move(quote)); }
  void set_prompt_provider_fn(PromptProviderFn fn) { completion_.set_prompt_provider(std::move(fn)); }
  void set_interrupt_fn(InterruptFn fn) { interrupt_ = std::move(fn); }
  // Applied only while alive, no paste runs and the edit line still equals
  // `line`; whether it was applied.
  bool apply_completion_result(const QString& line, const std::optional<QString>& new_line, const QStringList& options);
  void copy();
  void cut();
  void paste();
  void paste_clipboard();
  void scroll_to_latest();
  void set_follow_latest(bool on);
  void pin_to_latest_if_following();
  // The save flow of the complete history ("Save terminal output").
  void save_output();
  // Empties the view and the history; the command history stays.
  void clear();
  // The owner closes: cancel a paste, stop drawing, close the history.
  void close_archive();

  // ---- read-outs and single steps, for owners and tests ----
  Scrollback& scrollback() { return archive_.scrollback(); }
  // The edit line, its caret and the command history.
  const ConsoleLine& line() const { return line_; }
  qint64 queued_chars() const { return out_.queued_chars(); }
  bool prompt_due() const { return prompt_.due(); }
  const QString& shown_prompt() const { return prompt_.shown(); }
  bool pasting() const { return paste_.active(); }
  bool paste_timer_active() const;
  bool drain_timer_active() const;
  // The plain prompt text ("user@host:folder $ ").
  QString plain_prompt() const;
  // The colour of the text at `pos` of the document.
  QTextCharFormat format_at(int pos) const;
  // One drain tick, one idle-prompt firing, one paste tick.
  void drain_tick();
  void idle_tick();
  void paste_tick();

 Q_SIGNALS:
  void font_size_changed(int points);

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  bool at_bottom() const;
  void scroll_bottom();
  // output
  void clear_screen();
  void consume_pending_prompt();
  // prompt
  void prompt_if_needed();
  void redraw_shown_prompt();
  // input
  void handle_key(int key, Qt::KeyboardModifiers mods, const QString& text);
  void redraw_line(const QString& old_line);
  void sync_cursor();
  void set_line(const QString& line);
  void move_caret_end();
  void submit_line(const QString& line, bool type_ahead = false);
  void send_interrupt();
  void complete(bool backwards);
  void apply_completion(const QString& asked, const Completion& answer);
  // paste
  void paste_text(QString text);
  void paste_type_ahead(int key, Qt::KeyboardModifiers mods, const QString& text);
  void watch_paste_block();
  void cancel_paste();
  bool paste_step();
  bool paste_turn_done(bool& timed_out) const;
  void replay_paste_keys();

  SendFn send_;
  ConsoleArchive archive_;
  ConsoleRenderer render_;
  ConsoleStyle style_;
  std::unique_ptr<QTextDecoder> decoder_;
  ConsoleOutputQueue out_;
  QTimer* drain_ = nullptr;
  // How long the end of a drain tick's edit took lately (ms): the tick's
  // drawing leaves that much of its budget for it.
  qint64 edit_reserve_ms_ = 0;
  // The next tick is the first since output reached an idle console.
  bool first_of_burst_ = false;
  ConsoleEcho echo_;

  ConsolePrompt prompt_;
  bool alive_ = true;
  QTimer* idle_ = nullptr;

  ConsoleLine line_;
  ConsoleCompletion completion_;
  InterruptFn interrupt_;
  bool follow_latest_ = false;
  bool keep_view_ = false;
  bool submitting_ = false;
  long long submit_count_ = 0;

  ConsolePaste paste_;
  QTimer* paste_timer_ = nullptr;
};

}  // namespace velmora::gui
