/*
 * Fetches an address with libcurl into memory or into a file and turns failures into exceptions.
 * Both entry points hand their target to perform, which runs one curl transfer per hop and
 * resolves redirects itself. During a hop the callbacks share one Transfer: the header callback
 * fills in status and length, and the write callback relies on them to decide where the bytes go.
 * A callback cannot throw through curl, so it records why it stopped, and perform reads those
 * flags once the transfer has returned.
 */
#include "velmora/toolsdl/http.h"

#include <QFile>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <mutex>

#include "velmora/libs/curl_api.h"
#include "velmora/toolsdl/toolsdl.h"

namespace velmora::toolsdl {

namespace {

// Bounds http_get only; a body streamed into a file has no size limit here.
constexpr long long kMaxMemoryBody = 64LL * 1024 * 1024;
// Hops count from 0 and a redirect at hop 8 throws, so eight redirects are followed and at most
// nine requests are made.
constexpr int kMaxRedirects = 8;
constexpr long kBufferSize = 65536;
const char* const kUserAgent = "velmora";

// Read for each address that is checked, so it also applies to redirect targets. It is atomic
// because transfers may run on other threads than the one setting it.
std::atomic<bool> g_loopback_only{false};

// State of one hop, living on the stack of perform while curl holds a pointer to it. One of memory
// and file is set, the other stays null.
struct Transfer {
  // Response state, reset at every status line (interim and redirect replies).
  int status = 0;
  QByteArray reason;
  QByteArray etag;
  QByteArray location;
  long long content_length = -1;
  long long received = 0;

  QByteArray* memory = nullptr;  // memory target
  QFile* file = nullptr;         // file target
  QByteArray error_body;         // body of a non-success reply (cut short)
  bool write_failed = false;
  bool too_large = false;
  bool stopped = false;  // on_data asked to stop
  const HttpOptions* options = nullptr;

  // False while status is still 0, that is before a status line has been read.
  bool success_status() const { return status >= 200 && status < 300; }
  bool cancelled() const { return options->cancel && options->cancel->load(); }
};

// curl passes one header line per call, not null-terminated, so the length must be used. The full
// length is returned in each case, as a smaller count would abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  QByteArray line = QByteArray(data, static_cast<int>(n)).trimmed();
  if (line.startsWith("HTTP/")) {
    t->status = 0;
    t->reason.clear();
    t->etag.clear();
    t->location.clear();
    t->content_length = -1;
    QList<QByteArray> parts = line.split(' ');
    // HTTP/1.1 404 Not Found splits into four parts, giving status 404 and reason "Not Found".
    // HTTP/2 sends no reason, so there are only two parts and the reason stays empty.
    if (parts.size() >= 2) t->status = parts[1].toInt();
    if (parts.size() >= 3) {
      parts.erase(parts.begin(), parts.begin() + 2);
      t->reason = parts.join(' ');
    }
    return n;
  }
  int colon = line.indexOf(':');
  // Skips the blank line that ends the headers and lines without a name.
  if (colon <= 0) return n;
  QByteArray name = line.left(colon).trimmed().toLower();
  QByteArray value = line.mid(colon + 1).trimmed();
  if (name == "etag") {
    t->etag = value;
  } else if (name == "location") {
    t->location = value;
  } else if (name == "content-length") {
    bool ok = false;
    long long v = value.toLongLong(&ok);
    // A length that is negative or not a number leaves -1, which the rest of the code treats as
    // not announced.
    if (ok && v >= 0) t->content_length = v;
  }
  return n;
}

// The percentage is rounded down: 1500 of 4000 bytes gives 37. Without a known, non-zero length
// nothing is reported until perform sends the final 100.
void report_progress(Transfer* t) {
  const auto& cb = t->options->on_progress;
  if (!cb || t->content_length <= 0) return;
  long long pct = t->received * 100 / t->content_length;
  if (pct > 100) pct = 100;
  try {
    cb(static_cast<int>(pct));
  } catch (...) {
  }
}

// Returning 0 for a piece makes curl abort with a write error. That code alone does not tell a
// full disk from an oversized body or a stop request, so each case except cancellation sets its
// own flag first.
size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->cancelled()) return 0;
  // The body of a redirect or error reply is accepted but kept out of the target and the progress.
  // Refusing it would end in a write error and hide the HTTP status.
  if (!t->success_status()) {
    if (t->error_body.size() < 4096) t->error_body.append(data, static_cast<int>(std::min<size_t>(n, 4096)));
    return n;
  }
  if (t->file) {
    if (t->file->write(data, static_cast<qint64>(n)) != static_cast<qint64>(n)) {
      t->write_failed = true;
      return 0;
    }
  } else if (t->memory) {
    // Tested before appending, so the buffer never grows past the limit; a body of exactly 64 MiB
    // still passes.
    if (t->memory->size() + static_cast<long long>(n) > kMaxMemoryBody) {
      t->too_large = true;
      return 0;
    }
    t->memory->append(data, static_cast<int>(n));
  }
  t->received += static_cast<long long>(n);
  report_progress(t);
  if (t->options->on_data) {
    bool go_on = true;
    try {
      go_on = t->options->on_data(t->received, t->content_length > 0 ? t->content_length : 0);
    } catch (...) {
      // An exception must not travel through curl's C code, so it counts as a request to stop.
      go_on = false;
    }
    if (!go_on) {
      t->stopped = true;
      return 0;
    }
  }
  return n;
}

