#include "velmora/util/command.h"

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
    case '@': case '_': case '%': case '+': case '=': case ':': case ',': case '.': case '/': case '-':
      return true;
    default:
      return false;
  }
}
}  // namespace

QString shell_quote(const QString& word) {
  if (word.isEmpty()) return QStringLiteral("''");
  bool plain = true;
  for (QChar c : word)
    if (!safe_char(c)) {
      plain = false;
      break;
    }
  if (plain) return word;
  QString out = QStringLiteral("'");
  for (QChar c : word) {
    if (c == u'\'')
      out += QStringLiteral("'\"'\"'");
    else
      out += c;
  }
  out += u'\'';
  return out;
}

}  // namespace velmora
