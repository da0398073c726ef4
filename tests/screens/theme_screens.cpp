// Theme galleries: one picture per theme with the styled controls side by
// side, and `--stylesheet KEY`, which prints that theme's sheet.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>

#include "screens.h"
#include "velmora/gui/toolkit/stylesheet.h"
#include "velmora/gui/toolkit/theme.h"

namespace velmora::screens {
namespace {

using namespace velmora::gui;

// The role is set before the button is first shown, so a style sheet rule selecting on it applies
// from the first polish. A null role leaves the property unset, for the plain look. The button has
// no parent until its layout is installed on a widget.
QPushButton* button(const QString& text, const char* role = nullptr, bool enabled = true) {
  auto* b = new QPushButton(text);
  if (role) b->setProperty("role", QString::fromLatin1(role));
  b->setEnabled(enabled);
  return b;
}

QLabel* section(const QString& text) {
  auto* l = new QLabel(text);
  l->setObjectName(QStringLiteral("cardTitle"));
  return l;
}

// The object name lets a style sheet tell one kind of tab widget from another; gallery builds one
// with close buttons and one without.
QTabWidget* tabs(const char* name, bool closable) {
  auto* t = new QTabWidget;
  t->setObjectName(QString::fromLatin1(name));
  t->setDocumentMode(true);
  t->setTabsClosable(closable);
  // The strip beside the tab bar shows the widget's own fill.
  t->setAttribute(Qt::WA_StyledBackground, true);
  for (const char* title : {"Head unit", "Phone", "Tablet"}) {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    l->addWidget(new QLabel(QStringLiteral("%1 page").arg(QString::fromLatin1(title))));
    t->addTab(page, QString::fromLatin1(title));
  }
  // The middle one of the three tabs is current, so the picture has an unselected tab on either
  // side of it.
  t->setCurrentIndex(1);
  t->setFixedHeight(84);
  return t;
}

// Builds the sample window from top to bottom. The key only feeds the title texts; the look comes
// from the theme the application has at that time, so the caller applies it first. The widgets are
// created without a parent and end up under root through the layouts, so deleting root frees them
// all.
std::unique_ptr<QWidget> gallery(const QString& key) {
  auto root = std::make_unique<QWidget>();
  root->setWindowTitle(theme_label(key));
  auto* outer = new QVBoxLayout(root.get());
  outer->setContentsMargins(12, 12, 12, 12);
  outer->setSpacing(10);

  auto* title = new QLabel(QStringLiteral("%1 (%2)").arg(theme_label(key), key));
  title->setObjectName(QStringLiteral("pageTitle"));
  outer->addWidget(title);

  outer->addWidget(section(QStringLiteral("Buttons")));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(button(QStringLiteral("Plain")));
  buttons->addWidget(button(QStringLiteral("Connect"), "ok"));
  buttons->addWidget(button(QStringLiteral("Delete"), "danger"));
  buttons->addWidget(button(QStringLiteral("Ghost"), "ghost"));
  buttons->addWidget(button(QStringLiteral("Plain off"), nullptr, false));
  buttons->addWidget(button(QStringLiteral("Connect off"), "ok", false));
  buttons->addWidget(button(QStringLiteral("Delete off"), "danger", false));
  buttons->addWidget(button(QStringLiteral("Ghost off"), "ghost", false));
  buttons->addStretch(1);
  outer->addLayout(buttons);

  auto* toned = new QHBoxLayout;
  // One button per entry of TONES(), so a tone added there shows up here without a change to this
  // loop.
  for (const Tone& tone : TONES()) {
    auto* b = new QToolButton;
    b->setText(tone.name);
    b->setProperty("tone", tone.name);
    toned->addWidget(b);
  }
  toned->addStretch(1);
  outer->addLayout(toned);

  outer->addWidget(section(QStringLiteral("Fields")));
  auto* fields = new QHBoxLayout;
  auto* check_on = new QCheckBox(QStringLiteral("Checked"));
  check_on->setChecked(true);
  fields->addWidget(check_on);
  fields->addWidget(new QCheckBox(QStringLiteral("Unchecked")));
  auto* radio_on = new QRadioButton(QStringLiteral("Selected"));
  radio_on->setChecked(true);
  // Radio buttons exclude one another per parent widget, so the pair gets a container of its own
  // and stays independent of radios placed elsewhere in the gallery.
  auto* radios = new QWidget;
  auto* radio_row = new QHBoxLayout(radios);
  radio_row->setContentsMargins(0, 0, 0, 0);
  radio_row->addWidget(radio_on);
  radio_row->addWidget(new QRadioButton(QStringLiteral("Not selected")));
  fields->addWidget(radios);
  auto* combo = new QComboBox;
  combo->addItems({QStringLiteral("threadtime"), QStringLiteral("brief"), QStringLiteral("time")});
  fields->addWidget(combo);
  auto* spin = new QSpinBox;
  spin->setRange(6, 40);
  spin->setValue(12);
  fields->addWidget(spin);
  auto* invalid = new QLineEdit(QStringLiteral("tag:(unclosed"));
  // The mark is set by hand, as nothing here checks the unclosed pattern.
  invalid->setProperty("invalid", QStringLiteral("true"));
  fields->addWidget(invalid);
  auto* progress = new QProgressBar;
  progress->setRange(0, 100);
  progress->setValue(40);
  progress->setMinimumWidth(140);
  fields->addWidget(progress);
  fields->addStretch(1);
  outer->addLayout(fields);

  auto* pills = new QHBoxLayout;
  // Spelling out std::pair in the first entry fixes the element type as a pair of C strings; the
  // bare braces after it convert to that type.
  for (const auto& [state, text] : {std::pair{"ok", "Online"}, {"warn", "Unauthorized"}, {"error", "Offline"}}) {
    auto* pill = new QLabel(QString::fromLatin1(text));
    pill->setObjectName(QStringLiteral("statePill"));
    pill->setProperty("state", QString::fromLatin1(state));
    pills->addWidget(pill);
  }
  pills->addStretch(1);
  outer->addLayout(pills);

  auto* middle = new QHBoxLayout;
  auto* group = new QGroupBox(QStringLiteral("Group box"));
  auto* group_layout = new QVBoxLayout(group);
  group_layout->addWidget(new QLabel(QStringLiteral("A label inside a group box.")));
  group_layout->addWidget(new QCheckBox(QStringLiteral("An option")));
  group_layout->addWidget(new QLineEdit(QStringLiteral("192.168.1.20:5555")));
  middle->addWidget(group, 1);
  auto* table = new QTableWidget(4, 3);
  table->setHorizontalHeaderLabels({QStringLiteral("Serial"), QStringLiteral("State"), QStringLiteral("Model")});
  const char* rows[][3] = {{"emulator-5554", "device", "Head unit"},
                           {"R58M12ABC", "device", "Phone"},
                           {"192.168.1.20:5555", "offline", "Tablet"},
                           {"HT7A1B", "unauthorized", "TV"}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) table->setItem(r, c, new QTableWidgetItem(QString::fromLatin1(rows[r][c])));
  table->setAlternatingRowColors(true);
  table->verticalHeader()->hide();
  table->horizontalHeader()->setStretchLastSection(true);
  // With row 1 selected, rows 0 and 2 still show the base colour and row 3 the alternate one.
  table->selectRow(1);
  table->resizeColumnsToContents();
  table->setMinimumWidth(480);
  // Fits the header and all four rows, taking each to be as high as row 0: a 24 px header and 30
  // px rows give 24 + 4 * 30 + 4 = 148. The first 4 is the row count and must follow the table's;
  // the last adds spare pixels.
  table->setFixedHeight(table->horizontalHeader()->sizeHint().height() + 4 * table->rowHeight(0) + 4);
  middle->addWidget(table, 2);
  outer->addLayout(middle);

  outer->addWidget(section(QStringLiteral("Tabs")));
  outer->addWidget(tabs("mainTabs", true));
  outer->addWidget(tabs("deviceTabs", false));

  auto* toolbar = new QWidget;
  toolbar->setObjectName(QStringLiteral("pageToolbar"));
  toolbar->setAttribute(Qt::WA_StyledBackground, true);
  auto* bar = new QHBoxLayout(toolbar);
  bar->setContentsMargins(12, 8, 12, 8);
  bar->setSpacing(8);
  bar->addWidget(button(QStringLiteral("Refresh")));
  auto* filter = new QLineEdit;
  filter->setPlaceholderText(QStringLiteral("Filter"));
  bar->addWidget(filter, 1);
  bar->addWidget(button(QStringLiteral("Install"), "ok"));
  outer->addWidget(toolbar);

  root->setMinimumWidth(1060);
  // The widget has not been shown yet, so its size is taken from the layout's hint here, no
  // narrower than the minimum width.
  root->adjustSize();
  return root;
}

// One gallery per theme key.
struct Galleries {
  // Runs while the program's static objects are set up, before a QApplication exists. It therefore
  // only registers names such as "theme-dark"; the widgets are built when a screen is run. Each
  // lambda copies its key, since the loop's reference is gone by then.
  Galleries() {
    for (const QString& key : theme_names())
      register_screen(QStringLiteral("theme-") + key, [key](const QString& file) {
        // The theme goes first so that gallery measures its final size with that theme's fonts and
        // paddings.
        apply_to_app(*qApp, key);
        auto root = gallery(key);
        grab_to(root.get(), file);
      });
  }
} const galleries;

}  // namespace

// Writes the sheet's UTF-8 bytes as they are, with no newline added, so the output can be
// redirected to a file. The flush result becomes the exit code, 0 or 1.
VELMORA_SCREEN_OPTION("--stylesheet", [](const QString& key) {
  const QByteArray sheet = gui::stylesheet(key).toUtf8();
  std::fwrite(sheet.constData(), 1, static_cast<std::size_t>(sheet.size()), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
});

}  // namespace velmora::screens
