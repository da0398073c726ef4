# The linker: mold when it is installed (scripts/bootstrap installs Debian's
# package), else lld, else the compiler's default. Linking is a large part
# of the build: every test program links the engine's static library with its
# debug information, and the widget test programs the desktop application's.
# -DVELMORA_LINKER=mold|lld|default picks one; a linker that cannot link a
# program here is passed over with a message.
set(VELMORA_LINKER "auto" CACHE STRING "Linker: auto, mold, lld or default")
set_property(CACHE VELMORA_LINKER PROPERTY STRINGS auto mold lld default)

include(CheckCXXSourceCompiles)
function(_velmora_linker_works out name)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=${name})
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("int main() { return 0; }" VELMORA_LINKER_${name}_WORKS)
  set(${out} ${VELMORA_LINKER_${name}_WORKS} PARENT_SCOPE)
endfunction()

set(VELMORA_LINKER_USED "")
if(NOT VELMORA_LINKER STREQUAL "default" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  if(VELMORA_LINKER STREQUAL "auto")
    set(candidates mold lld)
  else()
    set(candidates ${VELMORA_LINKER})
  endif()
  foreach(candidate ${candidates})
    _velmora_linker_works(works ${candidate})
    if(works)
      set(VELMORA_LINKER_USED ${candidate})
      break()
    elseif(NOT VELMORA_LINKER STREQUAL "auto")
      message(STATUS "Linker ${candidate} cannot link here; the default linker is used")
    endif()
  endforeach()
endif()
if(VELMORA_LINKER_USED STREQUAL "mold")
  # By default mold links in a forked process and returns once the output is
  # written, leaving that process to finish on its own: its work is then
  # unseen by the build's job count and by time(1). --no-fork keeps it in.
  add_link_options(-fuse-ld=mold LINKER:--no-fork)
  message(STATUS "Linker: mold")
elseif(VELMORA_LINKER_USED)
  add_link_options(-fuse-ld=${VELMORA_LINKER_USED})
  message(STATUS "Linker: ${VELMORA_LINKER_USED}")
else()
  message(STATUS "Linker: the compiler's default")
endif()

# Thin static libraries: an archive that names its objects instead of holding
# a second copy of them (GNU ar's T flag; mold, lld and the default linker
# read them). The engine's and the desktop application's archives are then a
# few kilobytes instead of some 150 and 250 MB each, and writing them costs
# nothing. -DVELMORA_THIN_ARCHIVES=OFF writes full archives.
option(VELMORA_THIN_ARCHIVES "Static libraries as thin archives (GNU ar)" ON)
if(VELMORA_THIN_ARCHIVES AND CMAKE_AR AND NOT WIN32)
  execute_process(COMMAND ${CMAKE_AR} --version OUTPUT_VARIABLE _velmora_ar_version ERROR_QUIET)
  if(_velmora_ar_version MATCHES "^GNU ar")
    foreach(lang C CXX)
      set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
      set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
    endforeach()
    message(STATUS "Static libraries: thin archives")
  endif()
endif()
