# Combined compiles. A library's sources are compiled a few at a time: each
# folder's sources are split into batches of at most VELMORA_COMBINE_BATCH,
# and each batch is one generated source that includes them in turn
# (build/<folder>/combined/<target>-<n>.cpp). The headers they share are then
# read and their inline and template code generated once per batch instead
# of once per source, which is most of an -O2 compile here. A changed source
# recompiles its batch.
#
# The generated sources name each source relative to an include folder of
# the target (`#include "velmora/core/adb_server.cpp"`), never by its absolute
# path, so that another clone's identical sources hit the compiler cache; they
# are rewritten only when the batches change.
#
# Sources combined are compiled as one: names private to a source (an
# anonymous namespace, a static function, a file-wide using-directive, a
# macro) must not clash with another source's in its batch. A source with
# compile definitions or options of its own, a generated one, or one marked
# SKIP_UNITY_BUILD_INCLUSION is compiled alone, and so is, in a target with a
# moc step, one that another target of its folder lists too.
# -DVELMORA_COMBINE=OFF compiles every source alone.
option(VELMORA_COMBINE "Compile the libraries' and test programs' sources in combined batches" ON)
set(VELMORA_COMBINE_BATCH 8 CACHE STRING "Most sources in one combined compile")

# velmora_combine_sources(TARGET BASE [ACROSS_FOLDERS]): combines TARGET's
# .cpp sources; BASE is the include folder of TARGET that their names are
# taken relative to. ACROSS_FOLDERS batches them regardless of folder (a test
# program made of one source from each of many folders).
#
# Called in the folder that makes TARGET, the combining waits for the end of
# that folder, when every target there that may share a source with TARGET
# exists; called from elsewhere, TARGET's folder is done already.
function(velmora_combine_sources target base)
  if(NOT VELMORA_COMBINE)
    return()
  endif()
  get_target_property(target_dir ${target} SOURCE_DIR)
  if(target_dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    # A deferred call's arguments are read when it runs: pass the values.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _velmora_combine_sources_now [[${target}]] [[${base}]] ${ARGN})")
  else()
    _velmora_combine_sources_now(${target} ${base} ${ARGN})
  endif()
endfunction()

function(_velmora_combine_sources_now target base)
  cmake_parse_arguments(C "ACROSS_FOLDERS" "" "" ${ARGN})
  get_target_property(sources ${target} SOURCES)
  get_target_property(target_dir ${target} SOURCE_DIR)
  get_target_property(automoc ${target} AUTOMOC)
  # With a moc step, the sources of the folder's other targets: source
  # properties belong to the folder, not to one target (below).
  set(neighbours "")
  if(automoc)
    get_property(neighbours DIRECTORY "${target_dir}" PROPERTY BUILDSYSTEM_TARGETS)
  endif()
  set(elsewhere "")
  foreach(other IN LISTS neighbours)
    if(NOT other STREQUAL target)
      get_target_property(other_sources ${other} SOURCES)
      foreach(s IN LISTS other_sources)
        if(NOT IS_ABSOLUTE "${s}")
          set(s "${target_dir}/${s}")
        endif()
        list(APPEND elsewhere "${s}")
      endforeach()
    endif()
  endforeach()
  set(folders "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$" OR source MATCHES "^\\$<")
      continue()
    endif()
    set(entry "${source}")
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${target_dir}/${source}")
    endif()
    set(alone OFF)
    foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
                     GENERATED SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY)
      get_source_file_property(value "${source}" TARGET_DIRECTORY ${target} ${property})
      if(value)
        set(alone ON)
      endif()
    endforeach()
    # A source that another target of the folder compiles too can leave
    # this one's list, but cannot be marked as a header for the folder.
    if("${source}" IN_LIST elsewhere)
      set(alone ON)
    endif()
    file(RELATIVE_PATH name "${base}" "${source}")
    if(alone OR name MATCHES "^\\.\\./")
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "e_${name}" entry_key)
    set(${entry_key} "${entry}")
    get_filename_component(folder "${name}" DIRECTORY)
    if(C_ACROSS_FOLDERS)
      set(folder "all")
    endif()
    string(MAKE_C_IDENTIFIER "f_${folder}" key)
    if(NOT key IN_LIST folders)
      list(APPEND folders ${key})
      set(members_${key} "")
    endif()
    list(APPEND members_${key} "${name}")
  endforeach()

  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/combined")
  set(count 0)
  set(combined "")
  set(members_all "")
  set(entries_all "")
  foreach(key IN LISTS folders)
    list(SORT members_${key})
    list(LENGTH members_${key} size)
    if(size LESS 2)
      continue()  # one source alone gains nothing
    endif()
    # Batches of about equal size within the folder.
    math(EXPR batches "(${size} + ${VELMORA_COMBINE_BATCH} - 1) / ${VELMORA_COMBINE_BATCH}")
    math(EXPR per "(${size} + ${batches} - 1) / ${batches}")
    set(index 0)
    while(index LESS size)
      math(EXPR count "${count} + 1")
      set(content "// Generated by cmake/combined_sources.cmake: ${target}'s sources compiled as one.\n")
      set(taken 0)
      while(taken LESS per AND index LESS size)
        list(GET members_${key} ${index} name)
        string(APPEND content "#include \"${name}\"\n")
        list(APPEND members_all "${base}/${name}")
        string(MAKE_C_IDENTIFIER "e_${name}" entry_key)
        list(APPEND entries_all "${${entry_key}}")
        math(EXPR index "${index} + 1")
        math(EXPR taken "${taken} + 1")
      endwhile()
      set(file "${out_dir}/${target}-${count}.cpp")
      file(CONFIGURE OUTPUT "${file}" CONTENT "${content}" @ONLY)
      list(APPEND combined "${file}")
    endwhile()
  endforeach()
  if(NOT combined)
    return()
  endif()
  if(automoc)
    # The combined sources stay in the target, for the moc scan, without
    # being compiled themselves. The mark is the folder's: no other target
    # there lists them (above).
    set_source_files_properties(${members_all} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  else()
    # They leave the target's list, which touches no other target's.
    set(remaining ${sources})
    list(REMOVE_ITEM remaining ${entries_all})
    set_property(TARGET ${target} PROPERTY SOURCES ${remaining})
  endif()
  target_sources(${target} PRIVATE ${combined})
  # GCC takes the included sources for headers and warns of their types of
  # an anonymous namespace used in a class (a test's fixture): each source is
  # included by one batch only, so no other compile sees those types.
  set_source_files_properties(${combined} TARGET_DIRECTORY ${target} PROPERTIES
    COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>")
  # The batches include their sources by these names.
  target_include_directories(${target} PRIVATE "${base}")
endfunction()
