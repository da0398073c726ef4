/*
 * Shows the rows of a PC or device folder in a sortable table that can also start and take drags.
 * Rows are packed by compact_rows and then stay put until replaced: sorting permutes only order_,
 * a list of indexes, and source_row maps a view row through it, allowing for the parent row on
 * top. populate sorts before it hands the rows over, so the model resets once; later sorts run
 * from sortByColumn to sort_rows, which carries the selection along. base_dir must match the rows
 * shown, because join builds the drag and drop paths from it.
 */
#include "velmora/gui/pages/files/file_table.h"
#include "velmora/gui/pages/files/file_fs_p.h"

#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QHeaderView>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "velmora/gui/toolkit/icons.h"
#include "velmora/platform/files.h"
#include "velmora/platform/system.h"
#include "velmora/remotefs.h"
#include "velmora/util/json.h"

namespace velmora::gui {

namespace {

namespace fs = std::filesystem;

// The sets are built once, on the first call, and an unknown key gets the text set. Entries must
// be lower case with their dot, the form name_extension returns.
const QSet<QString>& ext_set(const char* which) {
  static const QSet<QString> apk{".apk", ".apks", ".apkm", ".xapk", ".aab"};
  static const QSet<QString> image{".png",  ".jpg",  ".jpeg", ".gif", ".bmp", ".webp",
                                   ".heic", ".heif", ".svg",  ".ico", ".tif", ".tiff"};
  static const QSet<QString> video{".mp4", ".mkv", ".avi", ".mov", ".webm", ".3gp", ".m4v", ".wmv", ".flv", ".ts"};
  static const QSet<QString> audio{".mp3", ".wav", ".ogg", ".flac", ".m4a", ".aac", ".opus", ".wma", ".amr"};
  static const QSet<QString> archive{".zip", ".rar", ".7z",  ".tar", ".gz",  ".tgz",
                                     ".bz2", ".xz",  ".zst", ".jar", ".img", ".iso"};
  static const QSet<QString> text{".txt",  ".log", ".md",   ".json",       ".xml",  ".csv", ".ini", ".cfg", ".conf",
                                  ".yaml", ".yml", ".prop", ".properties", ".sh",   ".py",  ".bat", ".ps1", ".rc",
                                  ".html", ".htm", ".js",   ".kt",         ".java", ".c",   ".h",   ".cpp", ".toml"};
  const std::string w(which);
  if (w == "apk") return apk;
  if (w == "image") return image;
  if (w == "video") return video;
  if (w == "audio") return audio;
  if (w == "archive") return archive;
  return text;
}

int month_of(const QString& text) {
  // Three letters decide, so Jun and June both give 6; 0 means no month.
  static const QStringList months{"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  const int i = months.indexOf(text.left(3).toLower());
  return i < 0 ? 0 : i + 1;
}

bool to_int(const QString& s, int& out) {
  bool ok = false;
  out = s.toInt(&ok);
  return ok;
}

QString local_join(const QString& folder, const QString& name) { return QDir::cleanPath(QDir(folder).filePath(name)); }

// The rows in display order: folders above files, then by the column;
// rows of equal keys keep their order.
std::vector<std::uint32_t> sorted_rows(const FileRows& file_rows, std::vector<std::uint32_t> order, int column,
                                       Qt::SortOrder how) {
  const remotefs::ListingRows& rows = file_rows.rows;
  const std::vector<double>& times = file_rows.times;
  // -1, 0 or 1 for two rows by the column; texts compared regardless of
  // case, in place.
  const auto compare = [&](std::uint32_t a, std::uint32_t b) -> int {
    // Size and date compare their numbers, since as text 10 would come before 9. The name serves
    // column 0 and any column not listed.
    switch (column) {
      case 1: {
        const long long x = rows.raw_size(a), y = rows.raw_size(b);
        return x < y ? -1 : x > y ? 1 : 0;
      }
      case 3: {
        const double x = times[a], y = times[b];
        return x < y ? -1 : x > y ? 1 : 0;
      }
      case 2:
        return QString::compare(rows.type(a), rows.type(b), Qt::CaseInsensitive);
      case 4:
        return QString::compare(rows.perms(a), rows.perms(b), Qt::CaseInsensitive);
      case 5:
        return QString::compare(rows.owner(a), rows.owner(b), Qt::CaseInsensitive);
      default:
        return rows.name_view(a).compare(rows.name_view(b), Qt::CaseInsensitive);
    }
  };
  const bool ascending = how == Qt::AscendingOrder;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    // The folder test ignores the direction, so folders stay on top in descending order too.
    if (rows.is_dir(a) != rows.is_dir(b)) return rows.is_dir(a);
    const int c = compare(a, b);
    // Turning the comparison round, and not the finished list, keeps equal rows in their earlier
    // order both ways. Equal keys must give false, or the ordering would be invalid for the sort.
    return ascending ? c < 0 : c > 0;
  });
  return order;
}

}  // namespace

