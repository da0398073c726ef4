#include "velmora/gui/pages/files/file_fs_p.h"
#include "velmora/gui/pages/files/file_table.h"

#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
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

const QSet<QString>& ext_set(const char* which) {
  static const QSet<QString> apk{".apk", ".apks", ".apkm", ".xapk", ".aab"};
  static const QSet<QString> image{".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp",
                                   ".heic", ".heif", ".svg", ".ico", ".tif", ".tiff"};
  static const QSet<QString> video{".mp4", ".mkv", ".avi", ".mov", ".webm", ".3gp", ".m4v", ".wmv", ".flv", ".ts"};
  static const QSet<QString> audio{".mp3", ".wav", ".ogg", ".flac", ".m4a", ".aac", ".opus", ".wma", ".amr"};
  static const QSet<QString> archive{".zip", ".rar", ".7z", ".tar", ".gz", ".tgz",
                                     ".bz2", ".xz", ".zst", ".jar", ".img", ".iso"};
  static const QSet<QString> text{".txt", ".log", ".md", ".json", ".xml", ".csv", ".ini", ".cfg", ".conf",
                                  ".yaml", ".yml", ".prop", ".properties", ".sh", ".py", ".bat", ".ps1", ".rc",
                                  ".html", ".htm", ".js", ".kt", ".java", ".c", ".h", ".cpp", ".toml"};
  const std::string w(which);
  if (w == "apk") return apk;
  if (w == "image") return image;
  if (w == "video") return video;
  if (w == "audio") return audio;
  if (w == "archive") return archive;
  return text;
}

int month_of(const QString& text) {
  static const QStringList months{"jan", "feb", "mar", "apr", "may", "jun",
                                  "jul", "aug", "sep", "oct", "nov", "dec"};
  const int i = months.indexOf(text.left(3).toLower());
  return i < 0 ? 0 : i + 1;
}

bool to_int(const QString& s, int& out) {
  bool ok = false;
  out = s.toInt(&ok);
  return ok;
}

// Whether a cell's value role holds a number (never a truth value).
bool numeric(const QVariant& v) {
  switch (static_cast<QMetaType::Type>(v.type())) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
      return true;
    default:
      return false;
  }
}

struct SortKey {
  int group = 1;
  double value = 0;
  QString text;
  bool operator<(const SortKey& o) const { return std::tie(group, value, text) < std::tie(o.group, o.value, o.text); }
};

QTableWidgetItem* cell(const QString& text, bool draggable) {
  auto* item = new QTableWidgetItem(text);
  Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDropEnabled;
  if (draggable) flags |= Qt::ItemIsDragEnabled;
  item->setFlags(flags);
  return item;
}

QString local_join(const QString& folder, const QString& name) {
  return QDir::cleanPath(QDir(folder).filePath(name));
}

}  // namespace

const QStringList& file_columns() {
  static const QStringList cols{"Name", "Size", "Type", "Date Modified", "Permissions", "Owner"};
  return cols;
}

QString name_extension(const QString& name) {
  int start = 0;
  while (start < name.size() && name[start] == u'.') ++start;
  const int dot = name.lastIndexOf(u'.');
  if (dot < 0 || dot <= start) return {};
  return name.mid(dot).toLower();
}

std::pair<QString, QString> entry_icon_key(const QString& name, bool is_dir, const QString& type) {
  if (name == QLatin1String("..") && is_dir) return {"arrow-up", "accent"};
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

double mtime_sort_key(const QString& text, const QDateTime& now) {
  const QStringList parts = text.simplified().split(u' ', Qt::SkipEmptyParts);
  if (parts.size() >= 2 && parts[0].contains(u'-')) {
    const QDateTime dt =
        QDateTime::fromString(parts[0] + u' ' + parts[1].left(5), QStringLiteral("yyyy-MM-dd HH:mm"));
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
  QHash<QString, double> known;
  for (FileRow& r : rows) {
    if (r.raw_time || r.date_key) continue;
    const auto it = known.constFind(r.date);
    if (it != known.constEnd()) {
      r.date_key = *it;
      continue;
    }
    const double key = mtime_sort_key(r.date, now);
    if (known.size() < 65536) known.insert(r.date, key);
    r.date_key = key;
  }
}

std::pair<QString, std::vector<FileRow>> list_local_dir(const QString& path) {
  const QString abs = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const fs::path folder = fsx::to_fs(abs);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw std::runtime_error("Not a folder: " + abs.toStdString());
  std::vector<FileRow> dirs, files;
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
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(st->mtime * 1000.0));
    r.date = when.isValid() ? when.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
    r.perms = QStringLiteral("%1").arg(st->mode & 0777u, 3, 8, QLatin1Char('0'));
    r.raw_time = st->mtime;
    (r.is_dir ? dirs : files).push_back(std::move(r));
  }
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
  if (path.size() >= 2 && path[1] == u':') return path.left(2).toUpper() + u'\\';
  return QStringLiteral("C:\\");
}

