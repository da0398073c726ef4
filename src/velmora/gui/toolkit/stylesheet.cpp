// The application style sheet, its images and the live theme switch.
#include "velmora/gui/toolkit/stylesheet.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTextEdit>
#include <QWidget>
#include <exception>
#include <optional>
#include <vector>

#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/theme.h"
#include "velmora/platform/private_dir.h"

namespace velmora::gui {
namespace {

// The sheet, rule group by rule group. {token} stands for a palette colour,
// and for a few computed values and image settings filled in by stylesheet().
constexpr const char* kSheet = R"css(/* base */
QWidget { background-color: {win}; color: {text}; font-family: 'Segoe UI', system-ui, -apple-system, sans-serif; font-size: 9pt; }
QMainWindow::separator { background-color: {win}; width: 6px; height: 6px; }
QDialog { background-color: {win}; }
QMessageBox { {box_icons}}
QLabel { background-color: transparent; color: {dim}; font-size: 9pt; }
QScrollArea { border: none; background-color: transparent; }
QToolTip { background-color: {raised}; color: {text}; border: 1px solid {border}; border-radius: 6px; padding: 5px 8px; }

/* menu bar and menus */
QMenuBar { background-color: {ribbon}; color: {text}; border: none; padding: 2px 6px; }
QMenuBar::item { background-color: transparent; color: {text}; padding: 5px 10px; border-radius: 6px; }
QMenuBar::item:selected { background-color: {button}; color: {text}; }
QMenuBar::item:pressed { background-color: {sel}; color: {sel_text}; }
QMenu { background-color: {raised}; color: {text}; border: 1px solid {border}; border-radius: 8px; padding: 6px; font-size: 9pt; }
QMenu::item { background-color: transparent; color: {text}; padding: 6px 28px 6px 12px; border-radius: 6px; }
QMenu::item:selected { background-color: {sel}; color: {sel_text}; }
QMenu::item:disabled { color: {dim}; }
QMenu::separator { height: 1px; background-color: {border}; margin: 5px 10px; }
QMenu::indicator { width: 14px; height: 14px; left: 6px; }
QMenu::indicator:checked { image: {check_text}; }

/* tool bars, docks and status bar */
QToolBar { background-color: {chrome}; border: none; border-bottom: 1px solid {border}; spacing: 3px; padding: 4px 6px; }
QDockWidget { color: {dim}; }
QDockWidget::title { background-color: {chrome}; padding: 6px 10px; font-weight: 600; font-size: 9pt; border-bottom: 1px solid {border}; }
QStatusBar { background-color: {chrome}; color: {dim}; border: none; border-top: 1px solid {border}; font-size: 8.5pt; }
QStatusBar::item { border: none; }
QStatusBar QLabel#statusPill { background-color: {button}; color: {text}; border: none; border-radius: 9px; padding: 2px 9px; margin: 3px; font-size: 8.5pt; }

/* buttons */
QPushButton, QToolButton { background-color: {button}; color: {text}; border: none; border-radius: 6px; padding: 5px 12px; font-weight: 600; font-size: 9pt; }
QPushButton:hover, QToolButton:hover { background-color: {button_hover}; }
QPushButton:pressed, QToolButton:pressed { background-color: {sel}; color: {sel_text}; }
QPushButton:disabled, QToolButton:disabled { background-color: {panel}; color: {dim}; }
QPushButton[role="ok"], QToolButton[role="ok"] { background-color: {accent}; color: {on_accent}; font-weight: 700; }
QPushButton[role="ok"]:hover, QToolButton[role="ok"]:hover, QPushButton[role="ok"]:pressed, QToolButton[role="ok"]:pressed { background-color: {accent_hover}; color: {on_accent}; }
QPushButton[role="danger"], QToolButton[role="danger"] { background-color: {danger}; color: {on_danger}; }
QPushButton[role="ghost"], QToolButton[role="ghost"] { background-color: transparent; color: {text}; font-weight: 500; }
QPushButton[role="ghost"]:hover, QToolButton[role="ghost"]:hover { background-color: {button}; }
QPushButton[role="ghost"]:pressed, QToolButton[role="ghost"]:pressed { background-color: {sel}; color: {sel_text}; }
QPushButton[role="ok"]:disabled, QToolButton[role="ok"]:disabled, QPushButton[role="danger"]:disabled, QToolButton[role="danger"]:disabled { background-color: {button}; color: {dim}; }
QPushButton[role="ghost"]:disabled, QToolButton[role="ghost"]:disabled { background-color: transparent; color: {dim}; }
QPushButton#latestFollowButton:checked { background-color: {accent}; color: {on_accent}; font-weight: 700; }
QPushButton#latestFollowButton:checked:hover { background-color: {accent_hover}; }
QToolButton::menu-button { border: none; width: 0px; }
QToolButton::menu-arrow, QToolButton::menu-indicator { image: none; width: 0px; height: 0px; }
QToolBar QToolButton { background-color: transparent; border: none; border-radius: 6px; padding: 4px 8px; }
QToolBar QToolButton:hover { background-color: {button}; }
QToolBar QToolButton:pressed { background-color: {sel}; color: {sel_text}; }
#ribbon QToolButton { font-size: 8.5pt; font-weight: 500; color: {text}; }
QDialogButtonBox { dialogbuttonbox-buttons-have-icons: 0; }
QFileDialog QToolButton { padding: 3px; }

/* fields and editors */
QLineEdit, QSpinBox, QComboBox { background-color: {input}; border: 1px solid {border}; border-radius: 6px; padding: 4px 8px; color: {text}; selection-background-color: {accent}; selection-color: {on_accent}; font-size: 9pt; }
QLineEdit:hover, QSpinBox:hover, QComboBox:hover { border-color: {frame}; }
QLineEdit:focus, QSpinBox:focus, QComboBox:focus { border: 1px solid {accent_text}; }
QLineEdit:disabled, QSpinBox:disabled, QComboBox:disabled { background-color: {panel}; color: {dim}; border-color: {panel}; }
QAbstractSpinBox::up-button, QAbstractSpinBox::down-button { subcontrol-origin: border; width: 20px; border: none; background: transparent; }
QAbstractSpinBox::up-button { subcontrol-position: top right; margin-top: 2px; }
QAbstractSpinBox::down-button { subcontrol-position: bottom right; margin-bottom: 2px; }
QAbstractSpinBox::up-button:hover, QAbstractSpinBox::down-button:hover { background-color: {button_hover}; border-radius: 4px; }
QAbstractSpinBox::up-arrow { {arrow_up_text}width: 10px; height: 6px; }
QAbstractSpinBox::down-arrow { {arrow_down_text}width: 10px; height: 6px; }
QAbstractSpinBox::up-arrow:disabled, QAbstractSpinBox::up-arrow:off { {arrow_up_frame}width: 10px; height: 6px; }
QAbstractSpinBox::down-arrow:disabled, QAbstractSpinBox::down-arrow:off { {arrow_down_frame}width: 10px; height: 6px; }
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; border: none; width: 22px; }
QComboBox::down-arrow, QComboBox::down-arrow:disabled { {arrow_dim_img}width: 12px; height: 8px; margin-right: 6px; }
QComboBox QAbstractItemView { background-color: {raised}; color: {text}; border: 1px solid {border}; selection-background-color: {sel}; selection-color: {sel_text}; outline: none; padding: 4px; font-size: 9pt; }
QComboBox QAbstractItemView::item { min-height: 22px; padding: 2px 6px; color: {text}; }
QPlainTextEdit, QTextEdit { font-family: 'Consolas', 'Cascadia Code', monospace; background-color: {input}; border: none; border-radius: 6px; selection-background-color: {accent}; selection-color: {on_accent}; }

/* lists and trees */
QListWidget, QTreeWidget { background-color: transparent; border: none; outline: none; font-size: 9pt; }
QListWidget::item { padding: 5px 8px; border-radius: 6px; }
QListWidget::item:hover, QTreeWidget::item:hover, QTreeView::item:hover { background-color: {panel}; }
QListWidget::item:selected, QTreeWidget::item:selected, QTreeView::item:selected { background-color: {sel}; color: {sel_text}; }
QListWidget::indicator, QTreeWidget::indicator, QTreeView::indicator, QListView::indicator { width: 14px; height: 14px; border: 1px solid {line}; border-radius: 4px; background-color: {input}; margin-right: 4px; }
QListWidget::indicator:hover, QTreeWidget::indicator:hover, QListView::indicator:hover { border-color: {accent_text}; }
QListWidget::indicator:checked, QTreeWidget::indicator:checked, QListView::indicator:checked { background-color: {accent}; border-color: {accent}; image: {check_on_accent}; }

/* tables and headers */
QTableWidget, QTableView { background-color: {panel}; alternate-background-color: {raised}; color: {text}; gridline-color: {panel}; border: 1px solid {border}; border-radius: 8px; outline: none; font-size: 9pt; selection-background-color: {sel}; selection-color: {sel_text}; }
QTableWidget::item, QTableView::item { padding: 4px 6px; border: none; }
QTableWidget::item:hover, QTableView::item:hover { background-color: {button}; color: {text}; }
QTableWidget::item:selected, QTableView::item:selected { background-color: {sel}; color: {sel_text}; }
QHeaderView { background-color: transparent; border: none; }
QHeaderView::section { background-color: {panel}; color: {dim}; padding: 6px 8px; border: none; border-bottom: 1px solid {border}; font-weight: 600; font-size: 8.5pt; }
QHeaderView::section:hover { color: {text}; }
QHeaderView::section:pressed { background-color: {sel}; color: {sel_text}; }
QTableCornerButton::section { background-color: {panel}; border: none; border-bottom: 1px solid {border}; }

/* group boxes */
QGroupBox { background-color: {panel}; border: 1px solid {border}; border-radius: 8px; margin-top: 22px; padding: 10px 8px 8px 8px; font-weight: 600; font-size: 9pt; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 4px; top: 3px; padding: 0px 4px; color: {section_text}; }

/* tab widgets */
QTabWidget::pane { border: none; background-color: {panel}; }
QTabBar { font-weight: 600; background-color: transparent; }
QTabBar::tab { background-color: transparent; color: {dim}; padding: 7px 14px; margin: 0px 1px; border: none; border-bottom: 2px solid transparent; border-top-left-radius: 6px; border-top-right-radius: 6px; }
QTabBar::tab:hover { background-color: {button}; color: {text}; }
QTabBar::tab:selected { color: {accent_text}; border-bottom-color: {accent_text}; }
QTabWidget#mainTabs::pane { border: none; background-color: {win}; }
QTabWidget#mainTabs QTabBar { background-color: {chrome}; }
QTabWidget#mainTabs { background-color: {chrome}; }
QFrame#animatedTabIndicator { background-color: {accent_text}; border: none; border-radius: 1px; }
QTabWidget#mainTabs QTabBar::tab { background-color: transparent; border: none; border-bottom: 3px solid transparent; margin: 4px 1px 0px 1px; padding: 7px 14px; color: {dim}; border-top-left-radius: 8px; border-top-right-radius: 8px; {tabsep_bg}}
QTabWidget#mainTabs QTabBar::tab:last, QTabWidget#mainTabs QTabBar::tab:next-selected { background: transparent; }
QTabWidget#mainTabs QTabBar::tab:hover { background-color: {button}; color: {text}; }
QTabWidget#mainTabs QTabBar::tab:selected { background: {win}; color: {accent_text}; border-bottom-color: transparent; }
QTabWidget#deviceTabs::pane { border: none; background-color: {win}; }
QTabWidget#deviceTabs QTabBar { background-color: {win}; }
QTabWidget#deviceTabs QTabBar::tab { background-color: transparent; border: none; border-bottom: 3px solid transparent; margin: 2px 1px 0px 1px; padding: 7px 12px; color: {dim}; {tabsep_bg}}
QTabWidget#deviceTabs QTabBar::tab:last, QTabWidget#deviceTabs QTabBar::tab:next-selected { background: transparent; }
QTabWidget#deviceTabs QTabBar::tab:hover { background-color: {button}; color: {text}; }
QTabWidget#deviceTabs QTabBar::tab:selected { background: transparent; color: {accent_text}; border-bottom-color: transparent; }
QTabWidget#terminalTabs::pane { border: none; border-radius: 0px; background-color: {input}; }

/* check boxes and radio buttons */
QCheckBox { background-color: transparent; color: {text}; spacing: 6px; font-size: 9pt; }
QCheckBox::indicator, QGroupBox::indicator { width: 15px; height: 15px; border: 1px solid {line}; border-radius: 4px; background-color: {input}; }
QCheckBox::indicator:hover { border-color: {accent_text}; }
QCheckBox::indicator:checked, QGroupBox::indicator:checked { background-color: {accent}; border-color: {accent}; image: {check_on_accent}; }
QCheckBox::indicator:disabled { border-color: {border}; }
QRadioButton { background-color: transparent; color: {text}; spacing: 6px; font-size: 9pt; }
QRadioButton::indicator { width: 15px; height: 15px; border: 1px solid {line}; border-radius: 8px; background-color: {input}; }
QRadioButton::indicator:hover { border-color: {accent_text}; }
QRadioButton::indicator:checked { background-color: {accent}; border-color: {accent}; image: {dot_on_accent}; }
QRadioButton::indicator:disabled { border-color: {border}; }

/* splitters, progress bars and scroll bars */
QSplitter::handle { background-color: transparent; }
QSplitter::handle:horizontal { width: 6px; }
QSplitter::handle:vertical { height: 6px; }
QSplitter::handle:hover { background-color: {button}; }
QProgressBar { border: none; border-radius: 6px; background-color: {button}; text-align: center; color: {text}; height: 12px; font-size: 8pt; }
QProgressBar::chunk { background-color: {chunk}; border-radius: 6px; }
QScrollBar:vertical { background-color: transparent; width: 10px; margin: 2px; }
QScrollBar::handle:vertical { background-color: {button_hover}; border-radius: 4px; min-height: 28px; }
QScrollBar:horizontal { background-color: transparent; height: 10px; margin: 2px; }
QScrollBar::handle:horizontal { background-color: {button_hover}; border-radius: 4px; min-width: 28px; }
QScrollBar::handle:hover { background-color: {line}; }
QScrollBar::handle:pressed { background-color: {accent}; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }
QScrollBar::add-page, QScrollBar::sub-page { background-color: transparent; }

/* welcome screen */
#welcomeCard { background-color: {panel}; border: 1px solid {border}; border-radius: 12px; }
#welcomeLogo { color: {accent_text}; font-size: 20pt; font-weight: 800; letter-spacing: 0.5px; }
#welcomeTag { color: {dim}; font-size: 9.5pt; }
#welcomeSection { color: {section_text}; font-size: 8.5pt; font-weight: 800; letter-spacing: 1px; padding-top: 4px; }
#welcomeHint { color: {text}; font-size: 9pt; }
#welcomeFoot { color: {dim}; font-size: 8.5pt; }
#welcomeTileSub { color: {dim}; font-size: 8.5pt; background-color: transparent; padding: 0px; }
QLabel#welcomeTileTitle { color: {text}; font-weight: 700; font-size: 9.5pt; background-color: transparent; padding: 0px; }
QToolButton#welcomeBadge { padding: 0px; border-radius: 10px; }
QToolButton#iconButton[flush="true"] { padding: 0px; }
QPushButton#welcomeTile, QToolButton#welcomeTile { background-color: {raised}; color: {text}; border: 1px solid {border}; border-radius: 10px; text-align: left; }
QPushButton#welcomeTile:hover, QToolButton#welcomeTile:hover { background-color: {button}; border-color: {accent_text}; }
QPushButton#welcomeTile:pressed, QToolButton#welcomeTile:pressed { background-color: {sel}; }

/* panes, notification toast, settings pages and sidebar sections */
QFrame#iviPreviewTile { background-color: {panel}; border: 1px solid {border}; border-radius: 8px; }
QLabel#splitPaneTitle { background-color: transparent; color: {section_text}; border: none; border-bottom: 1px solid {border}; padding: 8px 10px; font-weight: 700; }
QWidget#splitWorkspace { background-color: {panel}; }
QFrame#splitPane { background-color: {panel}; border: none; }
QDialog#notificationToast { background-color: {raised}; border: 1px solid {accent_text}; border-radius: 10px; }
QLabel#notificationToastTitle { color: {text}; font-weight: 700; font-size: 9.5pt; }
QLabel#notificationToastBody { color: {dim}; }
QLabel#iviPreviewTitle { color: {text}; font-weight: 700; font-size: 10pt; }
QLabel#settingsPageTitle { color: {accent_text}; font-size: 14pt; font-weight: 700; }
QLabel#settingsHint, QLabel#mutedHint { color: {dim}; font-size: 8.5pt; }
QScrollArea#settingsPageScroll, QScrollArea#settingsPageScroll > QWidget, QWidget#settingsPageBody { background-color: transparent; border: none; }
QLabel#sidebarSection { color: {section_text}; font-weight: 800; font-size: 9.5pt; padding: 7px 2px 2px 2px; letter-spacing: 1px; }

/* application shell, cards and page chrome */
QFrame#barSeparator { background-color: {border}; min-width: 1px; max-width: 1px; margin: 7px 6px; }
QToolButton#iconButton { background-color: transparent; border: none; border-radius: 6px; padding: 5px; }
QToolButton#iconButton:hover { background-color: {button_hover}; }
QToolButton#iconButton:checked { background-color: {sel}; }
QWidget#sidebarPanel { background-color: {chrome}; border-right: 1px solid {border}; }
QWidget#sidebarPanel QListWidget { background-color: transparent; border: none; }
QLabel#sidebarTitle { color: {text}; font-size: 10pt; font-weight: 700; }
QLabel#countBadge { background-color: {button}; color: {dim}; border-radius: 8px; padding: 1px 7px; font-size: 8pt; font-weight: 700; }
QLabel#emptyState { color: {dim}; font-size: 8.5pt; padding: 6px 8px; }
QLabel#pageTitle { color: {text}; font-size: 12.5pt; font-weight: 700; }
QLabel#deviceChip { background-color: {panel}; color: {dim}; border: 1px solid {border}; border-radius: 9px; padding: 1px 8px; font-size: 8.5pt; }
QLabel#statePill { background-color: {panel}; color: {dim}; border: 1px solid {border}; border-radius: 9px; padding: 1px 9px; font-size: 8.5pt; font-weight: 600; }
QLabel#statePill[state="ok"] { color: {ok_text}; }
QLabel#statePill[state="warn"] { color: {warn_text}; }
QLabel#statePill[state="error"] { color: {danger_text}; }
QWidget#pageToolbar { background-color: {win}; border-bottom: 1px solid {border}; }
QFrame#card { background-color: {panel}; border: 1px solid {border}; border-radius: 8px; }
QWidget#cardHeader { background-color: transparent; border-bottom: 1px solid {border}; }
QLabel#cardTitle { color: {section_text}; font-size: 9pt; font-weight: 700; }
QWidget#dialogFooter { background-color: {chrome}; border-top: 1px solid {border}; }
QToolBar#ribbon { padding: 5px 10px; spacing: 6px; }
#ribbon QToolButton[role="ok"] { background-color: {accent}; color: {on_accent}; font-weight: 700; padding: 5px 12px; }
#ribbon QToolButton[role="ok"]:hover { background-color: {accent_hover}; }
QWidget#sidebarPanel QListWidget::item { padding: 6px 8px; }
QGroupBox#logPanel { background-color: {chrome}; border: none; border-radius: 0px; margin-top: 0px; padding: 0px; }
QWidget#sidePanel, QFrame#mirrorView { background-color: {panel}; border: 1px solid {border}; border-radius: 8px; }
QWidget#sidePanel QLabel#cardTitle { padding: 10px 12px 6px 12px; }
QWidget#barSpacer { background-color: transparent; }
QFrame#card .QWidget, QFrame#sidePanel .QWidget, QFrame#mirrorView .QWidget, QWidget#pageToolbar .QWidget { background-color: transparent; }
QPushButton#terminalFontButton { padding: 4px 8px; min-width: 0px; }
QWidget#terminalPanel QWidget#pageToolbar QToolButton[role="ghost"], QWidget#terminalPanel QWidget#pageToolbar QToolButton[role="danger"], QWidget#localShellPanel QWidget#pageToolbar QToolButton[role="ghost"], QWidget#localShellPanel QWidget#pageToolbar QToolButton[role="danger"] { padding: 5px 5px; }

/* terminal shell tabs and tab-bar buttons */
QTabWidget#terminalTabs QTabBar::tab { background-color: transparent; color: {dim}; border: 1px solid transparent; border-radius: 6px; margin: 6px 2px 4px 2px; padding: 3px 12px; font-size: 8.5pt; }
QTabWidget#terminalTabs QTabBar::tab:hover { background-color: {button}; color: {text}; }
QTabWidget#terminalTabs QTabBar::tab:selected { background-color: {raised}; color: {text}; border: 1px solid {border}; }
QTabWidget#terminalTabs QTabBar::tab:first { margin-left: 10px; }
QTabBar::close-button { {close_img}subcontrol-position: right; border-radius: 4px; margin: 2px; padding: 1px; }
QTabBar::close-button:hover { background-color: {button_hover}; }
QTabBar::scroller { width: 44px; }
QTabBar QToolButton, QTabBar QToolButton:disabled { background-color: {win}; border: none; border-radius: 0px; padding: 0px; }
QTabWidget#mainTabs > QTabBar > QToolButton, QTabWidget#mainTabs > QTabBar > QToolButton:disabled { background-color: {chrome}; }
QTabBar QToolButton:hover, QTabWidget#mainTabs > QTabBar > QToolButton:hover { background-color: {button_hover}; border-radius: 6px; }
QTabBar QToolButton:pressed, QTabWidget#mainTabs > QTabBar > QToolButton:pressed { background-color: {sel}; border-radius: 6px; }
QTabBar QToolButton::left-arrow { {arrow_left_text}width: 9px; height: 14px; }
QTabBar QToolButton::left-arrow:disabled { {arrow_left_frame}width: 9px; height: 14px; }
QTabBar QToolButton::right-arrow { {arrow_right_text}width: 9px; height: 14px; }
QTabBar QToolButton::right-arrow:disabled { {arrow_right_frame}width: 9px; height: 14px; }
QTabBar QToolButton::up-arrow { {arrow_up_text}width: 14px; height: 9px; }
QTabBar QToolButton::up-arrow:disabled { {arrow_up_frame}width: 14px; height: 9px; }
QTabBar QToolButton::down-arrow { {arrow_down_text}width: 14px; height: 9px; }
QTabBar QToolButton::down-arrow:disabled { {arrow_down_frame}width: 14px; height: 9px; }

/* sidebar cards and the device actions corner */
QFrame#sidebarCard { background-color: {panel}; border: 1px solid {border}; border-radius: 8px; }
QFrame#sidebarCard QLabel#sidebarSection { padding: 0px; color: {section_text}; font-size: 8.5pt; }
QWidget#sidebarCardHeader { background-color: transparent; border: none; border-bottom: 1px solid {border}; }
QWidget#sidebarHandle { background-color: {chrome}; border: none; border-right: 1px solid {border}; }
QWidget#sidebarHandle:hover { background-color: {button}; }
QWidget#deviceActions { background-color: transparent; }
QTabWidget#deviceTabs > QWidget#deviceActions { background-color: {win}; }
QToolButton#sidebarHandleArrow { background-color: {sel}; border: 1px solid {border}; border-radius: 6px; padding: 0px; }
QToolButton#sidebarHandleArrow:hover { background-color: {button_hover}; }

/* activity and error toasts */
QFrame#activityToast { background-color: {raised}; border: 1px solid {frame}; border-radius: 10px; }
QFrame#activityToast QToolButton { background-color: transparent; border: none; }
QLabel#activityToastText { color: {text}; font-size: 9.5pt; }
QFrame#errorToast { background-color: {danger}; border: 1px solid {error_edge}; border-radius: 12px; }
QFrame#errorToast QLabel { color: {on_danger}; background-color: transparent; }
QFrame#errorToast QToolButton { background-color: transparent; border: none; }
QLabel#errorToastTitle { font-size: 11.5pt; font-weight: 700; }
QLabel#errorToastText { font-size: 10pt; }
QFrame#errorToast QPushButton { background-color: {error_button}; color: {on_danger}; border: none; border-radius: 6px; padding: 5px 14px; font-weight: 600; }
QFrame#errorToast QPushButton:hover { background-color: {error_button_hover}; }

/* tinted controls */
{tone_rules}
/* shell switches, ribbon buttons and the theme toggle */
QToolButton#shellSwitch { background-color: transparent; color: {dim}; border: 1px solid transparent; border-radius: 6px; padding: 3px 9px; font-weight: 600; }
QToolButton#shellSwitch:hover { background-color: {button}; color: {text}; }
QToolButton#shellSwitch:checked { background-color: {raised}; color: {text}; border: 1px solid {border}; }
QToolBar#ribbon QToolButton { padding: 5px 9px; }
QToolBar#ribbon QToolButton#themeToggle { padding-right: 18px; }
QToolButton#themeToggle::menu-button { border: none; width: 16px; border-top-right-radius: 6px; border-bottom-right-radius: 6px; }
QToolButton#themeToggle::menu-button:hover { background-color: {button_hover}; }
QToolButton#themeToggle::menu-arrow { {arrow_dim_img}width: 10px; height: 7px; }

/* page details */
QToolButton#ctlNav { border-radius: 14px; padding: 4px; }
QToolButton#ctlTile { border-radius: 10px; padding: 6px 2px 5px 2px; font-size: 8.5pt; }
QToolButton#ctlKey { border-radius: 8px; padding: 4px 8px; }
QToolButton#ctlMedia { border-radius: 10px; padding: 4px; }
QToolButton#ctlSeg { border-radius: 7px; padding: 2px 6px; font-size: 8.5pt; }
QToolButton#ctlAction { border-radius: 8px; padding: 4px 10px; }
QWidget#controlsPanel QLabel#cardTitle { padding: 0px; }
QWidget#screenOptions, QWidget#screenOptions QComboBox { background-color: {raised}; }
QWidget#screenOptions QLabel#mutedHint { padding-left: 22px; }
QLabel#screenOptionsTitle { color: {accent_text}; font-weight: 700; font-size: 11pt; }
QLabel#screenOptionsSection { color: {accent_text}; font-weight: 700; font-size: 8pt; letter-spacing: 1px; padding-top: 10px; }
QStackedWidget#phoneStack { background-color: transparent; }
QLineEdit#phoneNumber { font-size: 16pt; font-weight: 600; padding: 6px 10px; }
QToolButton#paneTitle { padding: 2px 4px 2px 0px; font-weight: 700; }
QLabel#cameraView { background-color: {TERM_BG}; color: {LOG_TIMESTAMP}; border-radius: 6px; }
{camera_rules}QPlainTextEdit#logcatView { background-color: {TERM_BG}; border: none; }
QPlainTextEdit#logcatView QScrollBar, QPlainTextEdit#logcatView .QWidget { background-color: {TERM_BG}; }
QLabel#logcatEmptyHint { color: {LOG_TIMESTAMP}; font-size: 10pt; }
QPlainTextEdit#logBox { background-color: {TERM_BG}; color: {LOG_TEXT}; border: none; border-radius: 6px; }
QLineEdit[invalid="true"] { color: {danger_text}; }
)css";

