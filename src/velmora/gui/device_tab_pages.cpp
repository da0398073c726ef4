// The device tab's pages: adopting the handler, building the pages (Terminal
// and Device Control at connect, the others when first shown), the device
// details, the displays page, page routing, saving output, workspace
// activity; and split view.
#include <QApplication>
#include <QComboBox>
#include <QSet>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "velmora/gui/android_shell.h"
#include "velmora/gui/ansi_console.h"
#include "velmora/gui/apps_panel.h"
#include "velmora/gui/local_shell.h"
#include "velmora/gui/camera_panel.h"
#include "velmora/gui/controls_panel.h"
#include "velmora/gui/device_commands.h"
#include "velmora/gui/device_tab.h"
#include "velmora/gui/device_tab_detail.h"
#include "velmora/gui/display_wall.h"
#include "velmora/gui/file_browser.h"
#include "velmora/gui/flowlayout.h"
#include "velmora/gui/icons.h"
#include "velmora/gui/logcat_panel.h"
#include "velmora/gui/mirror_panel.h"
#include "velmora/gui/phone_panel.h"
#include "velmora/gui/prompt.h"
#include "velmora/gui/shell_panel.h"

namespace velmora::gui {

using util::Json;

namespace {

// Ties a tab label to the icon name and tone that section_icon passes to icon(). Fields are plain
// C strings converted with fromLatin1, so entries must stay within Latin-1.
struct SectionIcon {
  const char* label;
  const char* icon;
  const char* tone;
};

// The display wall has two entries because add_ivi_tab titles it "IVI Displays" or "Displays"
// depending on automotive_. A renamed tab needs its entry here changed too, or it falls back to
// the "apps" icon.
const SectionIcon SECTION_ICONS[] = {
    {"Terminal", "terminal", "teal"},     {"Logcat", "logcat", "amber"}, {"Files", "folder", "blue"},
    {"Device Control", "screen-control", "purple"}, {"Apps", "apps", "orange"}, {"Webcam", "video", "red"},
    {"Phone", "phone", "green"},          {"IVI Displays", "car", "pink"}, {"Displays", "screen-control", "pink"},
};

// Finds the icon by an exact, case-sensitive comparison with the tab's visible label, not its key.
// A label without an entry gets the "apps" icon in its default tone.
QIcon section_icon(const QString& label) {
  for (const auto& s : SECTION_ICONS)
    if (label == QLatin1String(s.label)) return icon(QString::fromLatin1(s.icon), QString::fromLatin1(s.tone));
  return icon(QStringLiteral("apps"));
}

struct SplitMeta {
  const char* key;
  const char* emoji;
  const char* label;
};

// The pages that can go into a split pane. Each key is the one name split code accepts for its
// page, since subtabs_ also holds aliases. The order matters twice: it is the order of the
// dialog's entries and it decides the preselection, so with all four present a two-pane split
// starts as Terminal and Device Control.
const SplitMeta SPLIT_VIEW_META[] = {
    {"shell", "⌨", "Terminal"},
    {"controls", "🎛", "Device Control"},
    {"files", "📁", "Files"},
    {"logcat", "📜", "Logcat"},
};

// Tab order that restore_tab_order rebuilds after a split; it has to match the order in which
// on_connected adds the pages, with the display wall last. The aliases "terminal" and "mirror" are
// left out because they name the same widgets as "shell" and "controls".
const char* const CANONICAL_ORDER[] = {"shell", "logcat", "files", "controls", "apps", "phone", "webcam", "ivi"};

// Reads one field as display text without throwing: a string is trimmed, an integer is printed (34
// gives "34"), and a missing key, a non-object or another type gives an empty string. Callers
// therefore test only for emptiness.
QString text_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  const auto it = obj.find(key);
  if (it == obj.end()) return {};
  if (it->is_string()) return QString::fromStdString(it->get<std::string>()).trimmed();
  if (it->is_number_integer()) return QString::number(it->get<long long>());
  return {};
}

// The dialog that asks which page goes into which pane; `picked` holds the
// preselected entries and, when OK is pressed, the chosen ones.
bool run_split_dialog(QWidget* parent, const QString& name, const QStringList& positions, const QStringList& items,
                      QList<int>& picked) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("splitDialog"));
  dialog.setWindowTitle(QStringLiteral("Split view"));
  dialog.setModal(true);
  dialog.setMinimumWidth(360);
  auto* layout = new QVBoxLayout(&dialog);
  auto* hint = new QLabel(name + QLatin1Char('\n') +
                              QStringLiteral("Choose distinct views. The panes share this one device session."),
                          &dialog);
  hint->setObjectName(QStringLiteral("settingsHint"));
  hint->setTextFormat(Qt::PlainText);
  hint->setWordWrap(true);
  layout->addWidget(hint);
  auto* form = new QFormLayout;
  QList<QComboBox*> combos;
  for (int i = 0; i < positions.size(); ++i) {
    auto* combo = new QComboBox(&dialog);
    combo->addItems(items);
    // value(i) yields 0 when picked is too short, but the write-back after OK indexes picked
    // directly, so callers must pass one entry per position.
    combo->setCurrentIndex(picked.value(i));
    form->addRow(positions[i] + QLatin1Char(':'), combo);
    combos << combo;
  }
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  // Cancelling returns before picked is written, so the caller's preselection stays as it was.
  if (dialog.exec() != QDialog::Accepted) return false;
  for (int i = 0; i < combos.size(); ++i) picked[i] = combos[i]->currentIndex();
  return true;
}

}  // namespace

