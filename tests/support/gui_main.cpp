// Entry point of the widget test programs: the same environment as every
// test program (temporary HOME, no automatic tool fetch, no proxies), the
// offscreen platform, and one QApplication for the whole run.
#include <gmock/gmock.h>

#include <QApplication>
#include <cstdlib>

#include "support/test_env.h"

int main(int argc, char** argv) {
  velmora::test::temp_home();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleMock(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