// Points are pixels inside an image of `size`, with y growing downwards: "down" has its tip at y
// 7, below its ends at y 3. The table in chevrons() fills the fields by position, so their order
// here must match the rows there.
struct Chevron {
  QString direction;
  QSize size;
  // The points keep a margin to the image edge, since the stroke is 1.8 wide with round caps and
  // reaches 0.9 beyond them. For "down" in 14 x 9 pixels the ends are 3 from the left and right
  // edges and the tip is 2 above the bottom.
  QPointF start, tip, end;
};

// The four arrows: size, start, tip and end of the stroke.
const std::vector<Chevron>& chevrons() {
  // Built on the first call and kept until the program ends, so arrow_png() may hold references to
  // its rows while it paints.
  static const std::vector<Chevron> table = {
      {QStringLiteral("down"), {14, 9}, {3, 3}, {7, 7}, {11, 3}},
      {QStringLiteral("up"), {14, 9}, {3, 6}, {7, 2}, {11, 6}},
      {QStringLiteral("right"), {9, 14}, {3, 3}, {7, 7}, {3, 11}},
      {QStringLiteral("left"), {9, 14}, {6, 3}, {2, 7}, {6, 11}},
  };
  // "up" and "left" mirror "down" and "right" within the same image size, so that an arrow pair in
  // a spin box or a tab bar looks even.
  return table;
}

