# Precompiled headers for the heavy, stable headers: Qt Core and the
# standard library for the engine, Qt Widgets for the desktop application's
# library, GoogleTest and GoogleMock for the test programs.
#
# A .gch file is valid only for compiles whose flags agree with the ones it
# was made with (-fPIC, and the Qt module macros the headers test), and CMake
# adds -Winvalid-pch, so a mismatch fails a build with warnings as errors
# instead of silently compiling everything twice. The test programs
# therefore do not each make their own: after every folder has been read,
# velmora_pch_assign() sorts each test program by what it links (the desktop
# application's library with Qt Test, the engine, or neither Qt nor the
# engine) and lets it reuse the header of one small holder target that links
# exactly the same. A test program that fits none compiles without one.
#
# Off by default, by measurement: with GCC 12 at -O2 a compile here spends
# its time generating code, not reading headers, and loading a 110-320 MB
# .gch costs about what it saves (some sources compiled slower with it). With
# the test code at -O0 and the test headers precompiled alone, a cold build
# still took about a fifth more CPU time than without: every moc source and
# small test loads the whole .gch, and the combined batches
# (cmake/combined_sources.cmake) already read the headers once per batch.
# GCC 12 also reports -Warray-bounds false positives for std::string
# concatenation in sources compiled against a .gch that it does not report
# without one, which fails the build with warnings as errors.
# -DVELMORA_PCH=ON turns them on (with a compiler for which they pay).
option(VELMORA_PCH "Precompile the heavy, stable headers" OFF)

set(VELMORA_PCH_STD
  <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <sstream> <stdexcept>
  <string> <string_view> <thread> <utility> <vector>)
set(VELMORA_PCH_QT_CORE
  <QByteArray> <QDir> <QFile> <QFileInfo> <QList> <QObject> <QPointer>
  <QRegularExpression> <QString> <QStringList> <QThread> <QTimer> <QVariant>)
set(VELMORA_PCH_QT_WIDGETS
  <QApplication> <QComboBox> <QDialog> <QHBoxLayout> <QLabel> <QLineEdit>
  <QMenu> <QPushButton> <QStackedWidget> <QToolButton> <QVBoxLayout> <QWidget>)
set(VELMORA_PCH_GTEST <gtest/gtest.h> <gmock/gmock.h>)
set(VELMORA_PCH_QT_TEST <QSignalSpy> <QTest>)

# velmora_pch(TARGET HEADER...): TARGET precompiles these headers.
function(velmora_pch target)
  if(VELMORA_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# The test programs, registered by velmora_add_gtest.
set_property(GLOBAL PROPERTY VELMORA_PCH_TESTS "")
function(velmora_pch_register_test target)
  set_property(GLOBAL APPEND PROPERTY VELMORA_PCH_TESTS ${target})
endfunction()

# Holders: an object library of one empty source whose only job is to make
# the precompiled header that the test programs of its kind reuse.
function(_velmora_pch_holder name)
  set(anchor ${CMAKE_BINARY_DIR}/generated/pch_anchor.cpp)
  if(NOT EXISTS ${anchor})
    file(WRITE ${anchor} "// Compiled only to make a precompiled header that test programs reuse.\n")
  endif()
  add_library(${name} OBJECT ${anchor})
  target_link_libraries(${name} PRIVATE ${ARGN})
  velmora_test_debug_info(${name})
endfunction()

# Whether TARGET reaches LIB through its own and its libraries' public
# link dependencies (those that bring compile flags).
function(_velmora_pch_reaches out target)
  set(seen "")
  set(queue ${target})
  set(found "")
  while(queue)
    list(POP_FRONT queue t)
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      list(APPEND queue ${aliased})
    endif()
    list(APPEND found ${t})
    set(deps "")
    get_target_property(type ${t} TYPE)
    if(t STREQUAL target)
      get_target_property(deps ${t} LINK_LIBRARIES)
    endif()
    get_target_property(ideps ${t} INTERFACE_LINK_LIBRARIES)
    foreach(d IN LISTS deps ideps)
      # $<LINK_ONLY:x> and other expressions bring no compile flags.
      if(d AND NOT d MATCHES "^\\$<" AND NOT d MATCHES "-NOTFOUND$")
        list(APPEND queue ${d})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(velmora_pch_assign)
  if(NOT VELMORA_PCH)
    return()
  endif()
  # The product: the engine and the command line share one header, the
  # desktop application's library and the screens program another.
  if(TARGET velmora_core)
    velmora_pch(velmora_core ${VELMORA_PCH_STD} ${VELMORA_PCH_QT_CORE})
    if(TARGET velmora_cli)
      target_precompile_headers(velmora_cli REUSE_FROM velmora_core)
    endif()
  endif()
  if(TARGET velmora_gui)
    velmora_pch(velmora_gui ${VELMORA_PCH_STD} ${VELMORA_PCH_QT_CORE} ${VELMORA_PCH_QT_WIDGETS})
    if(TARGET velmora-screens)
      target_precompile_headers(velmora-screens REUSE_FROM velmora_gui)
    endif()
  endif()

  get_property(tests GLOBAL PROPERTY VELMORA_PCH_TESTS)
  foreach(t IN LISTS tests)
    _velmora_pch_reaches(reached ${t})
    set(qt OFF)
    foreach(r IN LISTS reached)
      if(r MATCHES "^Qt5::")
        set(qt ON)
      endif()
    endforeach()
    set(gui OFF)
    if("velmora_gui" IN_LIST reached OR "velmora_gui_shared" IN_LIST reached)
      set(gui ON)
    endif()
    if(gui AND "Qt5::Test" IN_LIST reached)
      set(holder velmora_pch_gui_tests)
    elseif("velmora_core" IN_LIST reached AND NOT gui
           AND NOT "Qt5::Widgets" IN_LIST reached)
      set(holder velmora_pch_core_tests)
    elseif(NOT qt AND NOT "velmora_core" IN_LIST reached)
      set(holder velmora_pch_plain_tests)
    else()
      continue()
    endif()
    if(NOT TARGET ${holder})
      if(holder STREQUAL "velmora_pch_gui_tests")
        _velmora_pch_holder(${holder} velmora_gui_test_support GTest::gmock velmora_warnings)
        velmora_pch(${holder} ${VELMORA_PCH_STD} ${VELMORA_PCH_QT_CORE} ${VELMORA_PCH_QT_WIDGETS}
          ${VELMORA_PCH_QT_TEST} ${VELMORA_PCH_GTEST})
      elseif(holder STREQUAL "velmora_pch_core_tests")
        _velmora_pch_holder(${holder} velmora_core velmora_test_support GTest::gmock velmora_warnings)
        velmora_pch(${holder} ${VELMORA_PCH_STD} ${VELMORA_PCH_QT_CORE} ${VELMORA_PCH_GTEST})
      else()
        _velmora_pch_holder(${holder} velmora_test_support GTest::gmock velmora_warnings)
        velmora_pch(${holder} ${VELMORA_PCH_STD} ${VELMORA_PCH_GTEST})
      endif()
    endif()
    target_precompile_headers(${t} REUSE_FROM ${holder})
  endforeach()
endfunction()
