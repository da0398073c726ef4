// Device files: listing, creating, deleting, moving, copying, stat and mode,
// editing a device file on this computer, and push and pull watched as a
// child process with progress, cancel and a deadline.
//
// Every device path is normalised first and reaches the device's shell only
// through the command builders of remotefs, which quote each word.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "velmora/core/handler_p.h"
#include "velmora/core/transfer_output.h"
#include "velmora/interrupt.h"
#include "velmora/platform/process.h"
#include "velmora/platform/process_ids.h"
#include "velmora/platform/system.h"
#include "velmora/platform/tcp.h"
#include "velmora/remotefs.h"
#include "velmora/tools/tools.h"
#include "velmora/util/command.h"
#include "velmora/util/json.h"
#include "velmora/util/text.h"

namespace velmora {

using namespace std::chrono_literals;
using remotefs::last_segment;
using remotefs::normalize_remote_path;
using remotefs::ProbeKind;
using remotefs::ProbeRecord;
using remotefs::remote_join;
using remotefs::remote_parent;
using util::qs;
using util::ss;

// ---------------------------------------------------------------- records

util::Json FolderEntry::as_dict() const {
  util::Json j = util::Json::object();
  j["name"] = ss(name);
  j["is_dir"] = is_dir;
  j["size"] = size;
  j["size_text"] = ss(size_text);
  j["type"] = ss(type);
  j["modified"] = ss(modified);
  j["permissions"] = ss(permissions);
  j["owner"] = ss(owner);
  j["exact"] = exact;
  return j;
}

FolderEntries::FolderEntries(remotefs::Listing listing) {
  auto data = std::make_shared<Data>();
  data->listing = std::move(listing);
  const remotefs::ListingRows& rows = data->listing.rows;
  data->order.resize(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) data->order[i] = static_cast<std::uint32_t>(i);
  // Folders first, then by the name regardless of case, compared in place.
  std::stable_sort(data->order.begin(), data->order.end(), [&rows](std::uint32_t a, std::uint32_t b) {
    if (rows.is_dir(a) != rows.is_dir(b)) return rows.is_dir(a);
    return rows.name_view(a).compare(rows.name_view(b), Qt::CaseInsensitive) < 0;
  });
  data_ = std::move(data);
}

FolderEntry FolderEntries::operator[](std::size_t i) const {
  const remotefs::ListingRows& rows = data_->listing.rows;
  const std::size_t at = data_->order[i];
  QString name = rows.name(at);
  const bool exact = data_->listing.uncertain.count(name) == 0;
  return FolderEntry{std::move(name),    rows.is_dir(at), rows.raw_size(at),
                     rows.size_text(at), rows.type(at),   rows.mtime(at),
                     rows.perms(at),     rows.owner(at),  exact};
}

util::Json StatRecord::as_dict() const {
  util::Json j = util::Json::object();
  j["path"] = ss(path);
  j["real_path"] = ss(real_path);
  j["size"] = size;
  j["mode"] = ss(mode);
  j["type"] = ss(type);
  return j;
}

util::Json EditRecord::as_dict() const {
  util::Json j = util::Json::object();
  j["changed"] = changed;
  j["path"] = ss(path);
  j["editor_exit"] = editor_exit;
  return j;
}

// ---------------------------------------------------------------- transfer output

namespace transfer {

QStringList LineSplitter::feed(const QByteArray& chunk) {
  QStringList lines;
  for (const char c : chunk) {
    if (c == '\n' && after_cr_) {  // the second half of a CR LF
      after_cr_ = false;
      continue;
    }
    after_cr_ = false;
    if (c == '\r' || c == '\n') {
      lines << util::decode_utf8(pending_);
      pending_.clear();
      after_cr_ = c == '\r';
      continue;
    }
    pending_.append(c);
  }
  return lines;
}

QStringList LineSplitter::finish() {
  QStringList lines;
  if (!pending_.isEmpty()) lines << util::decode_utf8(pending_);
  pending_.clear();
  after_cr_ = false;
  return lines;
}

std::optional<int> progress_percent(const QString& line) {
  static const QRegularExpression pct(QStringLiteral("\\[\\s*([0-9]+)%\\]"));
  const auto m = pct.match(line);
  if (!m.hasMatch()) return std::nullopt;
  bool ok = false;
  const long long v = m.captured(1).toLongLong(&ok);
  if (!ok) return std::nullopt;
  return static_cast<int>(std::min<long long>(v, 1000000));
}

bool RedrawFilter::keep(const QString& line) {
  // The same line again changes nothing the watch loop keeps.
  if (any_ && line == last_) return false;
  const std::optional<int> pct = progress_percent(line);
  // A redraw of a percentage already passed on: the loop reports only
  // changes, and after a redraw it names how far the transfer got rather
  // than the line itself. An error written over a redraw is kept.
  if (pct && pct == percent_ && !line.contains(QLatin1String("adb: error: "))) return false;
  if (pct) percent_ = pct;
  last_ = line;
  any_ = true;
  return true;
}

QStringList loop_links(const remotefs::ShellRunner& shell, const QString& remote) {
  // Only a folder (or a link to one) holds links; the trailing "/" makes
  // find look inside a link to a folder and print nothing for a file.
  const QString root = remote.endsWith(u'/') ? remote : remote + u'/';
  const CommandResult found =
      shell(QStringLiteral("find ") + shell_quote(root) + QStringLiteral(" -type l -print0 2>/dev/null"),
            Timeout(Seconds::whole(60)));
  const QString base = normalize_remote_path(remote);
  const QString prefix = base == u'/' ? base : base + u'/';
  QStringList links;
  for (const QString& raw : found.stdout_text().split(QChar(0), Qt::SkipEmptyParts)) {
    const QString l = normalize_remote_path(raw);
    if (l.startsWith(prefix) && l.size() > prefix.size()) links << l;
  }
  if (links.isEmpty()) return {};
  QStringList asked = links;
  for (const QString& l : links) asked << remote_parent(l);
  const auto probes = remotefs::probe_remote(shell, asked);
  QStringList out;
  for (const QString& l : links) {
    const ProbeRecord& link = probes.at(l);
    if (link.kind != ProbeKind::Folder || link.resolved.isEmpty()) continue;
    const QString target = normalize_remote_path(link.resolved);
    const ProbeRecord& parent = probes.at(remote_parent(l));
    const QString here = normalize_remote_path(parent.resolved.isEmpty() ? remote_parent(l) : parent.resolved);
    if (target == u'/' || here == target || here.startsWith(target + u'/')) out << l.mid(prefix.size());
  }
  out.sort();
  return out;
}

bool is_regular_file_on_device(const std::string& host, int port, const QString& serial, const QString& path) {
  const QByteArray name = path.toUtf8();
  if (name.isEmpty() || name.size() > 1024) return false;  // the file service's limit
  const auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                       static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
  };
  try {
    const std::string transport = serial.isEmpty() ? std::string("host:transport-any") : "host:transport:" + ss(serial);
    const auto socket = adb_server_open(host, port, transport, Seconds::whole(2));
    socket->write_all(encode_adb_request("sync:"));
    const auto opened = recv_exact(*socket, 4);
    if (!opened || *opened != "OKAY") return false;
    socket->write_all("STAT" + le32(static_cast<std::uint32_t>(name.size())) + name.toStdString());
    // "STAT", then mode, size and time as 32-bit little-endian numbers; the
    // mode of a missing path is 0.
    const auto reply = recv_exact(*socket, 16);
    socket->write_all("QUIT" + le32(0));
    socket->shutdown();
    if (!reply || reply->compare(0, 4, "STAT") != 0) return false;
    std::uint32_t mode = 0;
    for (int i = 7; i >= 4; --i) mode = (mode << 8) | static_cast<unsigned char>((*reply)[static_cast<std::size_t>(i)]);
    constexpr std::uint32_t kind_mask = 0170000, regular = 0100000;
    return (mode & kind_mask) == regular;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace transfer

// ---------------------------------------------------------------- helpers

namespace {

const QString NO_SUCH = QStringLiteral(": no such file or folder");

QString expand_home_path(const QString& path) {
  if (path == u'~') return qs(platform::home_dir());
  if (path.startsWith(QStringLiteral("~/")) || path.startsWith(QStringLiteral("~\\")))
    return qs(platform::home_dir()) + path.mid(1);
  return path;
}

std::filesystem::path fs_path(const QString& p) { return std::filesystem::path(p.toStdU16String()); }

// A local path as one word for adb: one that starts with "-" would be read
// as an option, so it is written relative to the current folder instead.
QString local_arg(const QString& path) { return path.startsWith(u'-') ? QStringLiteral("./") + path : path; }

// The size and file count of what a transfer wrote or read.
std::pair<long long, long long> measure(const QString& path) {
  std::error_code ec;
  const std::filesystem::path p = fs_path(path);
  if (std::filesystem::is_directory(p, ec)) {
    long long bytes = 0, files = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(
             p, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code e2;
      if (it->is_directory(e2)) continue;
      const auto size = std::filesystem::file_size(it->path(), e2);
      if (e2) continue;  // unreadable (a broken link, say): left out
      bytes += static_cast<long long>(size);
      ++files;
    }
    return {bytes, files};
  }
  if (std::filesystem::is_regular_file(p, ec)) {
    const auto size = std::filesystem::file_size(p, ec);
    return {ec ? 0 : static_cast<long long>(size), 1};
  }
  return {0, 1};
}

// Ends a child promptly: terminate, up to 2 s, then kill, up to 2 s more.
void stop_process(platform::ChildProcess& proc) noexcept { platform::stop_child(proc, 2000ms, 2000ms); }

// What the reader thread hands to the watch loop.
struct TransferPipe {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<QString> lines;
  bool ended = false;
};

// Reads the child's output into the queue until it ends; then the end mark.
// On a terminal adb redraws its progress line for every block it moves, a
// thousand times and more per 100 MB, mostly with the percentage unchanged.
// Two things keep that cheap:
//   - redraws gather in the terminal for a moment before the next read, so
//     that one read takes many of them instead of a wake-up and a read each
//     (the pause ends at once when adb exits, and a read that found much
//     waiting is followed by the next one without a pause);
//   - a line that cannot change what the watch loop keeps or shows
//     (transfer::RedrawFilter) is not queued, and the loop is woken for
//     every line that is.
void read_transfer_output(platform::ChildProcess* proc, const std::shared_ptr<TransferPipe>& pipe) {
  transfer::LineSplitter splitter;
  transfer::RedrawFilter filter;
  auto hand_over = [&](const QStringList& lines) {
    QStringList kept;
    for (const QString& l : lines)
      if (filter.keep(l)) kept << l;
    if (kept.isEmpty()) return;
    std::lock_guard lock(pipe->mutex);
    for (QString& l : kept) pipe->lines.push_back(std::move(l));
    pipe->cv.notify_all();
  };
  try {
    platform::Bytes chunk;
    for (;;) {
      chunk.clear();
      const platform::ReadStatus status = proc->read(platform::Stream::Stdout, chunk, platform::Millis(-1));
      if (!chunk.empty())
        hand_over(
            splitter.feed(QByteArray(reinterpret_cast<const char*>(chunk.data()), static_cast<int>(chunk.size()))));
      if (status == platform::ReadStatus::Eof) break;
      if (chunk.size() < transfer::GATHER_BELOW_BYTES) proc->wait(transfer::GATHER_PAUSE);
    }
  } catch (...) {
    // A failing read ends the output like its end.
  }
  hand_over(splitter.finish());
  std::lock_guard lock(pipe->mutex);
  pipe->ended = true;
  pipe->cv.notify_all();
}

void report_progress(const ProgressCallback& callback, int percent) {
  if (!callback) return;
  try {
    callback(percent);
  } catch (const UserInterrupt&) {
    throw;
  } catch (...) {
    // A failing progress display never stops the transfer.
  }
}

// The staging folders of pulls are named ".velmora-pull-PID-START-XXXXXX":
// the owning process's id and its start mark (platform::process_start_mark,
// "0" where the system keeps none), so that a later pull can tell the
// folders of a process that has ended from those of one still pulling.
const QRegularExpression& staging_name() {
  static const QRegularExpression re(QStringLiteral("\\A\\.velmora-pull-([0-9]+)-([0-9]+)-[A-Za-z0-9]{6}\\z"));
  return re;
}

QString own_staging_prefix() {
  static const QString prefix = [] {
    const long long pid = platform::current_process_id();
    const std::string mark = platform::process_start_mark(pid).value_or("");
    return QStringLiteral(".velmora-pull-%1-%2-").arg(pid).arg(mark.empty() ? QStringLiteral("0") : qs(mark));
  }();
  return prefix;
}

// Removes the staging folders in `folder` that a process left behind when
// it ended without cleaning up (killed, or the machine stopped). A folder of
// a process that still runs is never touched, nor anything that is not a
// plain folder of that name pattern.
void sweep_stale_staging(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const QString name = qs(it->path().filename().string());
    const auto m = staging_name().match(name);
    if (!m.hasMatch()) continue;
    std::error_code e2;
    if (!it->is_directory(e2) || it->is_symlink(e2)) continue;
    bool ok = false;
    const long long pid = m.captured(1).toLongLong(&ok);
    if (!ok) continue;
    const std::optional<std::string> now = platform::process_start_mark(pid);
    const QString mark = m.captured(2);
    const bool alive = now && (mark == u'0' || now->empty() || qs(*now) == mark);
    if (alive) continue;
    std::filesystem::remove_all(it->path(), e2);
  }
}

// A pull is received into a folder beside its destination, so that a
// failed, cancelled or timed-out pull never leaves a partial file under the
// final name, nor loses an older copy there (adb removes the old file
// before it receives anything). The folder and whatever is left in it are
// removed when this goes out of scope; one left by a process that ended
// first is removed by the next pull into that folder.
class PullStaging {
 public:
  // `final_path`: the file or folder the pull is to produce.
  explicit PullStaging(const std::filesystem::path& final_path) : final_(final_path) {
    std::filesystem::path parent = final_.parent_path();
    if (parent.empty()) parent = ".";
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);  // adb makes a missing parent too
    sweep_stale_staging(parent);
    const QString pattern =
        QDir(QString::fromStdString(parent.string())).filePath(own_staging_prefix() + QStringLiteral("XXXXXX"));
    dir_ = std::make_unique<QTemporaryDir>(pattern);
    if (!dir_->isValid())
      throw ADBTransferError(QStringLiteral("cannot create a temporary folder beside ") + qs(final_.string()) +
                             QStringLiteral(": ") + dir_->errorString());
    received_ = std::filesystem::path(dir_->path().toStdString()) / final_.filename();
  }
  ~PullStaging() {
    // A missing destination is left without the temporary folder even when
    // the removal of a leftover fails half-way.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(dir_->path().toStdString()), ignored);
  }
  PullStaging(const PullStaging&) = delete;
  PullStaging& operator=(const PullStaging&) = delete;

  // Where adb is told to write: a name that does not exist yet.
  const std::filesystem::path& received() const { return received_; }

  // Puts what was received in place: a file replaces the destination; a
  // folder becomes the destination, or is merged into an existing folder of
  // that name as adb does (same-named files replaced, nothing else touched).
  void commit() const {
    std::error_code ec;
    const auto kind = std::filesystem::symlink_status(received_, ec).type();
    if (ec || kind == std::filesystem::file_type::not_found)
      fail(QStringLiteral("adb pull reported success but nothing was received"));
    if (kind == std::filesystem::file_type::directory && std::filesystem::is_directory(final_, ec))
      merge(received_, final_);
    else
      move(received_, final_);
  }

 private:
  [[noreturn]] static void fail(const QString& why) { throw ADBTransferError(why); }

  static void move(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (ec)
      fail(QStringLiteral("cannot put ") + qs(to.string()) + QStringLiteral(" in place: ") +
           QString::fromLocal8Bit(ec.message().c_str()));
  }

  static void merge(const std::filesystem::path& from, const std::filesystem::path& into) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
      const std::filesystem::path target = into / it->path().filename();
      std::error_code e2;
      if (it->is_directory(e2) && !it->is_symlink(e2) && std::filesystem::is_directory(target, e2))
        merge(it->path(), target);
      else
        move(it->path(), target);
    }
    if (ec)
      fail(QStringLiteral("cannot read ") + qs(from.string()) + QStringLiteral(": ") +
           QString::fromLocal8Bit(ec.message().c_str()));
  }

