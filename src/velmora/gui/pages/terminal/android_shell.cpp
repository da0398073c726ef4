/*
 * Shows the output of one adb shell in a read-only console. A worker thread opens the session and
 * reads it, and its queued signals bring the bytes to the widget, which feeds them to the console.
 * A generation number, raised at each opening, lets the widget drop signals of a replaced stream.
 * The prompt comes either from outside or from a query to the device, which waits until the
 * session is open. Pausing and closing set their flag before the stream is closed, so that its end
 * stays quiet.
 */
#include "velmora/gui/pages/terminal/android_shell.h"

#include <QLabel>
#include <QTextCodec>
#include <QTextDecoder>
#include <QVBoxLayout>

#include "velmora/core/handler.h"
#include "velmora/core/shell_session.h"
#include "velmora/gui/pages/terminal/console.h"
#include "velmora/gui/pages/terminal/prompt_query.h"
#include "velmora/gui/toolkit/theme.h"

namespace velmora::gui {

namespace detail {

ShellStream::ShellStream(std::shared_ptr<ADBHandler> handler, int generation)
    : handler_(std::move(handler)), generation_(generation) {}

// The stop flag and the session are exchanged under one mutex, so exactly one side closes an
// opened session: the caller when the session is already stored here, otherwise run(), which finds
// the flag set once opening is done.
std::shared_ptr<ShellSession> ShellStream::stop() {
  std::lock_guard lock(mutex_);
  stop_ = true;
  return session_;
}

void ShellStream::run() {
  auto result = handler_->open_shell(false, true);
  if (!result.ok() || !result.value || !*result.value) {
    QString error = result.error_text();
    Q_EMIT opened(generation_, error.isEmpty() ? QStringLiteral("the shell did not start") : error);
    Q_EMIT ended(generation_);
    return;
  }
  std::shared_ptr<ShellSession> session = *result.value;
  bool stopped = false;
  {
    std::lock_guard lock(mutex_);
    session_ = session;
    stopped = stop_;
  }
  // Stopped while opening: stop() had no session to return, so it is closed here, on the worker
  // thread, and no signal is sent.
  if (stopped) {
    session->close();
    return;
  }
  Q_EMIT opened(generation_, QString());
  for (;;) {
    QByteArray bytes = session->read();
    if (!bytes.isEmpty()) {
      Q_EMIT output(generation_, bytes);
      continue;
    }
    // An empty read alone is not the end; the loop leaves only at end of file or when the child no
    // longer runs.
    if (session->at_eof() || !session->running()) break;
    msleep(20);  // a reader that never waits (Windows) polls
  }
  Q_EMIT ended(generation_);
}

}  // namespace detail

namespace {
// Trimming the joined text also covers a missing half: no manufacturer and model "X1" gives "X1",
// not " X1". With both missing the device name is used.
QString banner_name(const QString& device_name, const util::Json& info) {
  QString manufacturer = util::json_string(info, "manufacturer").value_or(QString()).trimmed();
  QString model = util::json_string(info, "model").value_or(QString()).trimmed();
  QString name = (manufacturer + u' ' + model).trimmed();
  return name.isEmpty() ? device_name : name;
}
}  // namespace

AndroidShellWidget::AndroidShellWidget(std::shared_ptr<ADBHandler> handler, const QString& device_name,
                                       const util::Json& info, bool start, QWidget* parent)
    : QWidget(parent), handler_(std::move(handler)), device_name_(device_name), info_(info) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  term = new AnsiConsole(this);
  layout->addWidget(term);
  show_banner();
  if (start) start_shell();
}

AndroidShellWidget::~AndroidShellWidget() {
  closing_ = true;
  close_stream();
}

void AndroidShellWidget::show_banner() {
  const QString name = banner_name(device_name_, info_);
  if (name == banner_) return;  // the same device again: no second banner
  banner_ = name;
  term->echo(QStringLiteral("Android shell — %1").arg(name) + u'\n', QColor(TERM_PROMPT));
}

void AndroidShellWidget::start_shell() {
  if (closing_ || started_) return;
  started_ = true;
  open_stream();
}

void AndroidShellWidget::open_stream() {
  if (!handler_) return;
  close_stream();
  // Raised before the new stream exists, so a signal the old one had already queued, which
  // disconnect() does not recall, no longer matches.
  int generation = ++generation_;
  decoder_.reset();
  auto* stream = new detail::ShellStream(handler_, generation);
  connect(stream, &detail::ShellStream::opened, this,
          &AndroidShellWidget::on_opened);
  connect(stream, &detail::ShellStream::output, this, &AndroidShellWidget::on_output);
  connect(stream, &detail::ShellStream::ended, this, &AndroidShellWidget::on_ended);
  reader_ = stream;
  opening_ = true;
  alive_ = true;
  park_thread(stream);
  stream->start();
}

