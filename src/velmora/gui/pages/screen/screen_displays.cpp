// The screen panel's displays: the scan, the picker, switching the shown
// display, the locked display of a wall tile, the shape hints that follow,
// and the "Device displays" manager.
#include "velmora/gui/pages/screen/screen_displays.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <functional>
#include <variant>

#include "velmora/core/handler.h"
#include "velmora/gui/pages/screen/display_selection.h"
#include "velmora/gui/pages/screen/idle_screen.h"
#include "velmora/gui/pages/screen/options_popover.h"
#include "velmora/gui/pages/screen/screen_toolbar.h"
#include "velmora/gui/pages/screen/video_surface.h"
#include "velmora/gui/toolkit/plain_text.h"

namespace velmora::gui {

// `surface` is a reference to the owner's unique_ptr, so the video surface may be created or
// dropped after this object is built; that is why it is tested for null before use. `automotive`
// and `closing` are references too and are read anew each time, and everything held this way must
// outlive this object.
ScreenDisplays::ScreenDisplays(std::shared_ptr<ADBHandler> handler, DisplaySelection& selection, ScreenToolbar& toolbar,
                               OptionsPopover& popover, const std::unique_ptr<VideoSurface>& surface,
                               const bool& automotive, const bool& closing, RecordingGate recording_blocks,
                               QWidget& dialog_parent)
    : handler_(std::move(handler)),
      selection_(selection),
      toolbar_(toolbar),
      popover_(popover),
      surface_(surface),
      automotive_(automotive),
      closing_(closing),
      recording_blocks_(std::move(recording_blocks)),
      dialog_parent_(dialog_parent) {}

void ScreenDisplays::refresh(bool quiet) {
  if (closing_) return;
  if (scanning()) {
    if (!quiet) Q_EMIT log(QStringLiteral("[INFO] Display scan is already running."));
    return;
  }
  if (!handler_) return;
  if (!quiet) Q_EMIT log(QStringLiteral("[INFO] Listing displays…"));
  // The job gets its own share of the handler, so the handler lives until the blocking query
  // returns even if this object is gone by then. The callbacks hold a QPointer for the same case.
  auto handler = handler_;
  const QString method = quiet ? QStringLiteral("adb") : QStringLiteral("auto");
  QPointer<ScreenDisplays> self(this);
  scan_ = run_job(
      jobs_,
      // The displays, or the text of why there are none.
      [handler, method]() -> std::variant<DisplayList, QString> {
        const OperationResult<DisplayList> result = handler->list_displays(method, true);
        // A failure comes back as text in the variant, with a stock sentence when the handler gave
        // none; a success without a value counts as an empty list.
        if (!result.success) {
          const QString error = result.error_text();
          return error.isEmpty() ? QStringLiteral("display discovery failed") : error;
        }
        return result.value.value_or(DisplayList{});
      },
      [self, quiet](const std::variant<DisplayList, QString>& value) {
        if (!self || self->closing_) return;
        self->scan_ = nullptr;
        if (const auto* error = std::get_if<QString>(&value)) {
          // Quiet silences only the log line; displays_failed goes out in either case, since an
          // open manager dialog waits for it.
          if (!quiet) Q_EMIT self->log(QStringLiteral("[ERROR] displays: ") + *error);
          Q_EMIT self->displays_failed(*error);
          return;
        }
        self->accept(std::get<DisplayList>(value), quiet);
      },
      [self, quiet](const JobError& failure) {
        // Reached when the job itself failed instead of returning an error text; it ends in the
        // same signal, so listeners see one kind of failure.
        if (!self || self->closing_) return;
        self->scan_ = nullptr;
        const QString& error = failure.text();
        if (!quiet) Q_EMIT self->log(QStringLiteral("[ERROR] displays: ") + error);
        Q_EMIT self->displays_failed(error);
      });
}

void ScreenDisplays::accept(const DisplayList& displays, bool quiet) {
  DisplaySelection& selection = selection_;
  // A list the selection turns down ends here, with no button, shape or signal touched.
  if (!selection.accept(displays)) return;
  popover_.enable_display_manager();
  sync_all_displays_button();
  update_idle_shape();
  // A quiet scan that leaves one display stays out of the log; one that leaves two gets a line.
  // The count is read from the selection, not from the scan's own list.
  if (!quiet || selection.displays().size() > 1)
    Q_EMIT log(QStringLiteral("[OK] %1 display(s) found").arg(selection.displays().size()));
  Q_EMIT displays_changed(selection.displays());
}

void ScreenDisplays::picker_activated(int index) {
  if (closing_) return;
  // Asked before the selection changes; `true` has the gate put the picker back, because the user
  // has already moved it.
  if (recording_blocks_(QStringLiteral("Stop the current recording before changing displays."), true)) return;
  // An entry without an id is selected as empty but announced below as a move to display 0.
  const std::optional<long long> id = selection_.id_at(index);
  select(id);
  // A running screen, scrcpy's or the screencap view, moves to the chosen
  // display.
  Q_EMIT moved(id.value_or(0));
}

void ScreenDisplays::select(std::optional<long long> id) {
  // select() comes first in the condition, so it takes effect even when there is no surface yet.
  // The old aspect is forgotten only when it returns true.
  if (selection_.select(id) && surface_) surface_->forget_aspect();
  update_idle_shape();
}

void ScreenDisplays::update_idle_shape() {
  if (!surface_) return;
  surface_->idle()->set_device(automotive_, selection_.selected_size());
  Q_EMIT shape_changed();
}

void ScreenDisplays::set_default_size(const QString& size) {
  selection_.set_default_size(size);
  update_idle_shape();
}

void ScreenDisplays::sync_all_displays_button() {
  const DisplaySelection& selection = selection_;
  // A wall tile does not get the button; elsewhere an automotive device gets it even with one
  // display, another device only from two up.
  popover_.show_all_displays(!selection.fixed() && (automotive_ || selection.displays().size() > 1));
}

void ScreenDisplays::fix(const DisplayInfo& display) {
  if (selection_.fix(display) && surface_) surface_->forget_aspect();
  toolbar_.hide_display_choices();
  sync_all_displays_button();
  update_idle_shape();
}

void ScreenDisplays::select_and_mirror(long long id) {
  // Checked before select(), so a refused request leaves the selection alone; `false` because the
  // picker was not moved and needs no putting back.
  if (recording_blocks_(QStringLiteral("Stop the current recording before changing displays."), false)) return;
  select(id);
  Q_EMIT mirror_asked(id);
}

void ScreenDisplays::select_and_record(long long id) {
  select(id);
  Q_EMIT record_asked(id);
}

void ScreenDisplays::show_manager() {
  if (closing_) return;
  auto* dialog = new QDialog(&dialog_parent_);
  dialog->setObjectName(QStringLiteral("displayManager"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("Device displays"));
  dialog->setMinimumWidth(620);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(10);
  auto* heading = new QLabel(QStringLiteral("Device displays"), dialog);
  heading->setObjectName(QStringLiteral("iviPreviewTitle"));
  layout->addWidget(heading);
  auto* hint = new QLabel(QStringLiteral("Select any display to mirror, record, or screenshot independently. "
                                         "Multi-display IVI units expose center console, cluster, passenger screen, "
                                         "etc."),
                          dialog);
  hint->setObjectName(QStringLiteral("mutedHint"));
  hint->setWordWrap(true);
  layout->addWidget(hint);
  auto* status = plain_label(new QLabel(dialog));
  status->setObjectName(QStringLiteral("mutedHint"));
  layout->addWidget(status);
  auto* table = new QTableWidget(0, 4, dialog);
  table->setObjectName(QStringLiteral("displayTable"));
  table->setHorizontalHeaderLabels({QStringLiteral("Display ID"), QStringLiteral("Resolution"),
                                    QStringLiteral("Status"), QStringLiteral("Actions")});
  table->verticalHeader()->setVisible(false);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  for (int c = 0; c < 3; ++c) table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
  layout->addWidget(table, 1);
  auto* row = new QHBoxLayout;
  auto* refresh = new QPushButton(QStringLiteral("⟳ Refresh displays"), dialog);
  auto* close = new QPushButton(QStringLiteral("Close"), dialog);
  row->addWidget(refresh);
  row->addStretch();
  row->addWidget(close);
  layout->addLayout(row);
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);

  QPointer<QDialog> guard(dialog);
  ScreenDisplays* displays = this;
  auto fill = [displays, table, dialog] {
    DisplayList rows = displays->selection_.displays();
    if (rows.empty()) {
      DisplayInfo placeholder;
      placeholder.size = QStringLiteral("primary");
      rows.push_back(placeholder);
    }
    table->setRowCount(static_cast<int>(rows.size()));
    const std::optional<long long> current = displays->selection_.current_id();
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
      const DisplayInfo& d = rows[static_cast<std::size_t>(r)];
      QString name = QStringLiteral("Display %1").arg(d.id);
      if (d.id == 0) name += QStringLiteral(" (Primary)");
      table->setItem(r, 0, new QTableWidgetItem(name));
      table->setItem(r, 1, new QTableWidgetItem(d.size.isEmpty() ? QStringLiteral("default") : d.size));
      // With no explicit choice, display 0 counts as active: given displays 0 and 2, display 0
      // reads Active while nothing is chosen, and display 2 once 2 is chosen.
      const bool active = current ? *current == d.id : d.id == 0;
      table->setItem(r, 2, new QTableWidgetItem(active ? QStringLiteral("Active") : QStringLiteral("Available")));
      auto* cell = new QWidget(table);
      auto* h = new QHBoxLayout(cell);
      h->setContentsMargins(4, 2, 4, 2);
      h->setSpacing(6);
      const long long id = d.id;
      QPointer<ScreenDisplays> self(displays);
      auto add = [&](const QString& text, const QString& tip, std::function<void()> act) {
        auto* b = new QPushButton(text, cell);
        b->setProperty("role", QStringLiteral("ghost"));
        b->setToolTip(tip);
        QObject::connect(b, &QPushButton::clicked, dialog, [dialog, act = std::move(act)] {
          // The manager is modal, so it closes before the action, which may open a dialog of its
          // own. WA_DeleteOnClose deletes it only later, from the event loop, so `act`, stored in
          // this connection, is still there to run.
          dialog->close();
          act();
        });
        h->addWidget(b);
      };
      add(QStringLiteral("▶ Start"), QStringLiteral("Mirror Display %1").arg(id), [self, id] {
        if (self) self->select_and_mirror(id);
      });
      add(QStringLiteral("Record"), QStringLiteral("Record Display %1").arg(id), [self, id] {
        if (self) self->select_and_record(id);
      });
      add(QStringLiteral("Screenshot"), QStringLiteral("Screenshot Display %1").arg(id), [self, id] {
        if (self) Q_EMIT self->screenshot_asked(id);
      });
      table->setCellWidget(r, 3, cell);
    }
    table->resizeRowsToContents();
  };
  // Shows what is already known straight away; later scans fill the table anew through
  // displays_changed, and setting an item or a cell widget replaces and deletes the old one.
  fill();
  const auto changed =
      QObject::connect(displays, &ScreenDisplays::displays_changed, dialog, [displays, fill, status, refresh] {
        fill();
        status->setText(QStringLiteral("Found %1 display(s)").arg(displays->selection_.displays().size()));
        refresh->setEnabled(true);
      });
  const auto failed =
      QObject::connect(displays, &ScreenDisplays::displays_failed, dialog, [status, refresh](const QString& error) {
        status->setText(QStringLiteral("Display query error: ") + error);
        refresh->setEnabled(true);
      });
  auto do_refresh = [displays, status, refresh] {
    // The button stays disabled until one of the two signals above arrives. If a scan is already
    // running, refresh() starts no second one, and the dialog waits for the running scan's signal.
    refresh->setEnabled(false);
    status->setText(QStringLiteral("Querying device displays…"));
    displays->refresh(false);
  };
  QObject::connect(refresh, &QPushButton::clicked, dialog, do_refresh);
  // Closing and deletion are apart in time, so the updates are cut at `finished` and a late scan
  // does not touch a dialog on its way out.
  QObject::connect(dialog, &QDialog::finished, displays, [changed, failed] {
    QObject::disconnect(changed);
    QObject::disconnect(failed);
  });
  dialog->setModal(true);
  // open() returns at once, so the check below runs with the dialog already showing; a scan starts
  // by itself only when no display is known yet.
  dialog->open();
  if (selection_.displays().empty()) do_refresh();
}

}  // namespace velmora::gui
