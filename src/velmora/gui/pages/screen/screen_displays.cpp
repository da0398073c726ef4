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
#include "velmora/gui/pages/screen/idle_screen.h"
#include "velmora/gui/pages/screen/screen_captures.h"
#include "velmora/gui/toolkit/plain_text.h"

namespace velmora::gui {

void MirrorPanel::Displays::refresh(bool quiet) {
  if (p_.closing_) return;
  if (scanning()) {
    if (!quiet) Q_EMIT p_.log(QStringLiteral("[INFO] Display scan is already running."));
    return;
  }
  if (!p_.handler_) return;
  if (!quiet) Q_EMIT p_.log(QStringLiteral("[INFO] Listing displays…"));
  auto handler = p_.handler_;
  const QString method = quiet ? QStringLiteral("adb") : QStringLiteral("auto");
  QPointer<MirrorPanel> self(&p_);
  scan_ = run_job(
      jobs_,
      // The displays, or the text of why there are none.
      [handler, method]() -> std::variant<DisplayList, QString> {
        const OperationResult<DisplayList> result = handler->list_displays(method, true);
        if (!result.success) {
          const QString error = result.error_text();
          return error.isEmpty() ? QStringLiteral("display discovery failed") : error;
        }
        return result.value.value_or(DisplayList{});
      },
      [self, quiet](const std::variant<DisplayList, QString>& value) {
        if (!self || self->closing_) return;
        self->displays_->scan_ = nullptr;
        if (const auto* error = std::get_if<QString>(&value)) {
          if (!quiet) Q_EMIT self->log(QStringLiteral("[ERROR] displays: ") + *error);
          Q_EMIT self->displays_failed(*error);
          return;
        }
        self->displays_->accept(std::get<DisplayList>(value), quiet);
      },
      [self, quiet](const JobError& failure) {
        if (!self || self->closing_) return;
        self->displays_->scan_ = nullptr;
        const QString& error = failure.text();
        if (!quiet) Q_EMIT self->log(QStringLiteral("[ERROR] displays: ") + error);
        Q_EMIT self->displays_failed(error);
      });
}

void MirrorPanel::Displays::accept(const DisplayList& displays, bool quiet) {
  DisplaySelection& selection = *p_.selection_;
  if (!selection.accept(displays)) return;
  p_.popover_->enable_display_manager();
  sync_all_displays_button();
  update_idle_shape();
  if (!quiet || selection.displays().size() > 1)
    Q_EMIT p_.log(QStringLiteral("[OK] %1 display(s) found").arg(selection.displays().size()));
  Q_EMIT p_.displays_changed(selection.displays());
}

void MirrorPanel::Displays::picker_activated(int index) {
  if (p_.closing_) return;
  if (p_.captures_->recording_blocks(QStringLiteral("Stop the current recording before changing displays."), true))
    return;
  const std::optional<long long> id = p_.selection_->id_at(index);
  select(id);
  // A running screen, scrcpy's or the screencap view, moves to the chosen
  // display.
  if (p_.session_->process() || p_.screencap_view()) p_.start(id.value_or(0));
}

void MirrorPanel::Displays::select(std::optional<long long> id) {
  if (p_.selection_->select(id) && p_.surface_) p_.surface_->forget_aspect();
  update_idle_shape();
}

void MirrorPanel::Displays::update_idle_shape() {
  if (!p_.surface_) return;
  p_.surface_->idle()->set_device(p_.automotive_, p_.selection_->selected_size());
  Q_EMIT p_.display_shape_changed();
}

void MirrorPanel::Displays::set_default_size(const QString& size) {
  p_.selection_->set_default_size(size);
  update_idle_shape();
}

void MirrorPanel::Displays::sync_all_displays_button() {
  const DisplaySelection& selection = *p_.selection_;
  p_.popover_->show_all_displays(!selection.fixed() && (p_.automotive_ || selection.displays().size() > 1));
}

void MirrorPanel::Displays::fix(const DisplayInfo& display) {
  if (p_.selection_->fix(display) && p_.surface_) p_.surface_->forget_aspect();
  p_.toolbar_->hide_display_choices();
  sync_all_displays_button();
  update_idle_shape();
}

void MirrorPanel::Displays::select_and_mirror(long long id) {
  if (p_.captures_->recording_blocks(QStringLiteral("Stop the current recording before changing displays."))) return;
  select(id);
  if (p_.session_->process()) p_.stop();
  p_.start(id);
}

void MirrorPanel::Displays::select_and_record(long long id) {
  select(id);
  p_.begin_record(id, false);
}

void MirrorPanel::Displays::show_manager() {
  if (p_.closing_) return;
  auto* dialog = new QDialog(&p_);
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
  MirrorPanel* panel = &p_;
  auto fill = [panel, table, dialog] {
    DisplayList rows = panel->selection_->displays();
    if (rows.empty()) {
      DisplayInfo placeholder;
      placeholder.size = QStringLiteral("primary");
      rows.push_back(placeholder);
    }
    table->setRowCount(static_cast<int>(rows.size()));
    const std::optional<long long> current = panel->selection_->current_id();
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
      const DisplayInfo& d = rows[static_cast<std::size_t>(r)];
      QString name = QStringLiteral("Display %1").arg(d.id);
      if (d.id == 0) name += QStringLiteral(" (Primary)");
      table->setItem(r, 0, new QTableWidgetItem(name));
      table->setItem(r, 1, new QTableWidgetItem(d.size.isEmpty() ? QStringLiteral("default") : d.size));
      const bool active = current ? *current == d.id : d.id == 0;
      table->setItem(r, 2, new QTableWidgetItem(active ? QStringLiteral("Active") : QStringLiteral("Available")));
      auto* cell = new QWidget(table);
      auto* h = new QHBoxLayout(cell);
      h->setContentsMargins(4, 2, 4, 2);
      h->setSpacing(6);
      const long long id = d.id;
      QPointer<MirrorPanel> self(panel);
      auto add = [&](const QString& text, const QString& tip, std::function<void()> act) {
        auto* b = new QPushButton(text, cell);
        b->setProperty("role", QStringLiteral("ghost"));
        b->setToolTip(tip);
        QObject::connect(b, &QPushButton::clicked, dialog, [dialog, act = std::move(act)] {
          dialog->close();
          act();
        });
        h->addWidget(b);
      };
      add(QStringLiteral("▶ Start"), QStringLiteral("Mirror Display %1").arg(id), [self, id] {
        if (self) self->displays_->select_and_mirror(id);
      });
      add(QStringLiteral("Record"), QStringLiteral("Record Display %1").arg(id), [self, id] {
        if (self) self->displays_->select_and_record(id);
      });
      add(QStringLiteral("Screenshot"), QStringLiteral("Screenshot Display %1").arg(id), [self, id] {
        if (self) self->take_screenshot(id);
      });
      table->setCellWidget(r, 3, cell);
    }
    table->resizeRowsToContents();
  };
  fill();
  const auto changed = QObject::connect(panel, &MirrorPanel::displays_changed, dialog, [panel, fill, status, refresh] {
    fill();
    status->setText(QStringLiteral("Found %1 display(s)").arg(panel->selection_->displays().size()));
    refresh->setEnabled(true);
  });
  const auto failed =
      QObject::connect(panel, &MirrorPanel::displays_failed, dialog, [status, refresh](const QString& error) {
        status->setText(QStringLiteral("Display query error: ") + error);
        refresh->setEnabled(true);
      });
  auto do_refresh = [panel, status, refresh] {
    refresh->setEnabled(false);
    status->setText(QStringLiteral("Querying device displays…"));
    panel->refresh_displays(false);
  };
  QObject::connect(refresh, &QPushButton::clicked, dialog, do_refresh);
  QObject::connect(dialog, &QDialog::finished, panel, [changed, failed] {
    QObject::disconnect(changed);
    QObject::disconnect(failed);
  });
  dialog->setModal(true);
  dialog->open();
  if (p_.selection_->displays().empty()) do_refresh();
}

}  // namespace velmora::gui