const QStringList& file_columns() {
  static const QStringList cols{"Name", "Size", "Type", "Date Modified", "Permissions", "Owner"};
  return cols;
}

QString name_extension(const QString& name) {
  // Leading dots belong to the name: .bashrc has no extension, .a.TXT gives .txt and
  // archive.tar.gz gives .gz.
  int start = 0;
  while (start < name.size() && name[start] == u'.') ++start;
  const int dot = name.lastIndexOf(u'.');
  if (dot < 0 || dot <= start) return {};
  return name.mid(dot).toLower();
}

std::pair<QString, QString> entry_icon_key(const QString& name, bool is_dir, const QString& type) {
  if (name == QLatin1String("..") && is_dir) return {"arrow-up", "accent"};
  // Tested before is_dir, so a row that is both a link and a folder shows as a link.
  if (type.endsWith(QLatin1String("Link"))) return {"link", "teal"};
  if (is_dir) return {"folder", "amber"};
  if (type == QLatin1String("Pipe") || type == QLatin1String("Socket") || type == QLatin1String("Block Device") ||
      type == QLatin1String("Character Device"))
    return {"chip", "dim"};
  const QString ext = name_extension(name);
  if (ext_set("apk").contains(ext)) return {"apps", "green"};
  if (ext_set("image").contains(ext)) return {"image", "purple"};
  if (ext_set("video").contains(ext)) return {"video", "red"};
  if (ext_set("audio").contains(ext)) return {"music", "pink"};
  if (ext_set("archive").contains(ext)) return {"file", "orange"};
  if (ext_set("text").contains(ext)) return {"file", "blue"};
  return {"file", "dim"};
}

// Reads three forms as local time and gives seconds since the epoch: 2024-03-05 14:20, Mar 5 14:20
// and Mar 5 2023. Other text, or an impossible date such as Feb 30, gives 0, the value of undated
// rows.
double mtime_sort_key(const QString& text, const QDateTime& now) {
  const QStringList parts = text.simplified().split(u' ', Qt::SkipEmptyParts);
  if (parts.size() >= 2 && parts[0].contains(u'-')) {
    // Five characters of the time count, so 14:20:31 reads as 14:20 and a zone after it is
    // ignored.
    const QDateTime dt = QDateTime::fromString(parts[0] + u' ' + parts[1].left(5), QStringLiteral("yyyy-MM-dd HH:mm"));
    return dt.isValid() ? static_cast<double>(dt.toSecsSinceEpoch()) : 0.0;
  }
  if (parts.size() == 3) {
    const int month = month_of(parts[0]);
    if (month == 0 || parts[0].size() < 3) return 0.0;
    int day = 0;
    if (!to_int(parts[1], day)) return 0.0;
    const QString& third = parts[2];
    const int colon = third.indexOf(u':');
    if (colon >= 0) {
      int hour = 0, minute = 0;
      if (!to_int(third.left(colon), hour) || !to_int(third.mid(colon + 1), minute)) return 0.0;
      const QTime time(hour, minute);
      QDate date(now.date().year(), month, day);
      if (!time.isValid() || !date.isValid()) return 0.0;
      QDateTime dt(date, time);
      // This form has no year, so the current one was assumed. A result more than a day ahead
      // belongs to last year: on 10 January 2025, Dec 30 08:00 is read as 2024. The day of slack
      // allows for a device clock or time zone that runs ahead.
      if (dt.toSecsSinceEpoch() - now.toSecsSinceEpoch() > 86400) {
        date = QDate(now.date().year() - 1, month, day);
        if (!date.isValid()) return 0.0;
        dt = QDateTime(date, time);
      }
      return static_cast<double>(dt.toSecsSinceEpoch());
    }
    int year = 0;
    if (!to_int(third, year)) return 0.0;
    const QDate date(year, month, day);
    if (!date.isValid()) return 0.0;
    return static_cast<double>(QDateTime(date, QTime(0, 0)).toSecsSinceEpoch());
  }
  return 0.0;
}