// The round cap lets two lines drawn one after the other meet without a notch, as in the check
// mark at (8, 13); the round join does the same for the bend of a single path, as in the arrows.
QPen stroke(const QString& colour, double width) {
  QPen pen(QColor(colour), width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// Painted images by "kind|colour"; an entry counts only while its file is
// still a plain file in the current image folder.
QHash<QString, QString>& image_cache() {
  // The value is the full path of the PNG. cached_png() is the only reader and writer, and there
  // is no lock, so the image functions must not run in two threads at once.
  static QHash<QString, QString> cache;
  return cache;
}

// The folder image_folder() last settled on. Empty means that none has been obtained yet or that
// the last attempt failed; the caller gets a reference and writes the new value through it.
QString& remembered_folder() {
  static QString folder;
  return folder;
}

// Tells whether a cached path can still be used. The folders are compared as text after their
// separators are made equal, so another spelling of the same folder counts as a miss and only
// costs a new painting. The file is looked up on disk at each call, which notices images deleted
// while the program runs.
bool in_folder(const QString& path, const QString& folder) {
  const QFileInfo info(path);
  // isFile() follows links and is true for a link to a file, hence the separate isSymLink() test.
  // An empty folder is refused first, so it can't match a path without a directory.
  return !folder.isEmpty() && QDir::fromNativeSeparators(info.path()) == QDir::fromNativeSeparators(folder) &&
         info.isFile() && !info.isSymLink();
}

// An empty path gives "url()", the empty reference that the check marks and radio dots keep when
// their image is missing.
QString url(const QString& path) { return QStringLiteral("url(%1)").arg(path); }
// Gives a whole declaration or nothing, so a missing image leaves no broken setting behind. The
// trailing "; " is needed because the sheet puts the next setting straight after the token:
// "{arrow_up_text}width: 10px" becomes "image: url(...); width: 10px".
QString image_setting(const QString& path) {
  return path.isEmpty() ? QString() : QStringLiteral("image: %1; ").arg(url(path));
}

// The icons of message boxes (Qt's own ones too, such as the file dialog's
// questions): a drawing of the application's icon set per kind of box, in
// the colour of its meaning.
struct BoxIcon {
  // The style sheet property Qt reads for this kind of box; stylesheet() writes it into the
  // QMessageBox rule.
  const char* property;
  // The name handed to svg() to get the drawing, and part of the image's file name.
  const char* drawing;
  // A pointer to the palette field and not a colour, so one static table serves all themes:
  // stylesheet() reads it with p.*colour from the palette it is building for.
  QString Palette::*colour;
};

const std::vector<BoxIcon>& box_icon_table() {
  // Warning and critical share the drawing "alert" and differ by colour alone. That still gives
  // separate files, because the colour is part of the cache key and of the file name.
  static const std::vector<BoxIcon> table = {
      {"messagebox-information-icon", "info", &Palette::accent_text},
      {"messagebox-question-icon", "help", &Palette::accent_text},
      {"messagebox-warning-icon", "alert", &Palette::warn_text},
      {"messagebox-critical-icon", "alert", &Palette::danger_text},
  };
  return table;
}

// The fields that draw a placeholder. A sheet rule that sets `color` gives a
// widget that colour as its placeholder colour too, and Qt 5 style sheets
// have no setting of their own for placeholders; so whenever such a field's
// palette changes (the sheet sets it when it polishes the field, at first
// and at every change of the sheet) the field gets the active theme's
// placeholder colour back, in every colour group.
bool shows_placeholder(const QWidget* widget) {
  // qobject_cast accepts subclasses too, so derived editors of the application are covered. The
  // line edit inside an editable combo box is a QLineEdit of its own and is handled separately
  // from the box.
  return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
         qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QComboBox*>(widget);
}

// Works on a copy of the widget's palette and sets it only when at least one colour group differs,
// which is what lets it be called from inside a palette change.
void keep_placeholder_colour(QWidget* widget) {
  // Before apply_to_app() has set a theme there is no active name and so no colour to restore;
  // widgets that change until then are left alone.
  if (active_name().isEmpty() || !shows_placeholder(widget)) return;
  const QColor colour(palette().placeholder);
  QPalette pal = widget->palette();
  // Stays true only while each group read so far already holds the wanted colour.
  bool same = true;
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    // The comparison has to come before the setColor() below, which overwrites the very entry it
    // reads.
    same = same && pal.color(group, QPalette::PlaceholderText) == colour;
    pal.setColor(group, QPalette::PlaceholderText, colour);
  }
  // setPalette() sends another PaletteChange, which comes back here through the event filter. On
  // that second pass all three groups match, `same` stays true and the chain ends; without the
  // test each change could set off the next one.
  if (!same) widget->setPalette(pal);
}

// Shared by the constructor and the lookup in install_placeholder_keeper(). The class has no
// Q_OBJECT macro and so no type name of its own to search for; the object name is what identifies
// it.
const QString PLACEHOLDER_KEEPER = QStringLiteral("velmoraPlaceholderKeeper");

// Watches every widget of the application for those changes; a field hears
// of its new palette (PaletteChange) once the sheet has set it.
class PlaceholderKeeper final : public QObject {
 public:
  // The name is set here so that any instance can be found by install_placeholder_keeper(),
  // whoever creates it.
  explicit PlaceholderKeeper(QObject* parent) : QObject(parent) { setObjectName(PLACEHOLDER_KEEPER); }

 protected:
  // Installed on the application object, so it sees the events of widgets and other objects alike,
  // before the receiver does. It runs very often, which is why the event type is compared before
  // anything else is done.
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    // isWidgetType() is what makes the static_cast below valid, since other QObjects pass through
    // this filter as well. StyleChange is included because a new sheet can reach a field by way of
    // its style.
    if ((type == QEvent::PaletteChange || type == QEvent::StyleChange) && watched->isWidgetType())
      keep_placeholder_colour(static_cast<QWidget*>(watched));
    // The event is only observed: returning true would keep it from the widget, which then could
    // not react to its new palette or style.
    return false;
  }
};

