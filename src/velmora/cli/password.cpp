/*
 * Settles on one password by trying its sources in turn and leaving at the first that answers.
 * Bytes read from standard input or typed at the prompt are decoded as UTF-8 and lose their
 * trailing line ends, while an argument is returned unchanged. Asking for standard input is final:
 * that branch ends in a return or an exception and does not go on to the environment or the
 * prompt. The prompt polls the process-wide interrupt flag, so Ctrl+C surfaces as an exception.
 */
#include "velmora/cli/password.h"

#include <cstdio>
#include <istream>
#include <stdexcept>
#include <string>

#include "velmora/interrupt.h"
#include "velmora/platform/console.h"
#include "velmora/platform/system.h"
#include "velmora/util/text.h"

namespace velmora::cli {

using util::qs;
using util::ss;

namespace {

// One line of standard input without its line feed, or nothing at its end;
// read through C's standard input, so that the program carries no C++
// stream set-up for this one read.
std::optional<std::string> stdin_line() {
  std::string line;
  // Tells an empty line from the end of input: a lone line feed gives an empty string, no byte at
  // all gives nothing.
  bool any = false;
  for (int c; (c = std::fgetc(stdin)) != EOF;) {
    any = true;
    if (c == '\n') break;
    line += static_cast<char>(c);
  }
  if (!any) return std::nullopt;
  return line;
}

// Strips every trailing CR and LF, so "abc\r\n" becomes "abc"; blanks stay, since they may belong
// to the password.
QString strip_line_end(QString line) {
  while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r'))) line.chop(1);
  return line;
}

}  // namespace

std::optional<QString> read_hidden_line(const QString& prompt) {
  const platform::HiddenLine read = platform::read_hidden_line(ss(prompt), [] { return interrupt_requested(); });
  // Checked before the line, so that an interrupted read is not taken for the end of input.
  if (read.interrupted) throw_if_interrupted();
  if (!read.line) return std::nullopt;
  return strip_line_end(util::decode_utf8(*read.line));
}

QString resolve_password(const std::optional<QString>& password, const PasswordOptions& options) {
  if (password && !password->isEmpty()) return *password;
  if (options.from_stdin) {
    std::optional<std::string> line;
    if (options.input) {
      std::string read;
      if (std::getline(*options.input, read)) line = std::move(read);
    } else {
      line = stdin_line();
    }
    if (!line) throw std::invalid_argument("no password was provided on stdin");
    return strip_line_end(util::decode_utf8(*line));
  }
  if (!options.env_var.isEmpty()) {
    const auto value = platform::getenv(ss(options.env_var));
    if (value && !value->empty()) return qs(*value);
  }
  if (!options.prompt)
    throw std::invalid_argument(ss(QStringLiteral("no password given \u2014 pass it on stdin or set %1 (a password in "
                                                  "argv is visible to every local user)")
                                       .arg(options.env_var)));
  const QString who = options.user.isEmpty() ? QStringLiteral("the remote admin") : options.user;
  const auto typed = read_hidden_line(QStringLiteral("Password for %1: ").arg(who));
  if (!typed) throw std::invalid_argument("no password was entered at the prompt");
  return *typed;
}

}  // namespace velmora::cli