  std::filesystem::path final_;
  std::unique_ptr<QTemporaryDir> dir_;
  std::filesystem::path received_;
};

// "'a', 'b/c'": each in the quoted form.
QString quoted_names(const QStringList& names) {
  QStringList out;
  for (const QString& n : names) out << util::quoted(n);
  return out.join(QStringLiteral(", "));
}

// Removes a file when it goes out of scope; failures are ignored.
struct RemoveOnExit {
  QString path;
  ~RemoveOnExit() {
    if (!path.isEmpty()) QFile::remove(path);
  }
};

bool read_all(const QString& path, QByteArray& out) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  out = f.readAll();
  return true;
}

}  // namespace

// ---------------------------------------------------------------- internals

ADBHandler::Command ADBHandler::file_shell(const QString& command_line, Timeout timeout, const QString& fails_as) {
  // Always marked: a deletion or a copy cut off by a vanished device must
  // never read as done.
  Command c{.words = {Word("shell"), Word(command_line)},
            .timeout = timeout,
            .marker = ExitMarker::Always,
            .trace = QStringLiteral("shell"),
            .judge = fails_as.isEmpty() ? Judge::None : Judge::Exit,
            .fails_as = fails_as};
  // A folder's listing stays bytes: a large one is read line by line and
  // never held as text as a whole (its text is still there to be asked).
  c.binary = command_line.startsWith(QLatin1String("ls -la"));
  return c;
}

