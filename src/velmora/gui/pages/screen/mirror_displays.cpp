// Display selection of the screen panel: the scan, the picker, switching the
// shown display, the "Device displays" manager, the all-displays offer, the
// locked display of a wall tile and the shape hints that follow.
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <variant>

#include "velmora/core/handler.h"
#include "velmora/gui/pages/screen/display_picker.h"
#include "velmora/gui/pages/screen/idle_screen.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/pages/screen/screen_support.h"
#include "velmora/gui/pages/screen/screencap_view.h"
#include "velmora/gui/toolkit/plain_text.h"

namespace velmora::gui {

// Keeps the panel's list of device displays and its chosen display in step with what is shown. A
// list arrives from a background scan or from set_displays(); both end in accept_displays(), which
// stores it in selection_ and then updates the buttons, the idle shape and the listeners. A
// choice, from the picker or the manager dialog, goes through select_display() before a screen is
// started on it. An integrated recording blocks such a switch from the picker and from the
// dialog's Start.
bool MirrorPanel::scanning() const { return thread_running(dt_); }

// One scan runs at a time; a second request is dropped, with a log line unless it is quiet. A
// quiet scan asks the handler with the method "adb", a loud one with "auto", and quiet also
// suppresses the progress and error lines.
void MirrorPanel::refresh_displays(bool quiet) {
  if (closing_) return;
  if (scanning()) {
    if (!quiet) Q_EMIT log(QStringLiteral("[INFO] Display scan is already running."));
    return;
  }
  if (!handler_) return;
  quiet_scan_ = quiet;
  if (!quiet) Q_EMIT log(QStringLiteral("[INFO] Listing displays…"));
  auto handler = handler_;
  const QString method = quiet ? QStringLiteral("adb") : QStringLiteral("auto");
  // The result may come after the panel is gone or closing, so the callbacks hold a QPointer and
  // test both before they touch a member. The job itself captures no panel state, just the handler
  // and the method.
  QPointer<MirrorPanel> self(this);
  dt_ = run_job(
      jobs_,
      // The displays, or the text of why there are none.
      [handler, method]() -> std::variant<DisplayList, QString> {
        const OperationResult<DisplayList> result = handler->list_displays(method, true);
        if (!result.success) {
          const QString error = result.error_text();
          return error.isEmpty() ? QStringLiteral("display discovery failed") : error;
        }
        // Success without a value counts as an empty list, not as an error.
        return result.value.value_or(DisplayList{});
      },
      [self, quiet](const std::variant<DisplayList, QString>& value) {
        if (!self || self->closing_) return;
        // Cleared before any signal goes out, so that slots reacting to the result do not find the
        // finished job still in dt_.
        self->dt_ = nullptr;
        if (const auto* error = std::get_if<QString>(&value)) {
          if (!quiet) Q_EMIT self->log(QStringLiteral("[ERROR] displays: ") + *error);
          // Sent for quiet scans too: the manager dialog waits for this signal to enable its
          // refresh button again.
          Q_EMIT self->displays_failed(*error);
          return;
        }
        self->accept_displays(std::get<DisplayList>(value), quiet);
      },
      [self, quiet](const JobError& failure) {
        if (!self || self->closing_) return;
        self->dt_ = nullptr;
        const QString& error = failure.text();
        if (!quiet) Q_EMIT self->log(QStringLiteral("[ERROR] displays: ") + error);
        Q_EMIT self->displays_failed(error);
      });
}

void MirrorPanel::set_displays(const DisplayList& displays, bool quiet) {
  if (closing_) return;
  accept_displays(displays, quiet);
}

const DisplayList& MirrorPanel::displays() const { return selection_->displays(); }

bool MirrorPanel::fixed_display() const { return selection_->fixed(); }

void MirrorPanel::accept_displays(const DisplayList& displays, bool quiet) {
  // A list that selection_ does not accept ends here, with no update and no displays_changed.
  if (!selection_->accept(displays)) return;
  if (btn_manage_displays_) btn_manage_displays_->setEnabled(true);
  sync_all_displays_button();
  update_idle_shape();
  // A quiet scan is still worth a line when there is a choice to make: with one display it logs
  // nothing, with two it logs "2 display(s) found".
  if (!quiet || selection_->displays().size() > 1) Q_EMIT log(QStringLiteral("[OK] %1 display(s) found").arg(selection_->displays().size()));
  Q_EMIT displays_changed(selection_->displays());
}

void MirrorPanel::on_picker_activated(int index) {
  if (closing_) return;
  // The picker has already moved when this runs, so a refusal must also set the selection back to
  // the display being recorded; that is what the second argument asks for.
  if (integrated_recording_blocks(QStringLiteral("Stop the current recording before changing displays."), true))
    return;
  const std::optional<long long> id = selection_->id_at(index);
  select_display(id);
  // A running screen, scrcpy's or the screencap view, moves to the chosen
  // display.
  if (session_->process() || screencap_view()) start(id.value_or(0));
}

void MirrorPanel::select_display(std::optional<long long> id) {
  // The video aspect belongs to the picture of the former display. Without it display_aspect()
  // falls back to the idle screen's shape until a new value is set.
  if (selection_->select(id)) video_aspect_.reset();
  update_idle_shape();
}

void MirrorPanel::update_idle_shape() {
  if (!empty_state_) return;
  empty_state_->set_device(automotive_, selection_->selected_size());
  Q_EMIT display_shape_changed();
}

void MirrorPanel::set_default_display_size(const QString& size) {
  selection_->set_default_size(size);
  update_idle_shape();
}

// The shape comes from the video if known, else from the idle screen, else it is 16:9.
double MirrorPanel::display_aspect() const {
  if (video_aspect_) return *video_aspect_;
  if (empty_state_) return empty_state_->aspect();
  return 16.0 / 9.0;
}

std::optional<long long> MirrorPanel::input_display_id() const {
  // While a screen is active its own display wins over the picker's, so input goes to the picture
  // the user sees. Display 0 and no display both become nothing, the form used for the default
  // display: 2 stays 2, 0 becomes nothing.
  std::optional<long long> id;
  if (is_active() && session_->spec().display_id)
    id = session_->spec().display_id;
  else
    id = selection_->current_id();
  if (!id || *id == 0) return std::nullopt;
  return id;
}

void MirrorPanel::sync_all_displays_button() {
  if (!btn_ivi_) return;
  // One display on an ordinary device hides the button; two displays, or a head unit with just
  // one, show it. A fixed display hides it in either case.
  btn_ivi_->setVisible(!selection_->fixed() && (automotive_ || selection_->displays().size() > 1));
}

// The panel is tied to one display, so the controls for choosing a display, audio, options and
// maximizing are hidden.
void MirrorPanel::set_fixed_display(const DisplayInfo& display) {
  if (selection_->fix(display)) video_aspect_.reset();
  for (QWidget* w : QList<QWidget*>{cmb_display_, btn_audio_, btn_opts_, btn_max_}) w->setVisible(false);
  sync_all_displays_button();
  update_idle_shape();
}

void MirrorPanel::open_ivi_view() { Q_EMIT all_displays_requested(); }

bool MirrorPanel::integrated_recording_blocks(const QString& message, bool restore_selection) {
  if (!recorder_->integrated()) return false;
  if (restore_selection) select_display(recorder_->display());
  set_status_plain(message, true);
  return true;
}

// The picker has not moved on this path, so a refusal needs no restoring of the selection. A
// running process is stopped first, then the screen starts on the new display.
void MirrorPanel::select_and_mirror(long long id) {
  if (integrated_recording_blocks(QStringLiteral("Stop the current recording before changing displays."))) return;
  select_display(id);
  if (session_->process()) stop();
  start(id);
}

void MirrorPanel::select_and_record(long long id) {
  select_display(id);
  begin_record(id, false);
}

void MirrorPanel::show_display_manager() {
  if (closing_) return;
  auto* dialog = new QDialog(this);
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
  table->setHorizontalHeaderLabels(
      {QStringLiteral("Display ID"), QStringLiteral("Resolution"), QStringLiteral("Status"), QStringLiteral("Actions")});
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
  connect(close, &QPushButton::clicked, dialog, &QDialog::reject);

  QPointer<QDialog> guard(dialog);
  // Rebuilds the rows from selection_, at first and again after each accepted list. With no
  // displays known it shows one placeholder row, so the actions can be reached before a scan has
  // answered.
  auto fill = [this, table, dialog] {
    DisplayList rows = selection_->displays();
    if (rows.empty()) {
      DisplayInfo placeholder;
      placeholder.size = QStringLiteral("primary");
      rows.push_back(placeholder);
    }
    table->setRowCount(static_cast<int>(rows.size()));
    const std::optional<long long> current = selection_->current_id();
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
      const DisplayInfo& d = rows[static_cast<std::size_t>(r)];
      QString name = QStringLiteral("Display %1").arg(d.id);
      if (d.id == 0) name += QStringLiteral(" (Primary)");
      table->setItem(r, 0, new QTableWidgetItem(name));
      table->setItem(r, 1, new QTableWidgetItem(d.size.isEmpty() ? QStringLiteral("default") : d.size));
      // With nothing selected, display 0 counts as the active one.
      const bool active = current ? *current == d.id : d.id == 0;
      table->setItem(r, 2, new QTableWidgetItem(active ? QStringLiteral("Active") : QStringLiteral("Available")));
      auto* cell = new QWidget(table);
      auto* h = new QHBoxLayout(cell);
      h->setContentsMargins(4, 2, 4, 2);
      h->setSpacing(6);
      const long long id = d.id;
      QPointer<MirrorPanel> self(this);
      auto add = [&](const QString& text, const QString& tip, std::function<void()> act) {
        auto* b = new QPushButton(text, cell);
        b->setProperty("role", QStringLiteral("ghost"));
        b->setToolTip(tip);
        // The dialog closes before the action runs, so a screen start or a recording does not
        // happen behind a modal window. WA_DeleteOnClose deletes through deleteLater(), so this
        // lambda and its act outlive the close() call.
        connect(b, &QPushButton::clicked, dialog, [dialog, act = std::move(act)] {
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
        if (self) self->take_screenshot(id);
      });
      // The table owns its cell widgets and deletes the one it replaces, so refilling does not
      // pile up old buttons.
      table->setCellWidget(r, 3, cell);
    }
    table->resizeRowsToContents();
  };
  fill();
  const auto changed = connect(this, &MirrorPanel::displays_changed, dialog, [this, fill, status, refresh] {
    fill();
    status->setText(QStringLiteral("Found %1 display(s)").arg(selection_->displays().size()));
    refresh->setEnabled(true);
  });
  const auto failed = connect(this, &MirrorPanel::displays_failed, dialog, [status, refresh](const QString& error) {
    status->setText(QStringLiteral("Display query error: ") + error);
    refresh->setEnabled(true);
  });
  auto do_refresh = [this, status, refresh] {
    // Disabled until displays_changed or displays_failed arrives. If a scan is already running,
    // refresh_displays() starts no second one and the outcome of the running scan is the one shown
    // here.
    refresh->setEnabled(false);
    status->setText(QStringLiteral("Querying device displays…"));
    refresh_displays(false);
  };
  connect(refresh, &QPushButton::clicked, dialog, do_refresh);
  // Disconnected on finish rather than on deletion, which comes later, so a late scan result does
  // not refill a closed dialog.
  connect(dialog, &QDialog::finished, this, [this, changed, failed] {
    disconnect(changed);
    disconnect(failed);
  });
  dialog->setModal(true);
  dialog->open();
  // Connected and opened first, so that the scan's answer finds its listeners; a known list is
  // shown as it is, without a new scan.
  if (selection_->displays().empty()) do_refresh();
}

}  // namespace velmora::gui
