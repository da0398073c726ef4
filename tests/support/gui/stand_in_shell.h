#pragma once
// What the tests of the local shells over velmora-fakewinshell share: the
// stand-in's input log, and console code page 850 from an injected
// WindowsServices with the real encoder.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <utility>

#include "velmora/platform/windows_services.h"

namespace velmora::test {

// Names `path` as the stand-in's log (FAKEWINSHELL_LOG) while it lives; the
// stand-in appends every line it reads, one per line.
class StandInShellLog {
 public:
  explicit StandInShellLog(QString path) : path_(std::move(path)) { qputenv("FAKEWINSHELL_LOG", path_.toUtf8()); }
  ~StandInShellLog() { qunsetenv("FAKEWINSHELL_LOG"); }
  StandInShellLog(const StandInShellLog&) = delete;
  StandInShellLog& operator=(const StandInShellLog&) = delete;

  const QString& path() const { return path_; }
  // Everything logged so far, as UTF-8.
  QString text() const {
    QFile f(path_);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  // The lines read so far, byte for byte (Latin-1: a code page's bytes stay visible).
  QStringList lines() const {
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QString all = QString::fromLatin1(f.readAll());
    if (all.endsWith(u'\n')) all.chop(1);
    return all.split(u'\n');
  }

 private:
  QString path_;
};

// Console code page 850 (ANSI 1252) while it lives; encoding stays real.
class CodePage850 : public platform::WindowsServices {
 public:
  CodePage850() : real_(platform::windows_services()) { platform::set_windows_services_for_tests(this); }
  ~CodePage850() override { platform::set_windows_services_for_tests(nullptr); }
  CodePage850(const CodePage850&) = delete;
  CodePage850& operator=(const CodePage850&) = delete;
  std::optional<std::string> startup_folder() override { return std::nullopt; }
  std::optional<unsigned> console_code_page() override { return 850u; }
  std::optional<unsigned> ansi_code_page() override { return 1252u; }
  std::optional<std::string> encode(const std::string& utf8, unsigned code_page) override {
    return real_.encode(utf8, code_page);
  }
  std::optional<std::string> short_path(const std::string&) override { return std::nullopt; }

 private:
  platform::WindowsServices& real_;
};

}  // namespace velmora::test
