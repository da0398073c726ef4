#pragma once
// One pane of the Files page: a six-column table over a model of compact
// listing rows that orders itself (folders above files in both directions, ".." on top, Size and Date
// Modified by the raw values their cells carry), the rows' cells and icons,
// the loading row, the filling of a table with the names that must not be
// acted on, the date sort key of device date texts, the PC folder listing
// and the drive list. The drag payload and the drop rules of the panes live
// here too.
//
// Threads: the table is UI-thread only; list_local_dir, get_windows_drives
// and mtime_sort_key run anywhere.
#include <QAbstractTableModel>
#include <QDateTime>
#include <QMimeData>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "velmora/remotefs.h"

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

// A folder's rows as the table keeps them: the listing's compact rows (the
// Date Modified column is the row's mtime text) and each row's date sort key.
struct FileRows {
  remotefs::ListingRows rows;
  std::vector<double> times;
};

// FileRow values in the table's compact form, each row's time its raw time,
// else its date key, else its date text read.
FileRows compact_rows(const std::vector<FileRow>& rows, const QDateTime& now = QDateTime::currentDateTime());

class FileTableWidget;

// The table's model: one folder's compact rows in display order, the ".."
// row and the loading row. Cells, icons and roles are made when asked; no
// row holds an object of its own.
class FileTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit FileTableModel(FileTableWidget* table);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

  // Replaces every row; `order` lists the rows' indexes in display order.
  void reset_rows(FileRows rows, std::vector<std::uint32_t> order, bool parent_row);
  void set_loading();
  // Orders the file rows again: folders above files, ".." on top; rows of
  // equal keys keep their order. The selection follows its rows.
  void sort_rows(int column, Qt::SortOrder order);

  bool is_loading() const { return loading_; }
  bool is_parent_row(int row) const { return parent_row_ && row == 0; }
  // The index into the rows of a display row of a file; -1 for "..", the
  // loading row and rows out of range.
  long long source_row(int row) const;
  const FileRows& rows() const { return rows_; }

 private:
  FileTableWidget* table_;
  FileRows rows_;
  std::vector<std::uint32_t> order_;
  bool parent_row_ = false;
  bool loading_ = false;
};

class FileTableWidget : public QTableView {
  Q_OBJECT
 public:
  explicit FileTableWidget(bool is_remote = false, QWidget* parent = nullptr);

  bool is_remote() const { return is_remote_; }
  QString base_dir;
  QObject* browser = nullptr;
  QSet<QString> unsafe_names;

  FileTableModel* file_model() const { return model_; }
  int rowCount() const { return model_->rowCount(); }
  int columnCount() const { return model_->columnCount(); }
  // A cell's text, "" for a cell out of range.
  QString text(int row, int column) const;
  QVariant cell_data(int row, int column, int role) const;
  Qt::ItemFlags cell_flags(int row, int column) const;
  QModelIndex cell(int row, int column) const { return model_->index(row, column); }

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
  void populate(FileRows rows, bool parent_row, const QSet<QString>& uncertain = {});
  void set_loading();
  // No rows at all (the page's close lets its listings go).
  void clear_rows();
  // (name, is folder) of a file row; nothing for "..", the loading row or
  // an empty row.
  std::optional<std::pair<QString, bool>> row_entry(int row) const;
  // The sorted row numbers of selected file rows.
  std::vector<int> selected_file_rows() const;

  // The least width of the Name column: 30 average characters of the
  // table's font, so that names stay readable however narrow the pane.
  int name_minimum() const;

  // The folder a drop at `pos` (viewport coordinates) goes to.
  QString drop_target(const QPoint& pos) const;
  // The full path of a name in this table's folder.
  QString join(const QString& name) const;

 Q_SIGNALS:
  void dropped(const QStringList& paths, bool from_pc, const QString& target);
  // A drag of this table's rows is about to start.
  void drag_started();
  // A double click on a row.
  void row_activated(int row);

 protected:
  void startDrag(Qt::DropActions supported) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Name takes the width the other columns leave, never less than its
  // minimum; once the user has sized Name, only the minimum is kept. The
  // other columns keep the widths they were given or dragged to, except
  // that where Name would cut the longest name listed, the columns the user
  // has not sized give way, down to their headers (Owner, Permissions,
  // Type and Size first, Date last): Name takes the room first.
  void fit_name_column();
  void on_section_resized(int column, int old_size, int new_size);
  // The width the longest name listed needs beside its icon.
  int widest_name() const;
  bool name_sized_by_user_ = false;
  bool fitting_ = false;
  // The widths the other columns were given or dragged to (0: none yet),
  // and which of them the user dragged.
  int given_[6] = {0, 0, 0, 0, 0, 0};
  bool user_sized_[6] = {false, false, false, false, false, false};
  int widest_name_ = 0;
  FileTableModel* model_;
  bool is_remote_;
  int sort_column_ = 0;
  Qt::SortOrder sort_order_ = Qt::AscendingOrder;
};

}  // namespace velmora::gui
