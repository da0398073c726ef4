#pragma once
// The application style sheet: one sheet for the whole application,
// generated from a theme's palette, the small images it needs (check marks,
// radio dots, arrows, tab close marks, tab separators, message-box icons)
// and the switch of the whole application to a theme, live.
//
// Pages carry no style sheets of their own; they are styled here through
// their object names and the dynamic text properties `role`, `tone`, `state`,
// `invalid` and `flush`. An owner that changes one of those on a live widget
// compares it with the old value first and, when it changed, unpolishes and
// polishes the widget again.
//
// The images live in this user's private folder below the system temporary
// folder (QDir::tempPath()): a folder of a fixed name when it is this user's
// own, mode 0700 and not a link, else a fresh private folder of this process.
// Each image is written to a temporary file there and renamed into place.
// UI thread only.
#include <QString>
#include <functional>

class QApplication;
class QPainter;

namespace velmora::gui {

// Switches the application to a theme: rewrites retired theme keys in the
// settings file (once), records the theme as active, sets the sheet and the
// palette roles a sheet cannot reach, and lays out rich-text labels with
// links again in the new link colour. An empty or unknown name applies the
// saved theme. Never throws.
void apply_to_app(QApplication& app, const QString& name = {});

// The complete sheet for a theme (resolved; "dark" for an unknown name).
// Paints the images it needs that are missing.
QString stylesheet(const QString& name = QStringLiteral("dark"));

// The sheet for one read-only log box (a QPlainTextEdit on the terminal
// background). Log boxes use the object name `logBox` instead.
QString log_box_css();

namespace detail {

using PaintFn = std::function<void(QPainter&)>;

// The stem of the private image folder's name (the platform adds the user).
inline const QString IMAGE_FOLDER_STEM = QStringLiteral("velmora-images");

// The folder images go to, or "" when no private folder can be had.
QString image_folder();

// The forward-slash path of the image "velmora-<kind>-<rrggbb>.png" in the
// colour, painted (w x h, transparent, antialiased) when it is not on disk
// yet; "" when it could not be saved. Paths are cached per kind and colour
// for as long as their file stays in the image folder.
QString cached_png(const QString& kind, const QString& colour, int width, int height, const PaintFn& paint);

QString checkmark_png(const QString& colour);
QString dot_png(const QString& colour);
QString close_png(const QString& colour);
QString tab_separator_png(const QString& colour);
// direction: "down" (the default), "up", "left" or "right".
QString arrow_png(const QString& colour, const QString& direction = QStringLiteral("down"));

// The side of a message-box icon image: twice the size boxes show, so that
// it stays sharp on a doubled screen.
inline constexpr int BOX_ICON_SIDE = 64;
// A drawing of the icon set (icons.h) as a message-box icon image
// ("velmora-box-<drawing>-<rrggbb>.png").
QString box_icon_png(const QString& drawing, const QString& colour);

// The image's path, or "" when making it failed for any reason.
QString image(const std::function<QString(const QString&)>& fn, const QString& colour);

// The rules of the webcam status chip, one per status kind.
QString camera_status_rules(const QString& name);

}  // namespace detail
}  // namespace velmora::gui
