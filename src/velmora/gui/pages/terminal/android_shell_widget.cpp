/*
 * Runs an interactive adb shell in a console. Typed bytes pass through send() and write() to the
 * session, or wait in a queue while it opens; output comes back through deliver(), which takes out
 * the answers to folder queries and moves the prompt with them. The current stream is the one in
 * reader_, and handlers ignore any other. The console's prompt is built here from identity, root
 * flag and folder, and the prompt state decides whether opening a shell also asks the device who
 * it is. Interrupting and reconnecting both replace the whole shell and then return to the old
 * folder.
 */
#include "velmora/gui/pages/terminal/android_shell_widget.h"
#include <QRegularExpression>

#include <QTimer>
#include <QVBoxLayout>

#include "velmora/config.h"
#include "velmora/core/handler.h"
#include "velmora/core/shell_session.h"
#include "velmora/gui/pages/terminal/prompt_query.h"
#include "velmora/gui/toolkit/theme.h"
#include "velmora/tools/provision.h"
#include "velmora/util/command.h"
#include "velmora/util/json.h"

namespace velmora::gui {

// One set of values for the whole process, returned by reference so that it can be changed. The
// banner wait is read when its timer starts, so a change counts from the next opening.
AndroidShellWidget::Intervals& AndroidShellWidget::intervals() {
  static Intervals values;
  return values;
}

AndroidShellWidget::AndroidShellWidget(std::shared_ptr<ADBHandler> handler, const QString& device_name,
                                       const DeviceFacts& info, bool start, QWidget* parent)
    : TerminalWidgetBase(std::move(handler), parent), device_name_(device_name), info_(info) {
  setObjectName(QStringLiteral("terminalPanel"));
  // The name falls back to the handler's serial, then to "android", so it is not empty from here
  // on.
  if (device_name_.isEmpty() && handler_) device_name_ = handler_->serial().value_or(QString());
  if (device_name_.isEmpty()) device_name_ = QStringLiteral("android");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  build_toolbar(
      layout, QStringLiteral("Close and reopen the Android shell"), [this] { interrupt(); },
      [this] { restart_shell(); }, QStringLiteral("Tab completes • right-click Copy/Paste"));
  term = new AnsiConsole([this](const QByteArray& bytes) { send(bytes); }, this);
  term->set_completion_fn([this](const QString& line) { return complete(line); }, quote_completion);
  term->set_interrupt_fn([this] { interrupt(); });
  attach_terminal(layout);
  if (start) start_shell();
}

AndroidShellWidget::~AndroidShellWidget() {
  closing_ = true;
  close_stream();
  if (prompt_thread_) prompt_thread_->cut();
}

// A widget built with start false opens its shell when first shown. Later shows do nothing, even
// during a pause, because the shell counts as started.
void AndroidShellWidget::showEvent(QShowEvent* event) {
  TerminalWidgetBase::showEvent(event);
  start_shell();
}

void AndroidShellWidget::start_shell() {
  if (closing_ || started_ || !handler_) return;
  open(true);
}

void AndroidShellWidget::focus_terminal() { term->setFocus(Qt::OtherFocusReason); }

// Until the device has named itself, the identity is put together from the codename: "foo" gives
// "shell@foo", or "root@foo" with root.
QString AndroidShellWidget::prompt_identity() const {
  if (!prompt_id_.isEmpty()) return prompt_id_;
  QString codename = info_.device.trimmed();
  if (codename.isEmpty()) codename = QStringLiteral("android");
  return (prompt_root_ ? QStringLiteral("root@") : QStringLiteral("shell@")) + codename;
}

// Does not close an earlier stream: callers run close_stream() first, or the old session would go
// on without an owner here. Signals are connected before the thread starts, so none is missed.
void AndroidShellWidget::open(bool focus) {
  if (!handler_) return;
  started_ = true;
  ended_by_user_ = false;
  auto* stream = new detail::ShellStream(handler_);
  connect(stream, &detail::ShellStream::opened, this,
          [this, stream](const QString& error) { on_opened(stream, error); });
  // A new stream starts with a fresh parser, so an answer cut off in the old shell cannot mix with
  // the new output.
  folder_query_ = FolderQuery();
  connect(stream, &ReaderThread::data, this, [this, stream](const QVariant& batch) {
    if (reader_ == stream) deliver(batch.toByteArray());
  });
  connect(stream, &ReaderThread::closed, this, [this, stream] { on_closed(stream); });
  reader_ = stream;
  // From here until on_opened(), write() queues its bytes; return_to_folder() relies on this too.
  opening_ = true;
  park_thread(stream);
  stream->start();
  if (focus) term->setFocus(Qt::OtherFocusReason);
  term->set_prompt(prompt_identity(), prompt_root_);
  // The first banner waits a while for the device's details if they are not known yet. Whichever
  // comes first, update_identity() or the timer, shows it and clears the pending flag, so the
  // other does nothing.
  if (!banner_shown_ && term->is_alive() && !info_.classified && !banner_waited_) {
    banner_pending_ = true;
    QTimer::singleShot(intervals().banner_wait_ms, this, [this] {
      if (!banner_pending_ || closing_) return;
      banner_waited_ = true;
      show_banner_and_prompt();
    });
  } else {
    show_banner_and_prompt();
  }
  // A pending prompt is left to whoever announced it, and a known one is kept.
  if (prompt_state_ == PromptState::Unknown) run_prompt_query();
}

void AndroidShellWidget::show_banner_and_prompt() {
  banner_pending_ = false;
  if (!banner_shown_ && term->is_alive()) {
    // Set before the banner is built, so one that throws is not tried again at the next opening.
    banner_shown_ = true;
    try {
      term->banner(welcome_banner(term->columns()));
    } catch (...) {  // NOLINT(bugprone-empty-catch): a banner that cannot be built is skipped
    }
  }
  if (term->is_alive()) term->show_prompt();
}

QString AndroidShellWidget::welcome_banner(int columns) const {
  QString connection = QStringLiteral("USB");
  if (handler_) {
    const ADBConfig& config = *handler_->config();
    const QString server = config.adb_server_host.value_or(QString()).trimmed();
    const QString host = config.host.value_or(QString()).trimmed();
    // A remote adb server takes precedence over a network device when both are configured; with
    // neither, the label stays "USB".
    if (!server.isEmpty())
      connection = QStringLiteral("remote adb ") +
                   format_host_port(server, config.adb_server_port ? config.adb_server_port : 5037);
    else if (!host.isEmpty())
      connection = QStringLiteral("network ") + format_host_port(host, config.port ? config.port : 5555);
  }
  QString maker = info_.manufacturer.trimmed();
  if (maker.isEmpty()) maker = info_.brand.trimmed();
  QString model = info_.model.trimmed();
  if (model.isEmpty()) model = device_name_;
  if (model.isEmpty()) model = QStringLiteral("device");
  QString name = (maker + u' ' + model).trimmed();
  // Built on demand because the name may be shortened below. The three-argument arg() replaces all
  // places in one pass, so a "%2" inside a device name stays as it is.
  const auto first_line = [&] {
    return QStringLiteral(
               "\x1b[1;92m● Connected\x1b[0m \x1b[37mto \x1b[1;35m%1\x1b[0m \x1b[37m[%2]\x1b[0m"
               "  \x1b[90mVelmora %3\x1b[0m")
        .arg(name, connection, provision::pkg_version());
  };
  // The frame takes four columns ("│ " and " │"); a name never shrinks
  // below a few characters.
  const int room = columns > 0 ? columns - 4 : 0;
  // With 80 columns the room is 76. If the line measures 90 and the name 30, the name is cut to 30
  // - (90 - 76) = 16. A name of 20 would come to 6 and is held at 12, so the line may then still
  // be too wide.
  if (room > 0 && str_width(first_line()) > room)
    name = elide_columns(name, std::max(12, str_width(name) - (str_width(first_line()) - room)));
  const QString first = first_line();
  QString kind = info_.kind_label.trimmed();
  if (kind.isEmpty() && info_.automotive) kind = QStringLiteral("Automotive head unit");
  QString android;
  const QString version = info_.android_version.trimmed();
  if (!version.isEmpty()) {
    android = QStringLiteral("Android ") + version;
    const QString sdk = info_.sdk.trimmed();
    if (!sdk.isEmpty()) android += QStringLiteral(" · SDK ") + sdk;
  }
  QString serial = handler_ ? handler_->serial().value_or(QString()) : QString();
  if (serial.isEmpty()) serial = info_.serial.trimmed();
  QStringList items;
  // Empty items are left out, so no separator stands without text beside it.
  for (const QString& item : {kind, android, info_.abi.trimmed(), serial})
    if (!item.isEmpty()) items << item;
  QString details = items.join(QStringLiteral("  ·  "));
  // Without a known width (columns of 0 or less) neither line is cut.
  if (room > 0) details = elide_columns(details, std::max(room, 12));
  const QString second = QStringLiteral("\x1b[37m") + details + QStringLiteral("\x1b[0m");
  return boxed_banner({first, second});
}

void AndroidShellWidget::close_stream() {
  detail::ShellStream* stream = reader_.data();
  // Cleared first: a call the old stream had already queued still arrives after disconnect(), and
  // the comparison with reader_ then drops it.
  reader_ = nullptr;
  opening_ = false;
  session_open_ = false;
  // Input meant for the old shell must not reach the next one. Anything queued for a new shell
  // therefore has to come after this call.
  pending_input_.clear();
  if (!stream) return;
  disconnect(stream, nullptr, this, nullptr);
  if (std::shared_ptr<ShellSession> session = stream->stop_stream()) {
    // The session's close waits for its child; never on the UI thread.
    run_job(jobs_, [session] { session->close(); });
  }
}

void AndroidShellWidget::on_opened(detail::ShellStream* stream, const QString& error) {
  if (stream != reader_) return;
  opening_ = false;
  if (!error.isEmpty()) {
    // No shell will take the waiting input. As the session was never marked open, on_closed() then
    // ends without emitting disconnected.
    pending_input_.clear();
    term->feed(QStringLiteral("\n[could not open adb shell]\n"));
    return;  // the stream's end follows
  }
  session_open_ = true;
  // Both flags are already changed at this point, as write() would otherwise queue these bytes
  // again or drop them. They go out in the order they were typed.
  const QList<QByteArray> waiting = std::exchange(pending_input_, {});
  for (const QByteArray& bytes : waiting) write(bytes);
}

// Output goes to the console without the folder answers, which move the
// prompt to the folder the shell is in.
void AndroidShellWidget::deliver(const QByteArray& bytes) {
  QStringList folders;
  // The remaining output is shown first and the folders are applied after it; with several answers
  // in one batch the prompt ends at the last.
  const QByteArray shown = folder_query_.take(bytes, folders);
  if (!shown.isEmpty()) term->feed(shown);
  for (const QString& folder : folders) take_real_folder(folder);
}

void AndroidShellWidget::take_real_folder(const QString& folder) {
  // An answer that is not an absolute path is ignored, and an unchanged folder causes no new
  // prompt.
  if (closing_ || !folder.startsWith(u'/') || folder == term->cwd()) return;
  term->set_cwd(folder);
  term->set_prompt(prompt_identity(), prompt_root_);  // a prompt still unused shows the folder at once
}

void AndroidShellWidget::on_closed(detail::ShellStream* stream) {
  if (stream != reader_) return;
  // Bytes the parser held back as a possible answer are ordinary output once the stream has ended.
  if (const QByteArray rest = folder_query_.flush(); !rest.isEmpty()) term->feed(rest);
  // Read before the flags are cleared, to tell a shell that ended from one that never opened.
  const bool was_open = session_open_;
  reader_ = nullptr;
  opening_ = false;
  session_open_ = false;
  pending_input_.clear();
  if (!was_open || closing_ || paused_) return;
  if (ended_by_user_) {
    // The user ended this shell: said calmly, unlike a device that went
    // away. The tab still opens a new one.
    term->set_alive(false, false);
    term->echo(QStringLiteral("\n[shell ended]\n"));
  } else {
    term->set_alive(false);
  }
  Q_EMIT disconnected();
}

// A line that may have moved the shell is followed by the folder query, so
// that the prompt names the folder the shell is in.
void AndroidShellWidget::send(const QByteArray& bytes) {
  static const QRegularExpression ending(QStringLiteral("^(?:exit(?:\\s+\\S+)?|logout)$"));
  // Judged anew for every send, so only the last input counts: "exit", "exit 1" and "logout"
  // match, as does a lone Ctrl-D, while "exit; ls" does not.
  ended_by_user_ = bytes == QByteArray("\x04") || ending.match(QString::fromUtf8(bytes).trimmed()).hasMatch();
  write(bytes);
  if (FolderQuery::may_change_folder(bytes)) write(FolderQuery::COMMAND);
}

// Bytes are queued while the shell opens, sent while it runs and dropped otherwise.
void AndroidShellWidget::write(const QByteArray& bytes) {
  if (opening_) {
    pending_input_ << bytes;
    return;
  }
  if (!session_open_ || !reader_) return;
  std::shared_ptr<ShellSession> session = reader_->session();
  if (session && session->running()) session->send(bytes);
}

// A new shell starts in "/": it is taken to the console's folder first,
// before anything typed meanwhile, and asked where it landed (the folder
// may be gone).
void AndroidShellWidget::return_to_folder(const QString& folder) {
  // Must follow open(): only a shell still opening has a queue that on_opened() will send. A
  // folder of "/" needs no move.
  if (folder.isEmpty() || folder == QLatin1String("/") || !opening_) return;
  // Prepended in reverse: the cd line ends up first, then the query, then whatever was typed.
  pending_input_.prepend(FolderQuery::COMMAND);
  pending_input_.prepend((QStringLiteral("cd ") + shell_quote(folder) + u'\n').toUtf8());
}

AnsiConsole::Completion AndroidShellWidget::complete(const QString& line) {
  if (!handler_) return {};
  // The result arrives later, so the immediate answer is empty. The handler and folder are copied
  // into the callable, which then needs nothing from the widget.
  start_async_completion(line, [handler = handler_, cwd = term->cwd()](const QString& asked) {
    return query_android_completion(handler, asked, cwd);
  });
  return {};
}

void AndroidShellWidget::update_identity(const DeviceFacts& info) {
  info_ = info;
  // The details are here, so a later opening has no reason to hold its banner back.
  banner_waited_ = true;
  if (closing_) return;
  term->set_prompt(prompt_identity(), prompt_root_);  // the codename may have arrived
  if (banner_pending_) show_banner_and_prompt();
}

// A known identity is not given up for an announced one.
void AndroidShellWidget::expect_prompt() {
  if (prompt_state_ != PromptState::Known) prompt_state_ = PromptState::Pending;
}

// An empty identity is no answer and counts as unavailable, which has an effect only while a
// prompt is pending.
void AndroidShellWidget::apply_prompt(bool is_root, const QString& identity) {
  if (identity.isEmpty()) {
    prompt_unavailable();
    return;
  }
  answer_prompt(is_root, identity);
}

void AndroidShellWidget::prompt_unavailable() {
  if (prompt_state_ != PromptState::Pending) return;
  prompt_state_ = PromptState::Unknown;
  // Without a stream no query starts now; the state left at Unknown makes open() ask instead.
  if (reader_ && !closing_) run_prompt_query();
}

void AndroidShellWidget::run_prompt_query() {
  if (!handler_ || closing_) return;
  // An unfinished query is cut and parked rather than waited for, so the UI thread does not block.
  if (prompt_thread_) {
    prompt_thread_->cut();
    park_thread(prompt_thread_);
  }
  auto* query = PromptQuery::job(handler_);
  query->on_done(this, [this](const PromptAnswer& answer) {
    prompt_thread_ = nullptr;
    answer_prompt(answer.is_root, answer.identity);
  });
  prompt_thread_ = query;
  park_thread(query);
  query->start();
}

// An empty identity leaves the state alone, so while it is Unknown the next opening asks again.
// The root flag is taken even then and changes the made-up identity, for example from "shell@foo"
// to "root@foo".
void AndroidShellWidget::answer_prompt(bool is_root, const QString& identity) {
  if (!identity.isEmpty()) {
    prompt_id_ = identity;
    prompt_state_ = PromptState::Known;
  }
  prompt_root_ = is_root;
  if (closing_) return;
  term->set_prompt(prompt_identity(), prompt_root_);
  Q_EMIT prompt_changed(prompt());
}

// Stays empty until a real identity is known, unlike prompt_identity(), which makes one up for
// display.
QString AndroidShellWidget::prompt() const {
  if (prompt_id_.isEmpty()) return QString();
  return prompt_id_ + (prompt_root_ ? QStringLiteral("# ") : QStringLiteral("$ "));
}

// Stops a running command by replacing the shell, so variables and other state of the old shell
// are lost. Only the folder is carried over: it is read first, set again before open() draws the
// prompt, and entered by the new shell through return_to_folder().
void AndroidShellWidget::interrupt() {
  if (closing_ || !handler_) return;
  const QString folder = term->cwd();
  term->drop_queued_output();
  close_stream();
  term->echo(QStringLiteral("\n^C  — stopped\n"), QColor(ECHO_ERROR));
  term->set_cwd(folder);
  open(true);
  term->set_alive(true);
  return_to_folder(folder);
}

void AndroidShellWidget::restart_shell() {
  if (closing_) return;
  term->echo(QStringLiteral("\nRestarting Android shell…\n"), QColor(ECHO_WARN));
  interrupt();
}

void AndroidShellWidget::pause(const QString& reason) {
  if (closing_ || !started_) return;
  // The shell still counts as started, so showing the widget does not reopen it; reconnect()
  // clears the pause.
  paused_ = true;
  close_stream();
  term->set_alive(false, false);
  term->echo(QStringLiteral("\n  ↻  %1 — this shell will reconnect automatically.\n\n").arg(reason), QColor(ECHO_WARN));
}

void AndroidShellWidget::reconnect(bool focus) {
  if (closing_) return;
  paused_ = false;
  // Makes open() ask the device again, since root may differ after a restart. The old identity
  // stays on show until the answer comes.
  prompt_state_ = PromptState::Unknown;
  // A shell that was never opened is left to its first show.
  if (!started_) return;
  close_stream();
  term->feed(QStringLiteral("\n"));
  open(focus);
  term->set_alive(true);
  return_to_folder(term->cwd());
  if (focus) term->setFocus(Qt::OtherFocusReason);
}

void AndroidShellWidget::close() {
  // Set before anything is stopped, so that later calls to open, reconnect or query do nothing.
  // The workers are cut or parked, not waited for.
  closing_ = true;
  paused_ = true;
  park_completion_thread();
  close_stream();
  if (prompt_thread_) {
    prompt_thread_->cut();
    park_thread(prompt_thread_);
    prompt_thread_ = nullptr;
  }
  try {
    term->close_archive();
  } catch (...) {  // NOLINT(bugprone-empty-catch): closing goes on whatever the archive says
  }
}

}  // namespace velmora::gui
