// The start-up baseline: a program linked to Qt Core alone that prints one
// line, as `velmora -V` does.
#include <QString>
#include <cstdio>

int main() {
  const QString line = QStringLiteral("velmora %1\n").arg(QStringLiteral("0"));
  const QByteArray bytes = line.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
  return 0;
}