void precompute_date_keys(std::vector<FileRow>& rows, const QDateTime& now) {
  // Many files in a folder share a date text, and each text held here is parsed once.
  QHash<QString, double> known;
  for (FileRow& r : rows) {
    // An exact time makes a key needless, and a key that is already set is kept.
    if (r.raw_time || r.date_key) continue;
    const auto it = known.constFind(r.date);
    if (it != known.constEnd()) {
      r.date_key = *it;
      continue;
    }
    const double key = mtime_sort_key(r.date, now);
    // The cap bounds the memory used; once it is reached, further texts are parsed for each row.
    if (known.size() < 65536) known.insert(r.date, key);
    r.date_key = key;
  }
}

std::pair<QString, std::vector<FileRow>> list_local_dir(const QString& path) {
  const QString abs = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const fs::path folder = fsx::to_fs(abs);
  std::error_code ec;
  // is_directory follows links, so a link to a folder can be listed. A missing path gives false
  // and throws here.
  if (!fs::is_directory(folder, ec)) throw std::runtime_error("Not a folder: " + abs.toStdString());
  std::vector<FileRow> dirs, files;
  // With this option a folder the user may not read gives an empty list, not an error.
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) throw std::system_error(ec, abs.toStdString());
  for (const fs::directory_entry& entry : it) {
    const std::string name8 = fsx::utf8(entry.path().filename());
    const auto st = platform::entry_status(fsx::utf8(entry.path()));
    if (!st) continue;  // vanished or unreadable: left out
    FileRow r;
    r.name = QString::fromStdString(name8);
    r.is_dir = st->is_dir;
    if (r.is_dir) {
      r.size_text = QStringLiteral("<DIR>");
      r.type = QStringLiteral("Folder");
    } else {
      r.raw_size = st->size;
      r.size_text = remotefs::human_size(st->size);
      r.type = remotefs::type_for_name(r.name);
    }
    // mtime counts seconds with a fraction, while QDateTime takes whole milliseconds.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(st->mtime * 1000.0));
    r.date = when.isValid() ? when.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
    // The nine permission bits as three octal digits, padded with zeros: 0644 shows as 644 and 0
    // as 000.
    r.perms = QStringLiteral("%1").arg(st->mode & 0777u, 3, 8, QLatin1Char('0'));
    // The date text stops at the minute; with raw_time set, rows from the same minute still sort
    // by their exact time.
    r.raw_time = st->mtime;
    (r.is_dir ? dirs : files).push_back(std::move(r));
  }
  // Folders come first, and within both groups the order is the one the system gave.
  dirs.insert(dirs.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
  return {abs, std::move(dirs)};
}

QStringList get_windows_drives() {
  if (!platform::os_profile().windows) return {QStringLiteral("/")};
  QStringList out;
  const std::uint32_t mask = platform::logical_drive_mask();
  for (int i = 0; i < 26; ++i)
    if (mask & (1u << i)) out << QString(QChar(u'A' + i)) + QStringLiteral(":\\");
  if (out.isEmpty())
    for (int i = 0; i < 26; ++i) {
      const QString root = QString(QChar(u'A' + i)) + QStringLiteral(":\\");
      if (QFileInfo(root).isDir()) out << root;
    }
  if (out.isEmpty()) out << QStringLiteral("C:\\");
  return out;
}

QString drive_of(const QString& path) {
  if (!platform::os_profile().windows) return QStringLiteral("/");
  // c:/Users gives C:\. A path without a drive letter, such as a network share, falls through to
  // C:\.
  if (path.size() >= 2 && path[1] == u':') return path.left(2).toUpper() + u'\\';
  return QStringLiteral("C:\\");
}

QByteArray drag_payload(bool is_remote, const QStringList& paths) {
  // dropEvent reads the same two keys, so a change to either name has to be made in both places.
  util::Json j = util::Json::object();
  j["is_remote"] = is_remote;
  j["paths"] = util::to_json(paths);
  return QByteArray::fromStdString(util::json_line(j));
}

// ---------------------------------------------------------------- the model

