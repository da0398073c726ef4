# The compiler cache. With ccache installed (scripts/bootstrap installs it),
# every compile goes through it, so that a rebuild of the same sources in
# another clone or work tree on this machine is mostly cache hits.
#
# The launcher sets what the cache needs to hit reliably here:
#   - sloppiness pch_defines,time_macros: required for precompiled headers
#     (the cache cannot see #defines or __TIME__ through a .gch file);
#     include_file_mtime,include_file_ctime: the precompiled headers and the
#     generated headers (moc, version.h) are newly written in every build
#     folder, which would otherwise turn the direct mode off for them.
#   - base_dir: the source folder, so that absolute paths inside it are
#     hashed relative to the build folder and another clone's identical
#     sources hit; hash_dir off, so that the build folder's own path is not
#     hashed into objects with debug info.
# -DCMAKE_CXX_COMPILER_LAUNCHER=ccache is taken as the same request;
# -DVELMORA_CCACHE=OFF builds without the cache.
option(VELMORA_CCACHE "Compile through ccache when it is installed" ON)

find_program(VELMORA_CCACHE_PROGRAM ccache)
find_program(VELMORA_ENV_PROGRAM env)
foreach(lang C CXX)
  set(_velmora_launcher "${CMAKE_${lang}_COMPILER_LAUNCHER}")
  # A plain ccache launcher, or the one set here before.
  set(_velmora_ours OFF)
  foreach(part IN LISTS _velmora_launcher)
    get_filename_component(_velmora_part_name "${part}" NAME)
    if(_velmora_part_name STREQUAL "ccache")
      set(_velmora_ours ON)
    endif()
  endforeach()
  if(_velmora_launcher AND NOT _velmora_ours)
    continue()  # someone else's launcher stays as it is
  endif()
  if(VELMORA_CCACHE AND VELMORA_CCACHE_PROGRAM AND VELMORA_ENV_PROGRAM)
    set(CMAKE_${lang}_COMPILER_LAUNCHER
      ${VELMORA_ENV_PROGRAM}
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=1
      ${VELMORA_CCACHE_PROGRAM}
      CACHE STRING "Compiler launcher (cmake/compiler_cache.cmake)" FORCE)
  elseif(_velmora_ours)
    unset(CMAKE_${lang}_COMPILER_LAUNCHER CACHE)
    unset(CMAKE_${lang}_COMPILER_LAUNCHER)
  endif()
endforeach()
if(CMAKE_CXX_COMPILER_LAUNCHER)
  message(STATUS "Compiler launcher: ${CMAKE_CXX_COMPILER_LAUNCHER}")
endif()