// Can be called repeatedly, as apply_to_app() does at each theme switch; only the first call has
// an effect.
void install_placeholder_keeper(QApplication& app) {
  // Without this test each theme switch would add one more filter, and a single palette change
  // would be handled once per filter. Only direct children are searched, which is where the keeper
  // is put.
  if (app.findChild<QObject*>(PLACEHOLDER_KEEPER, Qt::FindDirectChildrenOnly)) return;
  // The application is both the watched object and the parent, so it deletes the keeper with
  // itself and nobody else has to hold the pointer.
  app.installEventFilter(new PlaceholderKeeper(&app));
}

}  // namespace

namespace detail {

// Returns the folder the painted images go to, or an empty string when none can be had. Callers
// must ask at each use and not keep the result, since the answer changes when the folder is lost
// while the program runs.
QString image_folder() {
  QString& folder = remembered_folder();
  // The remembered folder is checked again at each call and not only when it is made, because the
  // temporary directory can be cleaned up in the meantime. If the check fails, the code below
  // looks for a folder afresh.
  if (!folder.isEmpty() && platform::is_private_folder(folder.toStdString())) return folder;
  // tempPath() is empty when TMPDIR names a folder that does not exist.
  const QString temp = QDir::tempPath();
  // An empty temp path is not passed on but treated like a failed attempt.
  const std::optional<std::string> made =
      temp.isEmpty() ? std::nullopt : platform::private_folder(temp.toStdString(), IMAGE_FOLDER_STEM.toStdString());
  // On failure the remembered path is cleared, so the next call tries again and does not return a
  // folder that failed the check. The separators become "/", because cached_png() joins with "/"
  // and a backslash is an escape character in a style sheet.
  folder = made ? QDir::fromNativeSeparators(QString::fromStdString(*made)) : QString();
  return folder;
}

// Returns the path of a PNG for this kind and colour, painting it only when no usable file is
// cached; an empty string means there is no image. Width and height are not part of the key, so
// one kind must keep one size, or a cached file of the other size would be returned. `paint` runs
// at most once and before the return, which allows the callers' lambdas to capture by reference.
QString cached_png(const QString& kind, const QString& colour, int width, int height, const PaintFn& paint) {
  // For example kind "check" and colour "#112233" give "check|#112233". The same colour written
  // differently is another key and is painted separately.
  const QString key = kind + QLatin1Char('|') + colour;
  // Asked before the cache is read, because an entry is valid only relative to the folder of this
  // moment.
  const QString folder = image_folder();
  if (folder.isEmpty()) return {};
  const auto hit = image_cache().constFind(key);
  // If the folder has changed or the file is gone, the entry is skipped and painted anew; the
  // insert() at the end then overwrites it, so stale entries need no removal.
  if (hit != image_cache().constEnd() && in_folder(*hit, folder)) return *hit;

  QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
  // A QImage made from a size has undefined pixels, and the drawings cover only part of it;
  // without the fill the rest would show whatever was in memory.
  img.fill(Qt::transparent);
  {
    // The painter lives in its own block so that it has finished with the image before the image
    // is encoded below.
    QPainter painter(&img);
    // Set here for all drawings, so the paint functions needn't ask for smooth edges themselves.
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter);
  }
  QByteArray bytes;
  // The PNG is encoded in memory first, so an encoding error is noticed before any file is touched
  // and replace_file() gets the finished bytes in one piece.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // Nothing has been written or cached at this point, so the next request for the image simply
  // starts over.
  if (!img.save(&buffer, "PNG")) return {};
  QString hex = colour;
  hex.remove(QLatin1Char('#'));
  // Kind "check" with "#112233" gives "velmora-check-112233.png". The name depends on nothing
  // else, so painting the same image again replaces its file and does not add another one.
  const QString name = QStringLiteral("velmora-%1-%2.png").arg(kind, hex);
  try {
    // May throw std::system_error, for instance when the disk is full. That becomes "no image"
    // here; other exceptions pass through and are stopped in image().
    platform::replace_file(folder.toStdString(), name.toStdString(), bytes.toStdString());
  } catch (const std::system_error&) {
    return {};
  }
  const QString path = folder + QLatin1Char('/') + name;
  // Reached only after the file has been written, so the cache never names an image that failed to
  // save. An older path under the same key is replaced.
  image_cache().insert(key, path);
  return path;
}