QByteArray drag_payload(bool is_remote, const QStringList& paths) {
  util::Json j = util::Json::object();
  j["is_remote"] = is_remote;
  j["paths"] = util::to_json(paths);
  return QByteArray::fromStdString(util::json_line(j));
}

QString remote_parent(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
  const int slash = p.lastIndexOf(u'/');
  if (slash <= 0) return QStringLiteral("/");
  return p.left(slash);
}

QString remote_join(const QString& folder, const QString& name) {
  return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// ---------------------------------------------------------------- the table

FileTableWidget::FileTableWidget(bool is_remote, QWidget* parent) : QTableWidget(0, 6, parent), is_remote_(is_remote) {
  setHorizontalHeaderLabels(file_columns());
  setDragEnabled(true);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::CopyAction);
  setSortingEnabled(false);
  horizontalHeader()->setSortIndicatorShown(true);
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &FileTableWidget::on_header_clicked);
}

void FileTableWidget::on_header_clicked(int column) {
  // Qt's header has already flipped its indicator before it reports the
  // click; the decision rests on the order this table last sorted by.
  const Qt::SortOrder order = (column == sort_column_ && sort_order_ == Qt::AscendingOrder)
                                  ? Qt::DescendingOrder
                                  : Qt::AscendingOrder;
  sortByColumn(column, order);
}

void FileTableWidget::apply_sort() {
  sortByColumn(horizontalHeader()->sortIndicatorSection(), horizontalHeader()->sortIndicatorOrder());
}

void FileTableWidget::sortByColumn(int column, Qt::SortOrder order) {
  setSortingEnabled(false);
  if (column < 0 || column > 5) column = 0;
  sort_column_ = column;
  sort_order_ = order;
  {
    const QSignalBlocker block(horizontalHeader());
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(column, order);
  }
  const int n = rowCount();
  if (n == 0) return;
  struct Row {
    std::vector<QTableWidgetItem*> cells;
    SortKey key;
    bool dir = false;
  };
  std::vector<Row> parent, dirs, files;
  bool have_parent = false;
  const bool was = updatesEnabled();
  setUpdatesEnabled(false);
  for (int r = 0; r < n; ++r) {
    Row row;
    row.cells.resize(6);
    for (int c = 0; c < 6; ++c) row.cells[static_cast<size_t>(c)] = takeItem(r, c);
    QTableWidgetItem* name = row.cells[0];
    const bool pair = name && name->data(NAME_ROLE).type() == QVariant::String;
    if (!have_parent && pair && name->data(NAME_ROLE).toString() == QLatin1String("..")) {
      have_parent = true;
      parent.push_back(std::move(row));
      continue;
    }
    row.dir = pair && name->data(DIR_ROLE).toBool();
    QTableWidgetItem* sorted = row.cells[static_cast<size_t>(column)];
    if (sorted && numeric(sorted->data(VALUE_ROLE)) && column != 0) {
      row.key = {0, sorted->data(VALUE_ROLE).toDouble(), {}};
    } else if (column == 0 && pair) {
      row.key = {1, 0, name->data(NAME_ROLE).toString().toLower()};
    } else if (sorted) {
      row.key = {1, 0, sorted->text().toLower()};
    } else {
      row.key = {1, 0, name ? name->text().toLower() : QString()};
    }
    (row.dir ? dirs : files).push_back(std::move(row));
  }
  const auto by = [order](const Row& a, const Row& b) {
    return order == Qt::AscendingOrder ? a.key < b.key : b.key < a.key;
  };
  std::stable_sort(dirs.begin(), dirs.end(), by);
  std::stable_sort(files.begin(), files.end(), by);
  int r = 0;
  for (auto* group : {&parent, &dirs, &files})
    for (Row& row : *group) {
      for (int c = 0; c < 6; ++c)
        if (row.cells[static_cast<size_t>(c)]) setItem(r, c, row.cells[static_cast<size_t>(c)]);
      ++r;
    }
  setUpdatesEnabled(was);
}

