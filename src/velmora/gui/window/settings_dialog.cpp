// The settings editor and the settings command around it.
#include "velmora/gui/window/settings_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFont>
#include <QFontComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/plain_text.h"
#include "velmora/gui/toolkit/prompter.h"
#include "velmora/gui/toolkit/stylesheet.h"
#include "velmora/gui/toolkit/theme.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"

namespace velmora::gui {

using util::Json;

namespace {

// Both numbers are the lower bound that open_width() and open_height() start from. The width holds
// even on a narrower screen. The height does not: there the screen limit is applied afterwards and
// may bring it below 560.
constexpr int kFirstWidth = 840;
constexpr int kFirstHeight = 560;
// Room left for the window's title bar when the screen limits the height.
constexpr int kTitleBarRoom = 60;
// Where a page's header row and its body record themselves, for the open
// height.
constexpr const char* kHeaderProperty = "velmoraSettingsHeader";
constexpr const char* kBodyProperty = "velmoraSettingsBody";

// Falls back twice: a missing stored string gives the default for the key, and a missing default
// gives an empty string, so the page builders get text to show whatever the settings hold.
QString string_of(const Json& s, const char* key) {
  return util::json_string(s, key).value_or(util::json_string(settings::DEFAULTS(), key).value_or(QString()));
}

// A stored value that is not a number, such as the text "12", counts as missing and the default is
// used. A fraction loses its decimals: 14.9 becomes 14.
int int_of(const Json& s, const char* key) {
  const auto it = s.find(key);
  if (it != s.end() && it->is_number()) {
    // Clamped to int first so that a huge stored number still lands on the
    // box's maximum.
    const double v = it->get<double>();
    // Converting a double outside int's range is undefined in C++, so the clamp has to come before
    // the cast. A stored 1e12 becomes 2147483647 here, and number_box() then brings it down to the
    // box's own maximum, for example 8192 for scrcpy_max_size.
    return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
  }
  const Json& d = settings::DEFAULTS()[key];
  return d.is_number() ? d.get<int>() : 0;
}

// Only a real JSON boolean counts. A stored 1 or "true" is passed over for the default, and a
// default that is not a boolean reads as false.
bool bool_of(const Json& s, const char* key) {
  const auto it = s.find(key);
  if (it != s.end() && it->is_boolean()) return it->get<bool>();
  const Json& d = settings::DEFAULTS()[key];
  return d.is_boolean() && d.get<bool>();
}

QLabel* hint(const QString& text) {
  auto* label = plain_label(new QLabel(text));
  label->setObjectName(QStringLiteral("settingsHint"));
  label->setWordWrap(true);
  return label;
}

QFormLayout* form_layout() {
  auto* form = new QFormLayout;
  form->setContentsMargins(0, 0, 0, 0);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->setFormAlignment(Qt::AlignTop | Qt::AlignLeft);
  // Lets fields that are able to grow take the spare width of the page; the combos from
  // new_combo() ask for little width themselves and rely on this.
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setHorizontalSpacing(12);
  form->setVerticalSpacing(8);
  return form;
}

using Choices = std::vector<std::pair<QString, QString>>;  // shown text, value

// A choice whose longest entry does not set the width of the whole form.
QComboBox* new_combo() {
  auto* combo = new QComboBox;
  // The width hint comes from the 16 characters set below instead of from the entries, some of
  // which are whole sentences.
  combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo->setMinimumContentsLength(16);
  return combo;
}

// Each entry carries its stored value as item data beside the shown text. set_combo_value()
// searches that data and combo_value() reads it back, so labels can be reworded without touching
// saved settings.
QComboBox* value_combo(const Choices& choices, bool editable) {
  QComboBox* combo = new_combo();
  combo->setEditable(editable);
  // Typed text stays typed text; it never becomes a new entry.
  combo->setInsertPolicy(QComboBox::NoInsert);
  for (const auto& [shown, value] : choices) combo->addItem(shown, value);
  return combo;
}

// Shows the entry whose value is `value`; an editable choice without such an
// entry shows the text itself, any other stays on its first entry.
void set_combo_value(QComboBox* combo, const QString& value) {
  const int index = combo->findData(value);
  if (index >= 0) {
    combo->setCurrentIndex(index);
  } else if (combo->isEditable()) {
    // The order matters: moving to index -1 clears the edit line, so the text must be set
    // afterwards. With no current entry, combo_value() returns this text. A stored bit rate of
    // "24M" is thus shown as "24M" and read back unchanged.
    combo->setCurrentIndex(-1);
    combo->setEditText(value);
  } else {
    // An unknown stored value is shown as the first entry, and is then read back as that entry's
    // value. The constructor takes initial_ from the widgets, so this substitution alone is not
    // reported as a change.
    combo->setCurrentIndex(0);
  }
}

// The current entry's value; typed text that is not an entry's own text
// counts as the value itself, trimmed.
QString combo_value(const QComboBox* combo) {
  // Typing in an editable combo can leave the current index where it was, so the index counts only
  // while the text still equals that entry's label. With the "16M — balanced (recommended)" entry
  // selected and "20M" typed over it, the texts differ and the result is "20M". Typing plain "16M"
  // also differs from the label, yet gives the same value as the entry.
  const int index = combo->currentIndex();
  if (index >= 0 && (!combo->isEditable() || combo->currentText() == combo->itemText(index))) {
    const QVariant data = combo->itemData(index);
    if (data.isValid()) return data.toString();
  }
  return combo->currentText().trimmed();
}

// For choices whose shown text is also the stored value; the entries carry no data, so callers
// read currentText(). findText() is exact and case-sensitive and gives -1 for unknown text, which
// max() turns into the first entry.
QComboBox* text_combo(const QStringList& items, const QString& stored) {
  QComboBox* combo = new_combo();
  combo->addItems(items);
  combo->setCurrentIndex(std::max(0, combo->findText(stored)));
  return combo;
}

QSpinBox* number_box(int min, int max, int value, const QString& suffix = {}) {
  auto* box = new QSpinBox;
  // The range has to be set before the value: a new spin box only reaches 99, so a larger stored
  // number would be cut down to that first.
  box->setRange(min, max);
  box->setValue(value);  // clamped to the range
  if (!suffix.isEmpty()) box->setSuffix(suffix);
  return box;
}

QCheckBox* check_box(const QString& text, bool on) {
  auto* box = new QCheckBox(text);
  box->setChecked(on);
  return box;
}

}  // namespace

// Draws a small preview of a palette: window background with border, a panel bar, an accent dot
// and a text bar. The size is in logical pixels and the pixmap holds twice as many each way, so 26
// gives 52 by 52 real pixels that stay sharp on high-density screens.
QPixmap theme_swatch(const Palette& p, int size) {
  constexpr qreal kRatio = 2.0;
  QPixmap pix(static_cast<int>(size * kRatio), static_cast<int>(size * kRatio));
  // Must be set before the painter opens the pixmap; from then on the coordinates below are
  // logical ones, from 0 to size.
  pix.setDevicePixelRatio(kRatio);
  // A new pixmap has undefined contents, and the area outside the rounded corners is not painted
  // below.
  pix.fill(Qt::transparent);
  const qreal s = size;
  QPainter painter(&pix);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(QColor(p.border), 1.0));
  painter.setBrush(QColor(p.win));
  // A pen one unit wide straddles its path, so the half-unit inset keeps the outer edge of the
  // border exactly on 0 and s instead of cutting it off.
  painter.drawRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), 7, 7);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(p.panel));
  painter.drawRoundedRect(QRectF(5, 5, s - 10, 0.42 * s), 3, 3);
  painter.setBrush(QColor(p.accent_text));
  // The remaining shapes are placed as fractions of the size. At 26 the dot is centred near (8.8,
  // 18.7) with a radius of about 3.6.
  painter.drawEllipse(QPointF(0.34 * s, 0.72 * s), 0.14 * s, 0.14 * s);
  painter.setBrush(QColor(p.text));
  painter.drawRoundedRect(QRectF(0.55 * s, 0.66 * s, 0.3 * s, 0.12 * s), 1.5, 1.5);
  // Ends painting before the pixmap is returned, so it is not handed over while a painter is still
  // active on it.
  painter.end();
  return pix;
}