// Safe to call without a stream. When stop() returns nothing, the session is still opening or
// never opened, and the thread deals with it itself.
void AndroidShellWidget::close_stream() {
  auto* stream = qobject_cast<detail::ShellStream*>(reader_.data());
  reader_ = nullptr;
  opening_ = false;
  session_open_ = false;
  if (!stream) return;
  disconnect(stream, nullptr, this, nullptr);
  if (std::shared_ptr<ShellSession> session = stream->stop()) {
    // Closing waits for the child; never on the UI thread.
    run_job(jobs_, [session] { session->close(); });
  }
}

void AndroidShellWidget::on_opened(int generation, const QString& error) {
  if (generation != generation_) return;
  opening_ = false;
  if (!error.isEmpty()) {
    term->echo(QStringLiteral("The shell could not start: %1").arg(error) + u'\n', QColor(ECHO_ERROR));
    return;  // the stream's end follows
  }
  session_open_ = true;
  // A query asked for before the session was open is made up for here, once.
  if (query_on_open_) {
    query_on_open_ = false;
    run_prompt_query();
  }
}

void AndroidShellWidget::on_output(int generation, const QByteArray& bytes) {
  if (generation != generation_) return;
  if (!decoder_) decoder_.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());
  term->feed(bytes);
}

void AndroidShellWidget::on_ended(int generation) {
  if (generation != generation_) return;
  reader_ = nullptr;
  opening_ = false;
  session_open_ = false;
  // The state above is cleared in any case; only an unexpected end is reported.
  if (closing_ || paused_) return;
  alive_ = false;
  term->echo(QStringLiteral("✖ The Android shell disconnected.") + u'\n', QColor(ECHO_ERROR));
  Q_EMIT disconnected();
}

void AndroidShellWidget::update_identity(const util::Json& info) {
  info_ = info;
  show_banner();
}

void AndroidShellWidget::expect_prompt() { prompt_pending_ = true; }

// Also cancels a query still waiting for the stream to open. For example, "shell@foo" without root
// becomes "shell@foo$ ".
void AndroidShellWidget::apply_prompt(bool is_root, const QString& identity) {
  prompt_pending_ = false;
  query_on_open_ = false;
  prompt_ = identity.isEmpty() ? QString() : identity + (is_root ? QStringLiteral("# ") : QStringLiteral("$ "));
  Q_EMIT prompt_changed(prompt_);
}

void AndroidShellWidget::prompt_unavailable() {
  if (!prompt_pending_) return;
  prompt_pending_ = false;
  prompt_.clear();
  if (session_open_)
    run_prompt_query();
  else
    query_on_open_ = true;
}

void AndroidShellWidget::run_prompt_query() {
  // One query at a time: the pointer is cleared when the answer arrives.
  if (!handler_ || closing_ || prompt_thread_) return;
  auto* query = new PromptThread(handler_);
  connect(query, &PromptThread::ready, this, [this](bool is_root, const QString& identity) {
    prompt_thread_ = nullptr;
    if (!closing_) apply_prompt(is_root, identity);
  });
  prompt_thread_ = query;
  park_thread(query);
  query->start();
}

void AndroidShellWidget::reconnect() {
  if (closing_) return;
  // Cleared before reopening, or the end of the new stream would be taken for part of the pause
  // and go unreported.
  paused_ = false;
  prompt_.clear();
  prompt_pending_ = false;
  query_on_open_ = false;
  if (started_) open_stream();
  alive_ = true;
}

void AndroidShellWidget::pause(const QString& reason) {
  if (closing_ || !started_) return;
  // Set before closing: an end already queued carries the current generation, and only this flag
  // keeps it quiet.
  paused_ = true;
  close_stream();
  alive_ = false;
  term->echo(QStringLiteral("↻ %1 — this shell will reconnect automatically.").arg(reason) + u'\n', QColor(ECHO_WARN));
}

void AndroidShellWidget::close() {
  closing_ = true;
  close_stream();
  // The query is not waited for; its answer just no longer reaches the widget.
  if (prompt_thread_) disconnect(prompt_thread_, nullptr, this, nullptr);
  close_jobs(jobs_);
}

}  // namespace velmora::gui