// Used for checked boxes in the on_accent colour and for checked menu entries in the text colour.
// Like the functions below it returns cached_png()'s path, empty on failure.
QString checkmark_png(const QString& colour) {
  return cached_png(QStringLiteral("check"), colour, 18, 18, [&](QPainter& p) {
    p.setPen(stroke(colour, 2.4));
    // The short leg goes down to (8, 13) and the long one starts at that same point and rises to
    // (14, 5). The shared point must stay equal in both lines, or the mark breaks apart.
    p.drawLine(QPointF(4, 9), QPointF(8, 13));
    p.drawLine(QPointF(8, 13), QPointF(14, 5));
  });
}

// The mark of a chosen radio button, on an indicator the sheet has already filled with the accent
// colour.
QString dot_png(const QString& colour) {
  return cached_png(QStringLiteral("dot"), colour, 20, 20, [&](QPainter& p) {
    // A new painter has a thin black pen, which would draw an outline around the dot.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(colour));
    // A circle 8 wide at offset 6 sits in the middle of the 20 pixels: 6 + 8 + 6 = 20.
    p.drawEllipse(QRectF(6, 6, 8, 8));
  });
}

QString close_png(const QString& colour) {
  return cached_png(QStringLiteral("close"), colour, 14, 14, [&](QPainter& p) {
    p.setPen(stroke(colour, 1.6));
    // Both diagonals run from 4 to 10 and cross at (7, 7), the middle of the 14 pixel image, which
    // leaves 4 pixels free on each side.
    p.drawLine(QPointF(4, 4), QPointF(10, 10));
    p.drawLine(QPointF(10, 4), QPointF(4, 10));
  });
}

