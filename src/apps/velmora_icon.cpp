// `velmora-icon OUTDIR`: writes the application icon for desktops that look
// it up by name (the freedesktop icon theme layout below OUTDIR):
// scalable/apps/velmora.svg and <N>x<N>/apps/velmora.png for the usual
// sizes. The drawing is the one the welcome page shows beside the
// application's name: the "smartphone" outline in the dark theme's accent.
// Run by the build; not installed.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/theme.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmora-icon OUTDIR\n");
    return 2;
  }
  // The drawing has no text: painting it into images needs no application
  // object (nor a display, a font or a runtime folder).
  const QString out = QString::fromLocal8Bit(argv[1]);
  const QByteArray markup = velmora::gui::svg(QStringLiteral("smartphone"),
                                              velmora::gui::hue(QStringLiteral("accent"), QStringLiteral("dark")))
                                .toUtf8();
  if (markup.isEmpty()) {
    std::fprintf(stderr, "velmora-icon: no drawing\n");
    return 1;
  }
  auto write = [&](const QString& relative, const QByteArray& bytes) {
    const QString path = QDir(out).filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
      std::fprintf(stderr, "velmora-icon: cannot write %s\n", qPrintable(path));
      return false;
    }
    return true;
  };
  if (!write(QStringLiteral("scalable/apps/velmora.svg"), markup)) return 1;
  QSvgRenderer renderer(markup);
  if (!renderer.isValid()) {
    std::fprintf(stderr, "velmora-icon: the drawing does not render\n");
    return 1;
  }
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      renderer.render(&painter, QRectF(0, 0, size, size));
    }
    const QString path = QDir(out).filePath(QStringLiteral("%1x%1/apps/velmora.png").arg(size));
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!image.save(path, "PNG")) {
      std::fprintf(stderr, "velmora-icon: cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
