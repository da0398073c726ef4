#pragma once
// A stand-in for this computer's video4linux2 devices: a temporary folder
// holding dev/videoN (plain files in place of the device nodes) and
// sys/class/video4linux/videoN/name, made the camera listing's roots and
// the listing's input for as long as the object lives. The stand-in ffmpeg
// reads each node's name beside its dev folder and behaves by it (see
// tests/fixtures/fakeffmpeg).
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "velmora/camera/ffmpeg_tools.h"

namespace velmora::test {

class VideoNodes {
 public:
  VideoNodes() {
    ffmpeg_tools::set_video_roots_for_tests(std::pair<QString, QString>{dev(), sys()});
    ffmpeg_tools::set_local_camera_input_for_tests(ffmpeg_tools::CameraInput::Video4Linux2);
    QDir().mkpath(dev());
    QDir().mkpath(sys() + QStringLiteral("/class/video4linux"));
  }
  ~VideoNodes() {
    ffmpeg_tools::set_video_roots_for_tests(std::nullopt);
    ffmpeg_tools::set_local_camera_input_for_tests(std::nullopt);
  }
  VideoNodes(const VideoNodes&) = delete;
  VideoNodes& operator=(const VideoNodes&) = delete;

  QString dev() const { return dir_.filePath(QStringLiteral("dev")); }
  QString sys() const { return dir_.filePath(QStringLiteral("sys")); }
  QString node(int number) const { return dev() + QStringLiteral("/video") + QString::number(number); }
  // dev/videoN and its kernel name (written as the kernel does, with a
  // final line feed).
  void add(int number, const QByteArray& name) {
    QFile(node(number)).open(QIODevice::WriteOnly);
    const QString folder = sys() + QStringLiteral("/class/video4linux/video") + QString::number(number);
    QDir().mkpath(folder);
    QFile f(folder + QStringLiteral("/name"));
    if (f.open(QIODevice::WriteOnly)) f.write(name + '\n');
  }

 private:
  QTemporaryDir dir_;
};

}  // namespace velmora::test
