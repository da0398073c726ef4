/*
 * Builds a two-pane file browser, PC folders on the left and device folders on the right, and
 * keeps each table in step with the folder last asked for. Listings run through job, and their
 * results come back to a listed or a failed method of the pane. The PC pane lets a newer request
 * overtake an older one by number and moves local_cwd_ only when a listing arrives. The device
 * pane runs one listing at a time, moves remote_cwd_ at once and lists again if a request came in
 * meanwhile. File actions first pass guards that compare the folder being loaded with the one
 * shown. build must come before any navigation, since it makes the widgets, and close_panel ends
 * the page's work for good.
 */
#include "velmora/gui/pages/files/file_browser.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStandardPaths>
#include <QStyle>
#include <QTemporaryFile>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "velmora/core/handler.h"
#include "velmora/gui/pages/adb_gate.h"
#include "velmora/gui/pages/files/file_editor.h"
#include "velmora/gui/pages/files/file_names.h"
#include "velmora/gui/pages/files/file_plans.h"
#include "velmora/gui/pages/files/file_table.h"
#include "velmora/gui/toolkit/fileutil.h"
#include "velmora/gui/toolkit/flowlayout.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/prompter.h"
#include "velmora/gui/toolkit/qtutil.h"
#include "velmora/gui/toolkit/toast.h"
#include "velmora/platform/system.h"
#include "velmora/remotefs.h"

// Job values cross threads as a shared pointer to their own record.
#include "velmora/gui/pages/files/file_browser_p.h"

