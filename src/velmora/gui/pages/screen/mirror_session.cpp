// The screen panel's scrcpy viewer: options, launch, watch, stop.
#include "velmora/gui/pages/screen/mirror_session.h"

#include <QTimer>

#include "velmora/core/handler.h"
#include "velmora/gui/pages/screen/scrcpy_workers.h"
#include "velmora/gui/pages/screen/screen_options.h"
#include "velmora/gui/pages/screen/screen_support.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/platform/process.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"

namespace velmora::gui {

namespace {

// Turns a start request into scrcpy options, starts scrcpy on a worker and follows the process to
// its end. A finished launch is signalled by on_launched; adopt then makes the process current,
// and watch polls it until its screen is up, after which await_end swaps the poll for a notice of
// the exit. A process leaves through take, which also stops the watch. The end_generation_ counter
// ties each notice to the watch it was asked for. Once close has set closing_, no launch, failure
// or end is signalled any more.
QString session_log_tail(const std::shared_ptr<ScrcpySession>& session, qint64 limit) {
  if (!session) return {};
  try {
    // Only a session with a log file honours the limit. An exception from either read counts as no
    // output, so a failed read just leaves the screen unproven until the next poll.
    if (session->log_path()) return screen::read_file_tail(*session->log_path(), limit);
    return session->read_log();
  } catch (...) {
    return {};
  }
}

QString session_log(const std::shared_ptr<ScrcpySession>& session) {
  if (!session) return {};
  try {
    return session->read_log();
  } catch (...) {
    return {};
  }
}

}  // namespace

ScreenTimings& screen_timings() {
  static ScreenTimings t;
  return t;
}

QString ScreenEnd::reason() const {
  QString last;
  QString last_error;
  // One pass keeps both the last non-blank line and the last ERROR: line, and an error wins even
  // when other lines follow it. For "ERROR: no device" and then "INFO: bye" the reason is the
  // error; without the first line it is "INFO: bye".
  for (const QString& line : output.split(u'\n')) {
    const QString t = line.trimmed();
    if (t.isEmpty()) continue;
    last = t;
    if (t.startsWith(QLatin1String("ERROR:"))) last_error = t;
  }
  if (!last_error.isEmpty()) return last_error.left(300);
  if (!last.isEmpty()) return last.left(300);
  return QStringLiteral("scrcpy exited with status %1").arg(exit_code.value_or(0));
}

const QStringList& MirrorSession::HEALTHY() {
  // Each marker is matched as a case-sensitive substring, and a single hit makes watch take the
  // screen as up, which also ends the check for a hung start.
  static const QStringList markers = {QStringLiteral("Renderer:"),         QStringLiteral("Texture:"),
                                      QStringLiteral("Recording started"), QStringLiteral("INFO: Renderer"),
                                      QStringLiteral("Frame: "),           QStringLiteral("v4l2"),
                                      QStringLiteral("audio player")};
  return markers;
}

QString MirrorSession::tail_of(const QString& output) {
  QStringList lines;
  for (const QString& line : output.split(u'\n')) {
    const QString t = line.trimmed();
    if (!t.isEmpty()) lines << t;
  }
  if (lines.isEmpty()) return QStringLiteral("no output from scrcpy");
  // With five lines left after the blank ones are dropped, mid starts at 3 and joins the fourth
  // and fifth. With a single line the size less two is -1, which max raises to 0.
  return lines.mid(std::max<qsizetype>(0, lines.size() - 2)).join(u' ').left(200);
}

MirrorSession::MirrorSession(std::shared_ptr<ADBHandler> handler, QObject* parent)
    : QObject(parent),
      handler_(std::move(handler)),
      poll_interval_(screen_timings().poll_ms),
      ladder_(new RetryLadder(this)) {
  // Registered under the spelling the signals use for their argument, so that Qt can copy the
  // pointer into a queued call.
  qRegisterMetaType<std::shared_ptr<ScrcpySession>>("std::shared_ptr<velmora::ScrcpySession>");
}

// The watch goes first: once it is cancelled no end is told to this object.
MirrorSession::~MirrorSession() { end_watch_.reset(); }

// ---------------------------------------------------------------- options

ScrcpyOptions MirrorSession::options_for(const ScreenStartRequest& request, bool camera, const ScreenOptions& options,
                                         std::optional<QString> keyboard_mode, bool audio) {
  ScrcpyOptions o;
  const util::Json s = settings::load();
  // Accepts a setting stored as a string or as an integer, so "1280" and 1280 read alike. A
  // missing or null key, or another type such as a decimal number, gives the fallback.
  auto text = [&](const char* key, const QString& fallback = QString()) {
    auto it = s.find(key);
    if (it == s.end() || it->is_null()) return fallback;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>()).trimmed();
    if (it->is_number_integer()) return QString::number(it->get<long long>());
    return fallback;
  };
  auto flag = [&](const char* key, bool fallback) {
    auto it = s.find(key);
    return it != s.end() && it->is_boolean() ? it->get<bool>() : fallback;
  };
  const QString max_size = text("scrcpy_max_size");
  // toLongLong gives 0 for text that is not a number, so such a value is treated like 0 and sets
  // no limit.
  if (!max_size.isEmpty() && max_size.toLongLong() > 0) o.max_size = max_size.toLongLong();
  const QString bit_rate = text("scrcpy_bit_rate", QStringLiteral("16M"));
  if (!bit_rate.isEmpty()) o.bit_rate = bit_rate;
  const QString codec = text("scrcpy_video_codec");
  if (!codec.isEmpty()) o.video_codec = codec;
  o.stay_awake = flag("scrcpy_stay_awake", true);
  o.turn_screen_off = flag("scrcpy_turn_screen_off", false);
  if (request.record) o.record = request.record;
  if (request.record_format) o.record_format = request.record_format;
  if (request.display_id && *request.display_id != 0) o.display_id = request.display_id;
  if (camera) {
    o.video_source = QStringLiteral("camera");
    o.camera_facing = request.camera;
  }
  o.keyboard_mode = std::move(keyboard_mode);
  // Comes before the software branch, which reads no_audio to decide whether to show the tip.
  options.apply_audio(o, audio);
  if (options.soft) {
    o.render_driver = QStringLiteral("software");
    // These defaults fill only what is still unset: a max_size of 1920 from the settings stays
    // 1920 under software rendering.
    if (!o.max_size) o.max_size = 1280;
    if (!o.bit_rate) o.bit_rate = QStringLiteral("8M");
    if (!o.max_fps) o.max_fps = 30;
    if (!o.no_audio)
      Q_EMIT log(
          QStringLiteral("[INFO] tip: untick Options → Forward audio for an even smoother mirror over Remote "
                         "Desktop (audio costs extra CPU + bandwidth there)"));
  } else {
    if (!o.bit_rate) o.bit_rate = QStringLiteral("16M");
    if (!o.render_driver && !ladder_->avoid_opengl()) o.render_driver = QStringLiteral("opengl");
  }
  // Runs last so that the budget also limits the defaults filled in above: if software rendering
  // set 30 frames per second, a budget of 15 brings it down to 15.
  apply_video_budget(o);
  return o;
}