// A line one pixel wide that the sheet places once at the right edge of a tab, as a background
// image. Its height of 16 is fixed, so on a higher tab it is a short centred line and not a full
// border.
QString tab_separator_png(const QString& colour) {
  return cached_png(QStringLiteral("tabsep"), colour, 1, 16,
                    [&](QPainter& p) { p.fillRect(QRect(0, 0, 1, 16), QColor(colour)); });
}

// Looks up the stroke for a direction and paints it in the image size that belongs to it: 14 x 9
// for up and down, 9 x 14 for left and right. `direction` must be one of the table's four words,
// in lower case.
QString arrow_png(const QString& colour, const QString& direction) {
  for (const Chevron& c : chevrons()) {
    if (c.direction != direction) continue;
    // "down" is stored under plain "arrow", the others with their direction, such as "arrow-left".
    // The kind must differ per direction, since they would otherwise share one cache key and one
    // file.
    const QString kind =
        direction == QLatin1String("down") ? QStringLiteral("arrow") : QStringLiteral("arrow-") + direction;
    return cached_png(kind, colour, c.size.width(), c.size.height(), [&](QPainter& p) {
      p.setPen(stroke(colour, 1.8));
      // Drawn as one path and not as two lines, so that the pen's round join shapes the tip.
      QPainterPath path(c.start);
      path.lineTo(c.tip);
      path.lineTo(c.end);
      p.drawPath(path);
    });
  }
  // An unknown direction ends here with an empty path, which image_setting() turns into no setting
  // at all.
  return {};
}

