#pragma once
// The HTTP client of the tool cache: libcurl's easy interface, blocking, on
// the caller's thread. Only https:// addresses are fetched, and plain http://
// only from this computer's loopback addresses; redirects are followed by hand
// so that every hop passes the same check.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace velmora::toolsdl {

struct HttpOptions {
  // Limit for establishing the connection, and for how long the transfer may
  // go without receiving a byte.
  std::chrono::milliseconds timeout{30000};
  std::vector<std::pair<QByteArray, QByteArray>> headers;
  // Called on this thread with the whole percentage done whenever a piece of
  // the body arrived and the total is known; exceptions are swallowed.
  std::function<void(int)> on_progress;
  // Checked while the transfer runs; once true the transfer stops and
  // DownloadCancelled is thrown.
  const std::atomic<bool>* cancel = nullptr;
  // Called on this thread after every piece of a successful reply's body
  // with the bytes received so far and the announced total (0 when none was
  // announced). Returning false stops the transfer: DownloadError is thrown
  // ("... was stopped"), and the caller says why.
  std::function<bool(long long received, long long total)> on_data;
};

struct HttpResponse {
  int status = 0;
  QByteArray etag;                // "" when the server sent none
  long long content_length = -1;  // -1 when the server announced none
  long long received = 0;         // body bytes received
  QByteArray body;                // http_get only
  QString url;                    // the address that answered (after redirects)
};

// A GET into memory. A 304 Not Modified reply is returned; any other status
// outside 200-299 throws DownloadError, as do network errors, a body shorter
// than announced, an address that is not allowed, and bodies above 64 MiB.
HttpResponse http_get(const QString& url, const HttpOptions& options);

// A GET streamed into `path` (created or truncated). Every status outside
// 200-299 throws DownloadError. Progress reaches 100 only after the whole
// announced body has arrived.
HttpResponse http_download(const QString& url, const QString& path, const HttpOptions& options);

// Throws DownloadError unless `url` is https://, or http:// to a loopback
// host (127.0.0.0/8, ::1, localhost).
void check_url_allowed(const QString& url);
bool is_loopback_host(const QString& host);

// Tests: refuse every address that is not on the loopback, so that a default
// endpoint leaking into a test fails loudly instead of reaching the network.
void set_loopback_only_for_tests(bool on);

}  // namespace velmora::toolsdl