// curl calls this regularly even while no data arrives, so a cancel is noticed when the server is
// silent. A non-zero result aborts the transfer.
int on_xferinfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->cancelled() ? 1 : 0;
}

// Carries the function table because libcurl's functions are reached through it and not linked by
// name.
struct EasyDeleter {
  const libs::CurlApi* api;
  void operator()(CURL* c) const { api->easy_cleanup(c); }
};
struct ListDeleter {
  const libs::CurlApi* api;
  void operator()(curl_slist* l) const { api->slist_free_all(l); }
};

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The loop ends only by returning or throwing. Each hop uses a new handle and a new Transfer, so
// status, length and flags of the previous reply cannot leak into the next.
HttpResponse perform(const QString& start_url, QByteArray* memory, QFile* file, const HttpOptions& options) {
  std::string missing;
  const libs::CurlApi* api = libs::curl_api(&missing);
  if (!api)
    throw DownloadError(QStringLiteral("cannot download %1: %2").arg(start_url, QString::fromStdString(missing)));
  QString url = start_url;
  for (int hop = 0;; ++hop) {
    // Must come before the handle is used, so that a refused redirect target is never contacted.
    check_url_allowed(url);
    if (file) {
      file->resize(0);
      file->seek(0);
    }
    if (memory) memory->clear();

    std::unique_ptr<CURL, EasyDeleter> easy(api->easy_init(), EasyDeleter{api});
    if (!easy) throw DownloadError(QStringLiteral("cannot start a download of %1").arg(url));
    CURL* c = easy.get();
    Transfer t;
    t.memory = memory;
    t.file = file;
    t.options = &options;
    char errbuf[CURL_ERROR_SIZE] = {0};

    // curl keeps only a pointer to the header list, so it has to stay alive until easy_perform has
    // returned.
    std::unique_ptr<curl_slist, ListDeleter> headers(nullptr, ListDeleter{api});
    curl_slist* list = nullptr;
    for (const auto& [name, value] : options.headers) {
      list = api->slist_append(list, (name + ": " + value).constData());
    }
    headers.reset(list);

    QByteArray url_bytes = url.toUtf8();
    // Rounds up to whole seconds: 1500 ms gives 2 and 30000 ms gives 30. The minimum of 1 matters
    // because curl takes 0 as no limit.
    long timeout_s = static_cast<long>((options.timeout.count() + 999) / 1000);
    if (timeout_s < 1) timeout_s = 1;
    api->easy_setopt(c, CURLOPT_URL, url_bytes.constData());
    api->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // With curl following redirects itself, the next address would be contacted without passing
    // check_url_allowed.
    api->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    api->easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    api->easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps curl from using signals for timeouts, which is needed in a program with several
    // threads.
    api->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    api->easy_setopt(c, CURLOPT_HTTPHEADER, list);
    api->easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeout.count()));
    // A transfer that receives nothing for the whole limit is abandoned.
    api->easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api->easy_setopt(c, CURLOPT_LOW_SPEED_TIME, timeout_s);
    api->easy_setopt(c, CURLOPT_BUFFERSIZE, kBufferSize);
    api->easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    api->easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    api->easy_setopt(c, CURLOPT_HEADERDATA, &t);
    api->easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
    api->easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // curl calls the transfer callback only when progress is switched on, so cancelling depends on
    // this 0.
    api->easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    api->easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_xferinfo);
    api->easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    CURLcode rc = api->easy_perform(c);
    // The program's own reasons are tested before rc, since curl reports them merely as a write
    // error or an aborted callback. A cancel set just as the transfer finishes still counts as
    // cancelled.
    if (t.cancelled()) throw DownloadCancelled(QStringLiteral("download of %1 was cancelled").arg(url));
    if (t.write_failed)
      throw DownloadError(QStringLiteral("cannot write the download of %1 to %2: %3")
                              .arg(url, file ? file->fileName() : QString(), file ? file->errorString() : QString()));
    if (t.stopped) throw DownloadError(QStringLiteral("download of %1 was stopped").arg(url));
    if (t.too_large) throw DownloadError(QStringLiteral("the reply from %1 is too large").arg(url));
    if (rc == CURLE_PARTIAL_FILE ||
        (rc == CURLE_OK && t.success_status() && t.content_length >= 0 && t.received != t.content_length)) {
      throw DownloadError(QStringLiteral("download of %1 ended early: received %2 of %3 bytes")
                              .arg(url, QString::number(t.received), QString::number(t.content_length)));
    }
    if (rc != CURLE_OK) {
      QString reason = errbuf[0] ? QString::fromUtf8(errbuf).trimmed() : QString::fromUtf8(api->easy_strerror(rc));
      throw DownloadError(QStringLiteral("cannot download %1: %2").arg(url, reason));
    }

    // A redirect status without a Location falls through and is reported as an HTTP error. A
    // relative Location is resolved against the current address: y.zip received for /a/x.zip leads
    // to /a/y.zip.
    if (is_redirect(t.status) && !t.location.isEmpty()) {
      if (hop >= kMaxRedirects) throw DownloadError(QStringLiteral("too many redirects from %1").arg(start_url));
      QUrl next = QUrl(url).resolved(QUrl(QString::fromUtf8(t.location)));
      url = next.toString();
      continue;
    }

    HttpResponse r;
    r.status = t.status;
    r.etag = t.etag;
    r.content_length = t.content_length;
    r.received = t.received;
    r.url = url;
    // Only a memory request may end with 304; for a file it goes on to the error below, as there
    // is no body to store.
    if (t.status == 304 && memory) return r;
    if (!t.success_status()) {
      QString reason = QString::fromUtf8(t.reason);
      throw DownloadError(QStringLiteral("HTTP Error %1: %2 (%3)").arg(t.status).arg(reason, url), t.status);
    }
    if (t.options->on_progress) {
      try {
        t.options->on_progress(100);
      } catch (...) {
      }
    }
    return r;
  }
}