// ---------------------------------------------------------------- LazyPage

LazyPage::LazyPage(Factory factory, QWidget* parent) : QWidget(parent), factory_(std::move(factory)) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

// Builds the page on first need and returns the same widget afterwards. The factory is moved out
// and cleared before it runs, so it runs at most once, even if building leads back here. A factory
// that returns null leaves the holder empty for good.
QWidget* LazyPage::ensure_built() {
  if (!page_ && factory_) {
    Factory f = std::move(factory_);
    factory_ = nullptr;
    QWidget* built = f();
    if (built) {
      page_ = built;
      layout_->addWidget(built);
      // The holder may already be on screen, since showEvent is the usual trigger; showing the
      // child here makes it appear without waiting for another show.
      if (isVisible()) built->show();
    }
  }
  return page_;
}

// Drops the factory, so a page not built by now will not be built by a later show event. Returns
// the built page, or null; the page stays a child of this holder.
QWidget* LazyPage::release() {
  factory_ = nullptr;
  return page_;
}

void LazyPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ensure_built();
}

// ---------------------------------------------------------------- adopting the handler

void DeviceTab::on_connected(std::shared_ptr<ADBHandler> h, std::optional<IdentityPayload> payload) {
  // A connection that arrives after the session closed, or while a handler is already adopted, is
  // handed to release_handler and changes nothing in the tab.
  if (session_closed_ || handler) {
    release_handler(h);
    return;
  }
  handler = h;
  btn_reconnect->hide();

  const IdentityPayload p = payload.value_or(IdentityPayload{});
  const Json quick = p.has_quick_identity() ? p.quick_identity : Json::object();
  QStringList parts;
  for (const char* key : {"manufacturer", "model"}) {
    const QString t = text_of(quick, key);
    if (!t.isEmpty()) parts << t;
  }
  const QString friendly = parts.join(QLatin1Char(' '));
  // The name falls back step by step: manufacturer and model, then the target's name, the serial,
  // and finally "android". With "Acme" and "X1" it is "Acme X1"; with only a model it is the model
  // alone. The tab title further down uses friendly instead, so a fallback name does not trigger
  // title_changed.
  QString device_name = friendly;
  if (device_name.isEmpty()) device_name = target_name();
  if (device_name.isEmpty()) device_name = handler->serial().value_or(QString());
  if (device_name.isEmpty()) device_name = QStringLiteral("android");

  status->set_sentence(QStringLiteral("Connected — ") + device_name);
  title_label->setText(device_name);
  Q_EMIT log(QStringLiteral("[OK] ") + target_name() + QStringLiteral(": connected"));
  enable_actions(true);
  // Deferred to the event loop, so announce_connected runs after this function has returned and
  // the pages below exist.
  QTimer::singleShot(0, this, &DeviceTab::announce_connected);

  shell = new ShellPanel(handler, device_name, quick);
  connect(shell, &ShellPanel::log, this, &DeviceTab::log);
  connect(shell, &ShellPanel::disconnected, this, &DeviceTab::on_shell_lost);
  connect(shell, &ShellPanel::adb_reboot_requested, this, [this](const QString& mode) {
    on_local_reboot(mode.isEmpty() ? std::nullopt : std::optional<QString>(mode.toLower()));
  });
  // These consoles report their focus to eventFilter, which makes the mirror give up the keyboard
  // when one of them is entered. Widgets the shell panel does not have are skipped.
  for (QWidget* console : {static_cast<QWidget*>(shell->android_widget ? shell->android_widget->term : nullptr),
                           static_cast<QWidget*>(shell->ps_widget ? shell->ps_widget->term : nullptr),
                           static_cast<QWidget*>(shell->cmd_widget ? shell->cmd_widget->term : nullptr)})
    if (console) console->installEventFilter(this);

  // A prompt that is already known is applied at once. If the probe is still running the terminal
  // is told to expect one, and on_probe_details settles that later with apply_prompt or
  // prompt_unavailable.
  if (p.prompt) {
    shell->android_widget->apply_prompt(p.prompt->is_root, p.prompt->identity);
  } else if (p.probe_pending) {
    shell->android_widget->expect_prompt();
  }

  // A terminal-only tab stops here, before build_control_view, so it gets no mirror, dispatcher or
  // lazy pages. That is why other methods test mirror_tab before using it.
  if (terminal_only_) {
    shell->android_widget->update_identity(quick);
    add_subtab(shell, QStringLiteral("Terminal"));
    subtabs_[QStringLiteral("shell")] = shell;
    subtabs_[QStringLiteral("terminal")] = shell;
    if (!friendly.isEmpty()) Q_EMIT title_changed(friendly);
    return;
  }

  build_control_view();
  // The factories capture this shared pointer by value, so a page built much later still gets the
  // handler of this connection, and the handler stays alive while a factory holds it.
  const auto hh = handler;
  add_subtab(shell, QStringLiteral("Terminal"));
  add_lazy_page(QStringLiteral("logcat"), QStringLiteral("Logcat"), [this, hh]() -> QWidget* {
    auto* page = new LogcatPanel(hh);
    connect(page, &LogcatPanel::log, this, &DeviceTab::log);
    return page;
  });
  add_lazy_page(QStringLiteral("files"), QStringLiteral("Files"), [this, hh]() -> QWidget* {
    auto* page = new FileBrowser(hh, QStringLiteral("/sdcard"), gate_);
    connect(page, &FileBrowser::log, this, &DeviceTab::log);
    return page;
  });
  add_subtab(combo_view, QStringLiteral("Device Control"));
  add_lazy_page(QStringLiteral("apps"), QStringLiteral("Apps"), [this, hh]() -> QWidget* {
    // automotive_ is read when the page is first shown, not when the factory is stored. Details
    // that arrive earlier are thus picked up here, and details that arrive later reach the built
    // page through on_device_info.
    auto* page = new AppsPanel(hh, automotive_, nullptr, gate_);
    connect(page, &AppsPanel::log, this, &DeviceTab::log);
    return page;
  });
  add_lazy_page(QStringLiteral("phone"), QStringLiteral("Phone"), [this, hh]() -> QWidget* {
    auto* page = new PhonePanel(hh);
    connect(page, &PhonePanel::log, this, &DeviceTab::log);
    return page;
  });
  add_lazy_page(QStringLiteral("webcam"), QStringLiteral("Webcam"), [this]() -> QWidget* {
    auto* page = new CameraPanel();
    connect(page, &CameraPanel::log, this, &DeviceTab::log);
    return page;
  });
  // Shell and control view are built eagerly, so they are registered by hand where add_lazy_page
  // does it for the others. Each has two keys for one widget; code that walks subtabs_ has to
  // allow for the duplicates.
  subtabs_[QStringLiteral("shell")] = shell;
  subtabs_[QStringLiteral("terminal")] = shell;
  subtabs_[QStringLiteral("mirror")] = combo_view;
  subtabs_[QStringLiteral("controls")] = combo_view;

  connect(mirror_tab, &MirrorPanel::displays_changed, this, &DeviceTab::on_displays_found);
  connect(mirror_tab, &MirrorPanel::all_displays_requested, this, &DeviceTab::show_all_displays);

  device_tabs_->setCurrentWidget(shell);
  if (!friendly.isEmpty()) Q_EMIT title_changed(friendly);
}