void MirrorSession::set_video_budget(std::optional<QString> bit_rate, std::optional<long long> max_fps) {
  budget_bit_rate_ = bit_rate && !bit_rate->trimmed().isEmpty() ? bit_rate : std::nullopt;
  budget_max_fps_ = max_fps && *max_fps > 0 ? max_fps : std::nullopt;
}

void MirrorSession::apply_video_budget(ScrcpyOptions& o) const {
  if (budget_bit_rate_) {
    // The rates are text such as 8M, so they are compared as numbers. The budget can only lower:
    // 8M replaces 16M, while 20M leaves 16M alone.
    const long long cap = screen::bitrate_to_bps(*budget_bit_rate_).toLongLong();
    const long long now = screen::bitrate_to_bps(o.bit_rate.value_or(QStringLiteral("16M"))).toLongLong();
    if (cap < now) o.bit_rate = *budget_bit_rate_;
  }
  // An unset frame rate counts as unlimited and takes the budget.
  if (budget_max_fps_ && (!o.max_fps || *o.max_fps > *budget_max_fps_)) o.max_fps = budget_max_fps_;
}

// ---------------------------------------------------------------- launching

void MirrorSession::launch(const ScrcpyOptions& options, const QString& title, bool compat, bool embed,
                           const ScreenStartRequest& recorded, const QString& panel_id) {
  options_ = options;
  title_ = title;
  // Has to run before log_path_ is replaced, because it retires whatever path the member holds and
  // then clears it.
  retire_log();
  log_path_ = screen::new_scrcpy_log_path(panel_id);
  compat_ = compat;
  embed_ = embed;
  spec_ = recorded;
  launch_pending_ = true;
  cancel_launch_ = false;
  // Each launch gets a new flag: an earlier worker may still hold its own, and cancelling this
  // launch must not reach that one.
  launch_cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
  auto* worker = make_mirror_launch_job(handler_, options, compat, log_path_, launch_cancel_flag_);
  launch_thread_ = worker;
  worker->on_done(this, [this](const MirrorLaunch& process) {
    if (process) on_launched(*process);
  });
  worker->on_fail(this, [this](const JobError& error) { on_launch_failed(error.message()); });
  park_thread(worker);
  worker->start();
}

