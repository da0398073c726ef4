#pragma once
// The console's Tab completion: the owner's completion function and the
// quoting of a candidate for the shell that reads the line, what an answer
// does to the edit line (a new line, a candidate put in place of the last
// word, or a listing that starts the candidate cycle), and the listing's
// columns. Text only: the console draws the line and the listing.
//
// Threads: UI thread only (the function runs there; an owner that asks the
// device answers later through the console's apply_completion_result).
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

namespace velmora::gui {

class ConsoleCompletion {
 public:
  // A completion answer: the new line (nothing: the line stays) and the
  // candidates (empty: nothing to list).
  struct Answer {
    std::optional<QString> line;
    QStringList options;
  };
  using Fn = std::function<Answer(const QString& line)>;
  // The form in which a candidate goes into the line (quoted for the shell
  // that reads it); the listing shows candidates as given.
  using QuoteFn = std::function<QString(const QString& candidate)>;
  // The prompt that a console without prompt emulation draws again after
  // a listing (a local shell's own prompt).
  using PromptFn = std::function<QString()>;

  // `quote` nothing: candidates go in as given.
  void set(Fn fn, QuoteFn quote = {});
  bool enabled() const { return static_cast<bool>(fn_); }
  // The answer for `line`; nothing when the function fails.
  std::optional<Answer> ask(const QString& line) const;
  QString quoted(const QString& candidate) const;
  void set_prompt_provider(PromptFn fn) { prompt_fn_ = std::move(fn); }
  // That prompt; empty without a provider.
  QString prompt_after_listing() const { return prompt_fn_ ? prompt_fn_() : QString(); }

  // What `answer` does to the edit line `now`: the line to show (nothing:
  // it stays as it is) and whether the candidates are listed (a listing
  // starts the candidate cycle).
  struct Outcome {
    std::optional<QString> line;
    bool list = false;
  };
  Outcome outcome(const QString& now, const Answer& answer) const;

  // Candidates in columns of width 80 (a folder, ending in a slash or a
  // backslash, is marked 📁).
  static QString format_columns(const QStringList& options);

 private:
  Fn fn_;
  QuoteFn quote_;
  PromptFn prompt_fn_;
};

}  // namespace velmora::gui