// The resting border has the same colour as the background, so it is invisible but already takes
// up its 2 pixels; hovering or checking only recolours it and the chip does not shift. The four
// values are filled in by one arg() call, so a value is never searched for further place markers.
QString theme_chip_css(const Palette& p) {
  return QStringLiteral(
             "QToolButton { background-color: %1; color: %2; border: 2px solid %1; border-radius: 8px;"
             " text-align: left; padding: 8px; font-weight: 600; }"
             " QToolButton:hover { background-color: %3; border-color: %4; }"
             " QToolButton:checked { border-color: %4; }")
      .arg(p.panel, p.text, p.sel, p.accent_text);
}

// Settings are read once, and the page builders turn them into widgets and append a reader for
// each setting to fields_. The sizes are worked out when the pages exist, and initial_ is taken
// last as the state that changed_settings() compares with.
SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent) {
  const Json s = settings::load();
  // The presence check comes first because indexing a constant JSON object with a missing key is
  // not allowed. The resolved name is kept apart from selected_theme_ so that reject() can go back
  // to it after any number of previews.
  opening_theme_ = resolve_name(s.contains("theme") ? s["theme"] : Json());
  selected_theme_ = opening_theme_;

  setWindowTitle(QStringLiteral("Velmora — Settings"));
  resize(kFirstWidth, kFirstHeight);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* body = new QHBoxLayout;
  body->setContentsMargins(16, 16, 16, 12);
  body->setSpacing(16);
  nav_ = new QListWidget;
  nav_->setFixedWidth(160);
  nav_->setIconSize(QSize(18, 18));
  stack_ = new QStackedWidget;
  body->addWidget(nav_);
  body->addWidget(stack_, 1);
  outer->addLayout(body, 1);

  // The order of these calls is the order of the rows in the navigation list. nav_ and stack_ must
  // exist already, because the builders end in add_page(), which fills both.
  build_appearance(s);
  build_tools(s);
  build_scrcpy(s);
  build_logcat(s);
  build_themes();
  build_startup(s);
  connect(nav_, &QListWidget::currentRowChanged, stack_, &QStackedWidget::setCurrentIndex);
  // Comes after the connection so that the selection also goes through to the stack.
  nav_->setCurrentRow(0);

  auto* footer = new QWidget;
  footer->setObjectName(QStringLiteral("dialogFooter"));
  footer->setAttribute(Qt::WA_StyledBackground, true);
  auto* footer_row = new QHBoxLayout(footer);
  footer_row->setContentsMargins(16, 10, 16, 10);
  footer_row->setSpacing(8);
  footer_row->addStretch(1);
  auto* buttons = new QDialogButtonBox;
  QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
  ok->setIcon(icon(QStringLiteral("check"), QStringLiteral("on-accent")));
  ok->setProperty("role", QStringLiteral("ok"));
  QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
  cancel->setIcon(icon(QStringLiteral("x")));
  cancel->setProperty("role", QStringLiteral("ghost"));
  connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);
  footer_row->addWidget(buttons);
  outer->addWidget(footer);

  // Width first, height second: open_height() measures wrapped text at the dialog's current
  // width(), so swapping the two would measure at the wrong width.
  resize(open_width(), kFirstHeight);
  resize(width(), open_height());
  // Read back from the widgets and not copied from the loaded settings. A value the widgets had to
  // clamp or replace is therefore part of the starting state, and closing with OK does not write
  // it unless the user changes the field.
  initial_ = read_all();
}