CommandResult ADBHandler::file_command(const QString& command_line, Timeout timeout) {
  return run(file_shell(command_line, timeout));
}

std::map<QString, ProbeRecord> ADBHandler::probe_paths(const QStringList& paths) {
  try {
    return remotefs::probe_remote([this](const QString& line, Timeout t) { return run(file_shell(line, t)); }, paths);
  } catch (const ADBError&) {
    throw;
  } catch (const std::runtime_error& e) {
    throw ADBError(QString::fromUtf8(e.what()));
  }
}

// ---------------------------------------------------------------- file operations

OperationResult<FolderEntries> ADBHandler::list_dir(const QString& path, Safe safe) {
  return guard(QStringLiteral("list_dir"), safe, [&] {
    const QString p = normalize_remote_path(path);
    auto [listing, error] =
        remotefs::list_remote_dir([this](const QString& line, Timeout t) { return run(file_shell(line, t)); }, p);
    if (!error.isEmpty() && listing.rows.empty())
      throw ADBError(QStringLiteral("could not list ") + p + QStringLiteral(": ") + error);
    return FolderEntries(std::move(listing));
  });
}

OperationResult<QString> ADBHandler::make_dir(const QString& path, Safe safe) {
  return guard(QStringLiteral("make_dir"), safe, [&] {
    const QString p = normalize_remote_path(path);
    run(file_shell(remotefs::mkdir_cmd(p), Seconds::whole(60), QStringLiteral("mkdir ") + p));
    return p;
  });
}

