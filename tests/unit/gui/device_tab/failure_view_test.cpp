// The card of a failed connect: hidden until shown, then the device and its
// transport in the title ("the device" for a nameless target, no brackets
// without a transport), the connect's error as given and the advice for the
// target's kind, every text plain (a device name is outside text).
#include <gtest/gtest.h>

#include <QLabel>
#include <QStringList>
#include <QWidget>

#include "velmora/gui/device_tab/failure_view.h"

namespace velmora::gui {
namespace {

using state::TargetType;

// The host is shown before the first check because a child's isVisible() is true only when its
// ancestors are visible too. With the host still hidden, the first check would pass even for a
// card that had not hidden itself, and the last one could not pass.
TEST(FailureView, HiddenAndEmptyUntilAFailureIsShown) {
  QWidget tab;
  // The host is the card's parent and deletes it when it goes out of scope, so the test never
  // does.
  auto* view = new FailureView(&tab);
  tab.show();
  EXPECT_FALSE(view->isVisible());
  EXPECT_EQ(view->objectName(), QStringLiteral("card"));
  EXPECT_EQ(view->title()->objectName(), QStringLiteral("cardTitle"));
  EXPECT_EQ(view->hint()->objectName(), QStringLiteral("mutedHint"));
  for (QLabel* label : {view->title(), view->error(), view->hint()}) {
    EXPECT_TRUE(label->text().isEmpty());
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(label->wordWrap());
  }
  EXPECT_EQ(view->error()->textInteractionFlags(), Qt::TextSelectableByMouse);
  view->show_failure(QStringLiteral("Pixel 7"), {}, QStringLiteral("no devices"), state::TargetType::Usb);
  EXPECT_TRUE(view->isVisible());
}

TEST(FailureView, NamesTheDeviceItsTransportAndWhatToDoForItsKind) {
  struct Row {
    const char* name;
    QStringList where;
    TargetType type;
    const char* title;
    const char* advice;  // how the advice begins
  } const rows[] = {
      {"Pixel 7",
       {"R5CT12"},
       TargetType::Usb,
       "Could not connect to Pixel 7 (R5CT12)",
       "What to do: check that the device is plugged in with USB debugging on"},
      {"",
       {},
       TargetType::Usb,
       "Could not connect to the device",
       "What to do: check that the device is plugged in with USB debugging on"},
      {"Cockpit",
       {"127.0.0.9:5601"},
       TargetType::Network,
       "Could not connect to Cockpit (127.0.0.9:5601)",
       "What to do: check that the device is on and reachable at that address"},
      {"Bench",
       {"X1", "via 127.0.0.7:5037"},
       TargetType::Remote,
       "Could not connect to Bench (X1, via 127.0.0.7:5037)",
       "What to do: check that the other computer's adb server is running"},
      {"",
       {"via 127.0.0.7:5390"},
       TargetType::Remote,
       "Could not connect to the device (via 127.0.0.7:5390)",
       "What to do: check that the other computer's adb server is running"},
  };
  // Each row gets a fresh card, so a title or hint left over from the row before cannot make a
  // check pass.
  for (const Row& r : rows) {
    FailureView view;
    view.show_failure(QString::fromUtf8(r.name), r.where, QStringLiteral("connection refused"), r.type);
    // isHidden() reads the card's own hidden state, so it needs no visible parent here.
    EXPECT_FALSE(view.isHidden()) << r.title;
    EXPECT_EQ(view.title()->text(), QString::fromUtf8(r.title));
    EXPECT_EQ(view.error()->text(), QStringLiteral("connection refused")) << r.title;
    // The hint must be exactly what advice() gives for the kind. The next two checks pin only its
    // beginning and its end, so the words between may change without touching the table.
    EXPECT_EQ(view.hint()->text(), FailureView::advice(r.type)) << r.title;
    EXPECT_TRUE(view.hint()->text().startsWith(QString::fromUtf8(r.advice))) << view.hint()->text().toStdString();
    EXPECT_TRUE(view.hint()->text().endsWith(QStringLiteral("then press Reconnect."))) << r.title;
  }
}

TEST(FailureView, OutsideTextStaysAsGiven) {
  FailureView view;
  // The name carries markup, shell characters, both quote kinds and a line break. The title must
  // hold them unchanged, with nothing escaped, trimmed or cut at the newline.
  const QString name = QStringLiteral("<b>car</b> $(reboot); 'a' \"b\" -x\nnext");
  const QString error = QStringLiteral("<i>failed</i> to connect to '127.0.0.1:5555' & \"more\"");
  view.show_failure(name, {QStringLiteral("-serial;`id`")}, error, TargetType::Network);
  EXPECT_EQ(view.title()->text(), QStringLiteral("Could not connect to ") + name + QStringLiteral(" (-serial;`id`)"));
  EXPECT_EQ(view.error()->text(), error);
  // The format is checked again with text set, because a QLabel on automatic format would render
  // the <b> and <i> above as markup while text() still returned the string as given.
  for (QLabel* label : {view.title(), view.error(), view.hint()}) EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

}  // namespace
}  // namespace velmora::gui
