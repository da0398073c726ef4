#pragma once
// A sanitizer report planted in a thread that races the process's exit, the
// way a detached thread would meet what the exit-time destructors freed.

namespace velmora::test {

// From now on the process's exit ends in a report: a thread waits until the
// exit-time destructors made after this call have run, then reads what they
// freed (`asan`) or overflows a signed integer (otherwise). The exit then
// waits (up to 30 s) in a destructor of its own, so that the report ends the
// process; with the sanitizers' exitcode=0 it exits 0 after a full report.
void plant_report_at_exit(bool asan);

}  // namespace velmora::test