SettingsDialog::~SettingsDialog() = default;

// Builds a page with a fixed header row above a scrolling body and hands the body's layout back
// through body_layout. The page has no parent yet; the builder must pass it to add_page(), where
// the stack takes ownership.
QWidget* SettingsDialog::make_page(const QString& title, const QString& icon_name, const QString& tone,
                                   QVBoxLayout** body_layout) {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  auto* header_box = new QWidget;
  auto* header = new QHBoxLayout(header_box);
  header->setContentsMargins(0, 0, 0, 0);
  header->setSpacing(8);
  auto* mark = new QToolButton;
  mark->setObjectName(QStringLiteral("iconButton"));
  mark->setAutoRaise(true);
  mark->setIcon(icon(icon_name, tone));
  mark->setIconSize(QSize(22, 22));
  // The tool button serves only as an icon holder, so it ignores the mouse and, with the next
  // line, stays out of the Tab order.
  mark->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  mark->setFocusPolicy(Qt::NoFocus);
  auto* name = plain_label(new QLabel(title));
  name->setObjectName(QStringLiteral("settingsPageTitle"));
  header->addWidget(mark);
  header->addWidget(name);
  header->addStretch(1);
  column->addWidget(header_box);

  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("settingsPageScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  // Makes the body follow the width of the scroll area, which is what lets the word-wrapped hints
  // break at the visible edge.
  scroll->setWidgetResizable(true);
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("settingsPageBody"));
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 6, 0);
  layout->setSpacing(0);
  scroll->setWidget(body);
  column->addWidget(scroll, 1);

  // Stored as QObject* because open_height() asks the variant for exactly that type and casts down
  // from it; the body property is read the same way in open_width(). A different stored type would
  // come back as null and the page would be left out of the measurement.
  page->setProperty(kHeaderProperty, QVariant::fromValue<QObject*>(header_box));
  page->setProperty(kBodyProperty, QVariant::fromValue<QObject*>(body));
  *body_layout = layout;
  return page;
}

// Appends to the list and the stack together. Row i of nav_ must be page i of stack_, since the
// row number is passed straight on as the stack index; adding to only one of them would shift the
// pages after it.
void SettingsDialog::add_page(QWidget* page, const QString& name, const QString& icon_name, const QString& tone) {
  auto* item = new QListWidgetItem(icon(icon_name, tone), name);
  item->setData(Qt::UserRole, icon_name);
  nav_->addItem(item);
  stack_->addWidget(page);
}

void SettingsDialog::build_appearance(const Json& s) {
  const QString icon_name = QStringLiteral("terminal"), tone = QStringLiteral("teal");
  QVBoxLayout* body = nullptr;
  QWidget* page = make_page(QStringLiteral("Appearance"), icon_name, tone, &body);
  QFormLayout* form = form_layout();

  auto* font = new QFontComboBox;
  font->setObjectName(QStringLiteral("term_font"));
  font->setCurrentFont(QFont(string_of(s, "term_font")));
  auto* size = number_box(settings::FONT_SIZE_MIN, settings::FONT_SIZE_MAX, int_of(s, "term_font_size"));
  size->setObjectName(QStringLiteral("term_font_size"));
  form->addRow(QStringLiteral("Terminal font"), font);
  form->addRow(QStringLiteral("Terminal font size"), size);
  form->addRow(hint(QStringLiteral("Choose colours in Themes. Terminal font applies to newly opened terminal tabs.")));
  // The reader captures the widget pointer by value and runs long after this function has
  // returned. The widget belongs to the dialog's widget tree, so the pointer holds as long as the
  // dialog does.
  fields_.push_back({QStringLiteral("term_font"), [font] { return util::to_json(font->currentFont().family()); }});
  fields_.push_back({QStringLiteral("term_font_size"), [size] { return Json(size->value()); }});

  body->addLayout(form);
  body->addStretch(1);
  add_page(page, QStringLiteral("Appearance"), icon_name, tone);
}