namespace velmora::gui {

namespace {

using namespace std::chrono_literals;

// A page's transfers may run for hours (a large folder over a slow link);
// Cancel stops them, not a clock.
constexpr int TRANSFER_TIMEOUT_S = 86400;

using files_detail::file_runner;
using files_detail::LocalListed;
using files_detail::RemoteListed;

QPushButton* ghost(const QString& text, const QString& icon_name, const QString& tone, QWidget* parent) {
  auto* b = new QPushButton(cached_icon(icon_name, tone), text, parent);
  b->setProperty("role", QStringLiteral("ghost"));
  b->setProperty("tone", tone);
  return b;
}

// A tool button used as a heading, because it shows an icon beside its text. Mouse events pass
// through it and it takes no focus, so it can't be pressed like the real buttons of the row.
QToolButton* pane_title(const QString& text, const QString& icon_name, const QString& tone, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(text);
  b->setIcon(cached_icon(icon_name, tone));
  b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  b->setAutoRaise(true);
  b->setProperty("role", QStringLiteral("ghost"));
  b->setObjectName(QStringLiteral("paneTitle"));
  b->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

// The parent of a root is the root itself, and up_local and the listing code use that to detect
// the top. Pass a path without a trailing slash: "/home/a" gives "/home", but "/home/a/" gives
// "/home/a", as QFileInfo takes what follows the last slash as the file name.
QString pc_parent(const QString& path) {
  const QString parent = QDir::cleanPath(QFileInfo(path).dir().absolutePath());
  return parent;
}

// Compares the absolute, cleaned texts of the paths; links are not resolved, so two routes to one
// folder count as different. On a Windows host case and slash direction are ignored too:
// "C:\Users" equals "c:/users".
bool pc_same(const QString& a, const QString& b) {
  QString x = QDir::cleanPath(QFileInfo(a).absoluteFilePath());
  QString y = QDir::cleanPath(QFileInfo(b).absoluteFilePath());
  if (windows_host()) {
    x = x.replace(u'\\', u'/').toLower();
    y = y.replace(u'\\', u'/').toLower();
  }
  return x == y;
}

// The page's key filter on a table: F4, Delete, F2, Copy and Paste.
class TableKeys : public QObject {
 public:
  TableKeys(QObject* parent, std::function<void()> edit, std::function<void()> del, std::function<void()> rename,
            std::function<void()> copy, std::function<void()> paste)
      : QObject(parent),
        edit_(std::move(edit)),
        del_(std::move(del)),
        rename_(std::move(rename)),
        copy_(std::move(copy)),
        paste_(std::move(paste)) {}

 protected:
  // Runs before the table sees the event. A matched key calls its action and ends here, so the
  // table's own handling of it does not run as well; everything else is passed on.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const std::function<void()>* act = nullptr;
    // F4 and F2 count only without modifiers, which leaves combinations such as Alt+F4 alone.
    // Delete, Copy and Paste go by the platform's own key bindings instead of fixed keys.
    if (key->key() == Qt::Key_F4 && key->modifiers() == Qt::NoModifier)
      act = &edit_;
    else if (key->matches(QKeySequence::Delete))
      act = &del_;
    else if (key->key() == Qt::Key_F2 && key->modifiers() == Qt::NoModifier)
      act = &rename_;
    else if (key->matches(QKeySequence::Copy))
      act = &copy_;
    else if (key->matches(QKeySequence::Paste))
      act = &paste_;
    if (!act) return QObject::eventFilter(watched, event);
    (*act)();
    return true;
  }

 private:
  std::function<void()> edit_, del_, rename_, copy_, paste_;
};

}  // namespace

namespace files_detail {

// Keyed by the exact label of the operation, upper and lower case included. A label changed where
// it is used must be changed here as well, or op_icon finds nothing.
constexpr OpIcon OP_ICONS[] = {
    {"New folder", "folder-plus", "amber"},
    {"New file", "file-plus", "blue"},
    {"Edit", "edit", "purple"},
    {"Copy", "copy", "blue"},
    {"Paste", "paste", "blue"},
    {"Rename", "rename", "teal"},
    {"Delete", "trash", "red"},
    {"Push to device", "arrow-right", "blue"},
    {"Pull to this PC", "arrow-left", "green"},
};

// The pointer leads into the constant table, so it stays valid and must not be deleted. A label
// without an entry gives nullptr.
const OpIcon* op_icon(const QString& text) {
  for (const OpIcon& o : OP_ICONS)
    if (text == QLatin1String(o.text)) return &o;
  return nullptr;
}

}  // namespace files_detail

// ---------------------------------------------------------------- transfer job

Job<QString, int>* make_transfer_job(std::shared_ptr<ADBHandler> handler, TransferJob job,
                                     std::shared_ptr<std::atomic<bool>> stop) {
  // The job's function owns the handler, the transfer record and the stop flag, so all three last
  // as long as the job can run, even if the page that made it is gone.
  return make_job<int>(
      [handler = std::move(handler), job = std::move(job), stop = std::move(stop)](const Progress<int>& progress) {
        TransferOptions options;
        // Holds progress by reference, so these options must not be kept beyond this call.
        options.on_progress = [&progress](int percent) { progress(percent); };
        options.timeout = Timeout(Seconds::whole(TRANSFER_TIMEOUT_S));
        // A bare pointer into the shared flag. It stays good during the transfer because the
        // enclosing function holds its own share in stop.
        options.cancel_event = stop.get();
        options.loop_links = job.skipped_links;
        const TransferResult r = job.direction == TransferDirection::Push
                                     ? handler->push(job.source, job.destination, options, false).unwrap()
                                     : handler->pull(job.source, job.destination, options, false).unwrap();
        return r.dest;
      });
}

// ---------------------------------------------------------------- construction

FileBrowser::FileBrowser(const PageContext& context, const QString& start_folder, QWidget* parent)
    : TabPage(parent),
      handler_(context.handler),
      start_folder_(start_folder),
      adb_gate_(context.gate),
      local_cwd_(QDir::homePath()),
      remote_cwd_(start_folder) {
  // build comes first because navigate_local writes to the path field and the table it makes. Only
  // the PC side is listed here; the device side waits for showEvent.
  setObjectName(QStringLiteral("fileBrowser"));
  build();
  navigate_local(local_cwd_);
  job([] { return get_windows_drives(); },
      [this](const QStringList& drives) {
        const QSignalBlocker block(drives_);
        drives_->clear();
        drives_->addItems(drives);
        // Looks up the folder shown when the drive list arrives, not the one from construction, as
        // the user may have moved on by then. A drive missing from the list gives index -1, which
        // leaves the box without a selection.
        drives_->setCurrentIndex(drives_->findText(drive_of(local_cwd_)));
      },
      [this](const QString& text) { Q_EMIT log(QStringLiteral("[ERROR] drive list: ") + text); });
}

// close_panel may have run already; it then returns at once, so calling it again here is harmless.
FileBrowser::~FileBrowser() { close_panel(); }

void FileBrowser::build() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  auto [toolbar, bar] = page_toolbar(this);
  bar->addWidget(plain_label_hint(QStringLiteral("PC folders"), toolbar));
  // The folder is not checked for existence. If there is no Desktop folder, for example, the
  // listing fails and on_local_failed leads back to the folder shown before.
  const auto quick_local = [this, toolbar, bar](const QString& text, const QString& icon_name, const QString& folder) {
    auto* b = ghost(text, icon_name, QStringLiteral("blue"), toolbar);
    b->setToolTip(QStringLiteral("Open ") + folder);
    connect(b, &QPushButton::clicked, this, [this, folder] { navigate_local(folder); });
    bar->addWidget(b);
  };
  const QString home = QDir::homePath();
  quick_local(QStringLiteral("Home"), QStringLiteral("house"), home);
  quick_local(QStringLiteral("Desktop"), QStringLiteral("monitor"), QDir(home).filePath(QStringLiteral("Desktop")));
  quick_local(QStringLiteral("Downloads"), QStringLiteral("download"),
              QDir(home).filePath(QStringLiteral("Downloads")));
  bar->addStretch();
  bar->addWidget(plain_label_hint(QStringLiteral("Device folders"), toolbar));
  for (const auto& [folder, icon_name] :
       {std::pair<QString, QString>{"/sdcard", "smartphone"}, {"/data/local/tmp", "folder"}, {"/", "folder"}}) {
    auto* b = ghost(folder, icon_name, QStringLiteral("green"), toolbar);
    b->setToolTip(QStringLiteral("Open ") + folder + QStringLiteral(" on the device"));
    // The copy in f belongs to the connection; the list the loop walks over is a temporary that
    // ends with the loop.
    connect(b, &QPushButton::clicked, this, [this, f = folder] { jump_remote(f); });
    bar->addWidget(b);
  }
  root->addWidget(toolbar);