void DeviceTab::build_control_view() {
  // One dispatcher serves both the mirror panel and the display wall. It is created and started
  // before either, because both take the pointer in their constructors.
  if (!dispatcher_) {
    dispatcher_ = new DeviceCommandDispatcher();
    dispatcher_->start();
  }
  combo_view = new QWidget;
  combo_view->setObjectName(QStringLiteral("deviceControlView"));
  auto* layout = new QVBoxLayout(combo_view);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(0);
  mirror_tab = new MirrorPanel(handler, session, automotive_, true, dispatcher_);
  connect(mirror_tab, &MirrorPanel::log, this, &DeviceTab::log);
  connect(mirror_tab, &MirrorPanel::video_active_changed, this, &DeviceTab::screen_active);
  layout->addWidget(mirror_tab, 1);
}

// ---------------------------------------------------------------- adding pages

int DeviceTab::add_subtab(QWidget* page, const QString& label) {
  // The label is kept outside the tab widget because a page moved into a split pane has no tab;
  // restore_tab_order reads it back from here. Calling this again for a page that is already a tab
  // only renames it and refreshes its icon.
  subtab_meta_[page] = label;
  int index = device_tabs_->indexOf(page);
  if (index < 0) {
    index = device_tabs_->addTab(page, label);
  } else {
    device_tabs_->setTabText(index, label);
  }
  device_tabs_->setTabIcon(index, section_icon(label));
  return index;
}

