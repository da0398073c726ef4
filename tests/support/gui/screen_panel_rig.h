#pragma once
// What the screen panel's tests share: the log lines a spy caught, the
// stand-in scrcpy's launch journal, and a fixture that puts the stand-in in
// place of scrcpy (VELMORA_SCRCPY, windowless: these tests run offscreen)
// with its journal in a temporary folder and a short retry delay. A test
// using it names `fakescrcpy` among the programs it needs and links
// velmora_page_rig.
//
//   class MirrorPanelOnDevice : public velmora::gui::test::StandInScrcpyTest {};
//   TEST_F(MirrorPanelOnDevice, ...) {
//     auto r = rig("phone");  // a MirrorPanel on a simulated phone
//     ...
//     EXPECT_EQ(launches().all().size(), 1u);
//   }
#include <gtest/gtest.h>

#include <signal.h>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "simdevice/sim_fixture.h"
#include "support/gui/page_rig.h"
#include "support/gui/spy_lines.h"
#include "velmora/config.h"
#include "velmora/core/handler.h"
#include "velmora/gui/pages/screen/mirror_panel.h"

namespace velmora::gui::test {

// How many of the lines start with `start`.
inline int count_of(const QStringList& lines, const QString& start) {
  int n = 0;
  for (const QString& l : lines)
    if (l.startsWith(start)) ++n;
  return n;
}

// Whether a process of that id still exists.
inline bool alive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// A handler of an emulator serial whose adb is the stand-in at `adb`, its
// screen capture answering by `rule` (a "stdout_file" of "capture" becomes a
// 64x32 PNG in `dir`). The scenario goes into FAKEADB_SCENARIO, which the
// caller clears when it is done.
inline std::shared_ptr<ADBHandler> screencap_stand_in(const QTemporaryDir& dir, nlohmann::json rule, const char* adb) {
  const QString capture = dir.filePath(QStringLiteral("capture.png"));
  QImage pixels(64, 32, QImage::Format_RGB32);
  pixels.fill(Qt::darkCyan);
  pixels.save(capture, "PNG");
  if (rule.value("stdout_file", std::string()) == "capture") rule["stdout_file"] = capture.toStdString();
  rule["command"] = "^exec-out screencap";
  const QString scenario = dir.filePath(QStringLiteral("scenario.json"));
  std::ofstream(scenario.toStdString()) << nlohmann::json({{"rules", nlohmann::json::array({rule})}}).dump();
  qputenv("FAKEADB_SCENARIO", scenario.toUtf8());
  ADBConfig::Fields f;
  f.serial = QStringLiteral("emulator-5560");
  f.adb_path = QString::fromUtf8(adb);
  return std::make_shared<ADBHandler>(ADBConfig::make_shared(f), HandlerOptions{.safe = true});
}

// The stand-in's launches, one JSON record each.
class ScrcpyLaunches {
 public:
  explicit ScrcpyLaunches(const QString& path) : path_(path) {}
  std::vector<nlohmann::json> all() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(path_.toStdString());
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  QStringList argv(std::size_t i) const {
    QStringList out;
    const auto a = all();
    if (i >= a.size()) return out;
    for (const auto& w : a[i]["argv"]) out << QString::fromStdString(w.get<std::string>());
    return out;
  }

 private:
  QString path_;
};

// The simulated devices with the stand-in scrcpy; the panel's timings are
// put back and stray dialogs closed at the end.
class StandInScrcpyTest : public velmora::test::SimDeviceTest {
 protected:
  void SetUp() override {
    velmora::test::SimDeviceTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(dir_.isValid());
    qputenv("VELMORA_SCRCPY", FAKESCRCPY_PATH);
    qputenv("FAKESCRCPY_LOG", (dir_.path() + "/launches.jsonl").toLocal8Bit());
    qunsetenv("FAKESCRCPY_MODE");
    qunsetenv("FAKESCRCPY_MODE_FILE");
    saved_timings_ = screen_timings();
    screen_timings().retry_ms = 50;
  }
  void TearDown() override {
    screen_timings() = saved_timings_;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(w)) w->close();
    velmora::test::SimDeviceTest::TearDown();
  }
  // A screen panel (preferring the embedded screen) on a simulated device of
  // that profile.
  std::unique_ptr<PageRig<MirrorPanel>> rig(const std::string& profile = "phone") {
    return std::make_unique<PageRig<MirrorPanel>>(
        sim(), profile, [](const PageContext& p) { return std::make_unique<MirrorPanel>(p, true); });
  }
  ScrcpyLaunches launches() const { return ScrcpyLaunches(dir_.path() + "/launches.jsonl"); }
  // The stand-in's behaviour for its next launches, one mode a launch.
  void modes(const QStringList& list) {
    const QString file = dir_.path() + "/modes";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write((list.join('\n') + '\n').toUtf8());
    f.close();
    qputenv("FAKESCRCPY_MODE_FILE", file.toLocal8Bit());
  }
  // How many modes of modes() no launch has taken yet. A launch is
  // recorded before it takes its mode, so a test that stops a launch it
  // has seen waits for its mode to be taken: one stopped before would
  // leave its mode to the next launch.
  int modes_left() const {
    QFile f(dir_.path() + "/modes");
    if (!f.open(QIODevice::ReadOnly)) return 0;
    int n = 0;
    for (const QByteArray& line : f.readAll().split('\n'))
      if (!line.trimmed().isEmpty()) ++n;
    return n;
  }

  QTemporaryDir dir_;
  ScreenTimings saved_timings_;
};

}  // namespace velmora::gui::test
