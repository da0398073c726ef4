#pragma once
// The words of one adb command. A word can be marked secret (a pairing code,
// a hotspot key): it is passed to adb unchanged but shown masked wherever the
// command is written out (trace lines, error texts, CommandResult::command).
#include <QString>
#include <QStringList>
#include <concepts>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// What a secret word is shown as.
inline constexpr const char* SECRET_MASK = "********";

class Word {
 public:
  Word() = default;
  Word(const QString& text) : text_(text) {}                              // NOLINT(google-explicit-constructor)
  Word(const char* text) : text_(QString::fromUtf8(text)) {}              // NOLINT(google-explicit-constructor)
  Word(const std::string& text) : text_(QString::fromStdString(text)) {}  // NOLINT(google-explicit-constructor)
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Word(I number)
      : text_(QString::number(number)) {}  // NOLINT(google-explicit-constructor)

  // A word whose text never shows.
  static Word secret(const QString& text) {
    Word w(text);
    w.secret_ = true;
    return w;
  }

  const QString& text() const { return text_; }
  bool is_secret() const { return secret_; }
  // The text as it may be shown: the mask for a secret word.
  QString display() const { return secret_ ? QString::fromLatin1(SECRET_MASK) : text_; }
  // The same secrecy with another text (a quoted form of this word).
  Word with_text(const QString& text) const {
    Word w(text);
    w.secret_ = secret_;
    return w;
  }

  bool operator==(const Word&) const = default;

 private:
  QString text_;
  bool secret_ = false;
};

using Words = std::vector<Word>;

inline Words operator+(Words a, const Words& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The words joined by single blanks, secret words masked.
QString display_text(const Words& words);
// The plain texts, as handed to the child.
QStringList plain_texts(const Words& words);
// The secret texts among the words (to scrub them from output and errors).
QStringList secret_texts(const Words& words);
// `text` with every occurrence of each secret replaced by the mask.
QString mask_secrets(QString text, const QStringList& secrets);

// How shell_quote() writes a word.
struct ShellQuoting {
  // In single quotes even when the word could stay bare.
  bool always = false;
  // Each inner single quote as '\'' (the way people type it) rather than
  // '"'"'.
  bool backslash = false;
};

// One word quoted for a POSIX shell: unchanged when made only of ASCII
// letters, digits and @ _ % + = : , . / -; '' for the empty word; otherwise in
// single quotes, each inner single quote written as '"'"'. `how` can ask for
// the quotes around every word, or for '\'' inside them.
QString shell_quote(const QString& word, ShellQuoting how = {});

// The text as the inside of a PowerShell single-quoted string: every
// character PowerShell reads as a single quote there (' and the typographic
// quotes U+2018 to U+201B) doubled. The UTF-8 form keeps bytes that are not
// UTF-8 as they are.
QString powershell_single_quoted_body(const QString& text);
std::string powershell_single_quoted_body(std::string_view utf8);

}  // namespace velmora
