// The console's ANSI parser and its writes into the document.
#include "velmora/gui/pages/terminal/console_renderer.h"

#include <QColor>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "velmora/gui/toolkit/theme.h"

namespace velmora::gui {

namespace {

const std::array<int, 6> CUBE_LEVELS{0, 95, 135, 175, 215, 255};

QColor colour_256(int index, bool background) {
  if (index < 8) {
    auto& table = background ? ANSI_BG() : ANSI_FG();
    return QColor(table.at((background ? 40 : 30) + index));
  }
  if (index < 16) {
    auto& table = background ? ANSI_BG() : ANSI_FG();
    return QColor(table.at((background ? 100 : 90) + index - 8));
  }
  if (index < 232) {
    int v = index - 16;
    return QColor(CUBE_LEVELS[static_cast<std::size_t>(v / 36)], CUBE_LEVELS[static_cast<std::size_t>((v / 6) % 6)],
                  CUBE_LEVELS[static_cast<std::size_t>(v % 6)]);
  }
  int g = 8 + 10 * (index - 232);
  return QColor(g, g, g);
}

std::optional<int> number(const QString& part) {
  if (part.isEmpty()) return 0;
  bool ok = false;
  int v = part.toInt(&ok);
  if (!ok) return std::nullopt;
  return v;
}

}  // namespace

ConsoleRenderer::ConsoleRenderer(QTextDocument* doc, ClearFn clear_screen)
    : doc_(doc), clear_screen_(std::move(clear_screen)), wc_(doc) {
  wc_.movePosition(QTextCursor::End);
}

void ConsoleRenderer::set_default_colour(const QString& colour) {
  fg_ = colour;
  fmt_.setForeground(QColor(fg_));
}

void ConsoleRenderer::slice(const QString& text) {
  if (in_drain_) {
    process(text);
    return;
  }
  wc_.beginEditBlock();
  in_slice_ = true;
  process(text);
  in_slice_ = false;
  wc_.endEditBlock();
}

void ConsoleRenderer::begin_drain() {
  if (in_drain_) return;
  wc_.beginEditBlock();
  in_slice_ = in_drain_ = true;
}

void ConsoleRenderer::end_drain() {
  if (!in_drain_) return;
  in_slice_ = in_drain_ = false;
  wc_.endEditBlock();  // a clear inside the drain began it again on the new cursor
}

void ConsoleRenderer::drop_notice(qint64 dropped) {
  reset_parser();
  wc_.movePosition(QTextCursor::End);
  if (!wc_.atBlockStart()) wc_.insertBlock(wc_.blockFormat(), fmt_);
  wc_.insertText(QStringLiteral("… (%1 characters skipped on screen — saved log has all)").arg(dropped), fmt_);
  wc_.insertBlock(wc_.blockFormat(), fmt_);
}

// The console's cap on lines: the document's own maximum block count would
// trim a few lines at the end of every slice, and it finds them by moving a
// cursor block by block, which lays out (shapes) every line it passes: at
// the cap that costs more than drawing the slice. So the console removes
// old lines itself, a batch at a time, in one removal; the document's cap
// stays as a safety net for text drawn outside the drain.
//
// The removal is an edit of its own, outside the drain's (or the slice's)
// edit block: within one block the document merges its changes into one
// span, from the first changed character to the last, and lines removed at
// the top with lines added at the end make that span the whole document,
// every line of which the layout then visits as the block ends. On its own
// the removal's span is the top line, and the drawing's the new lines.
//
// With undo off the document reclaims removed text at the end of an edit,
// once enough has gone and its buffer is nearly full, by copying all the
// text it keeps into a buffer of just that size: at the cap, a copy of the
// whole screen's text about every 17,000 lines of 80 columns. A buffer just
// reclaimed is full, so a removal ending the very next edit would have it
// copy everything once more; the removal's edit therefore first adds one
// character (at the top, inside the lines that go), which gives a full
// buffer room again, and the copy stays one per reclaim.
void ConsoleRenderer::remove_oldest(int lines) {
  lines = std::min(lines, doc_->blockCount() - 1);  // the last line stays
  if (lines <= 0) return;
  if (in_slice_) wc_.endEditBlock();
  QTextCursor c(doc_);
  c.beginEditBlock();
  c.insertText(QStringLiteral(" "));
  c.setPosition(0);
  c.setPosition(doc_->findBlockByNumber(lines).position(), QTextCursor::KeepAnchor);
  c.removeSelectedText();
  c.endEditBlock();
  if (in_slice_) wc_.beginEditBlock();  // the drawing's edit block goes on
}

void ConsoleRenderer::reset_parser() {
  state_ = ParseState::Text;
  csi_.clear();
  csi_overflow_ = false;
}

void ConsoleRenderer::restart() {
  wc_ = QTextCursor(doc_);
  wc_.movePosition(QTextCursor::End);
  reset_parser();
}

void ConsoleRenderer::write_run(QString& run) {
  if (run.isEmpty()) return;
  if (wc_.atBlockEnd()) {
    wc_.insertText(run, fmt_);
  } else {
    const int available = wc_.block().position() + wc_.block().length() - 1 - wc_.position();
    const int over = std::min<int>(available, static_cast<int>(run.size()));
    wc_.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, over);
    wc_.insertText(run, fmt_);
  }
  run.clear();
}

