// Entry point of the widget test programs: the same environment as every
// test program (temporary HOME, no automatic tool fetch, no proxies), the
// offscreen platform (unless VELMORA_TEST_QPA_PLATFORM names another), and one application object for the whole run:
// the product's own, whose event delivery reports escaping errors to the crash hooks instead of ending the program.
#include <gmock/gmock.h>

#include <QApplication>
#include <cstdlib>

#include "support/test_env.h"
#ifndef VELMORA_TEST_PLAIN_QAPPLICATION
#include <QDeadlineTimer>
#include <QThread>

#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/window/app.h"
#endif

int main(int argc, char** argv) {
  velmora::test::temp_home();
  // A test that needs a real X server runs part of itself again in a child
  // of this program, on the platform and the private display it names here.
  const char* platform = std::getenv("VELMORA_TEST_QPA_PLATFORM");
  setenv("QT_QPA_PLATFORM", platform && *platform ? platform : "offscreen", 1);
  if (const char* display = std::getenv("VELMORA_TEST_DISPLAY"); platform && *platform && display && *display)
    setenv("DISPLAY", display, 1);
  ::testing::InitGoogleMock(&argc, argv);
#ifndef VELMORA_TEST_PLAIN_QAPPLICATION
  // Workers that a test's closed widgets parked may still be about to run
  // adb: they end before the test's adb server is killed.
  velmora::test::set_before_server_kill([] {
    const QDeadlineTimer limit(20'000);
    for (QThread* thread : velmora::gui::parked_threads()) thread->wait(limit);
  });
#endif
#ifdef VELMORA_TEST_PLAIN_QAPPLICATION
  // A program built from a few modules only (the sanitizer builds).
  QApplication app(argc, argv);
#else
  velmora::gui::Application app(argc, argv);
#endif
  const int failed = RUN_ALL_TESTS();
#ifndef VELMORA_TEST_PLAIN_QAPPLICATION
  // A widget closed by its test parks the workers it still runs (a
  // completion query, a stream being closed). The application ends the
  // process without running its exit handlers; here they run, and a worker
  // still inside Qt while its statics go would crash the program after
  // every test passed. So the parked workers finish first.
  const QDeadlineTimer limit(10'000);
  for (QThread* thread : velmora::gui::parked_threads()) thread->wait(limit);
#endif
  return failed;
}