OperationResult<QString> ADBHandler::touch(const QString& path, Safe safe) {
  return guard(QStringLiteral("touch"), safe, [&] {
    const QString p = normalize_remote_path(path);
    run(file_shell(remotefs::touch_cmd(p), Seconds::whole(60), QStringLiteral("touch ") + p));
    return p;
  });
}

OperationResult<QStringList> ADBHandler::remove(const QString& path, bool recursive, Safe safe) {
  return remove(QStringList{path}, recursive, safe);
}

OperationResult<QStringList> ADBHandler::remove(const QStringList& paths, bool recursive, Safe safe) {
  return guard(QStringLiteral("remove"), safe, [&] {
    QStringList targets;
    std::set<QString> seen;
    for (const QString& raw : paths) {
      const QString p = normalize_remote_path(raw);
      if (seen.insert(p).second) targets << p;
    }
    if (targets.isEmpty()) return targets;
    const auto probes = probe_paths(targets);
    // Every path passes its checks before anything is deleted.
    for (const QString& p : targets) {
      if (p == u'/') throw ADBError("refusing to delete /");
      const ProbeRecord& pr = probes.at(p);
      if (pr.kind == ProbeKind::Missing) throw ADBError(p + NO_SUCH);
      if (pr.kind == ProbeKind::Folder && !pr.is_link && !recursive)
        throw ADBError(p + QStringLiteral(" is a folder \u2014 pass recursive=True (CLI: rm -r)"));
    }
    for (const QStringList& group : remotefs::chunks(targets))
      run(file_shell(remotefs::rm_cmd(group), Seconds::whole(300), QStringLiteral("rm ") + group.join(u' ')));
    return targets;
  });
}