  auto* body = new QWidget(this);
  auto* bl = new QVBoxLayout(body);
  bl->setContentsMargins(12, 12, 12, 8);
  bl->setSpacing(8);
  auto* split = new QSplitter(Qt::Horizontal, body);
  split->setHandleWidth(8);

  // Builds either pane with one body of code and stores its widgets in the members of that side.
  // The two sides differ in the drive box, the operations, the wiring at the end and the texts.
  const auto make_pane = [this, split](bool remote) {
    auto* pane = new QWidget(split);
    auto* pl = new QVBoxLayout(pane);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->setSpacing(6);
    auto* row_w = new QWidget(pane);
    auto* row = new ToolbarFlowLayout(row_w, 8, 6);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(
        remote ? pane_title(QStringLiteral("Device"), QStringLiteral("smartphone"), QStringLiteral("green"), row_w)
               : pane_title(QStringLiteral("This PC"), QStringLiteral("monitor"), QStringLiteral("blue"), row_w));
    if (!remote) {
      drives_ = new QComboBox(row_w);
      drives_->setToolTip(QStringLiteral("Drive"));
      // Stands in until the constructor's drive list arrives and replaces it, so the box is not
      // empty meanwhile.
      drives_->addItem(drive_of(QDir::homePath()));
      // textActivated comes only from a choice made by the user, so setting the index from code,
      // as sync_drive does, does not start a navigation.
      connect(drives_, &QComboBox::textActivated, this, [this](const QString& d) {
        if (!d.isEmpty()) navigate_local(d);
      });
      row->addWidget(drives_);
    }
    auto* path = new QLineEdit(row_w);
    path->setObjectName(remote ? QStringLiteral("remotePath") : QStringLiteral("localPath"));
    row->addWidget(path, 1);
    auto* up = ghost(QStringLiteral("Up"), QStringLiteral("arrow-up"), QStringLiteral("accent"), row_w);
    up->setToolTip(QStringLiteral("Parent folder"));
    auto* refresh = ghost(QStringLiteral("Refresh"), QStringLiteral("refresh"), QStringLiteral("green"), row_w);
    refresh->setToolTip(remote ? QStringLiteral("Refresh device listing (F5)")
                               : QStringLiteral("Refresh local listing (F5)"));
    row->addWidget(up);
    row->addWidget(refresh);
    pl->addWidget(row_w);

    auto* table = new FileTableWidget(remote, pane);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setAlternatingRowColors(true);
    table->setShowGrid(false);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(22);
    table->horizontalHeader()->setStretchLastSection(false);
    // Every column can be resized by the user. Name fills the width the
    // others leave, and never shrinks below 30 characters (the table
    // scrolls sideways instead): a Stretch column beside fixed ones got
    // nothing in a narrow pane, and its divider could not be dragged.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The widths are minimums: a column is widened to its header and, for
    // the dates and modes, to the longest text such a cell shows in this
    // font, so that neither is cut.
    const int widths[] = {0, 80, 85, 120, 90, 90};
    const QFontMetrics cells(table->font());
    const int pad = 2 * table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 12;
    // Starts at 1 because column 0 is Name, which has no fixed width; its 0 in the array only
    // keeps the indexes in line.
    for (int c = 1; c < 6; ++c) {
      int w = std::max(widths[c], table->horizontalHeader()->sectionSizeHint(c));
      // The widest need wins. If the sample date measures 110 pixels and pad is 16, the cell needs
      // 126, which beats the minimum of 120; a wider header would beat both.
      if (c == 3) w = std::max(w, cells.horizontalAdvance(QStringLiteral("2026-12-31 23:59")) + pad);
      if (c == 4) w = std::max(w, cells.horizontalAdvance(QStringLiteral("drwxrwx--x")) + pad);
      table->setColumnWidth(c, w);
    }
    table->setSortingEnabled(false);
    table->setDragEnabled(true);
    table->browser = this;
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this,
            [this, remote](const QPoint& p) { context_menu(remote, p); });
    pl->addWidget(table, 1);
    // Never fewer than five rows on screen: where the window has not the
    // room, the page scrolls instead.
    table->setMinimumHeight(table->horizontalHeader()->sizeHint().height() +
                            5 * table->verticalHeader()->defaultSectionSize() + 2 * table->frameWidth() +
                            table->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, table));

    auto* ops_w = new QWidget(pane);
    auto* ops = new ToolbarFlowLayout(ops_w, 6, 6);
    ops->setContentsMargins(0, 0, 0, 0);
    // The labels do double duty as button text and as keys for op_icon, so each of them needs an
    // entry in OP_ICONS.
    const std::vector<std::pair<QString, std::function<void()>>> actions =
        remote ? std::vector<std::pair<QString, std::function<void()>>>{{"New folder", [this] { remote_mkdir(); }},
                                                                        {"New file", [this] { remote_newfile(); }},
                                                                        {"Edit", [this] { remote_edit(); }},
                                                                        {"Copy", [this] { remote_copy(); }},
                                                                        {"Paste", [this] { remote_paste(); }},
                                                                        {"Rename", [this] { remote_rename(); }}}
               : std::vector<std::pair<QString, std::function<void()>>>{
                     {"New folder", [this] { local_mkdir(); }}, {"New file", [this] { local_newfile(); }},
                     {"Edit", [this] { local_edit(); }},        {"Copy", [this] { local_copy(); }},
                     {"Paste", [this] { local_paste(); }},      {"Rename", [this] { local_rename(); }}};
    for (const auto& [text, fn] : actions) {
      // Used below without a null check, which holds as long as the labels above all occur in
      // OP_ICONS.
      const files_detail::OpIcon* oi = files_detail::op_icon(text);
      auto* b = ghost(text, QLatin1String(oi->icon), QLatin1String(oi->tone), ops_w);
      connect(b, &QPushButton::clicked, this, fn);
      ops->addWidget(b);
    }
    ops->addStretch();
    auto* del = new QPushButton(cached_icon(QStringLiteral("trash"), QStringLiteral("on-danger")),
                                QStringLiteral("Delete"), ops_w);
    del->setProperty("role", QStringLiteral("danger"));
    connect(del, &QPushButton::clicked, this, [this, remote] { remote ? remote_delete() : local_delete(); });
    ops->addWidget(del);
    pl->addWidget(ops_w);
    // The path row and the operations wrap in a narrow pane; the pane then
    // asks for the height of every row.
    keep_wrapped_minimum(pane);

    // The table is the filter's parent, so the filter lives exactly as long as the table it
    // watches.
    table->installEventFilter(new TableKeys(
        table, [this, remote] { remote ? remote_edit() : local_edit(); },
        [this, remote] { remote ? remote_delete() : local_delete(); },
        [this, remote] { remote ? remote_rename() : local_rename(); },
        [this, remote] { remote ? remote_copy() : local_copy(); },
        [this, remote] { remote ? remote_paste() : local_paste(); }));
    connect(table, &FileTableWidget::row_activated, this, [this, table, remote](int r) {
      // During a device listing remote_cwd_ already names the new folder, so a row opened now
      // could be joined to a folder it does not come from.
      if (table->file_model()->is_loading()) return;
      // Must be asked before row_entry: the parent row stands for a move upwards, not for a file
      // or folder of the listing.
      if (table->file_model()->is_parent_row(r)) {
        remote ? up_remote() : up_local();
        return;
      }
      const auto entry = table->row_entry(r);
      if (!entry) return;
      const QString& n = entry->first;
      // The second value tells a folder from a file: folders are entered, files go to the editor.
      if (entry->second) {
        if (remote) {
          // The device path moves before the listing is known to work; on_remote_failed takes it
          // back if need be. The PC path below moves only in on_local_listed.
          remote_cwd_ = remotefs::remote_join(remote_cwd_, n);
          refresh_remote();
        } else {
          navigate_local(QDir(local_cwd_).filePath(n));
        }
      } else {
        remote ? remote_edit_row(r) : local_edit_row(r);
      }
    });
    if (remote) {
      remote_table = table;
      remote_path_ = path;
      connect(path, &QLineEdit::returnPressed, this, [this] {
        const QString typed = remote_path_->text().trimmed();
        // An empty field leaves the folder as it is. The refresh that follows lists it again and
        // puts its path back into the field.
        if (!typed.isEmpty()) remote_cwd_ = remotefs::normalize_remote_path(typed);
        refresh_remote();
      });
      connect(up, &QPushButton::clicked, this, &FileBrowser::up_remote);
      connect(refresh, &QPushButton::clicked, this, &FileBrowser::refresh_remote);
      connect(table, &FileTableWidget::dropped, this, &FileBrowser::on_remote_dropped);
      // Notes the unsafe names and the folder as the drag begins, since refresh_remote changes the
      // table's base_dir at once and a look at the drop could describe another folder.
      connect(table, &FileTableWidget::drag_started, this, [this] {
        drag_unsafe_ = remote_table->unsafe_names;
        drag_base_ = remote_table->base_dir;
      });
    } else {
      local_table = table;
      local_path_ = path;
      connect(path, &QLineEdit::returnPressed, this, [this] {
        const QString typed = local_path_->text().trimmed();
        navigate_local(typed.isEmpty() ? local_cwd_ : typed);
      });
      connect(up, &QPushButton::clicked, this, &FileBrowser::up_local);
      connect(refresh, &QPushButton::clicked, this, &FileBrowser::refresh_local);
      connect(table, &FileTableWidget::dropped, this, &FileBrowser::on_local_dropped);
    }
    return pane;
  };

  // The panes and the middle column are added from left to right; the stretch factors and sizes
  // below go by that order.
  split->addWidget(make_pane(false));
  auto* middle = new QWidget(split);
  auto* ml = new QVBoxLayout(middle);
  ml->setContentsMargins(0, 0, 0, 0);
  ml->addStretch(1);
  auto* push = new QPushButton(QStringLiteral("Push"), middle);
  push->setProperty("tone", QStringLiteral("blue"));
  push->setIcon(cached_icon(QStringLiteral("arrow-right"), QStringLiteral("blue")));
  // Puts the icon after the text, so that the arrow stands on the side of the device pane it
  // points to.
  push->setLayoutDirection(Qt::RightToLeft);
  push->setToolTip(QStringLiteral("Push selected local files to the Android device folder"));
  push->setFixedSize(84, 32);
  connect(push, &QPushButton::clicked, this, &FileBrowser::push_selected);
  auto* pull = new QPushButton(cached_icon(QStringLiteral("arrow-left"), QStringLiteral("green")),
                               QStringLiteral("Pull"), middle);
  pull->setProperty("tone", QStringLiteral("green"));
  pull->setToolTip(QStringLiteral("Pull selected Android files to the local PC folder"));
  pull->setFixedSize(84, 32);
  connect(pull, &QPushButton::clicked, this, &FileBrowser::pull_selected);
  ml->addWidget(push, 0, Qt::AlignHCenter);
  ml->addWidget(pull, 0, Qt::AlignHCenter);
  ml->addStretch(1);
  split->addWidget(middle);
  split->addWidget(make_pane(true));
  split->setStretchFactor(0, 5);
  // With factor 0 the button column keeps its width while the two panes share extra room equally.
  // Its 92 pixels in setSizes leave room for buttons 84 wide.
  split->setStretchFactor(1, 0);
  split->setStretchFactor(2, 5);
  split->setSizes({460, 92, 460});
  bl->addWidget(split, 1);

  auto* transfer = new QHBoxLayout;
  progress_ = new QProgressBar(body);
  progress_->setVisible(false);
  cancel_button_ =
      new QPushButton(cached_icon(QStringLiteral("x"), QStringLiteral("on-danger")), QStringLiteral("Cancel"), body);
  cancel_button_->setProperty("role", QStringLiteral("danger"));
  cancel_button_->setToolTip(QStringLiteral("Stop the running transfer and clear the queue"));
  cancel_button_->setVisible(false);
  connect(cancel_button_, &QPushButton::clicked, this, &FileBrowser::cancel_transfers);
  transfer->addWidget(progress_, 1);
  transfer->addWidget(cancel_button_);
  bl->addLayout(transfer);
  // Explorer is the file manager of Windows only; elsewhere the hint names
  // the kind of program instead.
  const QString drag_source =
      platform::os_profile().windows ? QStringLiteral("Explorer") : QStringLiteral("the file manager");
  bl->addWidget(plain_label_hint(QStringLiteral("Drag and drop between panes or from %1   \u00b7   F4 Edit   \u00b7   "
                                                "F5 Refresh   \u00b7   F2 Rename   \u00b7   Del Delete")
                                     .arg(drag_source),
                                 body));
  root->addWidget(body, 1);
  keep_wrapped_minimum(this);

  auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
  // Limits F5 to the time the focus is inside this page, so that other pages in the same window
  // can have an F5 of their own.
  f5->setContext(Qt::WidgetWithChildrenShortcut);
  connect(f5, &QShortcut::activated, this, &FileBrowser::on_f5);
  // Shows the start folder although nothing has been listed yet; the first showEvent does that.
  remote_path_->setText(remote_cwd_);
}

