# A sanitizer's report fails the test it appears in, whatever the exit code.
# The exit code alone does not hold it: a report written by a thread while
# the main thread ends the process may leave the process with the main
# thread's code 0. CTest fails a test whose output (standard output and
# error) matches VELMORA_SANITIZER_REPORT; every test of the build carries it:
# the GoogleTest programs' tests (velmora_add_gtest, tests/CMakeLists.txt)
# and, through add_test below, every other test. The sanitizer build
# (VELMORA_SANITIZE) checks this with a planted report (tests/sanitizer).
#
# The patterns are those of AddressSanitizer, LeakSanitizer,
# UndefinedBehaviorSanitizer and ThreadSanitizer (the separate ThreadSanitizer
# and AddressSanitizer test programs of the ordinary build).
set(VELMORA_SANITIZER_REPORT
  "ERROR: (Address|Leak)Sanitizer|runtime error: |SUMMARY: (Address|UndefinedBehavior|Thread)Sanitizer|WARNING: ThreadSanitizer")

# add_test(NAME name COMMAND ...) as CMake's own, with the pattern above.
# CMake 3.25 sets a test's properties only in the folder that added it, so
# the pattern is given where the test is made.
function(add_test)
  _add_test(${ARGV})
  if(ARGC GREATER 1 AND ARGV0 STREQUAL "NAME")
    set_property(TEST ${ARGV1} APPEND PROPERTY FAIL_REGULAR_EXPRESSION "${VELMORA_SANITIZER_REPORT}")
  endif()
endfunction()