OperationResult<QString> ADBHandler::move(const QString& src, const QString& dst, bool overwrite, Safe safe) {
  return guard(QStringLiteral("move"), safe, [&] {
    const QString s = normalize_remote_path(src);
    QString d = normalize_remote_path(dst);
    const auto probes = probe_paths({s, d});
    if (probes.at(s).kind == ProbeKind::Missing) throw ADBError(s + NO_SUCH);
    if (probes.at(d).kind == ProbeKind::Folder && d != s) d = remote_join(d, last_segment(s));
    if (d == s) return d;
    run(file_shell(remotefs::rename_cmd(s, d, overwrite, true), Seconds::whole(60),
                   QStringLiteral("mv ") + s + u' ' + d));
    return d;
  });
}

OperationResult<QString> ADBHandler::copy(const QString& src, const QString& dst, Safe safe) {
  return guard(QStringLiteral("copy"), safe, [&] {
    const QString s = normalize_remote_path(src);
    QString d = normalize_remote_path(dst);
    auto probes = probe_paths({s, d});
    const ProbeRecord source = probes.at(s);
    if (source.kind == ProbeKind::Missing) throw ADBError(s + NO_SUCH);
    ProbeRecord target = probes.at(d);
    if (target.kind == ProbeKind::Folder) {
      d = remote_join(d, last_segment(s));
      target = probe_paths({d}).at(d);
    }
    if (d == s) throw ADBError(s + QStringLiteral(": the source and destination are the same"));
    const bool folder = source.kind == ProbeKind::Folder;
    if (folder) {
      const QString real_src = normalize_remote_path(source.resolved.isEmpty() ? s : source.resolved);
      const QString parent = remote_parent(d);
      const ProbeRecord parent_probe = probe_paths({parent}).at(parent);
      const QString real_parent =
          normalize_remote_path(parent_probe.resolved.isEmpty() ? parent : parent_probe.resolved);
      const QString landing = normalize_remote_path(remote_join(real_parent, last_segment(d)));
      if (landing == real_src || landing.startsWith(real_src + u'/') || real_src == u'/')
        throw ADBError(QStringLiteral("can't copy the folder ") + s + QStringLiteral(" into itself"));
    }
    const bool merge = folder && target.kind == ProbeKind::Folder;
    run(file_shell(remotefs::copy_into_cmd(s, d, merge), Seconds::whole(600), QStringLiteral("cp ") + s + u' ' + d));
    return d;
  });
}