// Renders a drawing of the icon set as a square PNG. The prefix "box-" keeps its key and file name
// apart from the simple images above.
QString box_icon_png(const QString& drawing, const QString& colour) {
  return cached_png(QStringLiteral("box-") + drawing, colour, BOX_ICON_SIDE, BOX_ICON_SIDE, [&](QPainter& p) {
    // The conversion to bytes matters: QSvgRenderer reads a QByteArray as SVG content, but takes a
    // QString as the name of a file to load.
    QSvgRenderer renderer(svg(drawing, colour).toUtf8());
    // The target rectangle scales the drawing to the whole square, whatever size the SVG itself
    // states.
    renderer.render(&p, QRectF(0, 0, BOX_ICON_SIDE, BOX_ICON_SIDE));
  });
}

// Lets stylesheet() treat an exception like a missing image, so one failed drawing costs that
// image and not the whole sheet. `fn` takes only a colour; functions with more parameters are
// wrapped in a lambda first, as for arrows and box icons.
QString image(const std::function<QString(const QString&)>& fn, const QString& colour) {
  try {
    return fn(colour);
  } catch (const std::exception&) {
    return {};
  }
}

// Builds one rule per camera state, chosen by the label's `state` property. A label whose property
// changes later must be polished again to pick up the other rule, as Qt doesn't re-evaluate
// property selectors by itself.
QString camera_status_rules(const QString& name) {
  QString css;
  for (const auto& [kind, c] : status_colors(resolve_name(name))) {
    const QString selector = QStringLiteral("QLabel#cameraStatus[state=\"%1\"]").arg(kind);
    // A state without a background is plain text with small padding; one with a background becomes
    // a rounded, bolder pill with more room at the sides.
    if (c.bg == QLatin1String("transparent"))
      css += QStringLiteral("%1 { color: %2; padding: 2px 4px; font-weight: normal; }\n").arg(selector, c.fg);
    else
      css += QStringLiteral(
                 "%1 { color: %2; background-color: %3; padding: 2px 10px; border-radius: 9px; "
                 "font-weight: 600; }\n")
                 .arg(selector, c.fg, c.bg);
  }
  // Each rule ends with a line break because the sheet puts {camera_rules} directly in front of
  // the logcatView rule. With no states the result is empty and that rule stands alone.
  return css;
}

}  // namespace detail

// Returns the finished sheet for a theme: it first collects a text for each token, painting the
// images on the way, and then fills them into kSheet in one pass. It doesn't change the active
// theme or the application; that is left to apply_to_app().
QString stylesheet(const QString& name) {
  // Palette, tone rules and camera rules all use this resolved key, so the parts of one sheet
  // can't come from different themes.
  const QString key = resolve_name(name);
  const Palette& p = THEMES().at(key);
  using detail::image;
  // Turns a direction into a function of the colour alone, the form image() expects. The inner
  // lambda copies the direction, because it is still called after the outer one has returned and
  // its reference parameter may be gone.
  auto arrow = [](const QString& direction) {
    return [direction](const QString& colour) { return detail::arrow_png(colour, direction); };
  };

  // Maps a token's name without braces to its replacement. A later insert() with the same name
  // wins, so a computed value must not reuse the name of a palette token.
  QHash<QString, QString> values;
  for (const QString& token : PALETTE_TOKENS()) values.insert(token, p.value(token));
  // These three are constants and not palette values, so terminal and log views keep their colours
  // in light and dark themes alike.
  values.insert(QStringLiteral("TERM_BG"), TERM_BG);
  values.insert(QStringLiteral("LOG_TIMESTAMP"), LOG_TIMESTAMP);
  values.insert(QStringLiteral("LOG_TEXT"), LOG_TEXT);
  // A progress bar writes its text across both the filled part and the empty track, so the fill is
  // worked out from the track and text colours too and isn't simply the accent.
  values.insert(QStringLiteral("chunk"), detail::readable_fill(p.button, p.accent, p.text, 4.6));
  // Edge and buttons of the error toast are derived from the danger colours, so a theme needs no
  // tokens of its own for them. The two button values differ only in their weight, 0.2 at rest and
  // 0.32 under the mouse.
  values.insert(QStringLiteral("error_edge"), detail::mix(p.danger, QStringLiteral("#000000"), 0.3));
  values.insert(QStringLiteral("error_button"), detail::mix(p.danger, p.on_danger, 0.2));
  values.insert(QStringLiteral("error_button_hover"), detail::mix(p.danger, p.on_danger, 0.32));

  // Check marks and radio dots keep an empty reference when their image is
  // missing; the other images leave their setting out.
  values.insert(QStringLiteral("check_on_accent"), url(image(detail::checkmark_png, p.on_accent)));
  // Menu entries have no accent fill behind their check mark, so this one takes the text colour;
  // it is a second file of the same kind.
  values.insert(QStringLiteral("check_text"), url(image(detail::checkmark_png, p.text)));
  values.insert(QStringLiteral("dot_on_accent"), url(image(detail::dot_png, p.on_accent)));
  // One image serves both the combo boxes and the small menu arrow of the theme toggle.
  values.insert(QStringLiteral("arrow_dim_img"), image_setting(image(arrow(QStringLiteral("down")), p.dim)));
  values.insert(QStringLiteral("close_img"), image_setting(image(detail::close_png, p.dim)));
  const QString tabsep = image(detail::tab_separator_png, detail::mix(p.border, p.frame, 0.3));
  // All three background settings appear together or not at all. The sheet's rules for the last
  // tab and the one before the selected tab use the short form "background: transparent", which
  // removes this image as well; "background-color" would leave the line visible.
  values.insert(QStringLiteral("tabsep_bg"),
                tabsep.isEmpty() ? QString()
                                 : QStringLiteral("background-image: %1; background-position: right center; "
                                                  "background-repeat: no-repeat; ")
                                       .arg(url(tabsep)));
  // Four directions in two colours give eight tokens, from "arrow_left_text" to
  // "arrow_down_frame". The names are put together here and must match the ones written in kSheet.
  for (const QString& direction :
       {QStringLiteral("left"), QStringLiteral("right"), QStringLiteral("up"), QStringLiteral("down")}) {
    values.insert(QStringLiteral("arrow_%1_text").arg(direction), image_setting(image(arrow(direction), p.text)));
    // The frame colour marks an arrow that can't be used: a disabled scroll button, or a spin box
    // at its limit.
    values.insert(QStringLiteral("arrow_%1_frame").arg(direction), image_setting(image(arrow(direction), p.frame)));
  }
  QString box_icons;
  // The order of the names follows the fields of BoxIcon.
  for (const auto& [property, drawing, colour] : box_icon_table()) {
    // Hides the function's parameter `name` inside the loop; the theme is taken from `key` and `p`
    // from here on.
    const QString name = QString::fromLatin1(drawing);
    const QString path = image([&name](const QString& c) { return detail::box_icon_png(name, c); }, p.*colour);
    // A kind without an image is left out of the rule, and Qt then uses the style's own icon for
    // it. A present one adds, for example, "messagebox-warning-icon: url(...); ".
    if (!path.isEmpty()) box_icons += QStringLiteral("%1: %2; ").arg(QLatin1String(property), url(path));
  }
  values.insert(QStringLiteral("box_icons"), box_icons);
  // These two tokens stand for complete rules and not for single values. They must arrive with
  // their colours already filled in, because inserted text is not searched for tokens again.
  values.insert(QStringLiteral("tone_rules"), detail::tone_rules(key));
  values.insert(QStringLiteral("camera_rules"), detail::camera_status_rules(key));

  // Matches only a brace pair with nothing but letters and underscores inside. In "QDialog {
  // background-color: {win}; }" the outer brace is followed by a space, so just "{win}" is found.
  // A new token can't contain digits or hyphens, and a rule's opening brace needs a space after
  // it.
  static const QRegularExpression placeholder(QStringLiteral("\\{([A-Za-z_]+)\\}"));
  const QString source = QString::fromUtf8(kSheet);
  QString out;
  // Only saves repeated growth, as the inserted texts are mostly longer than their tokens; a wrong
  // estimate would do no harm.
  out.reserve(source.size() * 2);
  // End of the last token handled. In "a {x} b" the first step copies "a ", adds the value of x
  // and sets this to 5; the remaining " b" is added after the loop.
  qsizetype last = 0;
  for (auto it = placeholder.globalMatch(source); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    // Copies the text between two tokens unchanged, as a view into `source`, which must therefore
    // stay alive and unmodified during the loop.
    out += QStringView(source).mid(last, m.capturedStart() - last);
    const auto found = values.constFind(m.captured(1));
    // A name without a value stays in the sheet with its braces, so a misspelt token shows up in
    // the result and does not silently disappear.
    out += found != values.constEnd() ? *found : m.captured(0);
    last = m.capturedEnd();
  }
  // The rest after the last token; with no token at all this is the whole sheet.
  out += QStringView(source).mid(last);
  return out;
}