bool is_ipv4_loopback(const QString& host) {
  QStringList parts = host.split('.');
  if (parts.size() != 4) return false;
  for (const QString& p : parts) {
    bool ok = false;
    int v = p.toInt(&ok);
    if (!ok || v < 0 || v > 255 || p.isEmpty()) return false;
  }
  return parts[0].toInt() == 127;
}

}  // namespace

bool is_loopback_host(const QString& host) {
  QString h = host.toLower();
  if (h.startsWith('[') && h.endsWith(']')) h = h.mid(1, h.size() - 2);
  return h == QLatin1String("localhost") || h == QLatin1String("::1") || is_ipv4_loopback(h);
}

void check_url_allowed(const QString& url) {
  // Strict mode makes a malformed address invalid instead of quietly repairing it.
  QUrl u(url, QUrl::StrictMode);
  QString scheme = u.scheme().toLower();
  if (!u.isValid() || u.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
    throw DownloadError(QStringLiteral("refusing to download from %1: not an http(s) address").arg(url));
  bool loopback = is_loopback_host(u.host());
  if (g_loopback_only && !loopback)
    throw DownloadError(
        QStringLiteral("refusing to download from %1: only loopback addresses are allowed here").arg(url));
  if (scheme == QLatin1String("http") && !loopback)
    throw DownloadError(
        QStringLiteral(
            "refusing to download from %1: plain http is allowed only on this computer's loopback; use https")
            .arg(url));
}

void set_loopback_only_for_tests(bool on) { g_loopback_only = on; }

HttpResponse http_get(const QString& url, const HttpOptions& options) {
  QByteArray body;
  HttpResponse r = perform(url, &body, nullptr, options);
  r.body = std::move(body);
  return r;
}

HttpResponse http_download(const QString& url, const QString& path, const HttpOptions& options) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw DownloadError(QStringLiteral("cannot create %1: %2").arg(path, file.errorString()));
  // When this throws, the file stays at path with whatever had arrived; removing it is left to the
  // caller.
  HttpResponse r = perform(url, nullptr, &file, options);
  // QFile buffers writes, so a full disk may show up only when the last bytes are flushed.
  if (!file.flush()) throw DownloadError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
  file.close();
  return r;
}

}  // namespace velmora::toolsdl
