// `report_probe asan|ubsan`: plants a report of that sanitizer in a thread
// that races the exit (plant.h), then returns from main.
#include <cstdio>
#include <cstring>

#include "plant.h"

int main(int argc, char** argv) {
  const bool asan = argc == 2 && std::strcmp(argv[1], "asan") == 0;
  const bool ubsan = argc == 2 && std::strcmp(argv[1], "ubsan") == 0;
  if (!asan && !ubsan) {
    std::fprintf(stderr, "usage: report_probe asan|ubsan\n");
    return 2;
  }
  velmora::test::plant_report_at_exit(asan);
  return 0;
}