bool MirrorSession::take_cancel() {
  const bool cancelled = cancel_launch_;
  cancel_launch_ = false;
  return cancelled;
}

QString MirrorSession::unstarted_record() const { return options_ && options_->record ? *options_->record : QString(); }

void MirrorSession::note_other_start(const ScreenStartRequest& request) {
  spec_ = request;
  ladder_->reset();
  ready_ = false;
}

void MirrorSession::on_launched(const std::shared_ptr<ScrcpySession>& process) {
  if (closing_) {
    // Its panel is gone: the process goes too, and a recording it was to
    // make never started.
    if (process) {
      auto* worker = make_scrcpy_close_job(process, ScrcpyCloseMode::Window, screen_timings().close_timeout_ms, title_,
                                           std::nullopt, unstarted_record());
      park_thread(worker);
      worker->start();
    }
    return;
  }
  launch_pending_ = false;
  Q_EMIT launched(process);
}

void MirrorSession::on_launch_failed(const QString& error) {
  if (closing_) return;
  launch_pending_ = false;
  Q_EMIT launch_failed(error);
}

// ---------------------------------------------------------------- the process

void MirrorSession::adopt(std::shared_ptr<ScrcpySession> process) {
  end_watch_.reset();
  // A notice about the previous process may already be queued although its watch is gone; the new
  // number makes on_end_told drop it.
  ++end_generation_;
  process_ = std::move(process);
  // The start-up time-out and the grace period count from here, when the process is taken over,
  // not from the call to launch.
  started_.start();
  ready_ = false;
  if (!monitor_) {
    monitor_ = new QTimer(this);
    connect(monitor_, &QTimer::timeout, this, &MirrorSession::watch);
  }
  monitor_->start(poll_interval_);
}

std::shared_ptr<ScrcpySession> MirrorSession::take() {
  std::shared_ptr<ScrcpySession> process = std::move(process_);
  process_.reset();
  stop_watch();
  return process;
}

void MirrorSession::set_poll_interval(int ms) {
  poll_interval_ = ms;
  // A stopped poll stays stopped, since the end may already be left to the exit watch; the next
  // adopt starts with the new interval.
  if (monitor_ && monitor_->isActive()) monitor_->setInterval(ms);
}

void MirrorSession::stop_watch() {
  if (monitor_) monitor_->stop();
  end_watch_.reset();
  ++end_generation_;
}

bool MirrorSession::await_end() {
  const int generation = ++end_generation_;
  try {
    // Told on the seam's thread, handled here on the next turn of the event
    // loop; the watch is cancelled before this object goes.
    end_watch_ = process_->watch_exit([this, generation] {
      QMetaObject::invokeMethod(
          this, [this, generation] { on_end_told(generation); }, Qt::QueuedConnection);
    });
  } catch (const std::exception&) {
    // The caller goes on polling. As ready_ is already set, later ticks do not ask for a watch
    // again and notice the end through running() alone.
    return false;
  }
  if (monitor_) monitor_->stop();
  return true;
}

