// The console's edit line, history and candidate cycle.
#include "velmora/gui/pages/terminal/console_line.h"

#include <algorithm>

namespace velmora::gui {

void ConsoleLine::set(const QString& line) {
  text_ = line;
  cpos_ = static_cast<int>(text_.size());
}

void ConsoleLine::clear() {
  text_.clear();
  cpos_ = 0;
}

void ConsoleLine::insert(const QString& text) {
  text_.insert(cpos_, text);
  cpos_ += static_cast<int>(text.size());
}

void ConsoleLine::remove(int from, int to) {
  text_.remove(from, to - from);
  cpos_ = from;
}

void ConsoleLine::left() {
  if (cpos_ > 0)
    cpos_ -= (cpos_ > 1 && text_.at(cpos_ - 1).isLowSurrogate() && text_.at(cpos_ - 2).isHighSurrogate()) ? 2 : 1;
}

void ConsoleLine::right() {
  if (cpos_ < text_.size()) cpos_ += (text_.at(cpos_).isHighSurrogate() && cpos_ + 1 < text_.size()) ? 2 : 1;
}

void ConsoleLine::word_left() {
  while (cpos_ > 0 && text_.at(cpos_ - 1).isSpace()) --cpos_;
  while (cpos_ > 0 && !text_.at(cpos_ - 1).isSpace()) --cpos_;
}

void ConsoleLine::word_right() {
  while (cpos_ < text_.size() && !text_.at(cpos_).isSpace()) ++cpos_;
  while (cpos_ < text_.size() && text_.at(cpos_).isSpace()) ++cpos_;
}

void ConsoleLine::erase_word() {
  int start = cpos_;
  while (start > 0 && text_.at(start - 1).isSpace()) --start;
  while (start > 0 && !text_.at(start - 1).isSpace()) --start;
  text_.remove(start, cpos_ - start);
  cpos_ = start;
}

bool ConsoleLine::backspace() {
  if (cpos_ <= 0) return false;
  int n = (cpos_ > 1 && text_.at(cpos_ - 1).isLowSurrogate() && text_.at(cpos_ - 2).isHighSurrogate()) ? 2 : 1;
  text_.remove(cpos_ - n, n);
  cpos_ -= n;
  return true;
}

bool ConsoleLine::erase_forward() {
  if (cpos_ >= text_.size()) return false;
  int n = (text_.at(cpos_).isHighSurrogate() && cpos_ + 1 < text_.size()) ? 2 : 1;
  text_.remove(cpos_, n);
  return true;
}

void ConsoleLine::remember(const QString& line) {
  if (!line.trimmed().isEmpty()) history_ << line;
  hidx_ = static_cast<int>(history_.size());
}

std::optional<QString> ConsoleLine::older() {
  if (history_.isEmpty() || hidx_ <= 0) return std::nullopt;
  --hidx_;
  return history_.at(hidx_);
}

std::optional<QString> ConsoleLine::newer() {
  if (history_.isEmpty()) return std::nullopt;
  hidx_ = std::min<int>(hidx_ + 1, static_cast<int>(history_.size()));
  return hidx_ < history_.size() ? history_.at(hidx_) : QString();
}

void ConsoleLine::forget_cycle() {
  cycle_.clear();
  cycle_idx_ = -1;
}

// The cycle replaces the whole word being completed: it starts where the
// asked line's last word started, since a replacement keeps the line before
// that word and only rewrites the word (quoted, it may hold blanks of its
// own); a replacement that rewrote the line from further left (leading
// blanks dropped) is replaced from where the two part.
void ConsoleLine::start_cycle(const QStringList& options, const QString& asked) {
  cycle_ = options;
  cycle_idx_ = -1;
  base_line_ = text_;
  const qsizetype start = last_word_start(asked);
  qsizetype same = 0;
  while (same < asked.size() && same < text_.size() && asked.at(same) == text_.at(same)) ++same;
  replace_idx_ = static_cast<int>(std::min(start >= 0 ? start : asked.size(), same));
}

QString ConsoleLine::step_cycle(bool backwards, QString& candidate) {
  const int n = static_cast<int>(cycle_.size());
  cycle_idx_ = ((cycle_idx_ + (backwards ? -1 : 1)) % n + n) % n;
  candidate = cycle_.at(cycle_idx_);
  return base_line_.left(replace_idx_);
}

qsizetype ConsoleLine::last_word_start(const QString& line) {
  if (line.isEmpty() || line.back().isSpace()) return -1;
  const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (words.isEmpty()) return -1;
  return line.lastIndexOf(words.last());
}

}  // namespace velmora::gui
