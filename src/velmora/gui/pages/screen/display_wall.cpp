#include "velmora/gui/pages/screen/display_wall.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "velmora/gui/pages/page_support.h"
#include "velmora/gui/toolkit/plain_text.h"

namespace velmora::gui {

namespace {

QString entry_text(const DisplayInfo& d) {
  QString text = QStringLiteral("Display %1").arg(d.id);
  if (!d.size.isEmpty()) text += QStringLiteral(" — %1").arg(d.size);
  if (d.name && !d.name->isEmpty()) text += QStringLiteral(" — %1").arg(*d.name);
  return text;
}

}  // namespace

DisplayWall::DisplayWall(std::shared_ptr<ADBHandler> handler, const util::Json& target, bool automotive,
                         DeviceCommandDispatcher* dispatcher, QWidget* parent)
    : TabPage(parent), handler_(std::move(handler)), target_(target), automotive_(automotive), dispatcher_(dispatcher) {
  setObjectName(QStringLiteral("displayWall"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(8);

  auto* bar = new QHBoxLayout();
  auto* rescan = new QPushButton(QStringLiteral("Rescan"), this);
  rescan->setObjectName(QStringLiteral("displayWallRescan"));
  rescan->setToolTip(QStringLiteral("List the device's displays again"));
  connect(rescan, &QPushButton::clicked, this, [this] {
    if (!closed_) Q_EMIT rescan_requested();
  });
  bar->addWidget(unbuilt_notice(QStringLiteral("A live screen per display"), this), 1);
  bar->addWidget(rescan);
  layout->addLayout(bar);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  list_ = new QVBoxLayout(content);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(6);
  empty_ = plain_label(new QLabel(QStringLiteral("No displays listed yet."), content));
  list_->addWidget(empty_);
  list_->addStretch(1);
  scroll->setWidget(content);
  layout->addWidget(scroll, 1);
}

DisplayWall::~DisplayWall() = default;

void DisplayWall::set_displays(const DisplayList& displays) {
  if (closed_) return;
  DisplayList sorted = displays;
  std::stable_sort(sorted.begin(), sorted.end(), [](const DisplayInfo& a, const DisplayInfo& b) { return a.id < b.id; });
  // Entries of displays still present stay (with their text refreshed);
  // the others go; new ones are made.
  QList<QLabel*> kept;
  for (const DisplayInfo& d : sorted) {
    QLabel* entry = nullptr;
    for (int i = 0; i < static_cast<int>(displays_.size()) && i < tiles_.size(); ++i)
      if (displays_[static_cast<std::size_t>(i)].id == d.id) entry = tiles_[i];
    if (!entry) {
      entry = plain_label(new QLabel(list_->parentWidget()));
      entry->setObjectName(QStringLiteral("displayEntry"));
      entry->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    entry->setText(entry_text(d));
    kept.append(entry);
  }
  for (QLabel* old : tiles_)
    if (!kept.contains(old)) old->deleteLater();
  for (QLabel* entry : kept) list_->removeWidget(entry);
  for (int i = 0; i < kept.size(); ++i) {
    list_->insertWidget(i, kept[i]);
    kept[i]->show();
  }
  tiles_ = kept;
  displays_ = sorted;
  empty_->setVisible(tiles_.isEmpty());
}

void DisplayWall::set_automotive(bool automotive) { automotive_ = automotive; }

QList<QWidget*> DisplayWall::tiles() const {
  QList<QWidget*> out;
  for (QLabel* t : tiles_) out.append(t);
  return out;
}

void DisplayWall::close_panel() noexcept { closed_ = true; }

// The entries run no workers in this build.
QList<QThread*> DisplayWall::shutdown_threads() const noexcept { return {}; }

}  // namespace velmora::gui