void SettingsDialog::build_tools(const Json& s) {
  const QString icon_name = QStringLiteral("folder"), tone = QStringLiteral("blue");
  QVBoxLayout* body = nullptr;
  QWidget* page = make_page(QStringLiteral("Tools"), icon_name, tone, &body);
  QFormLayout* form = form_layout();

  // Adds one path row: edit field, browse button and reader. This lambda may capture by reference
  // because it is only called inside this function; the two lambdas inside it run later and so
  // copy the field pointer.
  const auto browse_row = [&](const QString& label, const QString& placeholder, const char* key) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* field = new QLineEdit(string_of(s, key));
    field->setObjectName(QString::fromLatin1(key));
    field->setPlaceholderText(placeholder);
    auto* browse = new QPushButton(QStringLiteral("Browse…"));
    browse->setProperty("role", QStringLiteral("ghost"));
    browse->setIcon(icon(QStringLiteral("folder"), QStringLiteral("blue")));
    line->addWidget(field, 1);
    line->addWidget(browse);
    connect(browse, &QPushButton::clicked, this, [this, field] {
      const QString path = prompter().open_file(this, QStringLiteral("Select executable"), QString(), QString());
      // An empty result means no file was picked, and the path already in the field stays.
      if (!path.isEmpty()) field->setText(path);
    });
    form->addRow(label, row);
    // Trimmed, so a field holding only spaces is saved as blank, which the placeholders describe
    // as automatic lookup.
    fields_.push_back({QString::fromLatin1(key), [field] { return util::to_json(field->text().trimmed()); }});
  };
  browse_row(QStringLiteral("adb path"), QStringLiteral("blank = auto-detect / bundled"), "adb_path");
  browse_row(QStringLiteral("scrcpy path"), QStringLiteral("blank = auto-detect / bundled"), "scrcpy_path");
  browse_row(QStringLiteral("ffmpeg path"), QStringLiteral("blank = download once / use PATH (Webcam tab)"),
             "ffmpeg_path");
  form->addRow(
      hint(QStringLiteral("Leave blank to let Velmora find or download each tool. ffmpeg powers the Webcam tab.")));

  body->addLayout(form);
  body->addStretch(1);
  add_page(page, QStringLiteral("Tools"), icon_name, tone);
}