FileRows compact_rows(const std::vector<FileRow>& rows, const QDateTime& now) {
  // rows and times grow in step: entry i of both belongs to the same row, and sorted_rows indexes
  // them with one number.
  FileRows out;
  out.rows.reserve(rows.size());
  out.times.reserve(rows.size());
  QHash<QString, double> known;
  for (const FileRow& r : rows) {
    out.rows.push_back(
        remotefs::ListingRow{r.name, r.raw_size, r.size_text, r.type, r.date, r.perms, r.owner, r.is_dir});
    // The exact time wins, then a key set earlier, as precompute_date_keys does, and only then is
    // the text parsed, through the same kind of capped cache.
    double t = 0;
    if (r.raw_time) {
      t = *r.raw_time;
    } else if (r.date_key) {
      t = *r.date_key;
    } else {
      const auto it = known.constFind(r.date);
      if (it != known.constEnd()) {
        t = *it;
      } else {
        t = mtime_sort_key(r.date, now);
        if (known.size() < 65536) known.insert(r.date, t);
      }
    }
    out.times.push_back(t);
  }
  return out;
}

FileTableModel::FileTableModel(FileTableWidget* table) : QAbstractTableModel(table), table_(table) {}

int FileTableModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  // While loading, the table holds a single row, whose text comes from data.
  if (loading_) return 1;
  return static_cast<int>(order_.size()) + (parent_row_ ? 1 : 0);
}

int FileTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 6; }

// Gives the index into rows_, or -1 for the parent row, the loading row and rows out of range.
// With a parent row and order_ holding 4, 0, 2, view row 0 gives -1, row 1 gives 4 and row 3 gives
// 2.
long long FileTableModel::source_row(int row) const {
  if (loading_ || row < 0) return -1;
  const int at = row - (parent_row_ ? 1 : 0);
  if (at < 0 || static_cast<std::size_t>(at) >= order_.size()) return -1;
  return order_[static_cast<std::size_t>(at)];
}

QVariant FileTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= 6) return {};
  const int column = index.column();
  if (loading_) {
    if (column != 0) return {};
    if (role == Qt::DisplayRole) return QStringLiteral("Loading\u2026");
    if (role == Qt::DecorationRole) return cached_icon(QStringLiteral("refresh"), QStringLiteral("dim"));
    return {};
  }
  // The parent row has no entry in rows_, so it is answered here, before source_row would give -1
  // for it.
  if (is_parent_row(index.row())) {
    static const QString texts[] = {
        QStringLiteral(".."), QStringLiteral("<DIR>"), QStringLiteral("Folder"), {}, {}, {}};
    switch (role) {
      case Qt::DisplayRole:
        return texts[column];
      case Qt::DecorationRole:
        if (column == 0) return cached_icon(QStringLiteral("arrow-up"), QStringLiteral("accent"));
        return {};
      case Qt::UserRole:  // NAME_ROLE in the Name column, VALUE_ROLE elsewhere
        if (column == 0) return texts[0];
        if (column == 1) return 0LL;
        if (column == 3) return 0.0;
        return {};
      case DIR_ROLE:
        if (column == 0) return true;
        return {};
      default:
        return {};
    }
  }
  const long long at = source_row(index.row());
  if (at < 0) return {};
  const auto i = static_cast<std::size_t>(at);
  const remotefs::ListingRows& rows = rows_.rows;
  switch (role) {
    case Qt::DisplayRole:
      switch (column) {
        case 0:
          return rows.name(i);
        case 1:
          return rows.size_text(i);
        case 2:
          return rows.type(i);
        case 3:
          return rows.mtime(i);
        case 4:
          return rows.perms(i);
        default:
          return rows.owner(i);
      }
    case Qt::DecorationRole: {
      if (column != 0) return {};
      const auto [icon, tone] = entry_icon_key(rows.name(i), rows.is_dir(i), rows.type(i));
      return cached_icon(icon, tone);
    }
    case Qt::UserRole:
      if (column == 0) return rows.name(i);
      if (column == 1) return rows.raw_size(i);
      if (column == 3) return rows_.times[i];
      return {};
    case DIR_ROLE:
      if (column == 0) return rows.is_dir(i);
      return {};
    default:
      return {};
  }
}

QVariant FileTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 6)
    return file_columns()[section];
  return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags FileTableModel::flags(const QModelIndex& index) const {
  // An invalid index is the empty area of the view. It takes drops too, and drop_target sends them
  // to base_dir.
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  if (loading_) return Qt::ItemIsEnabled;
  Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDropEnabled;
  // Files can be dropped on the parent row, but the row itself can't be dragged.
  if (!is_parent_row(index.row())) f |= Qt::ItemIsDragEnabled;
  return f;
}