// A sheet for a single log box that is styled by itself. It repeats the settings of the
// QPlainTextEdit#logBox rule in kSheet, so a change to one needs the same change in the other.
// Both colours are constants, so it needn't be set again when the theme changes.
QString log_box_css() {
  return QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; border: none; border-radius: 6px; }")
      .arg(TERM_BG, LOG_TEXT);
}

// Switches the running application to a theme; used at the start and at each later change. The
// order counts: the active name and the placeholder keeper must be in place before the sheet is
// set, and the palettes follow after it. Needs the GUI thread, as it touches all widgets.
void apply_to_app(QApplication& app, const QString& name) {
  detail::forget_retired_themes();
  // The empty fallback makes an unknown name recognisable; it then falls back to current_name() on
  // the next line, where resolve_name() alone would choose its own default.
  QString key = resolve_name(name, QString());
  if (key.isEmpty()) key = current_name();
  // Must come before setStyleSheet(): while the new sheet is applied the keeper reads the active
  // theme's palette, and would otherwise put back the placeholder colour of the old theme.
  set_active_name(key);
  // Built before the old sheet is removed, so the painting of images doesn't fall into the time in
  // which the application has no sheet.
  const QString sheet = stylesheet(key);
  // Fields get their new palettes during setStyleSheet() below, so a keeper installed after it
  // would miss those changes.
  install_placeholder_keeper(app);
  // Clearing first makes the widgets drop what the old sheet had set before the new one is
  // applied. At the first call there is nothing to clear and the extra pass over the widgets is
  // saved.
  if (!app.styleSheet().isEmpty()) app.setStyleSheet(QString());
  app.setStyleSheet(sheet);

  // What a sheet cannot reach: the placeholder colour of fields (the
  // application's default; the fields the sheet colours keep it through the
  // keeper), links in rich text, and the bevel roles native controls draw
  // edges with. Tab bars get their bevels in the page colour, so the base
  // line a document-mode tab bar draws behind its corner widgets disappears.
  const Palette& p = THEMES().at(key);
  // Starts from the present palette, so the roles not named below keep their values. setColor()
  // without a group sets the active, inactive and disabled colours together.
  QPalette pal = QApplication::palette();
  pal.setColor(QPalette::PlaceholderText, QColor(p.placeholder));
  pal.setColor(QPalette::Link, QColor(p.accent_text));
  pal.setColor(QPalette::LinkVisited, QColor(p.accent_text));
  for (QPalette::ColorRole role : {QPalette::Light, QPalette::Midlight, QPalette::Mid, QPalette::Dark})
    pal.setColor(role, QColor(p.border));
  // The shadow role gets the bar colour and not the border colour, unlike the four bevel roles
  // above.
  pal.setColor(QPalette::Shadow, QColor(p.chrome));
  // Without a class name this applies to all widgets and overrides palettes set earlier for single
  // classes, so the one for QTabBar has to be set after it, at each switch.
  QApplication::setPalette(pal);
  // A copy of the finished palette, so tab bars share the placeholder and link colours and differ
  // only in the five roles set below.
  QPalette tabs = pal;
  for (QPalette::ColorRole role :
       {QPalette::Light, QPalette::Midlight, QPalette::Mid, QPalette::Dark, QPalette::Shadow})
    tabs.setColor(role, QColor(p.win));
  // Applies to QTabBar and the classes derived from it.
  QApplication::setPalette(tabs, "QTabBar");

  // Rich text takes the link colour when it is laid out: lay it out again.
  for (QWidget* widget : QApplication::allWidgets()) {
    // allWidgets() includes hidden windows, so a dialog that is opened later shows the new link
    // colour too.
    auto* label = qobject_cast<QLabel*>(widget);
    // A plain-text label shows tags as characters and can't contain a link. Labels with automatic
    // detection are kept, as they may be showing rich text.
    if (!label || label->textFormat() == Qt::PlainText) continue;
    const QString text = label->text();
    // Limits the work to labels with a link. The space after "<a" keeps other tags that begin with
    // the same letter out, and the case is ignored because HTML allows "<A HREF".
    if (!text.contains(QLatin1String("<a "), Qt::CaseInsensitive)) continue;
    // setText() does nothing when the text is unchanged, so the label is emptied first. `text` is
    // a copy of its own and still holds the content for the next line.
    label->setText(QString());
    label->setText(text);
  }
}

}  // namespace velmora::gui