void SettingsDialog::build_scrcpy(const Json& s) {
  const QString icon_name = QStringLiteral("monitor"), tone = QStringLiteral("purple");
  QVBoxLayout* body = nullptr;
  QWidget* page = make_page(QStringLiteral("scrcpy"), icon_name, tone, &body);
  QFormLayout* form = form_layout();

  // The three helpers below give a widget its settings key as object name and register its reader.
  // The key passed here must match the one the widget was filled from, or the value would be saved
  // under another setting.
  const auto keep_value = [this](QComboBox* combo, const char* key) {
    combo->setObjectName(QString::fromLatin1(key));
    fields_.push_back({QString::fromLatin1(key), [combo] { return util::to_json(combo_value(combo)); }});
  };
  const auto keep_number = [this](QSpinBox* box, const char* key) {
    box->setObjectName(QString::fromLatin1(key));
    fields_.push_back({QString::fromLatin1(key), [box] { return Json(box->value()); }});
  };
  const auto keep_check = [this](QCheckBox* box, const char* key) {
    box->setObjectName(QString::fromLatin1(key));
    fields_.push_back({QString::fromLatin1(key), [box] { return Json(box->isChecked()); }});
  };

  auto* backend = value_combo({{QStringLiteral("scrcpy (fast, recommended)"), QStringLiteral("scrcpy")},
                               {QStringLiteral("ADB screencap (slower fallback for builds where scrcpy doesn't work)"),
                                QStringLiteral("screencap")}},
                              false);
  set_combo_value(backend, string_of(s, "screen_backend"));
  keep_value(backend, "screen_backend");
  form->addRow(QStringLiteral("Screen renderer"), backend);
  form->addRow(
      hint(QStringLiteral("Screencap mode picks the display through dumpsys display, captures it with adb "
                          "screencap and supports touch, but cannot record.")));

  auto* max_size = number_box(0, 8192, int_of(s, "scrcpy_max_size"));
  // Qt shows this text in place of the number when the box is at its minimum, so "native" stands
  // for a stored 0.
  max_size->setSpecialValueText(QStringLiteral("native"));
  keep_number(max_size, "scrcpy_max_size");
  form->addRow(QStringLiteral("Max size (px)"), max_size);

  // Editable, so a rate outside the four presets can be typed and is saved as typed, apart from
  // spaces at the ends.
  auto* bit_rate = value_combo({{QStringLiteral("8M — low bandwidth / Remote Desktop"), QStringLiteral("8M")},
                                {QStringLiteral("16M — balanced (recommended)"), QStringLiteral("16M")},
                                {QStringLiteral("32M — high quality USB"), QStringLiteral("32M")},
                                {QStringLiteral("50M — maximum quality USB"), QStringLiteral("50M")}},
                               true);
  set_combo_value(bit_rate, string_of(s, "scrcpy_bit_rate"));
  keep_value(bit_rate, "scrcpy_bit_rate");
  form->addRow(QStringLiteral("Video quality"), bit_rate);

  // The automatic choice is stored as an empty string but shown as "auto". This line and the
  // reader below translate in opposite directions and must be changed together; otherwise the word
  // "auto" itself would be saved as a codec.
  const QString stored_codec = string_of(s, "scrcpy_video_codec");
  auto* video_codec =
      text_combo({QStringLiteral("auto"), QStringLiteral("h264"), QStringLiteral("h265"), QStringLiteral("av1")},
                 stored_codec.isEmpty() ? QStringLiteral("auto") : stored_codec);
  video_codec->setObjectName(QStringLiteral("scrcpy_video_codec"));
  fields_.push_back({QStringLiteral("scrcpy_video_codec"), [video_codec] {
                       const QString shown = video_codec->currentText();
                       return util::to_json(shown == QStringLiteral("auto") ? QString() : shown);
                     }});
  form->addRow(QStringLiteral("Video codec"), video_codec);

  auto* awake = check_box(QStringLiteral("Keep device awake while mirroring"), bool_of(s, "scrcpy_stay_awake"));
  keep_check(awake, "scrcpy_stay_awake");
  form->addRow(awake);
  auto* screen_off =
      check_box(QStringLiteral("Turn device screen off while mirroring"), bool_of(s, "scrcpy_turn_screen_off"));
  keep_check(screen_off, "scrcpy_turn_screen_off");
  form->addRow(screen_off);
  form->addRow(
      hint(QStringLiteral("16M is the normal USB default; 8M is only for constrained links or Remote Desktop.")));

  auto* audio = check_box(QStringLiteral("Forward device audio to this PC"), bool_of(s, "scrcpy_audio"));
  keep_check(audio, "scrcpy_audio");
  form->addRow(QStringLiteral("Audio"), audio);

  auto* source = value_combo({{QStringLiteral("Whole device output (device audio mutes)"), QStringLiteral("output")},
                              {QStringLiteral("App playback (device keeps playing)"), QStringLiteral("playback")},
                              {QStringLiteral("Microphone"), QStringLiteral("mic")},
                              {QStringLiteral("Voice-call downlink"), QStringLiteral("voice-call-downlink")},
                              {QStringLiteral("Voice performance / karaoke"), QStringLiteral("voice-performance")}},
                             false);
  set_combo_value(source, string_of(s, "scrcpy_audio_source"));
  keep_value(source, "scrcpy_audio_source");
  form->addRow(QStringLiteral("Audio source"), source);

  auto* audio_codec =
      text_combo({QStringLiteral("opus"), QStringLiteral("aac"), QStringLiteral("flac"), QStringLiteral("raw")},
                 string_of(s, "scrcpy_audio_codec"));
  audio_codec->setObjectName(QStringLiteral("scrcpy_audio_codec"));
  fields_.push_back(
      {QStringLiteral("scrcpy_audio_codec"), [audio_codec] { return util::to_json(audio_codec->currentText()); }});
  form->addRow(QStringLiteral("Audio codec"), audio_codec);

  // Label and value are the same here. The list still goes through value_combo() because
  // text_combo() cannot be edited, and other rates may be typed.
  Choices rates;
  for (const char* r : {"64K", "128K", "192K", "256K", "320K"})
    rates.emplace_back(QString::fromLatin1(r), QString::fromLatin1(r));
  auto* audio_rate = value_combo(rates, true);
  set_combo_value(audio_rate, string_of(s, "scrcpy_audio_bit_rate"));
  keep_value(audio_rate, "scrcpy_audio_bit_rate");
  form->addRow(QStringLiteral("Audio bit rate"), audio_rate);

  // A stored value outside the range is shown clamped: 10 appears as 20. Since initial_ then also
  // holds 20, the stored 10 stays until the user moves the box.
  auto* latency = number_box(20, 500, int_of(s, "scrcpy_audio_buffer"), QStringLiteral(" ms"));
  keep_number(latency, "scrcpy_audio_buffer");
  form->addRow(QStringLiteral("Audio latency"), latency);
  auto* playback = number_box(5, 200, int_of(s, "scrcpy_audio_output_buffer"), QStringLiteral(" ms"));
  keep_number(playback, "scrcpy_audio_output_buffer");
  form->addRow(QStringLiteral("PC playback buffer"), playback);

  auto* dup = check_box(QStringLiteral("Keep sound playing on the device"), bool_of(s, "scrcpy_audio_dup"));
  keep_check(dup, "scrcpy_audio_dup");
  form->addRow(dup);
  form->addRow(
      hint(QStringLiteral("Audio needs Android 11+ and a compatible capture policy. Playback mode is "
                          "required to keep sound on the device.")));

  body->addLayout(form);
  body->addStretch(1);
  add_page(page, QStringLiteral("scrcpy"), icon_name, tone);
}