void FileBrowser::fetch_ended(const QString& name) {
  withdraw_activity(this, QStringLiteral("Fetching ") + name + QStringLiteral(" for editing\u2026"));
}

QLabel* FileBrowser::plain_label_hint(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  // Keeps Qt from guessing the format: a text that looks like HTML is shown as it is written.
  l->setTextFormat(Qt::PlainText);
  l->setObjectName(QStringLiteral("mutedHint"));
  return l;
}

// ---------------------------------------------------------------- jobs

void FileBrowser::local_job(const QString& label, std::function<QStringList()> fn, const QString& error_title) {
  // fn reports in two ways. A returned list holds the errors of single items, and an empty one
  // means success; a failure of the whole job goes to the second callback, which also opens a
  // dialog if error_title is set. Both refresh the pane, because part of the work may have been
  // done even then.
  job(
      std::move(fn),
      [this, label](const QStringList& errors) {
        for (const QString& e : errors) Q_EMIT log(QStringLiteral("[ERROR] ") + label + QStringLiteral(": ") + e);
        if (errors.isEmpty()) Q_EMIT log(QStringLiteral("[OK] ") + label);
        refresh_local();
      },
      [this, label, error_title](const QString& text) {
        Q_EMIT log(QStringLiteral("[ERROR] ") + label + QStringLiteral(": ") + text);
        if (!error_title.isEmpty()) warn(this, error_title, without_error_types(text));
        refresh_local();
      });
}

