// Port forwarding: forward rules (this computer to the device) and reverse
// rules (the device to this computer), added with a handle, listed and
// removed per device.
//
// The adb server keeps one forward table for every device: `forward --list`
// lists them all and `forward --remove-all` would cut other devices' tunnels
// too, so a handler that knows its serial lists and removes its own rules one
// by one. Reverse rules live on the device, so per-device commands are safe.
#include <QRegularExpression>

#include "velmora/core/handler_p.h"
#include "velmora/util/text.h"

namespace velmora {

using util::qs;
using util::ss;

namespace {

const Seconds FORWARD_LIMIT = Seconds::whole(15);

// A spec that starts with "-" would reach adb as one of its options.
void check_spec(const QString& spec) {
  if (spec.startsWith(u'-'))
    throw std::invalid_argument("a forwarding spec must not start with '-', got " + util::quoted(ss(spec)));
}

QStringList non_empty_lines(const QString& text) {
  QStringList out;
  for (const QString& line : text.split(u'\n')) {
    QString l = line;
    if (l.endsWith(u'\r')) l.chop(1);
    if (!l.trimmed().isEmpty()) out << l;
  }
  return out;
}

QStringList blank_words(const QString& line) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  return line.split(blanks, Qt::SkipEmptyParts);
}

}  // namespace

// ---------------------------------------------------------------- ForwardHandle

ForwardHandle::ForwardHandle(std::shared_ptr<detail::HandlerAnchor> anchor, QString kind, QString local, QString remote)
    : state_(std::make_shared<State>()) {
  state_->anchor = std::move(anchor);
  state_->kind = std::move(kind);
  state_->local = std::move(local);
  state_->remote = std::move(remote);
}

QString ForwardHandle::to_text() const {
  const bool is_reverse = kind() == QLatin1String("reverse");
  return QStringLiteral("<ForwardHandle ") + kind() + u' ' + local() + u' ' +
         (is_reverse ? QStringLiteral("<-") : QStringLiteral("->")) + u' ' + remote() + u'>';
}

bool ForwardHandle::close() {
  if (!state_ || state_->closed.load()) return true;
  std::lock_guard closing(state_->closing);
  if (state_->closed.load()) return true;  // a copy closed it meanwhile
  if (!state_->anchor) return false;
  const bool is_reverse = state_->kind == QLatin1String("reverse");
  // A reverse rule is named by its device side, a forward rule by its host side.
  const QString spec = is_reverse ? state_->remote : state_->local;
  const QString what = QStringLiteral("could not remove ") + state_->kind + u' ' + spec + QStringLiteral(": ");
  const bool removed = state_->anchor->with_handler(
      [&](ADBHandler& h) {
        CommandResult r;
        try {
          r = h.run({.words = {Word(is_reverse ? "reverse" : "forward"), Word("--remove"), Word(spec)},
                     .timeout = Timeout(FORWARD_LIMIT)});
        } catch (const std::exception& e) {
          h.emit_line(log::Level::Warning, what + QString::fromUtf8(e.what()));
          return false;
        }
        if (r.exit_code != 0) {
          QString detail = ADBHandler::combined_output(r);
          if (detail.isEmpty()) detail = QStringLiteral("exit ") + QString::number(r.exit_code);
          h.emit_line(log::Level::Warning, what + detail);
          return false;
        }
        return true;
      },
      false);
  if (removed) state_->closed.store(true);
  return removed;
}

// ---------------------------------------------------------------- handler

ADBHandler::~ADBHandler() { anchor_->release(); }

ForwardHandle ADBHandler::add_rule(const QString& kind, const QString& first, const QString& second) {
  check_spec(first);
  check_spec(second);
  const CommandResult r =
      run({.words = {Word(kind), Word(first), Word(second)}, .timeout = Timeout(FORWARD_LIMIT), .judge = Judge::Exit});
  // For "tcp:0" adb binds a free port and prints it; the rule is then known
  // by that port, so the handle must name it or closing it would remove nothing.
  QString bound = first;
  if (first == QLatin1String("tcp:0")) {
    static const QRegularExpression port(QStringLiteral("\\A\\s*([0-9]{1,5})\\s*\\z"));
    const auto m = port.match(r.stdout_text());
    if (m.hasMatch() && m.captured(1).toInt() > 0) bound = QStringLiteral("tcp:") + m.captured(1);
  }
  if (kind == QLatin1String("forward")) {
    emit_line(log::Level::Info, QStringLiteral("forward ") + bound + QStringLiteral(" -> ") + second);
    return ForwardHandle(anchor_, kind, bound, second);
  }
  emit_line(log::Level::Info, QStringLiteral("reverse ") + bound + QStringLiteral(" <- ") + second);
  return ForwardHandle(anchor_, kind, second, bound);
}