void SettingsDialog::build_logcat(const Json& s) {
  const QString icon_name = QStringLiteral("logcat"), tone = QStringLiteral("amber");
  QVBoxLayout* body = nullptr;
  QWidget* page = make_page(QStringLiteral("Logcat"), icon_name, tone, &body);
  QFormLayout* form = form_layout();

  // A stored format that is not in this list is shown as "threadtime", the first entry.
  auto* format = text_combo({QStringLiteral("threadtime"), QStringLiteral("brief"), QStringLiteral("time"),
                             QStringLiteral("long"), QStringLiteral("tag")},
                            string_of(s, "logcat_format"));
  format->setObjectName(QStringLiteral("logcat_format"));
  fields_.push_back({QStringLiteral("logcat_format"), [format] { return util::to_json(format->currentText()); }});
  form->addRow(QStringLiteral("Logcat format"), format);
  form->addRow(hint(QStringLiteral("'threadtime' shows the pid/tid + timestamp most logcat filters expect.")));

  body->addLayout(form);
  body->addStretch(1);
  add_page(page, QStringLiteral("Logcat"), icon_name, tone);
}

// Takes no settings, because the constructor has already resolved the theme. The page icon follows
// the theme the dialog opened with and is not swapped during a preview.
void SettingsDialog::build_themes() {
  const QString icon_name = is_light(opening_theme_) ? QStringLiteral("sun") : QStringLiteral("moon");
  const QString tone = QStringLiteral("pink");
  QVBoxLayout* body = nullptr;
  QWidget* page = make_page(QStringLiteral("Themes"), icon_name, tone, &body);

  body->addWidget(
      hint(QStringLiteral("Choose a palette. The preview applies immediately; Cancel restores the previous one.")));
  body->addSpacing(12);

  auto* columns = new QHBoxLayout;
  columns->setSpacing(16);
  auto* dark = new QVBoxLayout;
  auto* light = new QVBoxLayout;
  for (auto [column, heading] :
       {std::pair{dark, QStringLiteral("Dark themes")}, std::pair{light, QStringLiteral("Light themes")}}) {
    column->setSpacing(8);
    auto* title = new QLabel(heading);
    title->setObjectName(QStringLiteral("cardTitle"));
    column->addWidget(title);
  }

  chips_ = new QButtonGroup(this);
  chips_->setExclusive(true);
  for (const QString& key : theme_names()) {
    const Palette& p = THEMES().at(key);
    auto* chip = new QToolButton;
    chip->setObjectName(QStringLiteral("themeChip"));
    chip->setProperty("theme", key);
    chip->setCheckable(true);
    chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    chip->setText(theme_label(key) + u'\n' + theme_description(key));
    chip->setToolTip(theme_label(key) + QStringLiteral(": ") + theme_description(key));
    chip->setIcon(QIcon(theme_swatch(p, 26)));
    chip->setIconSize(QSize(26, 26));
    chip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    chip->setStyleSheet(theme_chip_css(p));
    // Never narrower than its whole text: a tool button elides rather than
    // wraps, and a cut description is no use.
    chip->ensurePolished();
    // At least 230 by 60, and wider if the text needs it: a hint of 310 gives 310. These minimums
    // make up the body's minimum width, which open_width() reads to size the dialog.
    chip->setMinimumSize(std::max(230, chip->sizeHint().width()), 60);
    chip->setChecked(key == selected_theme_);
    chips_->addButton(chip);
    (is_light(key) ? light : dark)->addWidget(chip);
  }
  // buttonClicked comes from clicks and not from setChecked(), so choose_theme() can update the
  // chips without calling itself again.
  connect(chips_, qOverload<QAbstractButton*>(&QButtonGroup::buttonClicked), this,
          [this](QAbstractButton* chip) { choose_theme(chip->property("theme").toString()); });

  dark->addStretch(1);
  light->addStretch(1);
  columns->addLayout(dark, 1);
  columns->addLayout(light, 1);
  body->addLayout(columns);
  body->addStretch(1);
  // Reads the member and not the chips, so selected_theme_ is the one source for the choice and
  // choose_theme() must keep it current.
  fields_.push_back({THEME_KEY, [this] { return util::to_json(selected_theme_); }});
  add_page(page, QStringLiteral("Themes"), icon_name, tone);
}

