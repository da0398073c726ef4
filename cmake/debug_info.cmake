# Debug information. The product (the engine, the command line, the desktop
# application) keeps the build type's full debug information. The test
# programs and their support libraries get less, which makes their objects
# and links much smaller (a failing test is still shown with file, function
# and line):
#   g1     -g1: functions and line tables, no variables or types (default)
#   split  -gsplit-dwarf: full information, kept in .dwo files beside the
#          objects and left out of the links
#   full   as the product
set(VELMORA_TEST_DEBUG_INFO "g1" CACHE STRING "Debug information of the test programs: g1, split or full")
set_property(CACHE VELMORA_TEST_DEBUG_INFO PROPERTY STRINGS g1 split full)
# The test programs still carry the product's full debug information (they
# link its libraries); their links compress it (zlib, which gdb and the
# sanitizers' symbolizer read), about halving each program.
option(VELMORA_TEST_COMPRESS_DEBUG "Compress the debug information of the test programs" ON)
if(VELMORA_TEST_COMPRESS_DEBUG)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-Wl,--compress-debug-sections=zlib" VELMORA_LINKER_COMPRESSES_DEBUG)
endif()

# Optimisation of the test code: the test programs, their support libraries
# and the precompiled headers they share compile at -O0 (about a third
# cheaper than the build type's -O2 here; the code under test keeps the build
# type's flags, in its own libraries). The stand-in programs (the simulated
# device, the stand-in adb and scrcpy) and the screens program keep the build
# type's, as they serve the tests' traffic:
#   O0     -O0 (default)
#   Og     -Og
#   build  the build type's
set(VELMORA_TEST_OPTIMIZE "O0" CACHE STRING "Optimisation of the test code: O0, Og or build")
set_property(CACHE VELMORA_TEST_OPTIMIZE PROPERTY STRINGS O0 Og build)

# velmora_test_debug_info(TARGET): TARGET is test code.
function(velmora_test_debug_info target)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  get_target_property(type ${target} TYPE)
  get_property(test_programs GLOBAL PROPERTY VELMORA_PCH_TESTS)
  if(VELMORA_TEST_OPTIMIZE MATCHES "^O(0|g)$"
     AND (NOT type STREQUAL "EXECUTABLE" OR target IN_LIST test_programs))
    target_compile_options(${target} PRIVATE -${VELMORA_TEST_OPTIMIZE})
  endif()
  # Only where the build type asks for debug information at all.
  set(with_debug "$<CONFIG:Debug,RelWithDebInfo>")
  if(VELMORA_TEST_DEBUG_INFO STREQUAL "g1")
    target_compile_options(${target} PRIVATE "$<${with_debug}:-g1>")
  elseif(VELMORA_TEST_DEBUG_INFO STREQUAL "split")
    target_compile_options(${target} PRIVATE "$<${with_debug}:-gsplit-dwarf>")
  endif()
  if(VELMORA_TEST_COMPRESS_DEBUG AND VELMORA_LINKER_COMPRESSES_DEBUG
     AND type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
    target_link_options(${target} PRIVATE "$<${with_debug}:LINKER:--compress-debug-sections=zlib>")
  endif()
endfunction()

# velmora_test_debug_info_tree(DIR): every compiled target of DIR and the
# folders below it is test code. Call it after the folders are added.
function(velmora_test_debug_info_tree dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      velmora_test_debug_info(${t})
    endif()
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    velmora_test_debug_info_tree(${child})
  endforeach()
endfunction()
