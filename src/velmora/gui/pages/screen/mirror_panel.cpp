#include "velmora/gui/pages/screen/mirror_panel.h"

#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "velmora/core/handler.h"
#include "velmora/gui/pages/device_commands.h"
#include "velmora/gui/toolkit/flowlayout.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/pages/page_support.h"
#include "velmora/gui/toolkit/plain_text.h"
#include "velmora/state/settings.h"

namespace velmora::gui {

namespace {

constexpr double WIDE = 16.0 / 9.0;

// Width over height of a "WxH" size; nothing for any other text.
std::optional<double> aspect_of(const QString& size) {
  static const QRegularExpression shape(QStringLiteral("^\\s*(\\d+)\\s*[xX×]\\s*(\\d+)\\s*$"));
  QRegularExpressionMatch m = shape.match(size);
  if (!m.hasMatch()) return std::nullopt;
  double w = m.captured(1).toDouble();
  double h = m.captured(2).toDouble();
  if (w <= 0 || h <= 0) return std::nullopt;
  return w / h;
}

DisplayList sorted_by_id(DisplayList list) {
  std::stable_sort(list.begin(), list.end(), [](const DisplayInfo& a, const DisplayInfo& b) { return a.id < b.id; });
  return list;
}

QString entry_text(const DisplayInfo& d) {
  QString text = QStringLiteral("Display %1").arg(d.id);
  if (!d.size.isEmpty()) text += QStringLiteral(" (%1)").arg(d.size);
  return text;
}

// The renderer setting; anything but the two renderers counts as "scrcpy".
QString default_start_mode() {
  const QString mode = settings::get_text(QStringLiteral("screen_backend"), QStringLiteral("scrcpy"));
  return mode == QLatin1String("screencap") ? mode : QStringLiteral("scrcpy");
}

}  // namespace

MirrorPanel::MirrorPanel(std::shared_ptr<ADBHandler> handler, const util::Json& target, bool automotive,
                         bool prefer_embed, DeviceCommandDispatcher* dispatcher, QWidget* parent)
    : TabPage(parent),
      handler_(std::move(handler)),
      target_(target),
      automotive_(automotive),
      prefer_embed_(prefer_embed),
      dispatcher_(dispatcher) {
  qRegisterMetaType<DisplayList>("velmora::DisplayList");
  setObjectName(QStringLiteral("mirrorPanel"));
  start_mode_ = default_start_mode();
  if (!dispatcher_) {
    dispatcher_ = new DeviceCommandDispatcher();
    owns_dispatcher_ = true;
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  toolbar_ = new QWidget(this);
  toolbar_->setObjectName(QStringLiteral("pageToolbar"));
  toolbar_layout_ = new ToolbarFlowLayout(toolbar_);
  toolbar_layout_->setContentsMargins(8, 6, 8, 6);

  picker_ = new QComboBox(toolbar_);
  picker_->setObjectName(QStringLiteral("displayPicker"));
  picker_->setToolTip(QStringLiteral("The display to show and to send input to"));
  picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  toolbar_layout_->addWidget(picker_);
  connect(picker_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { Q_EMIT display_shape_changed(); });

  all_button_ = new QToolButton(toolbar_);
  all_button_->setText(QStringLiteral("All displays"));
  all_button_->setToolTip(QStringLiteral("Show every display of the device"));
  all_button_->setVisible(automotive_);
  toolbar_layout_->addWidget(all_button_);
  connect(all_button_, &QToolButton::clicked, this, &MirrorPanel::all_displays_requested);

  toolbar_layout_->addStretch();
  act_max = new QAction(cached_icon(QStringLiteral("maximize")), QStringLiteral("Maximize view"), this);
  act_max->setCheckable(true);
  act_max->setToolTip(QStringLiteral("Hide the side bar and the log while the screen is shown"));
  auto* max_button = new QToolButton(toolbar_);
  max_button->setObjectName(QStringLiteral("iconButton"));
  max_button->setDefaultAction(act_max);
  max_button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  toolbar_layout_->addWidget(max_button);
  connect(act_max, &QAction::toggled, this, &MirrorPanel::on_max_toggled);
  layout->addWidget(toolbar_);

  status_ = plain_label(new QLabel(this));
  status_->setVisible(false);
  layout->addWidget(status_);

  screen_ = unbuilt_notice(QStringLiteral("The device screen"), this);
  screen_->setObjectName(QStringLiteral("mirrorIdle"));
  screen_->setMinimumHeight(120);
  layout->addWidget(screen_, 1);
  fill_picker();
}

MirrorPanel::~MirrorPanel() { close_panel(); }

void MirrorPanel::start(std::optional<long long>, std::optional<bool>, std::optional<bool>) {
  Q_EMIT log(QStringLiteral("[INFO] ") + unbuilt_text(QStringLiteral("The device screen")));
}

void MirrorPanel::take_screenshot() {
  Q_EMIT log(QStringLiteral("[INFO] ") + unbuilt_text(QStringLiteral("Taking a screenshot")));
}

void MirrorPanel::show_display_manager() {
  Q_EMIT log(QStringLiteral("[INFO] ") + unbuilt_text(QStringLiteral("The display manager")));
}

bool MirrorPanel::scanning() const { return thread_running(scan_); }

void MirrorPanel::refresh_displays(bool quiet) {
  if (closing_ || !handler_ || scanning()) return;
  if (!quiet) Q_EMIT log(QStringLiteral("[INFO] Listing displays…"));
  auto handler = handler_;
  const QString method = quiet ? QStringLiteral("adb") : QStringLiteral("auto");
  scan_ = run_job(
      jobs_, [handler, method] { return unwrap(handler->list_displays(method, true)); },
      [this, quiet](const QVariant& value) {
        scan_ = nullptr;
        DisplayList list = sorted_by_id(value.value<DisplayList>());
        if (!quiet || list.size() > 1) Q_EMIT log(QStringLiteral("[INFO] %1 display(s) found").arg(list.size()));
        set_displays(list, quiet);
      },
      [this, quiet](const QString& error) {
        scan_ = nullptr;
        if (!quiet) Q_EMIT log(QStringLiteral("[ERROR] displays: ") + error);
      });
}

void MirrorPanel::set_displays(const DisplayList& displays, bool) {
  if (closing_) return;
  displays_ = sorted_by_id(displays);
  fill_picker();
  Q_EMIT displays_changed(displays_);
}

void MirrorPanel::fill_picker() {
  std::optional<long long> chosen = input_display_id();
  QSignalBlocker block(picker_);
  picker_->clear();
  if (displays_.empty()) picker_->addItem(QStringLiteral("Display 0"), QVariant::fromValue<qlonglong>(0));
  for (const DisplayInfo& d : displays_) picker_->addItem(entry_text(d), QVariant::fromValue<qlonglong>(d.id));
  int index = chosen ? picker_->findData(QVariant::fromValue<qlonglong>(*chosen)) : 0;
  picker_->setCurrentIndex(std::max(0, index));
  block.unblock();
  Q_EMIT toolbar_changed();
  Q_EMIT display_shape_changed();
}

void MirrorPanel::set_automotive_default(bool automotive) {
  automotive_ = automotive;
  all_button_->setVisible(automotive);
  Q_EMIT toolbar_changed();
}

void MirrorPanel::set_default_display_size(const QString& size) {
  default_size_ = size;
  Q_EMIT display_shape_changed();
}

std::optional<long long> MirrorPanel::input_display_id() const {
  QVariant data = picker_->currentData();
  bool ok = false;
  long long id = data.toLongLong(&ok);
  if (!data.isValid() || !ok || id == 0) return std::nullopt;
  return id;
}

void MirrorPanel::add_toolbar_widget(QWidget* widget) {
  if (!widget) return;
  widget->setParent(toolbar_);
  toolbar_layout_->addWidget(widget);
  widget->show();
  Q_EMIT toolbar_changed();
}

double MirrorPanel::display_aspect() const {
  QVariant data = picker_->currentData();
  if (data.isValid()) {
    long long id = data.toLongLong();
    for (const DisplayInfo& d : displays_)
      if (d.id == id) {
        if (auto a = aspect_of(d.size)) return *a;
      }
    if (id == 0) {
      if (auto a = aspect_of(default_size_)) return *a;
    }
  }
  return WIDE;
}

int MirrorPanel::chrome_height(int width) const {
  int height = toolbar_layout_->hasHeightForWidth() ? toolbar_layout_->heightForWidth(std::max(1, width))
                                                    : toolbar_->sizeHint().height();
  if (status_->isVisibleTo(this)) height += status_->sizeHint().height();
  return height;
}

int MirrorPanel::toolbar_width() const {
  QMargins m = toolbar_layout_->contentsMargins();
  int width = m.left() + m.right();
  int shown = 0;
  for (int i = 0; i < toolbar_layout_->count(); ++i) {
    QLayoutItem* item = toolbar_layout_->itemAt(i);
    if (QWidget* w = item->widget(); w && w->isHidden()) continue;
    if (item->isEmpty() && !item->widget()) continue;
    width += item->sizeHint().width();
    ++shown;
  }
  return width + std::max(0, shown - 1) * std::max(0, toolbar_layout_->hspace());
}

// Nothing is embedded in this build, so there is nothing to re-adopt, refit
// or release.
void MirrorPanel::ensure_embedded() {}
void MirrorPanel::fit() {}
void MirrorPanel::yield_keyboard() {}

void MirrorPanel::on_max_toggled(bool on) {
  if (on)
    hide_docks();
  else
    show_docks();
  Q_EMIT max_view_changed(on);
}

void MirrorPanel::hide_docks() {
  if (docks_hidden_) return;
  auto* main = qobject_cast<QMainWindow*>(window());
  hidden_docks_.clear();
  if (main) {
    for (QDockWidget* dock : main->findChildren<QDockWidget*>()) {
      if (dock->isVisible()) {
        hidden_docks_.append(dock);
        dock->hide();
      }
    }
  }
  docks_hidden_ = true;
}

void MirrorPanel::show_docks() {
  if (!docks_hidden_) return;
  docks_hidden_ = false;
  for (const QPointer<QDockWidget>& dock : hidden_docks_)
    if (dock) dock->show();
  hidden_docks_.clear();
}

void MirrorPanel::suspend_max() {
  if (act_max->isChecked()) show_docks();
}

void MirrorPanel::resume_max() {
  if (act_max->isChecked()) hide_docks();
}

void MirrorPanel::refresh_theme() {
  if (closing_) return;
  act_max->setIcon(cached_icon(QStringLiteral("maximize")));
}

void MirrorPanel::apply_default_backend(QWidget* root, const QString& previous) {
  if (!root) return;
  QList<MirrorPanel*> panels = root->findChildren<MirrorPanel*>();
  if (auto* self = qobject_cast<MirrorPanel*>(root)) panels.prepend(self);
  for (const QPointer<MirrorPanel>& panel : QList<QPointer<MirrorPanel>>(panels.begin(), panels.end()))
    if (panel) panel->default_backend_changed(previous);
}

// The start mode follows the new default; no screen runs in this build, so
// a renderer change has nothing to restart.
void MirrorPanel::default_backend_changed(const QString&) {
  if (closing_) return;
  start_mode_ = default_start_mode();
}

void MirrorPanel::close_panel() noexcept {
  if (closing_) return;
  closing_ = true;
  close_jobs(jobs_);  // the scan keeps running, parked, and is still listed below
  show_docks();
  if (owns_dispatcher_) {
    retired_ = dispatcher_;
    dispatcher_ = nullptr;
    owns_dispatcher_ = false;
    retire_dispatcher(retired_);
  }
}

QList<QThread*> MirrorPanel::shutdown_threads() const noexcept {
  QList<QThread*> threads;
  if (thread_running(scan_)) threads.append(scan_.data());
  QThread* own = owns_dispatcher_ ? dispatcher_ : retired_.data();
  if (own && own->isRunning()) threads.append(own);
  return threads;
}

}  // namespace velmora::gui