void SettingsDialog::build_startup(const Json& s) {
  const QString icon_name = QStringLiteral("power"), tone = QStringLiteral("green");
  QVBoxLayout* body = nullptr;
  QWidget* page = make_page(QStringLiteral("Startup"), icon_name, tone, &body);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  // Also places the box in the column and returns it, so that a caller can go on to set a tooltip.
  const auto keep_check = [this, column](QCheckBox* box, const char* key) {
    box->setObjectName(QString::fromLatin1(key));
    fields_.push_back({QString::fromLatin1(key), [box] { return Json(box->isChecked()); }});
    column->addWidget(box);
    return box;
  };
  keep_check(check_box(QStringLiteral("Keep the Desktop + Start-menu shortcuts (recreated at every launch, "
                                      "self-healing)"),
                       bool_of(s, "make_shortcut_first_run")),
             "make_shortcut_first_run");
  keep_check(check_box(QStringLiteral("Check the package index for a newer Velmora at launch (notice in the log "
                                      "only; never installs automatically)"),
                       bool_of(s, "auto_update")),
             "auto_update");
  QCheckBox* save = keep_check(check_box(QStringLiteral("Add connected devices to Saved targets automatically"),
                                         bool_of(s, "auto_save_targets")),
                               "auto_save_targets");
  save->setToolTip(
      QStringLiteral("When a device tab connects, save it (USB by serial, network by host:port, "
                     "remote by server and serial) unless a saved target already points at it."));

  column->addSpacing(8);
  auto* label = plain_label(new QLabel(QStringLiteral("When the same device is opened again")));
  column->addWidget(label);
  auto* duplicate = value_combo({{QStringLiteral("Ask every time"), QStringLiteral("ask")},
                                 {QStringLiteral("Open an additional terminal session"), QStringLiteral("terminal")},
                                 {QStringLiteral("Focus the existing device tab"), QStringLiteral("focus")}},
                                false);
  set_combo_value(duplicate, string_of(s, "duplicate_device_action"));
  duplicate->setObjectName(QStringLiteral("duplicate_device_action"));
  fields_.push_back(
      {QStringLiteral("duplicate_device_action"), [duplicate] { return util::to_json(combo_value(duplicate)); }});
  column->addWidget(duplicate);
  column->addWidget(
      hint(QStringLiteral("An additional terminal session contains Android Shell, PowerShell and "
                          "Command Prompt only; it does not duplicate files, apps or mirroring.")));

  body->addLayout(column);
  body->addStretch(1);
  add_page(page, QStringLiteral("Startup"), icon_name, tone);
}

// Previews a theme on the whole application without saving it; accept() saves and reject() undoes.
// An unknown key returns before anything has changed, so selected_theme_ remains a key of THEMES()
// once a chip has been chosen.
void SettingsDialog::choose_theme(const QString& key) {
  if (!THEMES().contains(key)) return;
  selected_theme_ = key;
  // In an exclusive group the checked button cannot be unchecked directly. The old chip is cleared
  // when the loop checks the new one, whichever of them comes first.
  for (QAbstractButton* chip : chips_->buttons()) chip->setChecked(chip->property("theme").toString() == key);
  // The cast gives null when there is no application object or it is not a QApplication; the
  // choice is then kept without a preview.
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) apply_to_app(*app, key);
}

Json SettingsDialog::read_all() const {
  Json values = Json::object();
  for (const Field& field : fields_) values[field.key.toStdString()] = field.read();
  return values;
}

// Compares the widgets with initial_, so a font size moved from 12 to 14 and back to 12 is no
// change. initial_ is not renewed after saving, which is why show_settings() can call this again
// once the dialog has closed and get the same answer.
Json SettingsDialog::changed_settings() const {
  const Json now = read_all();
  Json changes = Json::object();
  for (auto it = now.begin(); it != now.end(); ++it) {
    const auto before = initial_.find(it.key());
    if (before == initial_.end() || *before != it.value()) changes[it.key()] = it.value();
  }
  if (changes.contains(THEME_KEY.toStdString())) {
    // The plain theme entry is removed before the result of theme_choice() is merged in, so that
    // function alone decides which keys a theme change writes. It gets the opening theme as well
    // as the new one.
    changes.erase(THEME_KEY.toStdString());
    const Json choice = theme_choice(selected_theme_, opening_theme_);
    for (auto it = choice.begin(); it != choice.end(); ++it) changes[it.key()] = it.value();
  }
  return changes;
}

// Saves before closing and passes on only the changed keys; with no changes nothing is written.
void SettingsDialog::accept() {
  const Json changes = changed_settings();
  if (!changes.empty()) {
    try {
      settings::update(changes);
    } catch (const std::exception& e) {
      warn(this, QStringLiteral("Settings"),
           QStringLiteral("Could not save settings:\n") + QString::fromUtf8(e.what()));
      // Stays open after a failed save, with the edits still in the fields, so the user can try
      // again or cancel.
      return;
    }
  }
  QDialog::accept();
}

// Escape and the window's close button also end up here in a QDialog, so they drop a previewed
// theme just as Cancel does.
void SettingsDialog::reject() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) apply_to_app(*app, opening_theme_);
  QDialog::reject();
}

