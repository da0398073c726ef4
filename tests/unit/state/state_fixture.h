#pragma once
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdlib>
#include <string>
#include <utility>

#include "support/test_env.h"
#include "velmora/util/json.h"

namespace state_test {

// Every test gets its own, empty home folder.
class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_home_ = std::getenv("HOME");
    home_ = velmora::test::make_temp_dir("home");
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override { setenv("HOME", old_home_.c_str(), 1); }

  QString home() const { return QString::fromStdString(home_); }
  QString state_dir() const { return home() + "/.velmora"; }

  // Puts raw bytes in place as a fresh file (a new file each time, as any
  // writer of the program does).
  static void write_raw(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString temp = path + ".fixture";
    QFile f(temp);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    ASSERT_EQ(std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()), 0);
  }
  static QByteArray read_raw(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    return f.readAll();
  }
  static velmora::util::Json read_json(const QString& path) {
    const QByteArray b = read_raw(path);
    return velmora::util::Json::parse(b.constData(), b.constData() + b.size());
  }

  // Which file is at the path, and when it was last written: every
  // replace of the program makes a new file.
  static std::pair<unsigned long long, long long> file_id(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {0, 0};
    return {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
  }

  std::string old_home_;
  std::string home_;
};

}  // namespace state_test
