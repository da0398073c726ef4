/*
 * Runs a shell of this computer behind a console widget. A typed line passes through send(), which
 * follows folder changes, rewrites some commands and hands the bytes to the session; output comes
 * back from a reader thread through on_data(), which reads the current folder out of the prompt
 * and feeds the console. A line that opens an adb shell switches the widget to a nested mode, with
 * its own folder, completion and interrupt handling, until "exit" or the local prompt returns. The
 * session and its reader are replaced together, and signals from a reader that is no longer the
 * current one are ignored.
 */
#include "velmora/gui/pages/terminal/local_shell_widget.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

#include "velmora/config.h"
#include "velmora/core/handler.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/toolkit/plain_text.h"
#include "velmora/gui/toolkit/theme.h"
#include "velmora/platform/system.h"
#include "velmora/results.h"
#include "velmora/terminal/local_completion.h"
#include "velmora/terminal/local_terminal.h"
#include "velmora/tools/provision.h"
#include "velmora/util/command.h"

namespace velmora::gui {

namespace local_shell {

namespace {

// Splits on blanks alone and gives quotes no meaning: a quoted path with a space in it becomes
// several words.
QStringList words_of(const QString& line) {
  return line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// The first word and the trimmed rest of the line.
std::pair<QString, QString> split_first(const QString& line) {
  const QString trimmed = line.trimmed();
  const qsizetype space = trimmed.indexOf(QRegularExpression(QStringLiteral("\\s")));
  if (space < 0) return {trimmed, {}};
  return {trimmed.left(space), trimmed.mid(space).trimmed()};
}

}  // namespace

// The folder named by a prompt that ends the text, or nothing while the shell is still printing.
// For "cmd", "C:\Work>" gives "C:\Work"; for other types, "PS C:\Work> " does. The folder is only
// text here: on_data() and follow_nested() check that it exists before they use it.
std::optional<QString> prompt_folder_at_end(const QString& tail, const QString& shell_type) {
  static const QRegularExpression ps(QStringLiteral("(?:^|[\\r\\n])PS ([^\\r\\n>]+)> ?\\n?$"));
  static const QRegularExpression cmd(QStringLiteral("(?:^|[\\r\\n])([A-Za-z]:\\\\[^\\r\\n<>|*?\"]*)>\\n?$"));
  const QRegularExpressionMatch m = (shell_type == QStringLiteral("cmd") ? cmd : ps).match(tail);
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1);
}

// Needs a colon or slash earlier on the last line and a blank before the "$" or "#", as in
// "device:/sdcard $ ". A local "PS C:\Work> " does not match, which lets follow_nested() tell the
// two shells apart.
bool device_prompt_at_end(const QString& plain) {
  static const QRegularExpression re(QStringLiteral("[:/][^\\r\\n]* [$#] ?$"));
  return re.match(plain).hasMatch();
}

// Matches only at the start of a line, so "error: " in the middle of other output does not count.
bool has_adb_error_line(const QString& plain) {
  static const QRegularExpression re(QStringLiteral("(?:^|\\n)(?:adb|adb\\.exe|error): "),
                                     QRegularExpression::MultilineOption);
  return re.match(plain).hasMatch();
}

// Acts only on a batch that begins with the version line; other batches return as the very bytes
// that came in, without a round trip through UTF-8. The "(c)" lines and the blanks after them go
// too, so a batch that held banner and prompt keeps just "C:\Work>", and one that held only the
// banner becomes empty.
QByteArray strip_cmd_banner(const QByteArray& batch) {
  QString text = QString::fromUtf8(batch);
  static const QRegularExpression version(QStringLiteral("^Microsoft Windows \\[Version [^\\r\\n]*\\r?\\n"));
  const QRegularExpressionMatch m = version.match(text);
  if (!m.hasMatch()) return batch;
  text.remove(0, m.capturedLength());
  static const QRegularExpression copyright(QStringLiteral("^\\(c\\)[^\\r\\n]*(?:\\r?\\n|$)"));
  for (QRegularExpressionMatch c = copyright.match(text); c.hasMatch(); c = copyright.match(text))
    text.remove(0, c.capturedLength());
  int blank = 0;
  while (blank < text.size() && text[blank].isSpace()) ++blank;
  text.remove(0, blank);
  return text.toUtf8();
}

// Three outcomes: nothing when the line is no reboot of this tab's device, an empty string for a
// plain "adb reboot", and the lower-case mode otherwise. With serial "ABC", "adb -s ABC reboot
// Recovery" gives "recovery", while "adb -s XYZ reboot" gives nothing.
std::optional<QString> local_adb_reboot_mode(const QString& line, const QString& serial) {
  const QStringList words = words_of(line);
  if (words.isEmpty()) return std::nullopt;
  // Turning backslashes into slashes lets QFileInfo find the file name in a Windows path on any
  // system, so "C:\tools\adb.exe" counts as adb.
  const QString program = QFileInfo(QString(words[0]).replace(u'\\', u'/')).fileName().toLower();
  if (program != QStringLiteral("adb") && program != QStringLiteral("adb.exe")) return std::nullopt;
  qsizetype i = 1;
  std::optional<QString> chosen;
  while (i < words.size() && words[i].startsWith(u'-')) {
    // Lower-casing makes "-H" and "-P" match the entries below. These options take a value, which
    // must be skipped with them, or it would be taken for the adb command: in "adb -s ABC reboot"
    // the index goes from 1 to 3.
    const QString option = words[i].toLower();
    if (option == QStringLiteral("-s") || option == QStringLiteral("-t") || option == QStringLiteral("-h") ||
        option == QStringLiteral("-p")) {
      if (i + 1 >= words.size()) return std::nullopt;
      if (option == QStringLiteral("-s")) chosen = words[i + 1];
      i += 2;
    } else {
      i += 1;
    }
  }
  if (i >= words.size() || words[i].toLower() != QStringLiteral("reboot")) return std::nullopt;
  // The serials are compared only when the line names one and the tab has one; a line without "-s"
  // counts as meant for the tab's device.
  if (chosen && !serial.isEmpty() && *chosen != serial) return std::nullopt;
  return i + 1 < words.size() ? words[i + 1].toLower() : QString();
}

// Only a bare "adb shell", with at most one "-s" or "-t" selector, is an interactive shell; "adb
// shell ls" has three words and stays as typed. The doubled "-t" makes adb allocate a terminal on
// the device even when its own input is not one. The selector keeps the case it was typed in.
std::optional<QString> nested_shell_command(const QString& line) {
  const QStringList words = words_of(line);
  if (words.size() == 2 && words[0].toLower() == QStringLiteral("adb") && words[1].toLower() == QStringLiteral("shell"))
    return QStringLiteral("adb shell -t -t");
  if (words.size() == 4 && words[0].toLower() == QStringLiteral("adb") &&
      (words[1].toLower() == QStringLiteral("-s") || words[1].toLower() == QStringLiteral("-t")) &&
      words[3].toLower() == QStringLiteral("shell"))
    return QStringLiteral("adb %1 %2 shell -t -t").arg(words[1], words[2]);
  return std::nullopt;
}

// Gives a line that would start an interpreter's prompt the flags that keep it interactive without
// a terminal: "python -X dev" becomes "python -X dev -i -u". Nothing is returned when the line
// should go out as typed.
std::optional<QString> interactive_rewrite(const QString& line, const QString& shell_type) {
  static const QMap<QString, QString> interactive_flags{{QStringLiteral("python"), QStringLiteral("-i -u")},
                                                        {QStringLiteral("python3"), QStringLiteral("-i -u")},
                                                        {QStringLiteral("py"), QStringLiteral("-i -u")},
                                                        {QStringLiteral("node"), QStringLiteral("-i")}};
  static const QStringList non_repl{QStringLiteral("-V"),     QStringLiteral("-c"),      QStringLiteral("-e"),
                                    QStringLiteral("-m"),     QStringLiteral("-v"),      QStringLiteral("--eval"),
                                    QStringLiteral("--help"), QStringLiteral("--print"), QStringLiteral("--version"),
                                    QStringLiteral("-h"),     QStringLiteral("-i"),      QStringLiteral("-p")};
  const QString trimmed = line.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  const auto [first, rest] = split_first(trimmed);
  // In PowerShell "where" is an alias of Where-Object, which hides the program where.exe. A pipe
  // or a brace shows that the filter is meant, so such a line stays as it is.
  if (shell_type == QStringLiteral("powershell") && first.toLower() == QStringLiteral("where")) {
    if (trimmed.contains(u'|') || trimmed.contains(u'{')) return std::nullopt;
    return rest.isEmpty() ? QStringLiteral("where.exe") : QStringLiteral("where.exe ") + rest;
  }
  // The table is searched with the bare lower-case name, so "Python.exe" is found but an
  // interpreter given by its path is not. The line that is sent keeps the typed spelling.
  QString program = first.toLower();
  if (program.endsWith(QStringLiteral(".exe"))) program.chop(4);
  const auto flags = interactive_flags.constFind(program);
  if (flags == interactive_flags.cend()) return std::nullopt;
  const QStringList words = words_of(trimmed);
  // A word without a dash is a script to run, and a listed option either runs something and ends
  // or already asks for a prompt; both leave the line alone. The list is case-sensitive, hence
  // "-V" beside "-v".
  for (qsizetype i = 1; i < words.size(); ++i) {
    if (!words[i].startsWith(u'-') || non_repl.contains(words[i])) return std::nullopt;
    // These two options take a value as the next word; without the extra step "dev" in "-X dev"
    // would pass for a script name.
    if (words[i] == QStringLiteral("-X") || words[i] == QStringLiteral("-W")) ++i;
  }
  return trimmed + u' ' + *flags;
}

// Maps two Unix habits to cmd commands: "ls -la" becomes "dir /a", "ls -l" becomes "dir" and "ls
// src" becomes "dir src". Since the line is trimmed first, "ls " at its start is sure to be
// followed by something.
std::optional<QString> cmd_rewrite(const QString& line) {
  const QString trimmed = line.trimmed();
  const QString lower = trimmed.toLower();
  if (lower == QStringLiteral("ls")) return QStringLiteral("dir");
  if (lower == QStringLiteral("clear")) return QStringLiteral("cls");
  if (lower.startsWith(QStringLiteral("ls "))) {
    const QString rest = trimmed.mid(3).trimmed();
    if (rest == QStringLiteral("-la") || rest == QStringLiteral("-al") || rest == QStringLiteral("-l") ||
        rest == QStringLiteral("-a"))
      return rest.contains(u'a') ? QStringLiteral("dir /a") : QStringLiteral("dir");
    return QStringLiteral("dir ") + rest;
  }
  return std::nullopt;
}

}  // namespace local_shell

using namespace local_shell;

// No shell starts here. The first focus or the first line sent does that through ensure_started(),
// so a tab that is never opened costs no process.
LocalShellWidget::LocalShellWidget(const QString& shell_type, const QString& serial,
                                   std::shared_ptr<ADBHandler> handler, QWidget* parent)
    : TerminalWidgetBase(std::move(handler), parent),
      shell_type_(shell_type.toLower()),
      serial_(serial),
      shell_cwd_(QDir::homePath()) {
  setObjectName(QStringLiteral("localShellPanel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  build_toolbar(
      layout, QStringLiteral("Close and reopen this local shell"), [this] { interrupt(); }, [this] { reopen(); },
      plain_tooltip({QStringLiteral("%1 • ANDROID_SERIAL=%2")
                         .arg(label(), serial_.isEmpty() ? QStringLiteral("auto") : serial_)}));
  term = new AnsiConsole([this](const QByteArray& bytes) { send(bytes); }, this);
  // The real shell prints its own prompts, so the console must not add any.
  term->set_emulate_prompt(false);
  term->set_completion_fn([this](const QString& line) { return local_complete(line); });
  term->set_prompt_provider_fn([this] { return get_prompt(); });
  term->set_interrupt_fn([this] { interrupt(); });
  term->set_cwd(shell_cwd_);
  attach_terminal(layout);
  adb_interrupt_timer_ = new QTimer(this);
  adb_interrupt_timer_->setSingleShot(true);
  adb_interrupt_timer_->setInterval(ADB_INTERRUPT_WAIT_MS);
  connect(adb_interrupt_timer_, &QTimer::timeout, this, &LocalShellWidget::on_interrupt_watchdog);
}

LocalShellWidget::~LocalShellWidget() {
  // Set before the session stops, so that nothing arriving meanwhile can draw or start a shell.
  closing_ = true;
  stop_session(false);
}

// True when the "powershell" page really runs this computer's own shell, which is the case off
// Windows. An argv override turns it off, since the program is then given outright. Label, prompt,
// folder tracking and completion all branch on this.
bool LocalShellWidget::system_shell() const {
  return argv_override.isEmpty() && !windows() && shell_type_ == QStringLiteral("powershell");
}

QString LocalShellWidget::label() const {
  if (system_shell()) return QFileInfo(system_shell_path()).fileName();
  return shell_type_ == QStringLiteral("cmd") ? QStringLiteral("Command Prompt") : QStringLiteral("PowerShell");
}

bool LocalShellWidget::windows() const { return windows_override.value_or(platform::os_profile().windows); }

// The session is null before the first start, after a stop and after a failed start, so this one
// test covers all three.
bool LocalShellWidget::running() const { return session_ && session_->running(); }

bool LocalShellWidget::available() const {
  return !argv_override.isEmpty() || windows() || shell_type_ != QStringLiteral("cmd");
}

void LocalShellWidget::ensure_started() {
  if (started_ || closing_) return;
  // Set before the attempt and kept if it fails: later keystrokes do not retry a shell that cannot
  // start. reopen() clears it to allow another try.
  started_ = true;
  if (!available()) {
    show_unavailable();
    return;
  }
  start_session(true);
}

// Command Prompt exists only on Windows: off Windows the page says so, shows
// no banner of a shell that is not there, and its console takes no input.
void LocalShellWidget::show_unavailable() {
  term->set_alive(false, false);
  btn_stop->setEnabled(false);
  btn_restart->setEnabled(false);
  term->echo(QStringLiteral("\nCommand Prompt needs Windows: this computer has none.\nThe %1 page runs this computer's "
                            "shell.\n")
                 .arg(QFileInfo(system_shell_path()).fileName()),
             QColor(ECHO_WARN));
}

void LocalShellWidget::focus_terminal() {
  ensure_started();
  term->setFocus(Qt::OtherFocusReason);
}

// The prompt as the widget believes it stands, put together from the tracked folder, except for a
// system shell, whose prompt can be of any shape.
QString LocalShellWidget::get_prompt() const {
  if (in_adb_shell_)
    return (serial_.isEmpty() ? QStringLiteral("android") : serial_) + u':' + adb_shell_cwd_ + QStringLiteral(" $ ");
  if (system_shell()) {
    // The prompt this system's shell printed last: the line its output
    // ends in, as far as it shows.
    QString last = prompt_tail_.mid(prompt_tail_.lastIndexOf(u'\n') + 1);
    // Text after the last carriage return is what a redrawn line shows. A tail of "ok\r\nme@pc:~$
    // " gives "me@pc:~$ "; a tail that ends in a line feed gives nothing, and the folder with "$ "
    // stands in.
    last = strip_ansi(last.mid(last.lastIndexOf(u'\r') + 1));
    if (!last.trimmed().isEmpty()) return last;
    return shell_cwd_ + QStringLiteral("$ ");
  }
  if (shell_type_ == QStringLiteral("cmd")) return shell_cwd_ + u'>';
  return QStringLiteral("PS ") + shell_cwd_ + QStringLiteral("> ");
}

// Callers stop the old session first, as this one overwrites session_ and reader_. The new shell
// begins in shell_cwd_, so a restart keeps the folder.
void LocalShellWidget::start_session(bool banner) {
  strip_startup_banner_ = true;
  // The last shell's prompt must not be read as the new one's.
  prompt_tail_.clear();
  const QString name = label();
  if (banner) {
    const QString first = QStringLiteral("\x1b[1;92m● %1\x1b[0m \x1b[37mon this PC\x1b[0m  \x1b[90mVelmora %2\x1b[0m")
                              .arg(name, provision::pkg_version());
    QString details = QStringLiteral("Velmora's adb is first on PATH");
    if (!serial_.isEmpty()) details += QStringLiteral("  ·  ANDROID_SERIAL=") + serial_;
    // Inside the console's width (the frame takes four columns).
    if (const int columns = term->columns(); columns > 0) details = elide_columns(details, std::max(12, columns - 4));
    const QString second = QStringLiteral("\x1b[37m") + details + QStringLiteral("\x1b[0m");
    term->banner(boxed_banner({first, second}));
  }
  try {
    LocalShellSession::Options options;
    options.shell_type = shell_type_;
    options.serial = serial_;
    options.cwd = shell_cwd_;
    options.argv = argv_override;
    options.windows = windows_override;
    if (handler_) {
      const ADBConfig& config = *handler_->config();
      options.adb_server_host = config.adb_server_host.value_or(QString()).trimmed();
      // 5037 is adb's standard server port, used when the configuration gives none.
      options.adb_server_port = config.adb_server_port ? config.adb_server_port : 5037;
      options.adb_path = handler_->adb_path();
    }
    // Comes after the handler's path so that the override wins.
    if (!adb_path_override.isEmpty()) options.adb_path = adb_path_override;
    session_ = std::make_shared<LocalShellSession>(options);
  } catch (const std::exception& error) {
    // With no session running() is false, which reopen_adb_shell() relies on to notice the
    // failure. No reader is made either.
    session_.reset();
    term->feed(QStringLiteral("\n[Could not start local %1: %2]\n").arg(shell_type_, QString::fromUtf8(error.what())));
    return;
  }
  // The reader's function holds its own reference, so the session outlives stop_session() clearing
  // the member for as long as the reader still reads.
  std::shared_ptr<LocalShellSession> session = session_;
  // The session bounds its own waits (by its transcoder's grace); its reads
  // are small chunks, which the reader hands over at once and never holds.
  auto* reader = new ReaderThread(
      [session](ReaderThread::Wait) -> std::optional<QByteArray> {
        // An empty read from a live shell is only a pause. Once the shell has ended, reading goes
        // on until a read comes back empty, so its last output is still shown before the reader
        // closes.
        if (session->running()) return session->read(4096);
        QByteArray rest = session->read(4096);
        if (rest.isEmpty()) return std::nullopt;
        return rest;
      },
      QStringLiteral("utf-8"), false);
  reader_ = reader;
  // The lambda carries the reader it belongs to, for on_data() to compare with the current one: a
  // batch already queued when a session stops can still be delivered afterwards.
  connect(reader, &ReaderThread::data, this, [this, reader](const QVariant& batch) { on_data(reader, batch); });
  connect(reader, &ReaderThread::closed, this, [this, reader] { on_closed(reader); });
  connect(reader, &QThread::finished, reader, &QObject::deleteLater);
  reader->start();
  term->set_alive(true);
}

// Returns without waiting for the shell to end, so a new session may start right after. The
// members are emptied first, which makes running() false for whatever runs from here on.
void LocalShellWidget::stop_session(bool interrupt) {
  ReaderThread* reader = reader_.data();
  std::shared_ptr<LocalShellSession> session = std::exchange(session_, nullptr);
  reader_ = nullptr;
  if (reader) {
    // Disconnected before the stop, or a deliberate stop would reach on_closed() and print
    // "[Process terminated]".
    disconnect(reader, nullptr, this, nullptr);
    reader->stop();
  }
  // The session's stop ladder (an interactive shell that ignores the polite
  // signal takes its whole wait) runs on a job, parked like every worker, so
  // that the process's exit waits for it as for the others. The reader ends
  // once the shell's output does: it is parked too, never waited for here.
  if (session) {
    try {
      if (std::function<void()> ladder = session->take_stop_ladder(interrupt)) run_job(jobs_, std::move(ladder));
    } catch (...) {  // NOLINT(bugprone-empty-catch): ending a shell that is gone is not an error
    }
  }
  park_thread(reader);
}

void LocalShellWidget::on_data(ReaderThread* reader, const QVariant& batch) {
  if (reader != reader_ || closing_) return;
  QByteArray bytes = batch.toByteArray();
  if (strip_startup_banner_) {
    // Only the first batch of a session is searched, so the same text printed later by a command
    // stays.
    strip_startup_banner_ = false;
    if (shell_type_ == QStringLiteral("cmd")) bytes = strip_cmd_banner(bytes);
  }
  // Any output counts as a sign of life and keeps the watchdog from reopening the shell; only a
  // device prompt settles the interrupt itself.
  if (adb_interrupt_pending_) adb_interrupt_heard_ = true;
  // A prompt may be split between batches: "PS C:\Wo" and "rk> " match only once joined. The cut
  // to TAIL_CHARS bounds both the memory and the text searched for each batch.
  prompt_tail_ = (prompt_tail_ + QString::fromUtf8(bytes)).right(TAIL_CHARS);
  if (in_adb_shell_) {
    follow_nested(prompt_tail_);
  } else if (system_shell()) {
    // This system's shell prints a prompt of the user's choosing: its
    // folder is asked of the system instead.
    if (const auto folder = session_ ? session_->current_folder() : std::nullopt; folder && QFileInfo(*folder).isDir())
      shell_cwd_ = *folder;
  } else if (const auto folder = prompt_folder_at_end(prompt_tail_, shell_type_);
             folder && QFileInfo(*folder).isDir()) {
    shell_cwd_ = *folder;
  }
  // Empty when the first batch held nothing but the banner.
  if (!bytes.isEmpty()) term->feed(bytes);
}

// Decides from the end of the output which shell is talking. A device prompt confirms the nested
// shell; a local prompt ends it, but only after adb has answered with a prompt or an error.
// Without that condition, the prompt a fresh local shell prints before it runs the adb command
// would end the nested mode at once.
void LocalShellWidget::follow_nested(const QString& raw_tail) {
  QString plain = strip_ansi(raw_tail);
  plain.remove(u'\r');
  // Drops control characters but keeps tabs and line feeds; the line feeds are needed by the
  // patterns that look at line starts.
  plain.remove(QRegularExpression(QStringLiteral("[\\x00-\\x08\\x0b-\\x1f\\x7f]")));
  if (device_prompt_at_end(plain)) {
    adb_answered_ = true;
    adb_interrupt_pending_ = false;
    if (adb_reentry_cwd_) {
      // Taken out before it is sent, so the device gets the "cd" once, at its first prompt, and
      // not again at each later one.
      const QString folder = *std::exchange(adb_reentry_cwd_, std::nullopt);
      if (running())
        session_->send((QStringLiteral("cd ") + velmora::shell_quote(folder) + QStringLiteral("\r\n")).toUtf8());
    }
    return;
  }
  if (has_adb_error_line(plain)) adb_answered_ = true;
  if (!adb_answered_) return;
  // Matched against the raw tail, whose carriage returns the pattern accepts as line starts.
  if (const auto folder = prompt_folder_at_end(raw_tail, shell_type_); folder && QFileInfo(*folder).isDir()) {
    reset_adb_shell_context();
    shell_cwd_ = *folder;
    term->set_cwd(shell_cwd_);
  }
}

void LocalShellWidget::on_closed(ReaderThread* reader) {
  if (reader != reader_) return;
  // Cleared even while closing; the thread deletes itself through its finished signal.
  reader_ = nullptr;
  if (closing_) return;
  term->set_alive(false);
  term->feed(QStringLiteral("\r\n[Process terminated]\r\n"));
}

// Called before the adb command is sent, so output that answers it already finds the nested state.
// The folder is taken to be "/" and the tail is emptied, since it still ends in the local prompt.
void LocalShellWidget::enter_nested(const QString& command) {
  in_adb_shell_ = true;
  adb_shell_command_ = command;
  adb_shell_cwd_ = QStringLiteral("/");
  adb_answered_ = false;
  adb_reentry_cwd_.reset();
  prompt_tail_.clear();
  adb_interrupt_pending_ = false;
  term->set_cwd(adb_shell_cwd_);
  term->set_completion_fn([this](const QString& line) { return adb_shell_complete(line); }, quote_completion);
}

// Follows what the line will do, then sends it, perhaps rewritten. The order matters: the line is
// checked for encoding before any state changes, and the state changes before the bytes leave,
// because the shell's answer is judged by it.
void LocalShellWidget::send(const QByteArray& bytes) {
  ensure_started();
  if (!running()) return;
  // A line the shell will not get has no effects either: no reboot
  // signal, no nested shell, no folder change.
  if (!session_->can_encode(bytes)) {
    refuse_line();
    return;
  }
  QByteArray data = bytes;
  std::optional<QString> reboot_mode;
  try {
    const QString line = QString::fromUtf8(bytes).trimmed();
    // Remembered because "exit" leaves the nested mode further down; the same line must not then
    // be examined as a local adb command.
    const bool was_nested = in_adb_shell_;
    const auto [first, rest_raw] = [&line] {
      const qsizetype space = line.indexOf(QRegularExpression(QStringLiteral("\\s")));
      return space < 0 ? std::pair<QString, QString>{line, {}}
                       : std::pair<QString, QString>{line.left(space), line.mid(space).trimmed()};
    }();
    // Changes the pending echo and the bytes together, so the console is told of the very line the
    // shell receives.
    const auto replace_line = [&](const QString& text) {
      term->set_pending_echo(text);
      data = (text + QStringLiteral("\r\n")).toUtf8();
    };
    if (in_adb_shell_) {
      // The device's folder is worked out from the typed text without asking the device: from
      // "/sdcard", "cd Download" gives "/sdcard/Download" and "cd .." gives "/". A bare "cd" gives
      // "/", while "-" and "~" leave the folder as it was, their targets being unknown here.
      if (first == QStringLiteral("cd")) {
        QString target = rest_raw.trimmed();
        while (!target.isEmpty() && (target.front() == u'"' || target.front() == u'\'')) target.remove(0, 1);
        while (!target.isEmpty() && (target.back() == u'"' || target.back() == u'\'')) target.chop(1);
        if (target.isEmpty()) {
          adb_shell_cwd_ = QStringLiteral("/");
        } else if (target != QStringLiteral("-") && target != QStringLiteral("~")) {
          const QString joined = target.startsWith(u'/') ? target : adb_shell_cwd_ + u'/' + target;
          adb_shell_cwd_ = QDir::cleanPath(joined);
        }
        term->set_cwd(adb_shell_cwd_);
      }
      // A new line drops the pending interrupt: the watchdog then does nothing, and the next Stop
      // sends Ctrl+C again instead of reopening the shell.
      adb_interrupt_pending_ = false;
    } else {
      const QString lower = first.toLower();
      if (lower == QStringLiteral("cd") || lower == QStringLiteral("chdir") ||
          lower == QStringLiteral("set-location")) {
        QString target = rest_raw;
        const auto unquote = [](QString text) {
          text = text.trimmed();
          while (!text.isEmpty() && (text.front() == u'"' || text.front() == u'\'')) text.remove(0, 1);
          while (!text.isEmpty() && (text.back() == u'"' || text.back() == u'\'')) text.chop(1);
          return text;
        };
        target = unquote(target);
        // The "/d" switch of cmd's "cd" precedes the path: "cd /d "D:\My Work"" gives "D:\My
        // Work". The quotes come off again after the switch is cut, as they may enclose the path
        // alone.
        if (lower != QStringLiteral("set-location") && target.toLower().startsWith(QStringLiteral("/d ")))
          target = unquote(target.mid(3));
        if (!target.isEmpty()) {
          const QString folder = target == QStringLiteral("~") && lower != QStringLiteral("set-location")
                                     ? QDir::homePath()
                                     : QDir::cleanPath(QDir(shell_cwd_).absoluteFilePath(target));
          // A folder that does not exist is ignored, as the shell's own "cd" will fail too. The
          // next prompt that can be read corrects a wrong guess.
          if (QFileInfo(folder).isDir()) shell_cwd_ = folder;
        } else if (lower != QStringLiteral("set-location") && shell_type_ == QStringLiteral("powershell")) {
          shell_cwd_ = QDir::homePath();
        }
      }
    }
    if (in_adb_shell_) {
      const QString lower = line.toLower();
      if (lower == QStringLiteral("exit") || lower == QStringLiteral("exit 0") || lower == QStringLiteral("logout"))
        reset_adb_shell_context();
    }
    // Inside a nested shell the line goes to the device, so it is no command of the local adb.
    if (!was_nested) reboot_mode = local_adb_reboot_mode(line, serial_);
    if (!in_adb_shell_ && !was_nested) {
      if (const auto nested = nested_shell_command(line)) {
        enter_nested(*nested);
        replace_line(*nested);
      }
    }
    // Tested again because the step above may just have entered the nested mode, and its rewritten
    // line must not be replaced.
    if (!in_adb_shell_) {
      // This system's shell has no `where` of PowerShell's.
      if (const auto rewritten = interactive_rewrite(line, system_shell() ? QStringLiteral("sh") : shell_type_))
        replace_line(*rewritten);
      else if (shell_type_ == QStringLiteral("cmd"))
        if (const auto dir = cmd_rewrite(line)) replace_line(*dir);
    }
  } catch (...) {  // NOLINT(bugprone-empty-catch): a line that cannot be parsed is sent as far as it was rewritten
  }
  if (reboot_mode) Q_EMIT adb_reboot_requested(*reboot_mode);
  // Code connected to the reboot signal may have stopped or replaced the session, so it is looked
  // up afresh.
  if (!session_ || !session_->running()) return;
  // A failed send is reported as a refused line only while the shell lives and has an input code
  // page; the end of a shell is reported by on_closed().
  if (!session_->send(data) && session_->running() && session_->input_code_page()) refuse_line();
}

// A character the code page lacks would reach the shell as "?", a wildcard:
// the line is not sent at all.
void LocalShellWidget::refuse_line() {
  if (!session_ || !session_->input_code_page()) return;
  term->echo(QStringLiteral("\n[Not sent: Command Prompt's code page %1 cannot represent every character of this "
                            "line]\n")
                 .arg(*session_->input_code_page()),
             QColor(ECHO_ERROR));
}

// Answers at once, using the session's own environment where there is one, so that completion sees
// what the shell sees.
AnsiConsole::Completion LocalShellWidget::local_complete(const QString& line) {
  CompletionContext context;
  context.shell_type = system_shell() ? QFileInfo(system_shell_path()).fileName() : shell_type_;
  context.cwd = shell_cwd_;
  if (session_) context.env = session_->env();
  context.windows = windows();
  const Completion result = velmora::local_complete(line, context);
  return {result.first, result.second};
}

// Always returns an empty result: the real answer comes later through start_async_completion().
// The handler and folder are captured by copy, so the query keeps the values of the moment it was
// asked for.
AnsiConsole::Completion LocalShellWidget::adb_shell_complete(const QString& line) {
  if (!handler_) return {};
  // A nested shell on another device than the tab's: the tab's device
  // would answer for it, so nothing is offered.
  const QStringList command = adb_shell_command_.split(u' ', Qt::SkipEmptyParts);
  if (command.size() >= 3 && command[1].toLower() == QStringLiteral("-s") && command[2] != serial_) return {};
  start_async_completion(line, [handler = handler_, cwd = adb_shell_cwd_](const QString& asked) {
    return query_android_completion(handler, asked, cwd);
  });
  return {};
}

// Puts folder, completion and flags back to the local shell. The watchdog timer may still be
// running; with the pending flag cleared its timeout does nothing.
void LocalShellWidget::reset_adb_shell_context() {
  in_adb_shell_ = false;
  adb_shell_cwd_ = QStringLiteral("/");
  adb_shell_command_.clear();
  adb_answered_ = false;
  adb_reentry_cwd_.reset();
  adb_interrupt_pending_ = false;
  term->set_cwd(shell_cwd_);
  term->set_completion_fn([this](const QString& line) { return local_complete(line); });
}

void LocalShellWidget::print_notice(const QString& text) { term->echo(u'\n' + text + u'\n', QColor(ECHO_ERROR)); }

// In a nested shell the first press sends Ctrl+C and a second one, while no device prompt has come
// back, reopens the adb shell. In the local shell the whole session is replaced by a fresh one in
// the same folder.
void LocalShellWidget::interrupt() {
  if (closing_ || !running()) return;
  if (in_adb_shell_) {
    if (adb_interrupt_pending_) {
      reopen_adb_shell();
      return;
    }
    adb_interrupt_pending_ = true;
    // Cleared before Ctrl+C goes out, so only output that comes after it counts as an answer.
    adb_interrupt_heard_ = false;
    session_->send(QByteArray(1, '\x03'));
    adb_interrupt_timer_->start();
    term->setFocus(Qt::OtherFocusReason);
    return;
  }
  stop_session(true);
  reset_adb_shell_context();
  started_ = true;
  print_notice(QStringLiteral("^C  — stopped; fresh local shell ready"));
  start_session(false);
  term->set_alive(true);
  term->setFocus(Qt::OtherFocusReason);
}

// Reopens only a shell that stayed silent for the whole wait. One that printed something but no
// prompt is left alone, and a second press of Stop reopens it.
void LocalShellWidget::on_interrupt_watchdog() {
  if (in_adb_shell_ && adb_interrupt_pending_ && !adb_interrupt_heard_) reopen_adb_shell();
}

void LocalShellWidget::reopen_adb_shell() {
  // Copied first, since both reset_adb_shell_context() and enter_nested() overwrite these members.
  const QString command = adb_shell_command_;
  const QString folder = adb_shell_cwd_;
  stop_session(true);
  adb_interrupt_pending_ = false;
  adb_interrupt_timer_->stop();
  started_ = true;
  if (!command.isEmpty()) {
    print_notice(QStringLiteral("^C  — stopped; reopening adb shell in %1").arg(folder));
  } else {
    reset_adb_shell_context();
    print_notice(QStringLiteral("^C  — stopped; fresh local shell ready"));
  }
  start_session(false);
  // Without a local shell there is nothing to run adb in, so the nested mode ends here.
  if (!running()) {
    reset_adb_shell_context();
    return;
  }
  if (!command.isEmpty()) {
    enter_nested(command);
    // enter_nested() has just set the folder to "/" and cleared the re-entry folder, so both are
    // filled in after it. The "cd" itself waits in adb_reentry_cwd_ until follow_nested() sees a
    // device prompt; sent now, it could reach the local shell.
    adb_shell_cwd_ = folder;
    term->set_cwd(folder);
    if (folder != QStringLiteral("/")) adb_reentry_cwd_ = folder;
    // Goes straight to the session: through send() the command would be parsed and tracked a
    // second time.
    session_->send((command + QStringLiteral("\r\n")).toUtf8());
  }
  term->set_alive(true);
  term->setFocus(Qt::OtherFocusReason);
}

void LocalShellWidget::reopen() {
  stop_session(false);
  term->clear();
  // Lets a panel that close_panel() shut start again; ensure_started() does nothing while this is
  // set or started_ is true, so both are cleared before the call.
  closing_ = false;
  reset_adb_shell_context();
  started_ = false;
  ensure_started();
}

void LocalShellWidget::close_panel() {
  // First of all, so that no late output is drawn and no focus change starts a new shell during
  // the steps below.
  closing_ = true;
  adb_interrupt_timer_->stop();
  park_completion_thread();
  stop_session(false);
  try {
    term->close_archive();
  } catch (...) {  // NOLINT(bugprone-empty-catch): a history file that cannot be removed is left
  }
}

void LocalShellWidget::announce_adb_restart() {
  term->echo(QStringLiteral("\nRestarting shared ADB server…\n"), QColor(ECHO_WARN));
}

}  // namespace velmora::gui
