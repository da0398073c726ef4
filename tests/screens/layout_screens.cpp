// Page toolbars at a wide and a narrow width, and the toasts over a window.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegion>
#include <QStringList>
#include <QVBoxLayout>
#include <stdexcept>

#include "screens.h"
#include "velmora/gui/toolkit/flowlayout.h"
#include "velmora/gui/toolkit/stylesheet.h"
#include "velmora/gui/toolkit/toast.h"

namespace velmora::screens {
namespace {

using namespace velmora::gui;

// The apps page's toolbar: a left group with a filter field that takes the
// spare width, and a right group after the stretch.
QWidget* apps_toolbar(QWidget* parent) {
  auto [bar, row] = page_toolbar(parent);
  row->addWidget(new QPushButton(QStringLiteral("Install")));
  row->addSpacing(8);
  auto* filter = new QLineEdit;
  filter->setPlaceholderText(QStringLiteral("Filter packages"));
  filter->setMinimumWidth(160);
  row->addWidget(filter, 1);
  row->addWidget(new QCheckBox(QStringLiteral("Third-party only")));
  row->addWidget(new QPushButton(QStringLiteral("Refresh")));
  row->addStretch(1);
  for (const char* text : {"Start", "Stop", "Clear data", "Uninstall"})
    row->addWidget(new QPushButton(QString::fromLatin1(text)));
  return bar;
}

// Fixes the width first and derives the height from it, so a toolbar that wraps into more rows
// gets a taller window.
void toolbar_at(int width, const QString& file) {
  apply_to_app(*qApp, QStringLiteral("dark"));
  QWidget window;
  auto* box = new QVBoxLayout(&window);
  box->setContentsMargins(0, 0, 0, 0);
  QWidget* bar = apps_toolbar(&window);
  box->addWidget(bar);
  // Takes the spare height, so the bar stays at the top.
  box->addStretch(1);
  window.setFixedWidth(width);
  // The layout is asked for its height at exactly the window's width, which the box passes on
  // whole because its margins are 0. A bar that needs 90 px gives a window 114 px high.
  window.setFixedHeight(bar->layout()->heightForWidth(width) + 24);
  grab_to(&window, file);
}

VELMORA_SCREEN("toolbar-wide", [](const QString& file) { toolbar_at(1200, file); });
VELMORA_SCREEN("toolbar-narrow", [](const QString& file) { toolbar_at(420, file); });

// Stands in for the alert sound while toasts are shown. It is handed over by pointer, so each
// screen sets the sound back to null before its local object ends.
class Silent : public AlertSound {
 public:
  void play() override {}
};

// What the window system shows of a window: its picture inside the window's
// shape (grab() paints the whole rectangle), clear around it.
QImage shaped(QWidget* window) {
  const QImage shot = window->grab().toImage();
  // An empty mask means that the window has no shape of its own, so the whole rectangle is right.
  if (window->mask().isEmpty()) return shot;
  QImage out(shot.size(), QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels; without the fill, the area outside the mask could show
  // anything.
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setClipRegion(window->mask());
  painter.drawImage(0, 0, shot);
  return out;
}

// The host with every visible toast painted where the window system shows it.
QImage composite(QWidget* host) {
  QImage image = host->grab().toImage();
  QPainter painter(&image);
  // Toasts are windows with screen positions, while the picture starts at the host's corner. With
  // the host at 40,40, a toast at 700,600 is painted at 660,560.
  const QPoint origin = host->mapToGlobal(QPoint(0, 0));
  for (QWidget* child : host->findChildren<QWidget*>()) {
    // findChildren() goes through all levels and also returns ordinary widgets. Those are already
    // in the host's own grab, so only visible windows are painted on top.
    if (!child->isWindow() || child->isHidden()) continue;
    painter.drawImage(child->frameGeometry().topLeft() - origin, shaped(child));
  }
  return image;
}

// The format is named, so the file's suffix doesn't decide it. A null image and a failed write
// both throw.
void save(const QImage& image, const QString& file) {
  if (image.isNull() || !image.save(file, "PNG")) throw std::runtime_error("could not write " + file.toStdString());
}

VELMORA_SCREEN("toasts", [](const QString& file) {
  apply_to_app(*qApp, QStringLiteral("dark"));
  Silent silent;
  set_alert_sound(&silent);
  QWidget host;
  host.setWindowTitle(QStringLiteral("Velmora"));
  host.setGeometry(40, 40, 1000, 700);
  auto* box = new QVBoxLayout(&host);
  box->addWidget(apps_toolbar(&host));
  auto* hint = new QLabel(QStringLiteral("Device workspace"));
  hint->setAlignment(Qt::AlignCenter);
  box->addWidget(hint, 1);
  // The host is on screen before the first toast, so the toasts and composite() work from its real
  // position.
  host.show();
  settle();

  saved_toast(&host, QStringLiteral("/home/user/Downloads/logcat-20261215-053935.log"), QStringLiteral("log"));
  saved_toast(&host, QStringLiteral("/home/user/Downloads/screenshot-20261215-054002.png"),
              QStringLiteral("screenshot"));
  ErrorOptions error;
  // A callable that does nothing still counts as set, so these errors carry an action without
  // anything behind it.
  error.action = [] {};
  error_toast(&host, QStringLiteral("adb: device 'emulator-5601' not found"), error);
  error_toast(&host, QStringLiteral("Could not pull /sdcard/Download/report.zip: device offline"), error);
  error_toast(&host, QStringLiteral("Could not start scrcpy: the device is offline (waiting for it to come back)"),
              error);
  activity_toast(&host, QStringLiteral("Connected to 127.0.0.1:5601 (Automotive head unit)"));
  settle(100);
  // grab_to() takes one widget, but the toasts are separate windows, so the picture is put
  // together first.
  save(composite(&host), file);
  set_alert_sound(nullptr);
});

VELMORA_SCREEN("toast-long-error", [](const QString& file) {
  apply_to_app(*qApp, QStringLiteral("dark"));
  Silent silent;
  set_alert_sound(&silent);
  QWidget host;
  host.setGeometry(40, 40, 1000, 700);
  host.show();
  settle();
  QStringList lines;
  // The numbers run from 100 to 5099. With the exception's own line on top, the message has 5001
  // lines.
  for (int i = 0; i < 5000; ++i)
    lines << QStringLiteral("  at com.example.velmora.transfer.PullWorker.copy_chunk(PullWorker.java:%1)").arg(i + 100);
  ErrorToast* toast = error_toast(&host, QStringLiteral("java.io.IOException: transfer failed\n") + lines.join(u'\n'));
  settle(100);
  // Here the picture is of the toast alone, cut to its shape, without the host.
  save(shaped(toast), file);
  set_alert_sound(nullptr);
});

}  // namespace
}  // namespace velmora::screens