void ConsoleRenderer::process_own(const QString& text) {
  const ParseState state = std::exchange(state_, ParseState::Text);
  QString csi = std::exchange(csi_, QString());
  const bool overflow = std::exchange(csi_overflow_, false);
  process(text);
  state_ = state;
  csi_ = std::move(csi);
  csi_overflow_ = overflow;
}

void ConsoleRenderer::process(const QString& text) {
  QString run;
  bool run_at_end = false;  // the run started at the end of the document
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar ch = text.at(i);
    const ushort c = ch.unicode();
    switch (state_) {
      case ParseState::Text:
        if (c >= 0x20) {
          // The whole stretch of plain characters joins the run at once.
          if (run.isEmpty()) run_at_end = wc_.atEnd();
          qsizetype j = i + 1;
          while (j < n && text.at(j).unicode() >= 0x20) ++j;
          run.append(text.constData() + i, static_cast<int>(j - i));
          i = j - 1;
          continue;
        }
        if (c == u'\n') {
          if (!run.isEmpty() && run_at_end) {
            run += u'\n';  // at the end of the document a line feed is part of the run
            continue;
          }
          write_run(run);
          wc_.movePosition(QTextCursor::End);
          wc_.insertText(QStringLiteral("\n"), fmt_);
          continue;
        }
        if (c == u'\t') {
          if (run.isEmpty()) run_at_end = wc_.atEnd();
          run += QLatin1String("    ");
          continue;
        }
        write_run(run);
        if (c == 0x1B) {
          state_ = ParseState::Escape;
        } else if (c == u'\r') {
          wc_.movePosition(QTextCursor::StartOfBlock);
        } else if (c == 0x08) {
          if (!wc_.atBlockStart()) wc_.movePosition(QTextCursor::Left);
        }
        continue;
      case ParseState::Escape:
        if (c == u'[') {
          state_ = ParseState::Csi;
          csi_.clear();
          csi_overflow_ = false;
        } else if (c == u']' || c == u'P' || c == u'X' || c == u'^' || c == u'_') {
          state_ = ParseState::String;
        } else if (c >= 0x20 && c <= 0x2F) {
          state_ = ParseState::Intermediate;
        } else {
          state_ = ParseState::Text;
        }
        continue;
      case ParseState::Intermediate:
        if (!(c >= 0x20 && c <= 0x2F)) state_ = ParseState::Text;
        continue;
      case ParseState::Csi:
        if (c >= 0x40 && c <= 0x7E) {
          state_ = ParseState::Text;
          if (!csi_overflow_) dispatch_csi(ch);
          csi_.clear();
          csi_overflow_ = false;
        } else if (csi_.size() < CSI_PARAMS_MAX) {
          csi_ += ch;
        } else {
          csi_overflow_ = true;  // the rest of this sequence is dropped
        }
        continue;
      case ParseState::String:
        if (c == 0x07)
          state_ = ParseState::Text;
        else if (c == 0x1B)
          state_ = ParseState::StringEscape;
        continue;
      case ParseState::StringEscape:
        state_ = c == u'\\' ? ParseState::Text : ParseState::String;
        continue;
    }
  }
  write_run(run);
}

void ConsoleRenderer::dispatch_csi(QChar final) {
  if (final == u'm')
    apply_sgr(csi_);
  else if (final == u'K')
    erase_line(csi_);
  else if (final == u'J')
    erase_display(csi_);
}

