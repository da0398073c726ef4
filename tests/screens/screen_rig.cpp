#include "screen_rig.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "velmora/platform/tcp.h"

namespace velmora::screens {

int free_port() {
  platform::TcpTestServer probe([](platform::TcpTestServer::Connection&) {});
  const int port = probe.port();
  probe.stop();
  return port;
}

bool wait_for(const std::function<bool()>& condition, int timeout_ms) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

QByteArray run_adb(const QStringList& args, int server_port, int timeout_ms) {
  QProcess adb;
  adb.setProcessChannelMode(QProcess::MergedChannels);
  QStringList words;
  if (server_port > 0) words << QStringLiteral("-P") << QString::number(server_port);
  adb.start(QStringLiteral("adb"), words + args);
  if (!adb.waitForFinished(timeout_ms)) {
    adb.kill();
    adb.waitForFinished(1000);
  }
  return adb.readAll();
}

bool connect_device(const QString& serial, int server_port) {
  run_adb({QStringLiteral("connect"), serial}, server_port);
  const QByteArray ready = (serial + QStringLiteral("\tdevice")).toUtf8();
  return wait_for([&] { return run_adb({QStringLiteral("devices")}, server_port).contains(ready); }, 15000);
}

bool SimulatedDevice::built() {
#ifdef VELMORA_SIMDEVICE_PROGRAM
  return true;
#else
  return false;
#endif
}

SimulatedDevice::SimulatedDevice(const QString& profile) {
#ifdef VELMORA_SIMDEVICE_PROGRAM
  process_.start(QStringLiteral(VELMORA_SIMDEVICE_PROGRAM),
                 {QStringLiteral("--profile"), QStringLiteral(VELMORA_PROFILES_DIR "/") + profile + ".json",
                  QStringLiteral("--port"), QStringLiteral("0")});
  if (!process_.waitForStarted(5000) || !wait_for([&] { return process_.canReadLine(); }, 15000)) return;
  serial_ = QStringLiteral("127.0.0.1:") + QString::fromUtf8(process_.readLine()).trimmed();
#else
  (void)profile;
#endif
}

SimulatedDevice::~SimulatedDevice() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(5000)) {
    process_.kill();
    process_.waitForFinished(1000);
  }
}

}  // namespace velmora::screens