// Registers the holder, not the page, under the key. Routing and split view move the holder
// around, and code that needs the real panel goes through built_page.
LazyPage* DeviceTab::add_lazy_page(const QString& key, const QString& label, LazyPage::Factory factory) {
  auto* holder = new LazyPage(std::move(factory));
  lazy_pages_[key] = holder;
  subtabs_[key] = holder;
  add_subtab(holder, label);
  return holder;
}

QWidget* DeviceTab::built_page(const QString& key) const {
  // Null both for a key that has no lazy page and for a page not shown yet, so callers can update
  // a panel only if it exists without forcing it to be built.
  LazyPage* holder = lazy_pages_.value(key);
  return holder ? holder->page() : nullptr;
}

QWidget* DeviceTab::subtab(const QString& key) const { return subtabs_.value(key); }

QStringList DeviceTab::page_labels() const {
  QStringList out;
  for (int i = 0; i < device_tabs_->count(); ++i) out << device_tabs_->tabText(i);
  return out;
}

// ---------------------------------------------------------------- device details

void DeviceTab::on_probe_details(std::shared_ptr<ADBHandler> h, ProbeResult result) {
  // The probe's result may come after the tab closed or for a handler that is not the current one;
  // it is dropped then, so one device's details cannot land on another's pages.
  if (session_closed_ || !handler || h != handler) return;
  if (shell) {
    // Settles the terminal's prompt either way, so a terminal that was told to expect one does not
    // keep waiting.
    if (result.prompt) {
      shell->android_widget->apply_prompt(result.prompt->is_root, result.prompt->identity);
    } else {
      shell->android_widget->prompt_unavailable();
    }
    // Without new details, the identity the terminal already holds is applied again; with details,
    // on_device_info passes the new one instead.
    if (!result.info) shell->android_widget->update_identity(shell->android_widget->info());
  }
  if (mirror_tab) {
    if (result.displays) {
      mirror_tab->set_displays(*result.displays, true);
    } else {
      mirror_tab->refresh_displays(true);
    }
  }
  // Both outcomes are wrapped as an OperationResult so that on_device_info handles success and
  // failure in one place. An empty error text becomes "no reply".
  if (result.info) {
    on_device_info(h, OperationResult<Json>::succeeded(QStringLiteral("device_info"), *result.info));
    return;
  }
  const QString error = result.error.isEmpty() ? QStringLiteral("no reply") : result.error;
  on_device_info(h, OperationResult<Json>::failed(QStringLiteral("device_info"),
                                                  std::make_exception_ptr(ADBError(error.toStdString()))));
}

void DeviceTab::on_device_info(const std::shared_ptr<ADBHandler>& h, const OperationResult<Json>& details) {
  if (h != handler) return;
  if (!details.success) {
    QString error = error_message(details.error);
    if (error.isEmpty()) error = QStringLiteral("no reply");
    Q_EMIT log(QStringLiteral("[INFO] Device details are still unavailable: ") + error);
    return;
  }
  const Json info = details.value.value_or(Json());
  if (!info.is_object()) return;
  const auto car = info.find("automotive");
  // Anything but a JSON true, including a missing key or the string "true", counts as not
  // automotive. This must be set before the calls below, which pass it to the panels and choose
  // the wall's label from it.
  automotive_ = car != info.end() && car->is_boolean() && car->get<bool>();
  QString kind_label = text_of(info, "kind_label");
  if (kind_label.isEmpty() && automotive_) kind_label = QStringLiteral("Automotive");
  const QString version = text_of(info, "android_version");
  const QString abi = text_of(info, "abi");
  // For example: "[OK] Acme X1 · Android 14 (SDK 34) · arm64-v8a · Automotive", followed by "
  // (detected from ...)" when a reason is given.
  QString line = QStringLiteral("[OK] ") + text_of(info, "manufacturer") + QLatin1Char(' ') + text_of(info, "model") +
                 QStringLiteral(" · Android ") + version + QStringLiteral(" (SDK ") + text_of(info, "sdk") +
                 QStringLiteral(") · ") + abi;
  if (!kind_label.isEmpty()) line += QStringLiteral(" · ") + kind_label;
  const QString reason = text_of(info, "kind_reason");
  if (!reason.isEmpty()) line += QStringLiteral(" (detected from ") + reason + QLatin1Char(')');
  Q_EMIT log(line);

  QStringList chips;
  if (!version.isEmpty()) chips << QStringLiteral("Android ") + version;
  chips << abi;
  if (automotive_) chips << QStringLiteral("Automotive");
  chips << transport_chips();
  replace_chips(chips);

  // Only pages that already exist are told; an Apps page built later reads automotive_ in its
  // factory.
  if (auto* apps = qobject_cast<AppsPanel*>(built_page(QStringLiteral("apps")))) apps->set_automotive_default(automotive_);
  if (mirror_tab) mirror_tab->set_automotive_default(automotive_);
  if (display_wall) display_wall->set_automotive(automotive_);
  if (automotive_) add_ivi_tab();
  const QString size = text_of(info, "display_size");
  if (!size.isEmpty() && mirror_tab) mirror_tab->set_default_display_size(size);
  if (shell) shell->android_widget->update_identity(info);
}

