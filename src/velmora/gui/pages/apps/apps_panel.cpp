#include "velmora/gui/pages/apps/apps_panel.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

#include "velmora/core/handler.h"
#include "velmora/gui/pages/adb_gate.h"
#include "velmora/gui/toolkit/flowlayout.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/plain_text.h"
#include "velmora/gui/toolkit/prompter.h"
#include "velmora/gui/toolkit/qtutil.h"
#include "velmora/util/text.h"

namespace velmora::gui {

namespace {

// A flat, inert icon that repaints in the live theme.
QToolButton* icon_badge(const QString& name, const QString& tone, int size) {
  auto* b = new QToolButton;
  b->setObjectName(QStringLiteral("iconButton"));
  b->setIcon(icon(name, tone));
  b->setIconSize(QSize(size, size));
  b->setAutoRaise(true);
  b->setFocusPolicy(Qt::NoFocus);
  b->setAttribute(Qt::WA_TransparentForMouseEvents);
  return b;
}

QPushButton* tool_button(const QString& text, const QString& role, const QString& icon_name, const QString& tone,
                         const QString& tip) {
  auto* b = new QPushButton(icon(icon_name, tone), text);
  b->setProperty("role", QVariant(role));
  b->setToolTip(tip);
  return b;
}

const QString SYSTEM_TIP = QStringLiteral("Untick Third-party only to include system apps.");

// Android's package names: letters, digits, "_" and ".", starting with a
// letter. A listed name that is not one (a device may list anything) is
// never passed to a package command, where "-k" would become an option.
bool valid_package_name(const QString& name) {
  static const QRegularExpression form(QStringLiteral("^[A-Za-z][A-Za-z0-9_.]*$"));
  return form.match(name).hasMatch();
}

}  // namespace

AppsPanel::AppsPanel(const PageContext& context, QWidget* parent)
    : TabPage(parent), handler_(context.handler), automotive_(context.automotive), adb_gate_(context.gate) {
  setObjectName(QStringLiteral("appsPanel"));
  package_icon_ = icon(QStringLiteral("apps"), QStringLiteral("orange"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto [toolbar, row] = page_toolbar(this);
  btn_install_ =
      tool_button(QStringLiteral("Install APK(s)…"), QStringLiteral("ok"), QStringLiteral("download"),
                  QStringLiteral("on-accent"), QStringLiteral("Install one APK, or several split APKs together"));
  filter_ = new QLineEdit;
  filter_->setPlaceholderText(QStringLiteral("Filter packages…"));
  filter_->setMinimumWidth(140);
  filter_->addAction(icon(QStringLiteral("search")), QLineEdit::LeadingPosition);
  third_party_ = new QCheckBox(QStringLiteral("Third-party only"));
  third_party_->setToolTip(
      QStringLiteral("Untick to include system / preinstalled apps — on IVI head units almost every app is one."));
  third_party_->setChecked(!automotive_);
  btn_refresh_ = tool_button(QStringLiteral("Refresh"), QStringLiteral("ghost"), QStringLiteral("refresh"),
                             QStringLiteral("green"), QStringLiteral("Reload the package list from the device"));
  btn_start_ = tool_button(QStringLiteral("Start"), QStringLiteral("ghost"), QStringLiteral("play"),
                           QStringLiteral("green"), QStringLiteral("Launch the selected app"));
  btn_stop_ = tool_button(QStringLiteral("Stop"), QStringLiteral("ghost"), QStringLiteral("stop"),
                          QStringLiteral("amber"), QStringLiteral("Force-stop the selected app"));
  btn_clear_ = tool_button(QStringLiteral("Clear data"), QStringLiteral("ghost"), QStringLiteral("eraser"),
                           QStringLiteral("red"), QStringLiteral("Clear all data of the selected app"));
  btn_uninstall_ = tool_button(QStringLiteral("Uninstall"), QStringLiteral("danger"), QStringLiteral("trash"),
                               QStringLiteral("on-danger"), QStringLiteral("Uninstall the selected app"));
  row->addWidget(btn_install_);
  row->addSpacing(8);
  row->addWidget(filter_, 1);
  row->addWidget(third_party_);
  row->addWidget(btn_refresh_);
  row->addSpacing(8);
  row->addWidget(btn_start_);
  row->addWidget(btn_stop_);
  row->addWidget(btn_clear_);
  row->addWidget(btn_uninstall_);
  outer->addWidget(toolbar);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(12, 12, 12, 12);
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("card"));
  auto* card_layout = new QVBoxLayout(card);
  card_layout->setContentsMargins(0, 0, 0, 0);
  card_layout->setSpacing(0);
  auto* header = new QWidget;
  header->setObjectName(QStringLiteral("cardHeader"));
  header->setAttribute(Qt::WA_StyledBackground);
  auto* head = new QHBoxLayout(header);
  head->setContentsMargins(12, 8, 12, 8);
  head->setSpacing(6);
  head->addWidget(icon_badge(QStringLiteral("apps"), QStringLiteral("orange"), 16));
  auto* title = new QLabel(QStringLiteral("Installed packages"));
  title->setObjectName(QStringLiteral("cardTitle"));
  head->addWidget(title);
  head->addStretch(1);
  count_ = new QLabel;
  count_->setObjectName(QStringLiteral("mutedHint"));
  head->addWidget(count_);
  card_layout->addWidget(header);

  auto* box = new QVBoxLayout;
  box->setContentsMargins(6, 6, 6, 6);
  list_ = new QListWidget;
  list_->setContentsMargins(4, 4, 4, 4);
  list_->setIconSize(QSize(18, 18));
  box->addWidget(list_);
  empty_ = new QWidget;
  auto* empty_layout = new QVBoxLayout(empty_);
  empty_layout->setContentsMargins(12, 12, 12, 12);
  empty_layout->setSpacing(6);
  empty_layout->addStretch(1);
  empty_layout->addWidget(icon_badge(QStringLiteral("search"), QStringLiteral("orange"), 40), 0, Qt::AlignHCenter);
  empty_title_ = plain_label(new QLabel);
  empty_title_->setObjectName(QStringLiteral("cardTitle"));
  empty_title_->setAlignment(Qt::AlignCenter);
  empty_layout->addWidget(empty_title_);
  empty_hint_ = plain_label(new QLabel);
  empty_hint_->setObjectName(QStringLiteral("mutedHint"));
  empty_hint_->setAlignment(Qt::AlignCenter);
  empty_hint_->setWordWrap(true);
  empty_layout->addWidget(empty_hint_);
  empty_layout->addStretch(2);
  empty_->hide();
  box->addWidget(empty_, 1);
  card_layout->addLayout(box, 1);
  body->addWidget(card);
  outer->addLayout(body, 1);

  connect(btn_install_, &QPushButton::clicked, this, &AppsPanel::install);
  connect(filter_, &QLineEdit::textChanged, this, [this] { apply_filter(); });
  connect(third_party_, &QCheckBox::toggled, this, &AppsPanel::on_third_party_toggled);
  connect(btn_refresh_, &QPushButton::clicked, this, &AppsPanel::refresh);
  connect(list_, &QListWidget::currentRowChanged, this, [this] { update_actions(); });
  connect(btn_start_, &QPushButton::clicked, this, [this] {
    const auto package = selected_package();
    if (!package || !checked_name(QStringLiteral("start"), *package)) return;
    run_action(
        QStringLiteral("start"),
        [p = *package](ADBHandler& h) { return QString::fromLatin1(util::py_bool(unwrap(h.start_app(p, true)))); },
        true, false);
  });
  connect(btn_stop_, &QPushButton::clicked, this, [this] {
    const auto package = selected_package();
    if (!package || !checked_name(QStringLiteral("stop"), *package)) return;
    run_action(
        QStringLiteral("stop"),
        [p = *package](ADBHandler& h) { return QString::fromLatin1(util::py_bool(unwrap(h.stop_app(p, true)))); }, true,
        false);
  });
  connect(btn_clear_, &QPushButton::clicked, this, [this] {
    ask_and_run(
        QStringLiteral("Clear data"), QStringLiteral("Clear all data for %1?"), QStringLiteral("clear"),
        [](ADBHandler& h, const QString& p) { return unwrap(h.clear_app(p, true)); }, false);
  });
  connect(btn_uninstall_, &QPushButton::clicked, this, [this] {
    ask_and_run(
        QStringLiteral("Uninstall"), QStringLiteral("Uninstall %1?"), QStringLiteral("uninstall"),
        [](ADBHandler& h, const QString& p) { return unwrap(h.uninstall(p, false, true)); }, true);
  });
  update_actions();
}

AppsPanel::~AppsPanel() { close_panel(); }

void AppsPanel::showEvent(QShowEvent* event) {
  TabPage::showEvent(event);
  if (loaded_ || closed_) return;
  loaded_ = true;
  refresh();
}

// ---------------------------------------------------------------- listing

void AppsPanel::status_row(const QString& text, const QString& icon_name, const QString& tone) {
  list_->clear();
  auto* item = new QListWidgetItem(icon(icon_name, tone), text);
  // A status row is never taken for a package.
  item->setData(Qt::UserRole, true);
  list_->addItem(item);
}

void AppsPanel::refresh() {
  if (closed_) return;
  status_row(QStringLiteral("Loading…"), QStringLiteral("refresh"), QStringLiteral("dim"));
  list_->show();
  empty_->hide();
  update_actions();
  if (listing_) {
    refresh_pending_ = true;
    return;
  }
  start_listing();
}

void AppsPanel::start_listing() {
  listing_ = true;
  refresh_pending_ = false;
  const bool third = third_party_->isChecked();
  std::function<QStringList()> fn = [handler = handler_, third]() -> QStringList {
    if (!handler) throw std::runtime_error("no device handler");
    ListPackagesOptions options;
    options.third_party = third;
    return unwrap(handler->list_packages(options, true));
  };
  if (adb_gate_) fn = adb_gate_->wrap(std::move(fn));
  auto finished = [this]() -> bool {
    listing_ = false;
    if (closed_) return false;
    if (refresh_pending_) {
      start_listing();
      return false;
    }
    return true;
  };
  run_job(
      jobs_, [fn = std::move(fn)]() { return fn(); },
      [this, finished](const QStringList& names) {
        if (finished()) on_listed(names);
      },
      [this, finished](const JobError& error) {
        if (finished()) on_list_failed(error.text());
      });
}

void AppsPanel::on_listed(const QStringList& names) {
  all_ = names;
  listed_ = true;
  apply_filter();
  Q_EMIT log(QStringLiteral("[OK] ") + QString::number(names.size()) + QStringLiteral(" packages"));
}

void AppsPanel::on_list_failed(const QString& error) {
  status_row(QStringLiteral("Could not list packages — see the log"), QStringLiteral("alert"), QStringLiteral("red"));
  list_->show();
  empty_->hide();
  update_count();
  update_actions();
  Q_EMIT log(QStringLiteral("[ERROR] packages: ") + error);
}

void AppsPanel::apply_filter() {
  if (closed_) return;
  // Blanks the user typed count: "android " matches no package name.
  const QString match = filter_->text().toLower();
  list_->clear();
  for (const QString& name : all_) {
    if (!match.isEmpty() && !name.toLower().contains(match)) continue;
    auto* item = new QListWidgetItem(package_icon_, name);
    item->setToolTip(plain_tooltip({name}));
    list_->addItem(item);
  }
  update_count();
  update_actions();
  if (!listed_ || list_->count() > 0) {
    list_->show();
    empty_->hide();
    return;
  }
  const QString tip = third_party_->isChecked() ? SYSTEM_TIP : QString();
  if (!all_.isEmpty()) {
    empty_title_->setText(QStringLiteral("No packages match “") + filter_->text().trimmed() + QStringLiteral("”"));
    empty_hint_->setText(tip.isEmpty() ? QStringLiteral("Try a shorter filter.")
                                       : QStringLiteral("Try a shorter filter. ") + tip);
  } else {
    empty_title_->setText(QStringLiteral("No packages found"));
    empty_hint_->setText(tip.isEmpty() ? QStringLiteral("The device reported no packages.") : tip);
  }
  list_->hide();
  empty_->show();
}

void AppsPanel::update_count() {
  const int n = static_cast<int>(all_.size());
  int shown = 0;
  for (int i = 0; i < list_->count(); ++i)
    if (!list_->item(i)->data(Qt::UserRole).toBool()) ++shown;
  if (n == 0) {
    count_->clear();
  } else if (shown == n) {
    count_->setText(QString::number(n) + QStringLiteral(" packages"));
  } else {
    count_->setText(QString::number(shown) + QStringLiteral(" of ") + QString::number(n) + QStringLiteral(" packages"));
  }
}

std::optional<QString> AppsPanel::selected_package() const {
  const QListWidgetItem* item = list_->currentItem();
  if (!item || item->data(Qt::UserRole).toBool()) return std::nullopt;
  if (!all_.contains(item->text())) return std::nullopt;
  return item->text();
}

void AppsPanel::update_actions() {
  const bool selected = selected_package().has_value();
  for (QPushButton* b : {btn_start_, btn_stop_, btn_clear_, btn_uninstall_}) b->setEnabled(selected);
}

// ---------------------------------------------------------------- the device kind

void AppsPanel::on_third_party_toggled() {
  third_user_changed_ = true;
  if (loaded_) refresh();
}

void AppsPanel::set_automotive_default(bool automotive) {
  automotive_ = automotive;
  if (third_user_changed_) return;
  const bool wanted = !automotive;
  if (third_party_->isChecked() == wanted) return;
  {
    const QSignalBlocker block(third_party_);
    third_party_->setChecked(wanted);
  }
  if (loaded_) refresh();
}

// ---------------------------------------------------------------- actions

void AppsPanel::install() {
  if (closed_) return;
  const QStringList files = prompter().open_files(this, QStringLiteral("Select APK(s)"), QString(),
                                                  QStringLiteral("APK files (*.apk *.apks *.apkm);;All files (*)"));
  if (files.isEmpty()) return;
  Q_EMIT log(QStringLiteral("[INFO] Installing ") + QString::number(files.size()) + QStringLiteral(" APK(s)…"));
  // Installs take no adb slot: a long install never holds one.
  if (files.size() == 1) {
    run_action(
        QStringLiteral("install"),
        [apk = files.front()](ADBHandler& h) {
          InstallOptions options;
          options.grant_perms = true;
          return unwrap(h.install(apk, options, true));
        },
        false, true);
  } else {
    run_action(
        QStringLiteral("install"),
        [files](ADBHandler& h) {
          InstallMultipleOptions options;
          options.grant_perms = true;
          return unwrap(h.install_multiple(files, options, true));
        },
        false, true);
  }
}

void AppsPanel::ask_and_run(const QString& title, const QString& question, const QString& label,
                            std::function<QString(ADBHandler&, const QString&)> op, bool refresh_after) {
  const auto package = selected_package();
  if (!package || closed_ || !checked_name(label, *package)) return;
  // The box shows its text as plain text: the package name is the device's.
  if (ask(this, title, question.arg(*package)) != QMessageBox::Yes) return;
  run_action(
      label, [op = std::move(op), p = *package](ADBHandler& h) { return op(h, p); }, true, refresh_after);
}

bool AppsPanel::checked_name(const QString& label, const QString& package) {
  if (valid_package_name(package)) return true;
  Q_EMIT log(QStringLiteral("[ERROR] %1: “%2” is not a valid package name (letters, digits, _ and ., starting with a "
                            "letter); nothing was run")
                 .arg(label, package));
  return false;
}

void AppsPanel::run_action(const QString& label, std::function<QString(ADBHandler&)> op, bool through_gate,
                           bool refresh_after) {
  if (closed_) return;
  std::function<QString()> fn = [handler = handler_, op = std::move(op)]() -> QString {
    if (!handler) throw std::runtime_error("no device handler");
    return op(*handler);
  };
  if (through_gate && adb_gate_) fn = adb_gate_->wrap(std::move(fn));
  run_job(
      jobs_, [fn = std::move(fn)]() { return fn(); },
      [this, label, refresh_after](const QString& text) {
        if (closed_) return;
        Q_EMIT log(QStringLiteral("[OK] ") + label + QStringLiteral(": ") + text);
        if (refresh_after) refresh();
      },
      [this, label](const JobError& error) {
        if (closed_) return;
        Q_EMIT log(QStringLiteral("[ERROR] ") + label + QStringLiteral(": ") + error.text());
      });
}

void AppsPanel::close_panel() noexcept {
  if (closed_) return;
  closed_ = true;
  refresh_pending_ = false;
  close_jobs(jobs_);
  all_.clear();
  list_->clear();
}

void AppsPanel::facts_learnt(const DeviceFacts&, bool automotive) { set_automotive_default(automotive); }

}  // namespace velmora::gui
