#pragma once
// Options of the handler's shell, stream and logcat operations (by name):
//   handler.shell("ls /sdcard", {.su = true});
//   handler.logcat({.crashes = true, .dump = true, .tail = 100});
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "velmora/util/seconds.h"

namespace velmora {

// A call's time limit: unset takes the configuration's command_timeout.
struct ShellOptions {
  std::optional<Timeout> timeout = std::nullopt;
  bool check = false;
  bool su = false;
};

struct ShellManyOptions {
  bool stop_on_error = true;
  std::optional<Timeout> timeout = std::nullopt;
  bool su = false;
  bool check = false;
};

// A flag another thread sets to ask a stream to end.
using StopEvent = std::atomic<bool>;

// A regular expression given as text or already built.
using PatternArg = std::variant<QString, QRegularExpression>;

struct IterLinesOptions {
  // Nothing or zero: no limit.
  Timeout timeout = std::nullopt;
  const StopEvent* stop_event = nullptr;
  QString encoding = QStringLiteral("utf-8");
};

using LineCallback = std::function<void(const QString& line)>;
using LineFilter = std::function<bool(const QString& line)>;
// Whole lines as the bytes they came in, each followed by a line feed.
using LineRunCallback = std::function<void(std::string_view lines)>;

struct StreamOptions {
  LineCallback on_line = nullptr;
  LineCallback on_match = nullptr;
  // Runs of whole lines that decoding and cleaning leave as they are
  // (printable ASCII and tabs) as their bytes, each line followed by a line
  // feed, instead of through on_line; only when nothing else looks at the
  // lines (no keep, match or save_to) and the stream decodes UTF-8. Every
  // other line, and every line otherwise, reaches on_line, all in order.
  // Lines in a run are counted like the others.
  LineRunCallback on_lines = nullptr;
  // Text is built into a case-sensitive pattern.
  std::optional<PatternArg> match = std::nullopt;
  bool stop_on_match = false;
  std::optional<QString> save_to = std::nullopt;
  bool append = true;
  bool clean = true;
  LineFilter keep = nullptr;
  Timeout timeout = std::nullopt;
  const StopEvent* stop_event = nullptr;
  QString encoding = QStringLiteral("utf-8");
};

struct LogcatOptions {
  QStringList buffers{};
  QString fmt = QStringLiteral("threadtime");
  std::optional<QString> tag = std::nullopt;
  std::optional<QString> priority = std::nullopt;
  QStringList filterspecs{};
  bool dump = false;
  std::optional<long long> tail = std::nullopt;
  // Text is built into a pattern that ignores case.
  std::optional<PatternArg> grep = std::nullopt;
  bool crashes = false;
  LineCallback on_line = nullptr;
  LineCallback on_match = nullptr;
  // As in StreamOptions; a grep counts as a keep filter.
  LineRunCallback on_lines = nullptr;
  std::optional<PatternArg> match = std::nullopt;
  bool stop_on_match = false;
  std::optional<QString> save_to = std::nullopt;
  bool append = true;
  bool clean = true;
  Timeout timeout = std::nullopt;
  const StopEvent* stop_event = nullptr;
  bool clear_first = false;
};

}  // namespace velmora