// ---------------------------------------------------------------- displays page

void DeviceTab::add_ivi_tab() {
  if (!mirror_tab || !handler || terminal_only_ || session_closed_) return;
  const QString label = automotive_ ? QStringLiteral("IVI Displays") : QStringLiteral("Displays");
  // The wall is created once. Later calls only correct its label, as when it was added as
  // "Displays" and the details then say automotive. If it is not a tab at that moment the label is
  // just recorded for the next add_subtab.
  if (display_wall) {
    if (device_tabs_->indexOf(display_wall) >= 0) add_subtab(display_wall, label);
    else subtab_meta_[display_wall] = label;
    return;
  }
  display_wall = new DisplayWall(handler, session, automotive_, dispatcher_);
  connect(display_wall, &DisplayWall::log, this, &DeviceTab::log);
  connect(display_wall, &DisplayWall::rescan_requested, this, [this] {
    if (mirror_tab) mirror_tab->refresh_displays(false);
  });
  add_subtab(display_wall, label);
  subtabs_[QStringLiteral("ivi")] = display_wall;
  // Displays the mirror already knows fill the wall at once. Otherwise a refresh is requested, and
  // its result comes back through displays_changed to on_displays_found, which finds the wall
  // already in place.
  const DisplayList known = mirror_tab->displays();
  if (!known.empty()) {
    display_wall->set_displays(known);
  } else {
    mirror_tab->refresh_displays(true);
  }
}

void DeviceTab::on_displays_found(const DisplayList& displays) {
  if (session_closed_ || terminal_only_) return;
  // A single display on a device that is not automotive does not bring up the page, but a wall
  // that already exists is still given the new list.
  if (displays.size() > 1 || automotive_) add_ivi_tab();
  if (display_wall) display_wall->set_displays(displays);
}

void DeviceTab::show_all_displays() {
  add_ivi_tab();
  // add_ivi_tab may decline, for instance in a terminal-only tab, so the wall can still be null
  // here.
  if (!display_wall) return;
  show_subtab(QStringLiteral("ivi"));
  if (display_wall->tiles().empty() && mirror_tab) mirror_tab->refresh_displays(false);
}

// ---------------------------------------------------------------- routing

QString DeviceTab::split_key_of(QWidget* page) const {
  // Turns a page back into its split key, which also resolves aliases: the widget stored under
  // "mirror" comes back as "controls". Pages that cannot be split, such as Apps, give an empty
  // string.
  for (const auto& m : SPLIT_VIEW_META) {
    const QString key = QString::fromLatin1(m.key);
    if (subtabs_.value(key) == page) return key;
  }
  return {};
}

void DeviceTab::show_subtab(const QString& key) {
  if (!handler) return;
  QWidget* page = subtabs_.value(key);
  if (!page) return;
  // In split view a page that has a pane is only focused. For any other page the split is left
  // first, because the tabs are hidden while it is up. With Terminal and Files split, "terminal"
  // focuses the shell pane and "apps" ends the split.
  if (!split_keys_.isEmpty()) {
    const QString split_key = split_key_of(page);
    if (!split_key.isEmpty() && split_keys_.contains(split_key)) {
      focus_split_view(split_key);
      return;
    }
    leave_split(key);
  }
  device_tabs_->setCurrentWidget(page);
}