QStringList FileTableModel::mimeTypes() const { return {QStringLiteral("text/uri-list"), FILE_MIME}; }

QMimeData* FileTableModel::mimeData(const QModelIndexList& indexes) const {
  std::vector<int> rows;
  for (const QModelIndex& i : indexes)
    if (i.isValid()) rows.push_back(i.row());
  // A selected row arrives once for each of its cells. Sorting and removing repeats leaves each
  // row once, from top to bottom.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  QStringList paths;
  QList<QUrl> urls;
  for (int r : rows) {
    const auto entry = table_->row_entry(r);
    if (!entry) continue;
    const QString full = table_->join(entry->first);
    paths << full;
    // PC files also travel as URLs, which other applications understand. A device path would mean
    // nothing to them.
    if (!table_->is_remote()) urls << QUrl::fromLocalFile(full);
  }
  // The caller takes over this object; startDrag hands it to the drag.
  auto* data = new QMimeData;
  data->setData(FILE_MIME, drag_payload(table_->is_remote(), paths));
  if (!urls.isEmpty()) data->setUrls(urls);
  return data;
}

void FileTableModel::reset_rows(FileRows rows, std::vector<std::uint32_t> order, bool parent_row) {
  // order must hold indexes that are valid in rows, since source_row passes them on unchecked. A
  // reset drops the selection and the current cell, which sort_rows keeps.
  beginResetModel();
  rows_ = std::move(rows);
  order_ = std::move(order);
  parent_row_ = parent_row;
  loading_ = false;
  endResetModel();
}

void FileTableModel::set_loading() {
  beginResetModel();
  rows_ = FileRows{};
  order_.clear();
  // clear alone would keep the capacity; this asks for the memory of a large folder back while the
  // next one loads.
  order_.shrink_to_fit();
  parent_row_ = false;
  loading_ = true;
  endResetModel();
}

void FileTableModel::sort_rows(int column, Qt::SortOrder how) {
  if (loading_ || order_.empty()) return;
  // Layout signals take the place of a reset here, so the view holds on to its persistent indexes.
  Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::vector<std::uint32_t> next = sorted_rows(rows_, order_, column, how);
  // The selection and the current cell stay on their rows.
  const int offset = parent_row_ ? 1 : 0;
  // The inverse of next: for each entry of rows_, the view row it moves to. With next holding 2,
  // 0, 1 and a parent row, place holds 2, 3, 1.
  std::vector<int> place(rows_.rows.size());
  for (std::size_t r = 0; r < next.size(); ++r) place[next[r]] = static_cast<int>(r) + offset;
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex& i : before) {
    // source_row still reads the old order_, so order_ may be replaced only after this loop. An
    // index on the parent row gives -1 and stays where it is.
    const long long at = source_row(i.row());
    after << (at < 0 ? i : index(place[static_cast<std::size_t>(at)], i.column()));
  }
  order_ = std::move(next);
  changePersistentIndexList(before, after);
  Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---------------------------------------------------------------- the table

FileTableWidget::FileTableWidget(bool is_remote, QWidget* parent)
    : QTableView(parent), model_(new FileTableModel(this)), is_remote_(is_remote) {
  setModel(model_);
  setDragEnabled(true);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::CopyAction);
  // Qt's own sorting stays off; clicks reach on_header_clicked, which works out the direction and
  // sorts once.
  setSortingEnabled(false);
  // Rows are all of one height: the view never asks each row for its size.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setSortIndicatorShown(true);
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &FileTableWidget::on_header_clicked);
  connect(horizontalHeader(), &QHeaderView::sectionResized, this, &FileTableWidget::on_section_resized);
  connect(this, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& i) { Q_EMIT row_activated(i.row()); });
}

QString FileTableWidget::text(int row, int column) const { return cell_data(row, column, Qt::DisplayRole).toString(); }

QVariant FileTableWidget::cell_data(int row, int column, int role) const {
  return model_->data(model_->index(row, column), role);
}

Qt::ItemFlags FileTableWidget::cell_flags(int row, int column) const {
  const QModelIndex i = model_->index(row, column);
  return i.isValid() ? model_->flags(i) : Qt::ItemFlags();
}

void FileTableWidget::on_header_clicked(int column) {
  // Qt's header has already flipped its indicator before it reports the
  // click; the decision rests on the order this table last sorted by.
  const Qt::SortOrder order =
      (column == sort_column_ && sort_order_ == Qt::AscendingOrder) ? Qt::DescendingOrder : Qt::AscendingOrder;
  sortByColumn(column, order);
}

