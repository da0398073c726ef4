#pragma once
// Whether this test program's heap is glibc's own allocator, which keeps
// freed pages resident until it is asked to hand them back: only there do
// the memory tests that watch freed pages go back to the system mean
// anything. A sanitizer replaces the allocator with its own.
//
//   #if !VELMORA_TEST_GLIBC_HEAP
//     GTEST_SKIP() << "...";
//   #endif
#include <cstdlib>  // defines __GLIBC__ where glibc is the C library

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define VELMORA_TEST_GLIBC_HEAP 1
#else
#define VELMORA_TEST_GLIBC_HEAP 0
#endif