QWidget* DeviceTab::current_output_page() const {
  QWidget* page = device_tabs_->currentWidget();
  // Unwraps the holder, so the caller can compare or cast the real panel; this is null for a lazy
  // page that is not built.
  if (auto* holder = qobject_cast<LazyPage*>(page)) page = holder->page();
  return page;
}

void DeviceTab::save_active_output() {
  if (!handler) {
    inform(this, QStringLiteral("Save output"), QStringLiteral("Connect a device first."));
    return;
  }
  QWidget* page = nullptr;
  if (!split_keys_.isEmpty()) {
    // In split view the pane holding the keyboard focus decides.
    QWidget* focus = QApplication::focusWidget();
    for (const QString& key : split_keys_) {
      QFrame* pane = split_panes_.value(key);
      // If the focus is in none of the panes, page stays null and the user gets the hint at the
      // end instead of a guess.
      if (pane && focus && pane->isAncestorOf(focus)) {
        page = subtabs_.value(key);
        if (auto* holder = qobject_cast<LazyPage*>(page)) page = holder->page();
        break;
      }
    }
  } else {
    page = current_output_page();
  }
  if (page && page == shell) {
    if (AnsiConsole* console = shell->term()) console->save_output();
    return;
  }
  if (auto* logcat = qobject_cast<LogcatPanel*>(page); logcat && page == built_page(QStringLiteral("logcat"))) {
    logcat->save();
    return;
  }
  inform(this, QStringLiteral("Save output"),
         QStringLiteral("Switch to the Shell or Logcat tab, then Save to write its full output to a file."));
}

void DeviceTab::on_subtab_changed(int) {
  // Focus is moved after the tab switch has finished. The QPointer covers a shell that is deleted
  // before the queued call runs.
  if (device_tabs_->currentWidget() == shell && shell && !session_closed_) {
    QPointer<ShellPanel> s = shell;
    QTimer::singleShot(0, this, [s] {
      if (s) s->focus_terminal();
    });
  }
  set_workspace_active(isVisible());
}

void DeviceTab::set_workspace_active(bool active) {
  if (!mirror_tab) return;
  // The control view counts as shown when it is the current tab or, in split view, when it has a
  // pane. split_keys_ must therefore be up to date before this is called.
  const bool shown = split_keys_.isEmpty() ? device_tabs_->currentWidget() == combo_view
                                           : split_keys_.contains(QStringLiteral("controls"));
  if (active && shown) {
    mirror_tab->resume_max();
  } else {
    mirror_tab->suspend_max();
    mirror_tab->yield_keyboard();
  }
}

bool DeviceTab::eventFilter(QObject* watched, QEvent* event) {
  // Consoles are registered in on_connected. The event is only observed and goes on to the base
  // class, so the console still receives its focus.
  if (event->type() == QEvent::FocusIn && mirror_tab) mirror_tab->yield_keyboard();
  return DevicePage::eventFilter(watched, event);
}

// ---------------------------------------------------------------- split view

QList<QStringList> DeviceTab::split_choices() const {
  QList<QStringList> out;
  for (const auto& m : SPLIT_VIEW_META) {
    const QString key = QString::fromLatin1(m.key);
    if (subtabs_.value(key))
      out.append({key, QString::fromUtf8(m.emoji), QString::fromLatin1(m.label)});
  }
  return out;
}

void DeviceTab::configure_split(int panes, bool vertical) {
  const QList<QStringList> choices = split_choices();
  // Ensures enough distinct pages for the panes, which also keeps the modulo below from dividing
  // by zero. A terminal-only session offers just the shell and stops here.
  if (choices.size() < panes) {
    inform(this, QStringLiteral("Split view"),
           QStringLiteral("Connect a full device session before arranging a split view."));
    return;
  }
  const QString name = panes == 4 ? QStringLiteral("Four-pane grid")
                       : !vertical ? QStringLiteral("Two panes — side by side")
                                   : QStringLiteral("Two panes — top and bottom");
  QStringList positions;
  if (panes == 4) {
    positions = QStringList{QStringLiteral("Top left"), QStringLiteral("Top right"), QStringLiteral("Bottom left"),
                            QStringLiteral("Bottom right")};
  } else if (!vertical) {
    positions = QStringList{QStringLiteral("Left"), QStringLiteral("Right")};
  } else {
    positions = QStringList{QStringLiteral("Top"), QStringLiteral("Bottom")};
  }
  QStringList items;
  for (const QStringList& c : choices) items << c[1] + QStringLiteral("  ") + c[2];
  QList<int> picked;
  for (int i = 0; i < positions.size(); ++i) picked << i % choices.size();
  if (!run_split_dialog(this, name, positions, items, picked)) return;
  QStringList keys;
  for (int index : picked) keys << choices.value(index).value(0);
  // A widget can have only one parent, so the same page cannot fill two panes. The set drops
  // repeats, and a smaller size than the list reveals one.
  if (QSet<QString>(keys.begin(), keys.end()).size() != keys.size()) {
    warn(this, QStringLiteral("Split view"),
         QStringLiteral("Choose a different view for every pane. A page cannot be shown twice in one session."));
    return;
  }
  activate_split(keys, vertical);
}