// Room for about thirty average characters. It follows the font, which is why changeEvent fits the
// columns again.
int FileTableWidget::name_minimum() const { return 30 * QFontMetrics(font()).averageCharWidth() + 28; }

int FileTableWidget::widest_name() const { return widest_name_; }

void FileTableWidget::fit_name_column() {
  QHeaderView* header = horizontalHeader();
  // Each resizeSection below makes the header report a resize, which would lead back in here;
  // fitting_ stops that. Nothing is done either while Name is in a mode that sets its own width.
  if (fitting_ || header->count() == 0 || header->sectionResizeMode(0) != QHeaderView::Interactive) return;
  fitting_ = true;
  const int least = name_minimum();
  const int view = viewport()->width();
  // The other columns at the widths they were given, then, where Name
  // would cut the longest name, narrower.
  int sizes[6] = {0, 0, 0, 0, 0, 0};
  int others = 0;
  for (int c = 1; c < header->count() && c < 6; ++c) {
    if (header->isSectionHidden(c)) continue;
    // given_ keeps the width a column had before any narrowing. Each fit starts from it, so
    // columns squeezed in a small window widen again when the view grows.
    if (given_[c] <= 0) given_[c] = header->sectionSize(c);
    sizes[c] = given_[c];
    others += sizes[c];
  }
  // Name aims at its longest entry but asks for at most half of the view.
  const int want = std::min(widest_name(), view / 2);
  if (!name_sized_by_user_ && want > least && view - others < want) {
    // With a view of 1000, other columns of 700 in all and a widest name of 450, Name would get
    // 300 and lacks 150. Owner gives first, then Permissions, Type, Size and Date Modified, until
    // the 150 is found or no column can give more. Columns sized by the user are passed over.
    int lack = want - (view - others);
    for (int c : {5, 4, 2, 1, 3}) {
      if (c >= header->count() || header->isSectionHidden(c) || user_sized_[c] || lack <= 0) continue;
      // A column stops at the width its header asks for. One that is already narrower gives 0;
      // without the min the amount would turn negative and widen it.
      const int floor = std::min(sizes[c], header->sectionSizeHint(c));
      const int give = std::min(lack, sizes[c] - floor);
      sizes[c] -= give;
      others -= give;
      lack -= give;
    }
  }
  for (int c = 1; c < header->count() && c < 6; ++c)
    if (!header->isSectionHidden(c) && header->sectionSize(c) != sizes[c]) header->resizeSection(c, sizes[c]);
  // Name takes what the others leave, but not less than the minimum, so in a narrow view the
  // columns together can be wider than it. A width set by the user is kept above that minimum.
  const int width = name_sized_by_user_ ? std::max(least, header->sectionSize(0)) : std::max(least, view - others);
  if (width != header->sectionSize(0)) header->resizeSection(0, width);
  fitting_ = false;
}

void FileTableWidget::on_section_resized(int column, int, int new_size) {
  // Widths set by the fitting itself must not be recorded as given ones, or the narrowing would
  // become permanent.
  if (fitting_) return;
  // A column resized while a mouse button is held is the user dragging its
  // divider (or double-clicking it): from then on its width is theirs.
  const bool by_user = QGuiApplication::mouseButtons() != Qt::NoButton;
  if (column == 0 && by_user) name_sized_by_user_ = true;
  if (column > 0 && column < 6) {
    // A width set by code is recorded as well, but only one set by the user exempts the column
    // from narrowing.
    given_[column] = new_size;
    if (by_user) user_sized_[column] = true;
  }
  fit_name_column();
}

bool FileTableWidget::viewportEvent(QEvent* event) {
  // The width that counts is the viewport's, which also changes when a vertical scroll bar comes
  // or goes. The base class handles the event first, so the fitting works on a settled view.
  const bool handled = QTableView::viewportEvent(event);
  if (event->type() == QEvent::Resize) fit_name_column();
  return handled;
}

void FileTableWidget::changeEvent(QEvent* event) {
  QTableView::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fit_name_column();
}

void FileTableWidget::apply_sort() {
  sortByColumn(horizontalHeader()->sortIndicatorSection(), horizontalHeader()->sortIndicatorOrder());
}