OperationResult<ForwardHandle> ADBHandler::forward(const QString& local, const QString& remote, Safe safe) {
  return guard(QStringLiteral("forward"), safe, [&] { return add_rule(QStringLiteral("forward"), local, remote); });
}

OperationResult<ForwardHandle> ADBHandler::reverse(const QString& remote, const QString& local, Safe safe) {
  return guard(QStringLiteral("reverse"), safe, [&] { return add_rule(QStringLiteral("reverse"), remote, local); });
}

OperationResult<QStringList> ADBHandler::list_forwards(Safe safe) {
  return guard(QStringLiteral("list_forwards"), safe, [&] {
    const CommandResult r =
        run({.words = {Word("forward"), Word("--list")}, .timeout = Timeout(FORWARD_LIMIT), .judge = Judge::Exit});
    const QStringList lines = non_empty_lines(r.stdout_text());
    const QString own = serial().value_or(QString());
    if (own.isEmpty()) return lines;
    QStringList mine;
    for (const QString& l : lines) {
      const QStringList words = blank_words(l);
      if (!words.isEmpty() && words.front() == own) mine << l;
    }
    return mine;
  });
}

OperationResult<bool> ADBHandler::remove_forward(const QString& local, Safe safe) {
  return guard(QStringLiteral("remove_forward"), safe, [&] {
    check_spec(local);
    run({.words = {Word("forward"), Word("--remove"), Word(local)},
         .timeout = Timeout(FORWARD_LIMIT),
         .judge = Judge::Exit});
    return true;
  });
}

OperationResult<bool> ADBHandler::remove_all_forwards(Safe safe) {
  return guard(QStringLiteral("remove_all_forwards"), safe, [&] {
    if (serial().value_or(QString()).isEmpty()) {
      // Nothing to scope by: the server-wide removal is the only choice.
      return run({.words = {Word("forward"), Word("--remove-all")}, .timeout = Timeout(FORWARD_LIMIT)}).exit_code == 0;
    }
    bool all = true;
    for (const QString& line : list_forwards(false).unwrap()) {
      const QStringList words = blank_words(line);
      if (words.size() < 2) continue;
      if (words[1].startsWith(u'-')) {
        all = false;
        continue;
      }
      if (run({.words = {Word("forward"), Word("--remove"), Word(words[1])}, .timeout = Timeout(FORWARD_LIMIT)})
              .exit_code != 0)
        all = false;
    }
    return all;
  });
}

OperationResult<QStringList> ADBHandler::list_reverses(Safe safe) {
  return guard(QStringLiteral("list_reverses"), safe, [&] {
    return non_empty_lines(
        run({.words = {Word("reverse"), Word("--list")}, .timeout = Timeout(FORWARD_LIMIT), .judge = Judge::Exit})
            .stdout_text());
  });
}

OperationResult<bool> ADBHandler::remove_reverse(const QString& remote, Safe safe) {
  return guard(QStringLiteral("remove_reverse"), safe, [&] {
    check_spec(remote);
    run({.words = {Word("reverse"), Word("--remove"), Word(remote)},
         .timeout = Timeout(FORWARD_LIMIT),
         .judge = Judge::Exit});
    return true;
  });
}

OperationResult<bool> ADBHandler::remove_all_reverses(Safe safe) {
  return guard(QStringLiteral("remove_all_reverses"), safe, [&] {
    run({.words = {Word("reverse"), Word("--remove-all")}, .timeout = Timeout(FORWARD_LIMIT), .judge = Judge::Exit});
    return true;
  });
}

}  // namespace velmora