OperationResult<StatRecord> ADBHandler::stat_path(const QString& path, Safe safe) {
  return guard(QStringLiteral("stat_path"), safe, [&] {
    const QString p = normalize_remote_path(path);
    const CommandResult r = run(file_shell(remotefs::edit_stat_cmd(p), Seconds::whole(30)));
    const auto parsed = r.exit_code == 0 ? remotefs::parse_edit_stat(r, p) : std::nullopt;
    if (!parsed) {
      QString detail = combined_output(r);
      if (detail.isEmpty()) detail = QStringLiteral("no such file or folder");
      throw ADBError(p + QStringLiteral(": ") + detail);
    }
    return StatRecord{p, parsed->real_path, parsed->size, parsed->mode, parsed->type};
  });
}

OperationResult<bool> ADBHandler::chmod(const QString& path, const QString& mode, Safe safe) {
  return guard(QStringLiteral("chmod"), safe, [&] {
    static const QRegularExpression octal(QStringLiteral("\\A[0-7]{3,4}\\z"));
    if (!octal.match(mode).hasMatch())
      throw std::invalid_argument("mode must be octal such as 644, got " + util::quoted(ss(mode)));
    const QString p = normalize_remote_path(path);
    run(file_shell(remotefs::chmod_cmd(mode, p), Seconds::whole(60), QStringLiteral("chmod ") + mode + u' ' + p));
    return true;
  });
}

OperationResult<EditRecord> ADBHandler::edit_file(const QString& path, const EditOpener& opener,
                                                  const std::optional<QString>& editor, Safe safe) {
  return guard(QStringLiteral("edit_file"), safe, [&] {
    const StatRecord st = stat_path(path, false).unwrap();
    if (!st.type.startsWith(QLatin1String("regular")))
      throw ADBError(st.path + QStringLiteral(" is not a regular file (") + st.type + u')');
    // The file read and written back is the one the device named, or none.
    if (const auto why = remotefs::unusable_path_reason(st.real_path))
      throw ADBError(st.path + QStringLiteral(" can't be edited: its real path on the device ") + *why);
    const QString real = st.real_path;
    // The extension of the file's own name, never a dot from a folder above it.
    const QString name = last_segment(real);
    const int dot = name.lastIndexOf(u'.');
    const QString suffix = dot < 0 ? QString() : name.mid(dot);
    QString local;
    {
      QTemporaryFile tmp(QDir::tempPath() + QStringLiteral("/velmora-edit-XXXXXX") + suffix);
      tmp.setAutoRemove(false);
      if (!tmp.open())
        throw std::system_error(std::make_error_code(std::errc::io_error),
                                "cannot create a temporary file: " + ss(tmp.errorString()));
      local = tmp.fileName();
    }
    RemoveOnExit cleanup{local};
    transfer(TransferDirection::Pull, real, local, TransferOptions{});
    QByteArray before;
    if (!read_all(local, before))
      throw ADBError(QStringLiteral("could not read the local copy ") + util::quoted(local));
    emit_line(log::Level::Info,
              QStringLiteral("Editing ") + real + (editor ? QStringLiteral(" with ") + *editor : QString()));
    const int code = opener ? opener(local).value_or(0) : 0;
    EditRecord record{false, real, code};
    if (code != 0) return record;
    QByteArray after;
    if (!read_all(local, after))
      throw ADBError(QStringLiteral("could not read the edited copy ") + util::quoted(local));
    if (after == before) return record;
    record.changed = true;
    transfer(TransferDirection::Push, local, real, TransferOptions{});
    // A push gives the file the local copy's mode; put the device's back.
    chmod(real, st.mode, false).unwrap();
    emit_line(log::Level::Info, QStringLiteral("Saved ") + real);
    return record;
  });
}

// ---------------------------------------------------------------- push and pull

OperationResult<TransferResult> ADBHandler::push(const QString& local_path, const QString& remote_path,
                                                 const TransferOptions& options, Safe safe) {
  return guard(QStringLiteral("push"), safe,
               [&] { return transfer(TransferDirection::Push, local_path, remote_path, options); });
}

