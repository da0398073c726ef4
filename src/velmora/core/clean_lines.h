#pragma once
// The runs of a stream's output that need no work per line: whole lines of
// printable ASCII and tabs. Decoding such a line as UTF-8, taking carriage
// returns off its end, cleaning it (strip_ansi) and encoding it back as
// UTF-8 gives its bytes again, so a stream may hand such runs on as they
// came. Declared apart so that tests can hold it against the line-by-line
// road.
#include <cstddef>

namespace velmora::detail {

struct CleanRun {
  std::size_t bytes = 0;  // the run's length, up to and with its last line feed
  std::size_t lines = 0;  // the line feeds in it
};

// The longest start of `data` made of whole lines (each ended by a line
// feed) holding only bytes 0x20 to 0x7e and tabs. A line without its line
// feed is never part of a run.
CleanRun clean_run(const char* data, std::size_t size);

}  // namespace velmora::detail
