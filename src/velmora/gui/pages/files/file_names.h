#pragma once
// The Files page's text and path rules, as pure functions: the quoted form
// and preview of names in messages, the names Windows cannot store, the
// display name of a transfer, and the PC-side comparisons and copies that
// run on worker threads. A `windows` flag picks the Windows rules, so both
// are tested on any system. Threads: anywhere.
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace velmora::gui {

// The name in single quotes (double quotes when it holds a single quote and
// no double quote); backslash and the quote escaped, \t \n \r, other
// non-printable characters as \xHH, \uHHHH or \UHHHHHHHH.
QString quoted_name(const QString& name);
// The first four names joined by ", ", then "…" when there are more.
QString preview(const QStringList& names);
// The same with each name quoted.
QString quoted_preview(const QStringList& names);

// A device name as this PC can store it (unchanged off Windows).
QString safe_local_name(const QString& name, bool windows);
bool windows_host();

// The last component of a transfer's source ("/." or "\." dropped first).
QString transfer_name(const QString& path);
// A PC source's destination inside `folder`.
QString local_dest(const QString& source, const QString& folder);
// Whether two PC paths name the same item: the same file identity (device
// and inode; volume serial and file index on Windows) when both exist, else
// the same absolute, link-resolved path as the platform compares paths.
bool same_path(const QString& a, const QString& b);
// Whether PC path `inner` lies strictly inside folder `outer`, links
// resolved.
bool path_inside(const QString& inner, const QString& outer);
// Whether a name is a plain name, not a path ("/", ".", ".."; on the PC the
// platform separator and a drive prefix as well).
bool valid_new_name(const QString& name, bool local, bool windows);

// The last components of the sources whose destination in `folder` exists
// and is not the source itself.
QStringList find_local_collisions(const QStringList& sources, const QString& folder);
// Copies each source into `folder` (folders merged, files replaced, links
// followed, a link that leads back into a folder on its own path skipped
// with "<path>: link loop (not copied)"); one error text per failed source.
QStringList copy_local_items(const QStringList& sources, const QString& folder);
// Deletes each path (a link or junction loses only the link; read-only
// entries are made writable and tried once more); one error text per
// failure.
QStringList delete_local_items(const QStringList& paths);
// Creates an empty file when none exists; an existing one is left as it is.
void create_empty_file(const QString& path);

}  // namespace velmora::gui