void MirrorSession::on_end_told(int generation) {
  if (generation != end_generation_ || !end_watch_) return;
  end_watch_.reset();
  watch();
}

void MirrorSession::watch() {
  if (closing_ || !process_) {
    stop_watch();
    return;
  }
  // Asked before the log is read, and an end is handled only after the readiness check, so a
  // process that showed its screen and exited between two polls still counts as having been up.
  const bool running = process_->running();
  // 1. readiness
  if (!ready_) {
    bool up = window_up_ && window_up_();
    if (!up) {
      const QString tail = session_log_tail(process_, 65536);
      for (const QString& marker : HEALTHY())
        if (tail.contains(marker)) up = true;
    }
    if (up) {
      ready_ = true;
      Q_EMIT ready_now();
      // A slot connected to ready_now may have taken the process in the meantime.
      if (!process_) return;
      // Only the end is left to notice.
      if (running && await_end()) return;
    }
  }
  // 2. a hung start
  if (running && !ready_ && started_.elapsed() > screen_timings().startup_timeout_ms) {
    // Taken before the signal goes out, so a slot finds no current process and can adopt another
    // one straight away.
    std::shared_ptr<ScrcpySession> process = take();
    const QString output = session_log(process);
    Q_EMIT hung(process, output);
    return;
  }
  if (running) return;
  // 3. the process ended
  ScreenEnd end;
  end.process = take();
  end.output = session_log(end.process);
  end.proper = ready_;
  // Embedded, an exit within the first 5000 ms counts as a failed start even if the screen was up:
  // up at 2 s and gone at 3 s gives proper = false, while the same run in a separate window stays
  // proper.
  if (embed_ && started_.elapsed() < screen_timings().startup_grace_ms) end.proper = false;
  try {
    // The process has already ended, so a wait of zero seconds is enough to collect its status. If
    // it throws, exit_code stays empty and failed() is false.
    end.exit_code = end.process->wait(Seconds::whole(0));
  } catch (...) {
  }
  Q_EMIT ended(end);
}

// ---------------------------------------------------------------- the queued start

std::optional<ScreenStartRequest> MirrorSession::take_queued() {
  std::optional<ScreenStartRequest> queued = std::move(queued_);
  // Moving out of an optional leaves it holding a moved-from value, so it must be reset or the
  // same start would still look queued.
  queued_.reset();
  return queued;
}

// ---------------------------------------------------------------- stopping

void MirrorSession::stop_async(std::shared_ptr<ScrcpySession> process, std::optional<WindowSystem::Handle> handle,
                               const QString& discard_path) {
  stopping_ = true;
  auto* worker = make_scrcpy_close_job(std::move(process), ScrcpyCloseMode::Window, screen_timings().close_timeout_ms,
                                       title_, handle, discard_path);
  stop_thread_ = worker;
  worker->on_done(this, [this](bool clean) {
    stopping_ = false;
    stop_thread_ = nullptr;
    screen::purge_scrcpy_logs();
    Q_EMIT stopped(clean);
  });
  park_thread(worker);
  worker->start();
}

void MirrorSession::retire_log() {
  if (!log_path_.isEmpty()) screen::retire_scrcpy_log(log_path_);
  log_path_.clear();
  screen::purge_scrcpy_logs();
}

void MirrorSession::close() {
  // Set first, as it is what on_launched checks: a process that arrives in spite of the cancelling
  // below is closed there instead of being signalled.
  closing_ = true;
  ladder_->close();
  queued_.reset();
  if (launch_pending_) {
    // The shared flag is what the worker can see; cancel_launch_ is the UI thread's own note, read
    // through take_cancel.
    if (launch_cancel_flag_) launch_cancel_flag_->store(true);
    cancel_launch_ = true;
  }
}

QList<QPointer<QThread>> MirrorSession::running_threads() const {
  QList<QPointer<QThread>> out;
  for (const QPointer<QThread>& t : {launch_thread_, stop_thread_})
    if (thread_running(t)) out << t;
  return out;
}

}  // namespace velmora::gui
