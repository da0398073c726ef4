// The programs and folders the tests use, found when the test runs rather
// than written into the objects: a build's path is not in its compiles, so
// that a clone in another folder compiles to the same objects and the
// compiler cache serves it. Every compile of a target that names such a path
// (tests/CMakeLists.txt, velmora_path_macros) includes this header.
#pragma once

namespace velmora::test {

// `relative` below the build folder the running program was built in (the
// nearest folder above it that holds CMakeCache.txt). The text lives as long
// as the program.
const char* build_path(const char* relative);

// `relative` below the source folder that build folder was configured from.
const char* source_path(const char* relative);

}  // namespace velmora::test