// ---------------------------------------------------------------- PC pane

void FileBrowser::navigate_local(const QString& path) {
  if (closing_) return;
  // Each request gets a new number and only the newest may change the pane. If Desktop is request
  // 5 and Downloads 6, the result of 5 is dropped even when it arrives last.
  const int gen = ++local_gen_;
  // local_cwd_ still names the old folder until the listing arrives; local_dir_for_action uses the
  // difference to hold back file actions.
  local_loading_path_ = path;
  local_path_->setText(path);
  local_table->set_loading();
  // The listing function takes only a copy of the path and no pointer to the page, so it shares no
  // state with the widgets.
  job(
      [path] {
        auto [abs, rows] = list_local_dir(path);
        return LocalListed{abs, std::move(rows)};
      },
      [this, gen, path](LocalListed listed) { on_local_listed(gen, path, std::move(listed)); },
      [this, gen, path](const QString& t) { on_local_failed(gen, path, t); });
}

void FileBrowser::on_local_listed(int gen, const QString&, LocalListed l) {
  if (gen != local_gen_) return;
  local_loading_path_.reset();
  // Takes the path the listing reports, which may be written differently from the one typed, so
  // the field, the table and later joins agree on one form. It must be set before sync_drive,
  // which reads it.
  local_cwd_ = l.path;
  local_path_->setText(l.path);
  local_table->base_dir = l.path;
  sync_drive();
  // The parent row appears only where there is a parent: for "/" pc_parent returns "/" again and
  // the row is left out.
  local_table->populate(l.rows, !pc_same(pc_parent(l.path), l.path));
}