QFrame* DeviceTab::make_split_pane(const QString& key, QWidget* page) {
  auto* pane = new QFrame;
  pane->setObjectName(QStringLiteral("splitPane"));
  // Ignored makes the splitter disregard the pages' size hints, so a page with a large hint does
  // not push the others aside.
  pane->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  QString title;
  for (const auto& m : SPLIT_VIEW_META)
    if (key == QLatin1String(m.key))
      title = QStringLiteral("  ") + QString::fromUtf8(m.emoji) + QStringLiteral("  ") + QString::fromLatin1(m.label);
  auto* label = new QLabel(title, pane);
  label->setObjectName(QStringLiteral("splitPaneTitle"));
  label->setTextFormat(Qt::PlainText);
  layout->addWidget(label);
  // Adding the page to this layout makes the pane its parent. leave_split has to take it out again
  // before the pane is deleted.
  layout->addWidget(page, 1);
  return pane;
}

void DeviceTab::activate_split(const QStringList& keys, bool vertical) {
  if (!handler || (keys.size() != 2 && keys.size() != 4)) return;
  if (QSet<QString>(keys.begin(), keys.end()).size() != keys.size()) return;
  for (const QString& key : keys) {
    // Aliases are refused: "terminal" maps to the shell page, whose split key is "shell", so the
    // comparison fails. This runs before anything is moved, and a refused call leaves the current
    // layout alone.
    if (split_key_of(subtabs_.value(key)) != key) return;
  }
  // Ending the old split first puts its pages back as tabs, so the loop below starts from the same
  // state whether or not a split was active.
  if (!split_keys_.isEmpty()) leave_split();

  QMap<QString, QFrame*> panes;
  for (const QString& key : keys) {
    QWidget* page = subtabs_.value(key);
    const int index = device_tabs_->indexOf(page);
    // removeTab does not delete the page but leaves it hidden, hence the explicit show() after it
    // has its pane.
    if (index >= 0) device_tabs_->removeTab(index);
    panes[key] = make_split_pane(key, page);
    page->show();
  }
  QSplitter* root = nullptr;
  if (keys.size() == 2) {
    root = new QSplitter(vertical ? Qt::Vertical : Qt::Horizontal);
    root->addWidget(panes[keys[0]]);
    root->addWidget(panes[keys[1]]);
    root->setStretchFactor(0, 1);
    root->setStretchFactor(1, 1);
  } else {
    root = new QSplitter(Qt::Vertical);
    // Keys are in reading order: row 0 takes keys 0 and 1, row 1 takes keys 2 and 3, matching the
    // dialog's top left, top right, bottom left, bottom right.
    for (int row = 0; row < 2; ++row) {
      auto* r = new QSplitter(Qt::Horizontal);
      r->setChildrenCollapsible(false);
      r->setHandleWidth(8);
      r->addWidget(panes[keys[row * 2]]);
      r->addWidget(panes[keys[row * 2 + 1]]);
      r->setStretchFactor(0, 1);
      r->setStretchFactor(1, 1);
      root->addWidget(r);
    }
    root->setStretchFactor(0, 1);
    root->setStretchFactor(1, 1);
  }
  root->setObjectName(QStringLiteral("sessionSplitter"));
  root->setChildrenCollapsible(false);
  root->setHandleWidth(8);
  split_layout_->addWidget(root, 1);

  // Set before set_workspace_active and the queued even_split_sizes, which both read this state.
  split_keys_ = keys;
  split_panes_ = panes;
  split_root_ = root;
  content_stack_->setCurrentWidget(split_workspace_);
  for (const QString& key : keys) subtabs_.value(key)->show();

  split_menu->setTitle(QStringLiteral("Split view (%1 panes)").arg(keys.size()));
  btn_restore_split->show();
  // The action buttons live in the tab widget's corner and would vanish with it, so they move to a
  // row above the panes. leave_split puts them back.
  if (split_layout_->indexOf(device_actions) < 0) {
    split_layout_->insertWidget(0, device_actions, 0, Qt::AlignRight);
  }
  device_actions->show();

  // Sizes are evened once the event loop runs, and again 120 ms later in case the splitter's
  // extent was not final the first time.
  QTimer::singleShot(0, this, &DeviceTab::even_split_sizes);
  QTimer::singleShot(120, this, &DeviceTab::even_split_sizes);
  set_workspace_active(true);
  schedule_embed_check();
}

