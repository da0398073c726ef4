// A GoogleTest test that passes, in a program whose exit then ends in a
// sanitizer report (plant.h): registered like every test program's tests
// (velmora_add_gtest), it must fail by that report alone.
#include <gtest/gtest.h>

#include "plant.h"

namespace {

TEST(PlantedReport, AUseAfterFreeInAThreadRacingTheExitFailsThisPassingTest) {
  velmora::test::plant_report_at_exit(true);
  SUCCEED();
}

}  // namespace
