// The console's history: the archive form of shell output and the
// Scrollback that keeps it.
#include "velmora/gui/pages/terminal/console_archive.h"

#include <cstdint>
#include <cstring>

#include "velmora/gui/pages/scrollback.h"

namespace velmora::gui {

namespace {

bool is_control_dropped(ushort c) {
  return c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0x7F;
}

bool plain_unit(ushort c) { return c >= 0x20 ? c != 0x7F : (c == u'\n' || c == u'\t'); }

// Whether every unit is plain: four at a time, and unit by unit only in a
// group that holds one below U+0020 or a DEL (a line feed, mostly).
bool is_plain(const ushort* d, qsizetype size) {
  constexpr std::uint64_t ones = 0x0001000100010001ull, highs = 0x8000800080008000ull;
  qsizetype i = 0;
  for (; i + 4 <= size; i += 4) {
    std::uint64_t w;
    std::memcpy(&w, d + i, sizeof w);
    const std::uint64_t del = w ^ (ones * 0x7F);
    const bool suspect = (((w - ones * 0x20) & ~w) | ((del - ones) & ~del)) & highs;
    if (!suspect) continue;
    for (qsizetype k = i; k < i + 4; ++k)
      if (!plain_unit(d[k])) return false;
  }
  for (; i < size; ++i)
    if (!plain_unit(d[i])) return false;
  return true;
}

}  // namespace

ConsoleArchive::ConsoleArchive(QPlainTextEdit* view, int display_cap)
    : sb_(std::make_unique<Scrollback>(view, display_cap)) {}

ConsoleArchive::~ConsoleArchive() = default;

void ConsoleArchive::output(const QString& chunk) { sb_->archive(archive_text(chunk, carry_)); }

void ConsoleArchive::plain(const QString& text) { sb_->archive(text); }

void ConsoleArchive::reset() {
  sb_->reset();
  carry_.clear();
}

void ConsoleArchive::close() { sb_->close(); }

// The archive form: complete escape sequences removed, an unfinished one at
// the end held back (up to ESC_CARRY_MAX characters), then carriage returns
// and control characters other than tab and line feed dropped.
QString ConsoleArchive::archive_text(const QString& chunk, QString& carry) {
  if (carry.isEmpty()) {
    // Plain output (no escape, carriage return or other control character
    // than tab and line feed) is its own archive form: it goes on shared,
    // without a copy.
    if (is_plain(chunk.utf16(), chunk.size())) return chunk;
  }
  QString s = carry.isEmpty() ? chunk : carry + chunk;
  carry.clear();
  QString out;
  out.reserve(s.size());
  const qsizetype n = s.size();
  qsizetype i = 0;
  auto unfinished = [&](qsizetype start) {
    if (n - start <= ESC_CARRY_MAX) {
      carry = s.mid(start);
    } else {
      for (qsizetype k = start; k < n; ++k) {
        ushort c = s.at(k).unicode();
        if (c != u'\r' && !is_control_dropped(c)) out += s.at(k);
      }
    }
    i = n;
  };
  const QChar* data = s.constData();
  while (i < n) {
    const ushort c = data[i].unicode();
    if (c != 0x1B) {
      if (c >= 0x20 && c != 0x7F) {
        // A run of plain characters goes over in one piece.
        qsizetype j = i + 1;
        while (j < n) {
          const ushort d = data[j].unicode();
          if (d < 0x20 || d == 0x7F) break;
          ++j;
        }
        out.append(data + i, j - i);
        i = j;
        continue;
      }
      if (c != u'\r' && !is_control_dropped(c)) out += data[i];
      ++i;
      continue;
    }
    if (i + 1 >= n) {
      unfinished(i);
      break;
    }
    const ushort k = s.at(i + 1).unicode();
    if (k == u'[') {
      qsizetype j = i + 2;
      while (j < n && s.at(j).unicode() >= 0x30 && s.at(j).unicode() <= 0x3F) ++j;
      while (j < n && s.at(j).unicode() >= 0x20 && s.at(j).unicode() <= 0x2F) ++j;
      if (j >= n) {
        unfinished(i);
        break;
      }
      if (s.at(j).unicode() >= 0x40 && s.at(j).unicode() <= 0x7E) {
        i = j + 1;
      } else {
        ++i;  // not a sequence: the ESC goes, the rest is text
      }
      continue;
    }
    if (k == u']' || k == u'P' || k == u'X' || k == u'^' || k == u'_') {
      const bool bel_ends = k == u']';
      qsizetype j = i + 2;
      bool done = false;
      while (j < n) {
        ushort d = s.at(j).unicode();
        if (d == 0x07 && bel_ends) {
          j += 1;
          done = true;
          break;
        }
        if (d == 0x1B) {
          if (j + 1 >= n) break;
          if (s.at(j + 1) == u'\\') {
            j += 2;
            done = true;
            break;
          }
        }
        ++j;
      }
      if (!done) {
        unfinished(i);
        break;
      }
      i = j;
      continue;
    }
    if (k >= 0x20 && k <= 0x2F) {
      qsizetype j = i + 2;
      while (j < n && s.at(j).unicode() >= 0x20 && s.at(j).unicode() <= 0x2F) ++j;
      if (j >= n) {
        unfinished(i);
        break;
      }
      i = (s.at(j).unicode() >= 0x30 && s.at(j).unicode() <= 0x7E) ? j + 1 : i + 1;
      continue;
    }
    if (k >= 0x30 && k <= 0x7E) {
      i += 2;
      continue;
    }
    ++i;  // a lone ESC before something else
  }
  return out;
}

}  // namespace velmora::gui