void FileBrowser::on_local_failed(int gen, const QString& path, const QString& text) {
  if (gen != local_gen_) return;
  local_loading_path_.reset();
  Q_EMIT log(QStringLiteral("[ERROR] local list ") + path + QStringLiteral(": ") + text);
  // A failed move goes back to the last good folder. With /home/a shown and /nope typed, /home/a
  // is listed again; should that fail as well, the path equals local_cwd_ and the table is emptied
  // below, so the two methods can't call each other endlessly.
  if (!pc_same(path, local_cwd_)) {
    navigate_local(local_cwd_);
    return;
  }
  local_path_->setText(local_cwd_);
  local_table->base_dir = local_cwd_;
  local_table->populate(FileRows{}, !pc_same(pc_parent(local_cwd_), local_cwd_));
}

void FileBrowser::sync_drive() {
  const QString d = drive_of(local_cwd_);
  if (drives_->currentText() == d) return;
  const QSignalBlocker block(drives_);
  drives_->setCurrentIndex(drives_->findText(d));
}

void FileBrowser::refresh_local() { navigate_local(local_cwd_); }

void FileBrowser::up_local() {
  const QString parent = pc_parent(local_cwd_);
  // At a root the parent equals the folder itself and nothing is listed.
  if (!pc_same(parent, local_cwd_)) navigate_local(parent);
}

// ---------------------------------------------------------------- device pane

void FileBrowser::showEvent(QShowEvent* event) {
  TabPage::showEvent(event);
  // The device is first asked when the page is first seen. refresh_remote sets the flag, so
  // showing the page again keeps the listing it has.
  if (!loaded_remote_) refresh_remote();
}

void FileBrowser::jump_remote(const QString& path) {
  remote_cwd_ = remotefs::normalize_remote_path(path);
  refresh_remote();
}

void FileBrowser::up_remote() {
  if (remote_cwd_.isEmpty() || remote_cwd_ == u'/') return;
  remote_cwd_ = remotefs::remote_parent(remote_cwd_);
  refresh_remote();
}

void FileBrowser::on_f5() {
  QWidget* f = QApplication::focusWidget();
  // The focus may sit on a child of the table, such as an open cell editor, so descendants count
  // as well. With the focus anywhere else, F5 refreshes the PC pane.
  if (f && (f == remote_table || remote_table->isAncestorOf(f)))
    refresh_remote();
  else
    refresh_local();
}

