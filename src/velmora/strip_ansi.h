#pragma once
// The two halves of strip_ansi() (results.h): text without any character it
// removes is returned as it is, without running the patterns (most log
// lines). Declared apart so that tests can hold one half against the other.
#include <QString>

namespace velmora::detail {

// True when `text` holds no character strip_ansi() removes: no ESC, no
// carriage return, no other control character than tab and line feed.
bool has_nothing_to_strip(const QString& text);
// strip_ansi() without its shortcut: the patterns applied to any text.
QString strip_ansi_patterns(const QString& text);

}  // namespace velmora::detail