void FileTableWidget::sortByColumn(int column, Qt::SortOrder order) {
  // A column outside the table falls back to Name.
  if (column < 0 || column > 5) column = 0;
  sort_column_ = column;
  sort_order_ = order;
  {
    // Setting the indicator would make the header signal a change; blocked, the sort below is the
    // only effect.
    const QSignalBlocker block(horizontalHeader());
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(column, order);
  }
  model_->sort_rows(column, order);
}

void FileTableWidget::populate(const std::vector<FileRow>& rows, bool parent_row, const QSet<QString>& uncertain) {
  populate(compact_rows(rows), parent_row, uncertain);
}

void FileTableWidget::populate(FileRows rows, bool parent_row, const QSet<QString>& uncertain) {
  // list refers into rows, so it must not be used once rows has been moved into the model.
  const remotefs::ListingRows& list = rows.rows;
  rows.times.resize(list.size());  // a row without a key sorts as undated
  std::vector<std::uint32_t> order(list.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  // Names seen twice are unsafe: found on the rows sorted by name, without
  // a set of every name.
  QSet<QString> unsafe = uncertain;
  std::vector<std::uint32_t> by_name = order;
  std::sort(by_name.begin(), by_name.end(),
            [&list](std::uint32_t a, std::uint32_t b) { return list.name_view(a) < list.name_view(b); });
  // Sorting has put equal names side by side, so comparing neighbours finds them all: a, b, a
  // becomes a, a, b and reports a. Case counts here, unlike in the display order, so A and a stay
  // two names.
  for (std::size_t i = 1; i < by_name.size(); ++i)
    if (list.name_view(by_name[i]) == list.name_view(by_name[i - 1])) unsafe.insert(list.name(by_name[i]));
  by_name.clear();
  by_name.shrink_to_fit();
  unsafe_names = std::move(unsafe);
  // The rows go in already in the order of the header's indicator, by the
  // same comparison the table's own sort uses: one sort, one reset.
  const int column = std::clamp(horizontalHeader()->sortIndicatorSection(), 0, 5);
  const Qt::SortOrder how = horizontalHeader()->sortIndicatorOrder();
  order = sorted_rows(rows, std::move(order), column, how);
  // The longest name's width (of the first 5,000 rows: a huge folder is
  // not measured row by row), beside the icon and the cell's margins.
  {
    const QFontMetrics metrics(font());
    int widest = 0;
    const std::size_t count = std::min<std::size_t>(list.size(), 5000);
    for (std::size_t i = 0; i < count; ++i)
      widest = std::max(widest, metrics.horizontalAdvance(list.name(static_cast<std::uint32_t>(i))));
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    const int icon = iconSize().isValid() ? iconSize().width() : style()->pixelMetric(QStyle::PM_SmallIconSize);
    // With no rows the width is 0, which is below the minimum of Name, so fit_name_column has no
    // reason to narrow the other columns.
    widest_name_ = widest > 0 ? widest + icon + 4 * margin + 4 : 0;
  }
  model_->reset_rows(std::move(rows), std::move(order), parent_row);
  // Must agree with the header, because on_header_clicked compares the next click with these two
  // to choose the direction.
  sort_column_ = column;
  sort_order_ = how;
  fit_name_column();
}

void FileTableWidget::set_loading() { model_->set_loading(); }

void FileTableWidget::clear_rows() { model_->reset_rows(FileRows{}, {}, false); }

// The parent row and the loading row give nothing. That keeps them out of selected_file_rows, out
// of drags and out of the folder test in drop_target.
std::optional<std::pair<QString, bool>> FileTableWidget::row_entry(int row) const {
  const long long at = model_->source_row(row);
  if (at < 0) return std::nullopt;
  const auto i = static_cast<std::size_t>(at);
  return std::make_pair(model_->rows().rows.name(i), model_->rows().rows.is_dir(i));
}

std::vector<int> FileTableWidget::selected_file_rows() const {
  std::vector<int> rows;
  // A view without a selection model counts as having nothing selected.
  for (const QModelIndex& i : selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList())
    if (row_entry(i.row())) rows.push_back(i.row());
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

QString FileTableWidget::join(const QString& name) const {
  return is_remote_ ? remotefs::remote_join(base_dir, name) : local_join(base_dir, name);
}

// The parent row leads to the folder above and a folder row to that folder. A file row, the empty
// area and the loading row all lead to base_dir.
QString FileTableWidget::drop_target(const QPoint& pos) const {
  const QModelIndex index = indexAt(pos);
  if (index.isValid() && !model_->is_loading()) {
    if (model_->is_parent_row(index.row()))
      return is_remote_ ? remotefs::remote_parent(base_dir) : QDir::cleanPath(QFileInfo(base_dir).dir().absolutePath());
    const auto entry = row_entry(index.row());
    if (entry && entry->second) return join(entry->first);
  }
  return base_dir;
}

// ---------------------------------------------------------------- drag and drop

void FileTableWidget::startDrag(Qt::DropActions) {
  const QModelIndexList items = selectedIndexes();
  if (items.isEmpty()) return;
  // A selection that holds only the parent row or the loading row ends here, before drag_started
  // goes out.
  bool any = false;
  for (const QModelIndex& i : items)
    if (row_entry(i.row())) any = true;
  if (!any) return;
  Q_EMIT drag_started();
  // The drag takes over its mime data, and Qt deletes the drag when it is done. exec returns only
  // after the drop or a cancel.
  auto* drag = new QDrag(this);
  drag->setMimeData(model_->mimeData(items));
  drag->exec(Qt::CopyAction);
}

void FileTableWidget::dragEnterEvent(QDragEnterEvent* event) {
  // Accepted by format alone, since the paths are not read yet. dropEvent decides whether the drop
  // counts.
  if (event->mimeData()->hasUrls() || event->mimeData()->hasFormat(FILE_MIME))
    event->acceptProposedAction();
  else
    QTableView::dragEnterEvent(event);
}

void FileTableWidget::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls() || event->mimeData()->hasFormat(FILE_MIME))
    event->acceptProposedAction();
  else
    QTableView::dragMoveEvent(event);
}