void FileTableWidget::add_row(int row, const FileRow& r, double time) {
  const bool up = r.name == QLatin1String("..");
  auto* name = cell(r.name, !up);
  name->setData(NAME_ROLE, r.name);
  name->setData(DIR_ROLE, r.is_dir);
  const auto [icon_name, tone] = entry_icon_key(r.name, r.is_dir, r.type);
  name->setIcon(cached_icon(icon_name, tone));
  setItem(row, 0, name);
  auto* size = cell(r.size_text, !up);
  size->setData(VALUE_ROLE, r.raw_size);
  setItem(row, 1, size);
  setItem(row, 2, cell(r.type, !up));
  auto* date = cell(r.date, !up);
  date->setData(VALUE_ROLE, time);
  setItem(row, 3, date);
  setItem(row, 4, cell(r.perms, !up));
  setItem(row, 5, cell(r.owner, !up));
}

void FileTableWidget::populate(const std::vector<FileRow>& rows, bool parent_row, const QSet<QString>& uncertain) {
  QSet<QString> unsafe = uncertain;
  {
    QSet<QString> seen;
    seen.reserve(static_cast<int>(rows.size()));
    for (const FileRow& r : rows)
      if (seen.contains(r.name))
        unsafe.insert(r.name);
      else
        seen.insert(r.name);
  }
  unsafe_names = std::move(unsafe);
  const bool was = updatesEnabled();
  setUpdatesEnabled(false);
  try {
    clearSpans();
    setRowCount(0);
    setRowCount(static_cast<int>(rows.size()) + (parent_row ? 1 : 0));
    // The rows go in already in the order of the header's indicator, by the
    // same keys the table's own sort uses: one pass, no cell moved twice.
    const int column = std::clamp(horizontalHeader()->sortIndicatorSection(), 0, 5);
    const Qt::SortOrder order = horizontalHeader()->sortIndicatorOrder();
    std::vector<double> times(rows.size());
    std::vector<SortKey> keys(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      const FileRow& row = rows[i];
      times[i] = row.raw_time ? *row.raw_time : row.date_key ? *row.date_key : mtime_sort_key(row.date);
      switch (column) {
        case 0: keys[i] = {1, 0, row.name.toLower()}; break;
        case 1: keys[i] = {0, static_cast<double>(row.raw_size), {}}; break;
        case 2: keys[i] = {1, 0, row.type.toLower()}; break;
        case 3: keys[i] = {0, times[i], {}}; break;
        case 4: keys[i] = {1, 0, row.perms.toLower()}; break;
        default: keys[i] = {1, 0, row.owner.toLower()}; break;
      }
    }
    std::vector<size_t> dirs, files;
    for (size_t i = 0; i < rows.size(); ++i) (rows[i].is_dir ? dirs : files).push_back(i);
    const auto by = [&keys, order](size_t a, size_t b) {
      return order == Qt::AscendingOrder ? keys[a] < keys[b] : keys[b] < keys[a];
    };
    std::stable_sort(dirs.begin(), dirs.end(), by);
    std::stable_sort(files.begin(), files.end(), by);
    keys.clear();
    int r = 0;
    if (parent_row) add_row(r++, FileRow{"..", 0, "<DIR>", "Folder", {}, {}, {}, true, std::nullopt}, 0.0);
    for (const auto* group : {&dirs, &files})
      for (size_t i : *group) add_row(r++, rows[i], times[i]);
    sort_column_ = column;
    sort_order_ = order;
  } catch (...) {
    setUpdatesEnabled(was);
    throw;
  }
  setUpdatesEnabled(was);
}

void FileTableWidget::set_loading() {
  clearSpans();
  setRowCount(0);
  setRowCount(1);
  auto* item = new QTableWidgetItem(QStringLiteral("Loading\u2026"));
  item->setIcon(cached_icon(QStringLiteral("refresh"), QStringLiteral("dim")));
  item->setFlags(Qt::ItemIsEnabled);
  setItem(0, 0, item);
}