void FileBrowser::refresh_remote() {
  if (closing_) return;
  loaded_remote_ = true;
  remote_loading_path_ = remote_cwd_;
  remote_path_->setText(remote_cwd_);
  remote_table->base_dir = remote_cwd_;
  remote_table->set_loading();
  // Requests made during a listing shrink to one flag, and the field and table already show the
  // new path. If /sdcard is being listed and the user asks for /data/local/tmp and then /, only /
  // is listed afterwards, because remote_cwd_ holds just the last wish.
  if (ls_running_) {
    remote_refresh_pending_ = true;
    return;
  }
  remote_refresh_pending_ = false;
  const int gen = ++remote_gen_;
  // The callbacks need the path this listing was started for; remote_cwd_ may have changed by the
  // time they run.
  const QString path = remote_cwd_;
  ls_running_ = true;
  ++remote_listings_;
  job(
      [h = handler_, path] {
        auto [listing, error] = remotefs::list_remote_dir(file_runner(h), path);
        // The listing's compact rows go to the table as they are; only the
        // date keys are added, each distinct date text read once.
        RemoteListed out;
        out.rows.times.reserve(listing.rows.size());
        // Taken once, so that the dates of one listing are all judged against the same moment.
        const QDateTime now = QDateTime::currentDateTime();
        QHash<QString, double> known;
        // times[i] must belong to row i, so one key is added per row and in row order. A thousand
        // files with the same date text cost one reading and 999 lookups.
        for (std::size_t i = 0; i < listing.rows.size(); ++i) {
          const QString& date = listing.rows.mtime(i);
          auto it = known.constFind(date);
          if (it == known.constEnd()) it = known.insert(date, mtime_sort_key(date, now));
          out.rows.times.push_back(*it);
        }
        // Only after the loop, which reads the dates out of these rows.
        out.rows.rows = std::move(listing.rows);
        for (const QString& u : listing.uncertain) out.uncertain.insert(u);
        out.error = error;
        return out;
      },
      [this, gen, path](RemoteListed listed) {
        // Asked first in both callbacks: it marks the listing as ended and tells whether its
        // outcome is still wanted.
        if (!restart_pending_remote(gen)) on_remote_listed(gen, path, std::move(listed));
      },
      [this, gen, path](const QString& t) {
        if (!restart_pending_remote(gen)) on_remote_failed(path, t);
      },
      true);
}

bool FileBrowser::restart_pending_remote(int gen) {
  // True means that the caller must drop its outcome, because it is out of date or a newer listing
  // has just been started.
  if (gen != remote_gen_) return true;
  // Has to be cleared before refresh_remote is called, here or later in on_remote_failed.
  // Otherwise that call would only set the pending flag, with no running listing left to act on
  // it.
  ls_running_ = false;
  if (remote_refresh_pending_) {
    remote_refresh_pending_ = false;
    refresh_remote();
    return true;
  }
  return false;
}

void FileBrowser::on_remote_listed(int, const QString& path, RemoteListed l) {
  // An error without rows is a failure. An error with rows is a partial listing: what could be
  // read is shown and the error only goes to the log.
  if (!l.error.isEmpty() && l.rows.rows.empty()) {
    on_remote_failed(path, l.error);
    return;
  }
  if (!l.error.isEmpty()) Q_EMIT log(QStringLiteral("[ERROR] ls ") + path + QStringLiteral(": ") + l.error);
  remote_loading_path_.reset();
  // The last folder listed with success, to which on_remote_failed returns and with which
  // remote_dir_for_action compares.
  remote_shown_ = path;
  remote_failed_ = false;
  remote_table->base_dir = path;
  // The parent row is asked for in every device folder, even in /, where up_remote does nothing.
  remote_table->populate(std::move(l.rows), true, l.uncertain);
  if (!remote_table->unsafe_names.isEmpty()) {
    QStringList names(remote_table->unsafe_names.begin(), remote_table->unsafe_names.end());
    // Sorts by code point. QString's own comparison goes by UTF-16 units and would put characters
    // above U+FFFF before those from U+E000 to U+FFFF.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    // All three values go in with one arg call, so a path or name that contains "%2" is not filled
    // in itself.
    Q_EMIT log(QStringLiteral("[WARN] ls %1: %2 name(s) could not be read exactly and can't be transferred, renamed or "
                              "deleted from here: %3")
                   .arg(path, QString::number(names.size()), quoted_preview(names)));
  }
}

void FileBrowser::on_remote_failed(const QString& path, const QString& text) {
  Q_EMIT log(QStringLiteral("[ERROR] ls ") + path + QStringLiteral(": ") + text);
  remote_loading_path_.reset();
  // Goes back to the last folder that could be listed. If that one fails now, or none was ever
  // shown, the condition is false and the pane stays empty and marked as failed, which ends the
  // retries.
  if (remote_shown_ && *remote_shown_ != path) {
    remote_cwd_ = *remote_shown_;
    refresh_remote();
    return;
  }
  remote_failed_ = true;
  remote_table->base_dir = remote_cwd_;
  remote_table->populate(FileRows{}, true);
}

// ---------------------------------------------------------------- selection and guards

