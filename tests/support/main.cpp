// Test entry point shared by every test program: the environment (temporary
// HOME, no automatic tool fetch, no proxies) is set before any test runs.
#include <gmock/gmock.h>

#include "support/test_env.h"

int main(int argc, char** argv) {
  velmora::test::temp_home();
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