std::optional<std::pair<QString, bool>> FileTableWidget::row_entry(int row) const {
  const QTableWidgetItem* name = item(row, 0);
  if (!name || name->data(NAME_ROLE).type() != QVariant::String) return std::nullopt;
  const QString n = name->data(NAME_ROLE).toString();
  if (n == QLatin1String("..")) return std::nullopt;
  return std::make_pair(n, name->data(DIR_ROLE).toBool());
}

std::vector<int> FileTableWidget::selected_file_rows() const {
  std::vector<int> rows;
  for (const QModelIndex& i : selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList())
    if (row_entry(i.row())) rows.push_back(i.row());
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

QString FileTableWidget::join(const QString& name) const {
  return is_remote_ ? remote_join(base_dir, name) : local_join(base_dir, name);
}

QString FileTableWidget::drop_target(const QPoint& pos) const {
  const QModelIndex index = indexAt(pos);
  if (index.isValid()) {
    const QTableWidgetItem* name = item(index.row(), 0);
    if (name && name->data(NAME_ROLE).type() == QVariant::String && name->data(DIR_ROLE).toBool()) {
      const QString n = name->data(NAME_ROLE).toString();
      if (n == QLatin1String(".."))
        return is_remote_ ? remote_parent(base_dir) : QDir::cleanPath(QFileInfo(base_dir).dir().absolutePath());
      return join(n);
    }
  }
  return base_dir;
}

// ---------------------------------------------------------------- drag and drop

QStringList FileTableWidget::mimeTypes() const { return {QStringLiteral("text/uri-list"), FILE_MIME}; }

QMimeData* FileTableWidget::mimeData(const QList<QTableWidgetItem*> items) const {
  std::vector<int> rows;
  for (const QTableWidgetItem* i : items)
    if (i) rows.push_back(i->row());
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  QStringList paths;
  QList<QUrl> urls;
  for (int r : rows) {
    const auto entry = row_entry(r);
    if (!entry) continue;
    const QString full = join(entry->first);
    paths << full;
    if (!is_remote_) urls << QUrl::fromLocalFile(full);
  }
  auto* data = new QMimeData;
  data->setData(FILE_MIME, drag_payload(is_remote_, paths));
  if (!urls.isEmpty()) data->setUrls(urls);
  return data;
}

void FileTableWidget::startDrag(Qt::DropActions) {
  const QList<QTableWidgetItem*> items = selectedItems();
  if (items.isEmpty()) return;
  bool any = false;
  for (const QTableWidgetItem* i : items)
    if (row_entry(i->row())) any = true;
  if (!any) return;
  Q_EMIT drag_started();
  auto* drag = new QDrag(this);
  drag->setMimeData(mimeData(items));
  drag->exec(Qt::CopyAction);
}

void FileTableWidget::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls() || event->mimeData()->hasFormat(FILE_MIME))
    event->acceptProposedAction();
  else
    QTableWidget::dragEnterEvent(event);
}

void FileTableWidget::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls() || event->mimeData()->hasFormat(FILE_MIME))
    event->acceptProposedAction();
  else
    QTableWidget::dragMoveEvent(event);
}

void FileTableWidget::dropEvent(QDropEvent* event) {
  QObject* source = event->source();
  if (source == this) {
    event->ignore();
    return;
  }
  const QMimeData* data = event->mimeData();
  const QString target = drop_target(event->pos());
  if (data->hasFormat(FILE_MIME)) {
    std::optional<util::Json> payload;
    try {
      const QByteArray bytes = data->data(FILE_MIME);
      const QString text = QString::fromUtf8(bytes);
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
      if (paths.isEmpty()) {
        event->ignore();
        return;
      }
      const auto remote = payload->find("is_remote");
      const bool from_device = remote != payload->end() && remote->is_boolean() && remote->get<bool>();
      if (!from_device) {
        event->acceptProposedAction();
        Q_EMIT dropped(paths, true, target);
        return;
      }
      // Device rows go only to the PC pane of their own page.
      const auto* src_table = qobject_cast<const FileTableWidget*>(source);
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
    for (const QUrl& u : data->urls())
      if (u.isLocalFile()) paths << u.toLocalFile();
    if (!paths.isEmpty()) {
      event->acceptProposedAction();
      Q_EMIT dropped(paths, true, target);
      return;
    }
  }
  QTableWidget::dropEvent(event);
}

}  // namespace velmora::gui