QStringList FileBrowser::selected_names(FileTableWidget* table, std::vector<bool>* dirs) const {
  // dirs, when given, runs parallel to the names: entry i tells whether name i is a folder. It is
  // appended to, so pass an empty vector. Each selected row must have an entry, since the result
  // of row_entry is used unchecked.
  QStringList names;
  for (int r : table->selected_file_rows()) {
    const auto e = table->row_entry(r);
    names << e->first;
    if (dirs) dirs->push_back(e->second);
  }
  return names;
}

QStringList FileBrowser::selected_local_paths() const {
  QStringList out;
  for (const QString& n : selected_names(local_table)) out << QDir::cleanPath(QDir(local_cwd_).filePath(n));
  return out;
}

// True means refused, and the caller must stop. One doubtful name blocks the whole selection: with
// three items selected and one of them unsafe, none is touched.
bool FileBrowser::refuse_unsafe(FileTableWidget* table, const QStringList& names, const QString& title) {
  QStringList bad;
  for (const QString& n : names)
    if (table->unsafe_names.contains(n)) bad << n;
  if (bad.isEmpty()) return false;
  const QString p = quoted_preview(bad);
  Q_EMIT log(QStringLiteral("[ERROR] ") + title + QStringLiteral(": refused for inexactly listed name(s): ") + p);
  // The names are filled in last, so a "%" sign inside one of them is not taken for a place
  // marker.
  warn(this, title,
       QStringLiteral("%1 selected item(s) could not be identified exactly (unusual characters in the name, or two "
                      "entries that look the same): %2\n\nNothing was done, so the wrong item can't be affected. Use a "
                      "device shell for these.")
           .arg(bad.size())
           .arg(p));
  return true;
}

bool FileBrowser::check_new_name(const QString& name, const QString& title, bool local) {
  // True means that the name may be used, the opposite sense of refuse_unsafe. After false the
  // user has already been told, so the caller only has to stop.
  if (valid_new_name(name, local, windows_host())) return true;
  warn(this, title,
       quoted_name(name) +
           QStringLiteral(" is not a valid name.\n\nEnter a name, not a path: the item is always created "
                          "in the folder shown here."));
  return false;
}

std::optional<QString> FileBrowser::local_dir_for_action(const QString& title) {
  // While another folder loads, local_cwd_ is still the old one although the path field shows the
  // new one, so an action could land in the wrong place. A mere refresh of the same folder does
  // not block.
  if (local_loading_path_ && !pc_same(*local_loading_path_, local_cwd_)) {
    inform(this, title, QStringLiteral("The local folder is still loading. Try again when its listing appears."));
    return std::nullopt;
  }
  return local_cwd_;
}

std::optional<QString> FileBrowser::remote_dir_for_action(const QString& title) {
  // Here remote_cwd_ is already the new folder while its listing is still on the way. Only a
  // refresh of the folder last shown passes; before the first successful listing nothing does.
  if (remote_loading_path_ && (!remote_shown_ || *remote_loading_path_ != *remote_shown_)) {
    inform(this, title, QStringLiteral("The device folder is still loading. Try again when its listing appears."));
    return std::nullopt;
  }
  // Still set while a failed folder is being listed again, as only a successful listing clears it.
  if (remote_failed_) {
    inform(this, title,
           QStringLiteral("The device folder ") + remote_cwd_ +
               QStringLiteral(" could not be listed, so nothing was done there."));
    return std::nullopt;
  }
  return remote_cwd_;
}

std::optional<QString> FileBrowser::ask_name(const QString& title, const QString& label, const QString& value) {
  bool ok = false;
  const QString answer = prompter().text(this, title, label, value, false, &ok).trimmed();
  // An answer that is empty once trimmed would name the folder itself.
  if (!ok || answer.isEmpty()) return std::nullopt;
  return answer;
}

// ---------------------------------------------------------------- closing

void FileBrowser::close_panel() noexcept {
  // Closing happens once; later calls, such as the destructor's, find the flag set.
  if (closing_) return;
  // Set before anything is torn down, so that a late callback asking for a refresh gets nothing:
  // navigate_local and refresh_remote both return at once from here on.
  closing_ = true;
  cancel_->store(true);
  // The waiting entries go before the running transfer is stopped, so none is left to follow it.
  queue_.clear();
  remote_refresh_pending_ = false;
  if (transfer_) {
    // The member is emptied before the thread is dealt with, so the page no longer refers to a
    // transfer it has given up.
    FunctionThread* t = std::exchange(transfer_, nullptr);
    transfer_stop_->store(true);
    t->cut();
    park_thread(t);
  }
  close_jobs(jobs_);
  ls_running_ = false;
  release_editors();
  clipboard_.clear();
  // The tables are checked because build may not have made them yet when the page is closed.
  if (local_table) local_table->clear_rows();
  if (remote_table) remote_table->clear_rows();
}

}  // namespace velmora::gui