void FileTableWidget::dropEvent(QDropEvent* event) {
  QObject* source = event->source();
  // A drop on the table it came from does nothing, even over one of its folder rows.
  if (source == this) {
    event->ignore();
    return;
  }
  const QMimeData* data = event->mimeData();
  const QString target = drop_target(event->pos());
  // Read before the URLs: a drag from a PC table carries both, and this form also tells which side
  // it came from.
  if (data->hasFormat(FILE_MIME)) {
    std::optional<util::Json> payload;
    try {
      const QByteArray bytes = data->data(FILE_MIME);
      const QString text = QString::fromUtf8(bytes);
      // fromUtf8 replaces invalid bytes, so the round trip gives back the same bytes only when
      // they were valid UTF-8. Other data is left unparsed.
      if (text.toUtf8() == bytes) payload = util::json_parse(bytes.toStdString());
    } catch (const std::exception&) {
      payload.reset();  // unreadable: counts as no payload
    }
    if (payload && payload->is_object()) {
      QStringList paths;
      const auto it = payload->find("paths");
      if (it != payload->end() && it->is_array())
        for (const auto& p : *it)
          if (p.is_string() && !p.get<std::string>().empty()) paths << QString::fromStdString(p.get<std::string>());
      // A payload of this format without usable paths is refused outright; the URLs are not tried
      // after it.
      if (paths.isEmpty()) {
        event->ignore();
        return;
      }
      const auto remote = payload->find("is_remote");
      // A missing is_remote, or one that is not a boolean, counts as false, which means PC paths.
      const bool from_device = remote != payload->end() && remote->is_boolean() && remote->get<bool>();
      if (!from_device) {
        event->acceptProposedAction();
        // The second argument tells the receiver the side: true for PC paths, false for device
        // paths.
        Q_EMIT dropped(paths, true, target);
        return;
      }
      // Device rows go only to the PC pane of their own page.
      const auto* src_table = qobject_cast<const FileTableWidget*>(source);
      // The source is null when a drag comes from another process, so device rows from there are
      // ignored. The browser pointers must be set and equal, which ties both tables to one page.
      if (!is_remote_ && src_table && browser && src_table->browser == browser) {
        event->acceptProposedAction();
        Q_EMIT dropped(paths, false, target);
        return;
      }
      event->ignore();
      return;
    }
  }
  if (data->hasUrls()) {
    QStringList paths;
    // Web addresses are left out. When no local file remains, the base class gets the event.
    for (const QUrl& u : data->urls())
      if (u.isLocalFile()) paths << u.toLocalFile();
    if (!paths.isEmpty()) {
      event->acceptProposedAction();
      Q_EMIT dropped(paths, true, target);
      return;
    }
  }
  QTableView::dropEvent(event);
}

}  // namespace velmora::gui
