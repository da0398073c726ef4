#pragma once
// One pane of the Files page: a six-column table of listing rows that orders
// itself (folders above files in both directions, ".." on top, Size and Date
// Modified by the raw values their cells carry), the rows' cells and icons,
// the loading row, the filling of a table with the names that must not be
// acted on, the date sort key of device date texts, the PC folder listing
// and the drive list. The drag payload and the drop rules of the panes live
// here too.
//
// Threads: the table is UI-thread only; list_local_dir, get_windows_drives
// and mtime_sort_key run anywhere.
#include <QDateTime>
#include <QMimeData>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <optional>
#include <utility>
#include <vector>

class QObject;

namespace velmora::gui {

// One entry of a folder. Device rows carry no raw time.
struct FileRow {
  QString name;
  long long raw_size = 0;
  QString size_text;
  QString type;
  QString date;
  QString perms;
  QString owner;
  bool is_dir = false;
  std::optional<double> raw_time;
  // The date sort key, when a worker already read the date text.
  std::optional<double> date_key = std::nullopt;
};

// Fills in every row's date sort key, each distinct date text read once
// (for a worker, before the rows reach the table).
void precompute_date_keys(std::vector<FileRow>& rows, const QDateTime& now = QDateTime::currentDateTime());

// The columns, in order.
const QStringList& file_columns();

// The drag payload's MIME type.
inline const QString FILE_MIME = QStringLiteral("application/x-velmora-file");

// The cell roles: the Name cell holds the name and the folder flag, Size the
// raw size, Date Modified the raw time or the date sort key.
inline constexpr int NAME_ROLE = Qt::UserRole;
inline constexpr int DIR_ROLE = Qt::UserRole + 1;
inline constexpr int VALUE_ROLE = Qt::UserRole;

// The extension of a name as the type column and the icons read it: the
// last dot and what follows, lower-cased, when something other than a dot
// comes before that dot; else empty.
QString name_extension(const QString& name);
// (icon name, tone) of a row.
std::pair<QString, QString> entry_icon_key(const QString& name, bool is_dir, const QString& type);

// A date text as seconds since the epoch (0 when it cannot be read).
double mtime_sort_key(const QString& text, const QDateTime& now = QDateTime::currentDateTime());

// (absolute folder, folder rows in enumeration order then file rows);
// std::runtime_error "Not a folder: <path>".
std::pair<QString, std::vector<FileRow>> list_local_dir(const QString& path);

// The drive roots of this computer (["/"] off Windows).
QStringList get_windows_drives();
// The drive root that holds `path` ("/" off Windows).
QString drive_of(const QString& path);

// The drag payload bytes: {"is_remote": B, "paths": [...]}, non-ASCII
// escaped as \uXXXX.
QByteArray drag_payload(bool is_remote, const QStringList& paths);

class FileTableWidget : public QTableWidget {
  Q_OBJECT
 public:
  explicit FileTableWidget(bool is_remote = false, QWidget* parent = nullptr);

  bool is_remote() const { return is_remote_; }
  QString base_dir;
  QObject* browser = nullptr;
  QSet<QString> unsafe_names;

  // The table's own sort; Qt's paths to sorting end here.
  void sortByColumn(int column, Qt::SortOrder order);
  void sortItems(int column, Qt::SortOrder order = Qt::AscendingOrder) { sortByColumn(column, order); }
  // Sorts again by the header's indicator.
  void apply_sort();
  // A click on a header section, judged on the indicator before the click.
  void on_header_clicked(int column);

  // Fills the table: unsafe names replaced (the listing's uncertain names
  // plus every name seen twice), the ".." row when asked, the rows, sorted.
  void populate(const std::vector<FileRow>& rows, bool parent_row, const QSet<QString>& uncertain = {});
  void set_loading();
  // (name, is folder) of a file row; nothing for "..", the loading row or
  // an empty row.
  std::optional<std::pair<QString, bool>> row_entry(int row) const;
  // The sorted row numbers of selected file rows.
  std::vector<int> selected_file_rows() const;

  // The folder a drop at `pos` (viewport coordinates) goes to.
  QString drop_target(const QPoint& pos) const;
  // The full path of a name in this table's folder.
  QString join(const QString& name) const;

 Q_SIGNALS:
  void dropped(const QStringList& paths, bool from_pc, const QString& target);
  // A drag of this table's rows is about to start.
  void drag_started();

 protected:
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QList<QTableWidgetItem*> items) const override;
  void startDrag(Qt::DropActions supported) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void add_row(int row, const FileRow& r, double time);
  bool is_remote_;
  int sort_column_ = 0;
  Qt::SortOrder sort_order_ = Qt::AscendingOrder;
};

// The parent of a device folder ("/" at the top).
QString remote_parent(const QString& path);
// A device folder and a name joined with "/".
QString remote_join(const QString& folder, const QString& name);

}  // namespace velmora::gui
