#pragma once
// The end-to-end figure of bench_console (end_to_end.cpp).
namespace velmora::bench::console {

// Whether this process is the console's window of the end-to-end figure
// (bench_console --page ...), and that window's program.
bool page_mode(int argc, char** argv);
int page(int argc, char** argv);

// The figure itself: `runs` rounds of the console and, when installed,
// qterminal, each given `cat` of `lines` lines on the simulated phone.
void end_to_end(const char* self, long lines, int runs);

}  // namespace velmora::bench::console