OperationResult<TransferResult> ADBHandler::pull(const QString& remote_path, const QString& local_path,
                                                 const TransferOptions& options, Safe safe) {
  return guard(QStringLiteral("pull"), safe,
               [&] { return transfer(TransferDirection::Pull, remote_path, local_path, options); });
}

TransferResult ADBHandler::transfer(TransferDirection way, const QString& first, const QString& second,
                                    const TransferOptions& options) {
  const bool is_push = way == TransferDirection::Push;
  const QString direction = transfer_direction_text(way);
  QStringList words{direction};
  QString measured;
  // pull: the links inside the folder that lead back up (relative to it).
  QStringList loops;
  // Declared before the child so that it is removed only after the child
  // has been stopped.
  std::unique_ptr<PullStaging> staging;
  if (is_push) {
    const QString local = expand_home_path(first);
    std::error_code ec;
    if (!std::filesystem::exists(fs_path(local), ec))
      throw ADBTransferError(QStringLiteral("Local path does not exist: ") + first);
    // A trailing "/" says the destination is a folder: adb then refuses
    // to create or replace a file of that name, so it is kept.
    QString destination = normalize_remote_path(second);
    if (second.endsWith(u'/') && !destination.endsWith(u'/')) destination += u'/';
    words << local_arg(local) << destination;
    measured = local;
  } else {
    const QString remote = normalize_remote_path(first);
    const QString local = expand_home_path(second);
    // "folder/." stands for the folder's contents, merged into the local
    // folder itself rather than into a folder of its name inside it.
    const bool contents = first.endsWith(QLatin1String("/."));
    const QString segment = contents ? QString() : last_segment(remote);
    std::error_code ec;
    measured = (!segment.isEmpty() && segment != u'/' && std::filesystem::is_directory(fs_path(local), ec))
                   ? QDir(local).filePath(segment)
                   : local;
    QString final_path = QDir::cleanPath(QFileInfo(measured).absoluteFilePath());
    // A regular file holds no links: the device is searched for them only
    // when the path is anything else, or when its kind could not be told.
    // A search the caller has just made is not made again.
    const ADBConfig cfg = config_snapshot();
    const std::string server_host = cfg.is_remote_server() ? ss(*cfg.adb_server_host) : std::string("127.0.0.1");
    if (options.loop_links) {
      loops = *options.loop_links;
    } else if (!transfer::is_regular_file_on_device(server_host, cfg.adb_server_port, serial().value_or(QString()),
                                                    remote)) {
      try {
        loops =
            transfer::loop_links([this](const QString& line, Timeout t) { return run(file_shell(line, t)); }, remote);
      } catch (const UserInterrupt&) {
        throw;
      } catch (const std::exception&) {
        loops.clear();  // links not found: the pull goes on as adb does it
      }
    }
    staging = std::make_unique<PullStaging>(fs_path(final_path));
    words << remote << qs(staging->received().string());
  }

  const Timeout limit = options.timeout ? *options.timeout : config_snapshot().transfer_timeout;
  emit_line(log::Level::Debug, QStringLiteral("$ adb ") + words.join(u' '));
  emit_line(log::Level::Info, direction + u' ' + first + QStringLiteral(" -> ") + second);

  throw_if_interrupted();
  const auto started = std::chrono::steady_clock::now();
  // adb draws its progress only on a terminal.
  const std::shared_ptr<platform::ChildProcess> proc =
      start(Words(words.begin(), words.end()),
            {.in = platform::Input::Null,
             .out = options.live_progress ? platform::PROGRESS_OUTPUT : platform::Output::Pipe,
             .err = platform::Output::Merge});
  auto pipe = std::make_shared<TransferPipe>();
  std::thread reader(read_transfer_output, proc.get(), pipe);

  // Whatever way the watch ends, no child and no reader outlive it.
  struct Finish {
    platform::ChildProcess& proc;
    TransferPipe& pipe;
    std::thread& reader;
    ~Finish() {
      stop_process(proc);
      {
        std::unique_lock lock(pipe.mutex);
        pipe.cv.wait_for(lock, 2s, [&] { return pipe.ended; });
      }
      proc.close();  // wakes a reader still blocked on the output
      if (reader.joinable()) reader.join();
    }
  } finish{*proc, *pipe, reader};

  const auto deadline = limit ? std::optional(started + limit->duration()) : std::nullopt;
  const QString label = QStringLiteral("adb ") + direction;
  QString last_line;
  // adb's own error line ("adb: error: failed to copy ...: couldn't read
  // from device"), which its summary and progress redraws follow; else its
  // last line that is not a redraw.
  QString last_error;
  QString last_message;
  int last_percent = -1;
  bool end_seen = false;
  std::optional<std::chrono::steady_clock::time_point> exited_at;
  for (;;) {
    if (options.cancel_event && options.cancel_event->load()) {
      stop_process(*proc);
      throw ADBTransferError(label + QStringLiteral(" cancelled"));
    }
    if (interrupt_requested()) {
      stop_process(*proc);
      throw UserInterrupt();
    }
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
      stop_process(*proc);
      const QString why = label + QStringLiteral(" timed out after ") + qs(limit->text());
      emit_line(log::Level::Warning,
                direction + u' ' + first + QStringLiteral(" -> ") + second + QStringLiteral(": ") + why);
      throw ADBTimeoutError(why);
    }
    std::deque<QString> batch;
    {
      std::unique_lock lock(pipe->mutex);
      pipe->cv.wait_for(lock, 200ms, [&] { return !pipe->lines.empty() || pipe->ended; });
      batch.swap(pipe->lines);
      end_seen = pipe->ended;
    }
    for (const QString& line : batch) {
      // On a terminal adb also clears the rest of each redrawn line.
      last_line = strip_ansi(line).trimmed();
      const auto pct = transfer::progress_percent(line);
      if (!pct && !last_line.isEmpty()) last_message = last_line;
      // An error written over a redraw that was not ended shares its line.
      if (const int at = last_line.indexOf(QLatin1String("adb: error: ")); at >= 0) last_error = last_line.mid(at);
      if (pct && *pct != last_percent) {
        last_percent = *pct;
        report_progress(options.on_progress, *pct);
      }
    }
    if (!batch.empty()) continue;  // drain what is queued before judging the end
    if (end_seen) {
      // adb closes its output a moment before it exits: wait for the exit
      // itself (in slices, so that a cancel or the deadline still counts)
      // instead of looking again at once.
      if (proc->wait(200ms)) break;
      continue;
    }
    const bool exited = !proc->running();
    if (exited && !exited_at) exited_at = std::chrono::steady_clock::now();
    // Output held open by something else once adb itself has gone.
    if (exited && std::chrono::steady_clock::now() - *exited_at > 2s) break;
  }

  const std::optional<int> code = proc->wait(2000ms);
  const auto ended = std::chrono::steady_clock::now();
  if (!code || *code != 0) {
    // adb's error line first. With redraws only (a pull cut off by a
    // vanished device prints no error line): how far it got, not the redraw.
    const QString tail = !last_error.isEmpty()     ? last_error
                         : !last_message.isEmpty() ? last_message
                         : last_percent >= 0
                             ? QStringLiteral("stopped at %1% without an error message from adb").arg(last_percent)
                         : last_line.isEmpty() ? QStringLiteral("(no output)")
                                               : last_line;
    const QString why = label + QStringLiteral(" failed (exit ") +
                        (code ? QString::number(*code) : QStringLiteral("?")) + QStringLiteral("): ") + tail;
    emit_line(log::Level::Warning,
              direction + u' ' + first + QStringLiteral(" -> ") + second + QStringLiteral(": ") + why);
    throw ADBTransferError(why);
  }
  if (staging) {
    // adb follows a link to a folder, also one that leads back into a
    // folder it is in ("a -> ."), until the paths grow too long: what it
    // made of such a link goes, and the link is named.
    // Only what lies inside the received folder is removed, read by this
    // system's path rules (where a "\\" in a device name separates too).
    const auto outside = [](const QString& rel) {
      const std::filesystem::path p = fs_path(rel);
      if (rel.isEmpty() || p.has_root_path()) return true;
      return std::any_of(p.begin(), p.end(), [](const std::filesystem::path& e) {
        return e.empty() || e == std::filesystem::path(".") || e == std::filesystem::path("..");
      });
    };
    loops.erase(std::remove_if(loops.begin(), loops.end(), outside), loops.end());
    for (const QString& rel : loops) {
      std::error_code ec;
      std::filesystem::remove_all(staging->received() / fs_path(rel), ec);
    }
    staging->commit();
  }
  if (!loops.isEmpty())
    emit_line(log::Level::Warning, QStringLiteral("pull ") + first +
                                       QStringLiteral(": links that lead back into a folder they are in were not "
                                                      "followed: ") +
                                       quoted_names(loops));
  report_progress(options.on_progress, 100);

  const auto [bytes, files] = measure(measured);
  TransferResult result;
  result.source = first;
  result.dest = second;
  result.direction = way;
  result.size_bytes = bytes;
  result.duration = std::chrono::duration<double>(ended - started).count();
  result.files = files;
  return result;
}

}  // namespace velmora
