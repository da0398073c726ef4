# The sanitizers, all in one place: the build of everything with
# AddressSanitizer and UndefinedBehaviorSanitizer (VELMORA_SANITIZE), the few
# programs of the ordinary build that carry one sanitizer of their own, the
# environment their tests run in, and the pattern by which any report fails
# its test.

# ---- The sanitizer build ----
#
# Every program and library of the build (the product, the test programs and
# the test fixtures) with AddressSanitizer and UndefinedBehaviorSanitizer, in a
# build folder of its own (scripts/sanitize). The stand-in Android tools,
# linked statically to run inside the simulated device's sandbox, stay
# uninstrumented (velmora_unsanitized below). The separate ThreadSanitizer and
# AddressSanitizer test programs of the ordinary build are left out
# (velmora_separate_sanitizer below).
option(VELMORA_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(VELMORA_SANITIZE)
  # GCC's flow analysis sees the instrumentation's extra paths and warns of
  # values that may be used uninitialized where none is; the ordinary build
  # keeps that warning.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
    -Wno-maybe-uninitialized)
  # The sanitizer runtime's dlopen stands between a program and the modules
  # it opens, so the program's RUNPATH would no longer be searched for them;
  # an RPATH of the main program is.
  add_link_options(-fsanitize=address,undefined -Wl,--disable-new-dtags)
endif()

# velmora_unsanitized(<target>)
# Leaves <target> uninstrumented in the sanitizer build: the sanitizers'
# runtimes cannot be linked into a static program. Drops every compile and
# link option the target holds itself (the build's instrumentation among
# them); call it before giving the target options of its own.
function(velmora_unsanitized target)
  if(VELMORA_SANITIZE)
    set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "" LINK_OPTIONS "")
  endif()
endfunction()

# ---- One sanitizer for a few programs of the ordinary build ----

# velmora_separate_sanitizer(<address|thread> <result-var>)
# Sets <result-var> to TRUE when the compiler builds and links with
# -fsanitize=<kind> and the build is not the sanitizer build (whose programs
# are all instrumented already, and where another sanitizer could not be
# linked beside the build's own), else to FALSE. The compiler's answer is
# cached (VELMORA_HAVE_ASAN, VELMORA_HAVE_TSAN).
function(velmora_separate_sanitizer kind result)
  if(kind STREQUAL "address")
    set(have VELMORA_HAVE_ASAN)
  elseif(kind STREQUAL "thread")
    set(have VELMORA_HAVE_TSAN)
  else()
    message(FATAL_ERROR "velmora_separate_sanitizer: no separate sanitizer '${kind}'")
  endif()
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fsanitize=${kind})
  set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=${kind})
  check_cxx_source_compiles("int main() { return 0; }" ${have})
  if(${have} AND NOT VELMORA_SANITIZE)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

# velmora_sanitize(<target> <address|thread>)
# Compiles and links <target> with that sanitizer. Only the target's own
# sources are instrumented; the libraries it links stay as they are.
function(velmora_sanitize target kind)
  target_compile_options(${target} PRIVATE -fsanitize=${kind} -fno-omit-frame-pointer)
  target_link_options(${target} PRIVATE -fsanitize=${kind})
endfunction()

# ---- The environment of a sanitizer's tests ----

# velmora_sanitizer_options(<result-var> <kind>... [EXIT_ZERO]
#                           [SUPPRESSIONS <file>])
# The environment entries (a list of VAR=value) that set each kind's options
# (address: ASAN_OPTIONS, undefined: UBSAN_OPTIONS, thread: TSAN_OPTIONS):
# the first report ends the program, with a second stack for a lock-order
# report and a stack for undefined behaviour. Leak checks stay off: Qt's
# platform plugins keep objects to the end of the process, which
# LeakSanitizer reports. EXIT_ZERO has a report end the program with code 0,
# so that only the report in the output can fail the test (the planted
# reports of tests/sanitizer). SUPPRESSIONS names a suppressions file.
function(velmora_sanitizer_options result)
  cmake_parse_arguments(PARSE_ARGV 1 S "EXIT_ZERO" "SUPPRESSIONS" "")
  set(entries)
  foreach(kind IN LISTS S_UNPARSED_ARGUMENTS)
    if(kind STREQUAL "address")
      set(entry "ASAN_OPTIONS=halt_on_error=1 detect_leaks=0")
    elseif(kind STREQUAL "undefined")
      set(entry "UBSAN_OPTIONS=halt_on_error=1 print_stacktrace=1")
    elseif(kind STREQUAL "thread")
      set(entry "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1")
    else()
      message(FATAL_ERROR "velmora_sanitizer_options: no sanitizer '${kind}'")
    endif()
    if(S_EXIT_ZERO)
      string(APPEND entry " exitcode=0")
    endif()
    if(S_SUPPRESSIONS)
      string(APPEND entry " suppressions=\"${S_SUPPRESSIONS}\"")
    endif()
    list(APPEND entries "${entry}")
  endforeach()
  set(${result} "${entries}" PARENT_SCOPE)
endfunction()

# velmora_sanitizer_env(<test> <kind>... [EXIT_ZERO] [SUPPRESSIONS <file>]
#                       [ENVIRONMENT <VAR=value>...])
# Adds to the test's environment the options of velmora_sanitizer_options
# and the ENVIRONMENT entries given. For a test added by add_test in the
# same folder; a GoogleTest program's tests take the options' list in
# velmora_add_gtest's PROPERTIES.
function(velmora_sanitizer_env test)
  cmake_parse_arguments(PARSE_ARGV 1 S "EXIT_ZERO" "SUPPRESSIONS" "ENVIRONMENT")
  set(flags)
  if(S_EXIT_ZERO)
    list(APPEND flags EXIT_ZERO)
  endif()
  if(S_SUPPRESSIONS)
    list(APPEND flags SUPPRESSIONS "${S_SUPPRESSIONS}")
  endif()
  velmora_sanitizer_options(entries ${S_UNPARSED_ARGUMENTS} ${flags})
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${entries} ${S_ENVIRONMENT})
endfunction()

# ---- A report fails its test ----
#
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
