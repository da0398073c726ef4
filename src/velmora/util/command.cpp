/*
 * Turns command words into text and quotes text for shells. A word has a display form and a real
 * one: display_text joins the first, plain_texts returns the second, and secret_texts gathers the
 * real values that mask_secrets then blanks out of other text. The quoting functions stand apart
 * and work on single strings.
 */
#include "velmora/util/command.h"

#include <algorithm>

namespace velmora {

QString display_text(const Words& words) {
  QStringList parts;
  parts.reserve(static_cast<int>(words.size()));
  for (const auto& w : words) parts << w.display();
  return parts.join(u' ');
}

QStringList plain_texts(const Words& words) {
  QStringList parts;
  parts.reserve(static_cast<int>(words.size()));
  for (const auto& w : words) parts << w.text();
  return parts;
}

QStringList secret_texts(const Words& words) {
  QStringList out;
  for (const auto& w : words)
    if (w.is_secret() && !w.text().isEmpty()) out << w.text();
  return out;
}

QString mask_secrets(QString text, const QStringList& secrets) {
  // Empty entries are skipped, since replacing an empty string would insert the mask between all
  // characters.
  for (const auto& s : secrets)
    if (!s.isEmpty()) text.replace(s, QString::fromLatin1(SECRET_MASK));
  return text;
}

namespace {
bool safe_char(QChar c) {
  const char16_t u = c.unicode();
  if (u >= 0x80) return false;
  if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) return true;
  switch (u) {
    case '@':
    case '_':
    case '%':
    case '+':
    case '=':
    case ':':
    case ',':
    case '.':
    case '/':
    case '-':
      return true;
    default:
      return false;
  }
}
}  // namespace

QString shell_quote(const QString& word, ShellQuoting how) {
  // Without the quotes an empty word would vanish from the command line and shift the arguments
  // after it.
  if (word.isEmpty()) return QStringLiteral("''");
  if (!how.always && std::all_of(word.begin(), word.end(), safe_char)) return word;
  // Nothing can be escaped inside single quotes, so the string is closed, a quote added and the
  // string reopened: it's becomes 'it'\''s'.
  const QString inner_quote = how.backslash ? QStringLiteral("'\\''") : QStringLiteral("'\"'\"'");
  QString out = QStringLiteral("'");
  for (QChar c : word) {
    if (c == u'\'')
      out += inner_quote;
    else
      out += c;
  }
  out += u'\'';
  return out;
}

QString powershell_single_quoted_body(const QString& text) {
  QString out;
  out.reserve(text.size() + 2);
  for (QChar c : text) {
    const char16_t u = c.unicode();
    // PowerShell also accepts the curly quotes U+2018 to U+201B as single quotes, so each is
    // doubled like the plain one. The caller adds the outer quotes.
    if (u == u'\'' || (u >= 0x2018 && u <= 0x201B)) out += c;
    out += c;
  }
  return out;
}

std::string powershell_single_quoted_body(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 8);
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    if (c == '\'') {
      out += "''";
      continue;
    }
    // U+2018 to U+201B in UTF-8: E2 80 98 .. E2 80 9B.
    if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < utf8.size() &&
        static_cast<unsigned char>(utf8[i + 1]) == 0x80 && static_cast<unsigned char>(utf8[i + 2]) >= 0x98 &&
        static_cast<unsigned char>(utf8[i + 2]) <= 0x9B) {
      const std::string_view quote = utf8.substr(i, 3);
      out += quote;
      out += quote;
      // Together with the loop's own step this passes all three bytes.
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace velmora