void DeviceTab::even_split_sizes() {
  // Queued calls may arrive after the split was left, when there is nothing to size.
  if (split_keys_.isEmpty() || !split_root_) return;
  std::function<void(QSplitter*)> even = [&even](QSplitter* s) {
    const int n = s->count();
    if (n < 1) return;
    const int extent = s->orientation() == Qt::Horizontal ? s->width() : s->height();
    QList<int> sizes;
    // Equal shares in pixels: a width of 1000 with two children gives 500 each. The minimum of 1
    // matters because a size of 0 would hide the child. Nested splitters, the rows of the
    // four-pane grid, are evened the same way.
    for (int i = 0; i < n; ++i) sizes << std::max(1, extent / n);
    s->setSizes(sizes);
    for (int i = 0; i < n; ++i)
      if (auto* child = qobject_cast<QSplitter*>(s->widget(i))) even(child);
  };
  even(split_root_);
}

void DeviceTab::leave_split(const QString& show) {
  if (split_keys_.isEmpty()) return;
  // Pages must leave the panes before the splitter goes, since deleting it deletes its children
  // and would take the pages along.
  for (const QString& key : split_keys_) {
    if (QWidget* page = subtabs_.value(key)) page->setParent(device_tabs_);
  }
  if (split_root_) {
    split_layout_->removeWidget(split_root_);
    split_root_->setParent(nullptr);
    split_root_->deleteLater();
  }
  // Cleared before the tabs are rebuilt, so code that runs from here on treats the tab layout as
  // current again.
  split_keys_.clear();
  split_panes_.clear();
  split_root_ = nullptr;
  restore_tab_order();
  content_stack_->setCurrentWidget(device_tabs_);
  split_menu->setTitle(QStringLiteral("Split view"));
  btn_restore_split->hide();
  if (split_layout_->indexOf(device_actions) >= 0) split_layout_->removeWidget(device_actions);
  device_tabs_->setCornerWidget(device_actions, Qt::TopRightCorner);
  device_actions->show();
  // The key is optional; without it the tab widget keeps whichever page is current.
  if (!show.isEmpty())
    if (QWidget* page = subtabs_.value(show)) device_tabs_->setCurrentWidget(page);
  schedule_embed_check();
}

void DeviceTab::restore_tab_order() {
  QList<QWidget*> pages;
  for (const char* k : CANONICAL_ORDER) {
    QWidget* page = subtabs_.value(QString::fromLatin1(k));
    // Skips keys without a page, such as "ivi" before a wall exists, and does not list a widget
    // twice.
    if (page && !pages.contains(page)) pages << page;
  }
  QWidget* current = device_tabs_->currentWidget();
  // Removing and adding every tab would otherwise announce a series of passing current-page
  // changes. The page that was current is remembered above and selected again at the end, still
  // without a signal.
  const QSignalBlocker block(device_tabs_);
  for (QWidget* page : pages) {
    const int index = device_tabs_->indexOf(page);
    if (index >= 0) device_tabs_->removeTab(index);
  }
  // All pages are removed and added again, so those returning from a split land in their old
  // places. After a split of Terminal and Files, for example, the order is again Terminal, Logcat,
  // Files, Device Control.
  for (QWidget* page : pages) add_subtab(page, subtab_meta_.value(page, QStringLiteral("Page")));
  if (current && device_tabs_->indexOf(current) >= 0) device_tabs_->setCurrentWidget(current);
}

void DeviceTab::focus_split_view(const QString& key) {
  // Only the shell and control panes have something to do here; for "files" and "logcat" the call
  // has no effect.
  if (key == QLatin1String("shell") && shell) {
    QPointer<ShellPanel> s = shell;
    QTimer::singleShot(0, this, [s] {
      if (s) s->focus_terminal();
    });
  } else if (key == QLatin1String("controls") && mirror_tab) {
    mirror_tab->resume_max();
  }
}

void DeviceTab::schedule_embed_check() {
  if (!mirror_tab) return;
  // Deferred so the check runs after the pages have been moved, and guarded because the mirror
  // panel may be gone by then.
  QPointer<MirrorPanel> m = mirror_tab;
  QTimer::singleShot(0, this, [m] {
    if (m) m->ensure_embedded();
  });
}

}  // namespace velmora::gui