void ConsoleRenderer::erase_line(const QString& p) {
  if (p.isEmpty() || p == QLatin1String("0")) {
    QTextCursor c = wc_;
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    c.removeSelectedText();
  } else if (p == QLatin1String("1")) {
    const int pos = wc_.position();
    const int start = wc_.block().position();
    const int end = wc_.block().position() + wc_.block().length() - 1;
    const int upto = std::min(pos + 1, end);
    QTextCursor c(doc_);
    c.setPosition(start);
    c.setPosition(upto, QTextCursor::KeepAnchor);
    QTextCharFormat plain;
    plain.setForeground(QColor(fg_));
    c.insertText(QString(upto - start, u' '), plain);
    wc_.setPosition(pos);
  } else if (p == QLatin1String("2")) {
    wc_.movePosition(QTextCursor::StartOfBlock);
    wc_.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    wc_.removeSelectedText();
  }
}

void ConsoleRenderer::erase_display(const QString& p) {
  if (p == QLatin1String("2") || p == QLatin1String("3")) {
    if (in_slice_) wc_.endEditBlock();
    if (clear_screen_) clear_screen_();
    wc_ = QTextCursor(doc_);
    wc_.movePosition(QTextCursor::End);
    if (in_slice_) wc_.beginEditBlock();  // the slice's edit block goes on
    state_ = ParseState::Text;
    csi_.clear();
  } else if (p.isEmpty() || p == QLatin1String("0")) {
    QTextCursor c = wc_;
    c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    c.removeSelectedText();
  } else if (p == QLatin1String("1")) {
    QTextCursor c = wc_;
    c.movePosition(QTextCursor::Start, QTextCursor::KeepAnchor);
    c.removeSelectedText();
  }
}

void ConsoleRenderer::apply_sgr(const QString& params) {
  const QStringList parts = params.isEmpty() ? QStringList{QStringLiteral("0")} : params.split(u';');
  auto plain = [this](int code) {
    if (code == 0) {
      fmt_ = QTextCharFormat();
      fmt_.setForeground(QColor(fg_));
    } else if (code == 1) {
      fmt_.setFontWeight(QFont::Bold);
    } else if (code == 22) {
      fmt_.setFontWeight(QFont::Normal);
    } else if (code == 39) {
      fmt_.setForeground(QColor(fg_));
    } else if (code == 49) {
      fmt_.clearBackground();
    } else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97)) {
      fmt_.setForeground(QColor(ANSI_FG().at(code)));
    } else if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107)) {
      fmt_.setBackground(QColor(ANSI_BG().at(code)));
    }
  };
  auto extended = [this](int head, const QColor& colour) {
    if (!colour.isValid() || head == 58) return;
    if (head == 38)
      fmt_.setForeground(colour);
    else
      fmt_.setBackground(colour);
  };
  auto indexed = [](int head, const QString& value) -> QColor {
    auto v = value.isEmpty() ? std::nullopt : number(value);
    if (!v || *v < 0 || *v > 255) return QColor();
    return colour_256(*v, head == 48);
  };
  auto rgb = [](const QString& r, const QString& g, const QString& b) -> QColor {
    auto vr = r.isEmpty() ? std::nullopt : number(r);
    auto vg = g.isEmpty() ? std::nullopt : number(g);
    auto vb = b.isEmpty() ? std::nullopt : number(b);
    if (!vr || !vg || !vb) return QColor();
    return QColor(std::clamp(*vr, 0, 255), std::clamp(*vg, 0, 255), std::clamp(*vb, 0, 255));
  };
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QString& part = parts[i];
    if (part.contains(u':')) {
      const QStringList f = part.split(u':');
      auto head = number(f[0]);
      if (!head) continue;
      if (*head == 38 || *head == 48 || *head == 58) {
        if (f.size() >= 3 && f[1] == QLatin1String("5"))
          extended(*head, indexed(*head, f[2]));
        else if (f.size() >= 5 && f[1] == QLatin1String("2"))
          extended(*head, rgb(f[f.size() - 3], f[f.size() - 2], f[f.size() - 1]));
        continue;
      }
      plain(*head);
      continue;
    }
    auto code = number(part);
    if (!code) continue;
    if (*code == 38 || *code == 48 || *code == 58) {
      const QString mode = i + 1 < parts.size() ? parts[i + 1] : QString();
      if (mode == QLatin1String("5") && i + 2 < parts.size()) {
        extended(*code, indexed(*code, parts[i + 2]));
        i += 2;
      } else if (mode == QLatin1String("2") && i + 4 < parts.size()) {
        extended(*code, rgb(parts[i + 2], parts[i + 3], parts[i + 4]));
        i += 4;
      } else if (i + 1 < parts.size()) {
        i += 1;  // head and mode consumed without effect
      }
      continue;
    }
    plain(*code);
  }
}

}  // namespace velmora::gui