// The base call hides the dialog and sets the result first. deleteLater() only takes effect back
// in the event loop, so show_settings() can still read the changes after exec() returns. Without a
// parent, the creator has to delete the dialog.
void SettingsDialog::done(int result) {
  QDialog::done(result);
  if (parent()) deleteLater();
}

int SettingsDialog::open_width() const {
  // Wide enough that no page needs to scroll sideways (the theme chips show
  // their whole descriptions), within the screen.
  const QSize chrome = minimumSizeHint() - stack_->minimumSizeHint();
  // Room for a vertical scroll bar is added to each page in advance. If the bar appeared without
  // it, it would take width from the body and force sideways scrolling.
  const int scroll_bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  int widest = 0;
  for (int i = 0; i < stack_->count(); ++i) {
    const auto* body = qobject_cast<QWidget*>(stack_->widget(i)->property(kBodyProperty).value<QObject*>());
    // The body is measured and not the page, because a scroll area's own minimum is small and says
    // little about its contents.
    if (body) widest = std::max(widest, body->minimumSizeHint().width() + scroll_bar);
  }
  int w = std::max(kFirstWidth, chrome.width() + widest);
  QScreen* screen = parentWidget() ? parentWidget()->window()->screen() : QGuiApplication::primaryScreen();
  // With 210 around the pages and 720 for the widest, the result is 930; a screen 900 wide cuts
  // that to 900. On one 800 wide the limit is still 840, as the first width is the floor.
  if (screen) w = std::min(w, std::max(kFirstWidth, screen->availableGeometry().width()));
  return w;
}

// Finds the height at which the tallest page fits without scrolling. It relies on the dialog
// already having its final width.
int SettingsDialog::open_height() const {
  const QSize chrome = minimumSizeHint() - stack_->minimumSizeHint();
  const int page_width = std::max(1, width() - chrome.width());
  int tallest = 0;
  for (int i = 0; i < stack_->count(); ++i) {
    const QWidget* page = stack_->widget(i);
    const auto* header = qobject_cast<QWidget*>(page->property(kHeaderProperty).value<QObject*>());
    const auto* body = qobject_cast<QWidget*>(page->property(kBodyProperty).value<QObject*>());
    if (!header || !body) continue;
    // Wrapped hints get taller as the page gets narrower, so a layout with such text is asked for
    // its height at the real width; the plain size hint would assume another width.
    int body_height = body->hasHeightForWidth() ? body->heightForWidth(page_width) : body->sizeHint().height();
    body_height = std::max(body_height, body->minimumSizeHint().height());
    const int spacing = page->layout() ? page->layout()->spacing() : 12;
    tallest = std::max(tallest, header->sizeHint().height() + spacing + body_height);
  }
  int height = std::max(kFirstHeight, chrome.height() + tallest);
  QScreen* screen = parentWidget() ? parentWidget()->window()->screen() : QGuiApplication::primaryScreen();
  // If 790 is needed and the screen offers 768, the result is 708. The last line then keeps the
  // height from falling below what the layout needs at minimum, even if that goes past the screen
  // limit.
  if (screen) height = std::min(height, screen->availableGeometry().height() - kTitleBarRoom);
  return std::max(height, minimumSizeHint().height());
}

// Runs the dialog modally and returns true only when it was accepted. By then accept() has saved,
// so a hook that reads the settings finds the new values. Each hook may be left empty.
bool show_settings(QWidget* parent, const SettingsHooks& hooks) {
  // Must be read before the dialog runs: after OK the settings already hold the new renderer, and
  // the hook is given the old one.
  const QString backend_before = settings::get_text(QStringLiteral("screen_backend"), QStringLiteral("scrcpy"));

  // Turns null if the dialog is destroyed while exec() runs, for instance along with its parent;
  // the check after exec() then returns without touching it.
  QPointer<SettingsDialog> dialog = new SettingsDialog(parent);
  // Without a parent the dialog does not delete itself.
  std::unique_ptr<SettingsDialog> owned(parent ? nullptr : dialog.data());
  const int result = dialog->exec();
  if (!dialog || result != QDialog::Accepted) return false;
  // Collected before the reset below, which deletes a dialog without a parent.
  const Json changes = dialog->changed_settings();
  owned.reset();

  const auto changed = [&changes](const char* key) { return changes.contains(key); };
  // Accepting without changes still applies and logs the theme, using the current name. The
  // renderer and adb hooks, in contrast, run only when their own key is among the changes.
  const QString theme = changed("theme") ? QString::fromStdString(changes["theme"].get<std::string>()) : current_name();
  if (hooks.apply_theme) hooks.apply_theme(theme);
  if (hooks.log) hooks.log(QStringLiteral("[OK] Settings saved — theme: ") + theme_label(theme));
  if (changed("screen_backend") && hooks.screen_backend_changed) hooks.screen_backend_changed(backend_before);
  if (changed("adb_path") && hooks.adb_path_changed) hooks.adb_path_changed();
  return true;
}

}  // namespace velmora::gui
