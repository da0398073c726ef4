/*
 * Builds a row of buttons from DISPLAY_KEYS and turns each click into a key event that runs on the
 * dispatcher. send_key counts the press in pending_ and submits a job; the outcome comes back
 * through on_done or on_fail into settle, which lowers the count and logs a failure. pending_ and
 * warned_ together bound the backlog and the number of warnings, so each counted press has to
 * reach settle once.
 */
#include "velmora/gui/pages/screen/display_controls.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QToolButton>

#include "velmora/core/handler.h"
#include "velmora/gui/pages/device_command_dispatcher.h"
#include "velmora/gui/toolkit/icons.h"

namespace velmora::gui {

namespace {

QToolButton* key_button(const QString& label, const QString& icon_name, const QString& tone, const QString& tip,
                        QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QStringLiteral("iconButton"));
  button->setIcon(icon(icon_name, tone));
  button->setIconSize(QSize(16, 16));
  button->setText(label);
  button->setAccessibleName(label);
  button->setToolTip(tip);
  // Only the icon is drawn, so the label reaches the user through the tooltip and the accessible
  // name.
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  button->setCursor(Qt::PointingHandCursor);
  // A click leaves the keyboard with the screen.
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

}  // namespace

DisplayControls::DisplayControls(std::shared_ptr<ADBHandler> handler, std::optional<long long> display_id,
                                 DeviceCommandDispatcher* dispatcher, std::function<void()> screenshot, QWidget* parent)
    : QWidget(parent), handler_(std::move(handler)), display_id_(display_id.value_or(0)), dispatcher_(dispatcher) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  for (const DisplayKey& k : DISPLAY_KEYS) {
    const QString label = QString::fromUtf8(k.label);
    const QString key = QString::fromUtf8(k.key);
    // For display 2, Back reads "Back on display 2" while Mute reads "Mute on this device".
    const QString tip = k.device_wide ? label + QStringLiteral(" on this device")
                                      : label + QStringLiteral(" on display ") + QString::number(display_id_);
    QToolButton* button = key_button(label, QString::fromUtf8(k.icon), QString::fromUtf8(k.tone), tip, this);
    connect(button, &QToolButton::clicked, this, [this, key, label] { send_key(key, label); });
    row->addWidget(button);
    buttons.insert(key, button);
  }
  // Without a callback the row has no camera button, and `buttons` has no "screenshot" entry.
  if (screenshot) {
    const QString label = QStringLiteral("Screenshot of this display");
    QToolButton* button = key_button(label, QStringLiteral("camera"), QStringLiteral("text"), label, this);
    connect(button, &QToolButton::clicked, this, [screenshot] { screenshot(); });
    row->addWidget(button);
    buttons.insert(QStringLiteral("screenshot"), button);
  }
}

bool DisplayControls::send_key(const QString& key, const QString& label_in) {
  const QString label = label_in.isEmpty() ? key : label_in;
  // With 16 presses waiting the 17th is dropped, not queued. Only the first drop of a backlog is
  // logged.
  if (pending_ >= MAX_PENDING || !dispatcher_) {
    if (!warned_) {
      warned_ = true;
      Q_EMIT log(
          QStringLiteral("[WARNING] display %1: the device is not keeping up, so some button presses were dropped")
              .arg(display_id_));
    }
    return false;
  }
  // Counted before submit, because a refusal calls settle before submit returns; counting
  // afterwards would leave the row one press too high for good.
  ++pending_;
  // The job runs on another thread, so it captures copies and its own share of the handler, and
  // never touches the widget.
  const auto handler = handler_;
  const std::optional<long long> display = display_id_ != 0 ? std::optional<long long>(display_id_) : std::nullopt;
  // Each press settles exactly once: on its result, its failure, or the
  // dispatcher's refusal (reported through on_fail before submit returns).
  auto settled = std::make_shared<bool>(false);
  // Becomes null when the row is destroyed, so a result that arrives late is ignored.
  QPointer<DisplayControls> self(this);
  // The press gives the text of what went wrong, or nothing.
  DeviceCommandDispatcher::SubmitOptions<std::optional<QString>> options;
  options.priority = 0;
  options.receiver = this;
  options.on_done = [self, settled, label](const std::optional<QString>& error) {
    if (!self || *settled) return;
    *settled = true;
    self->settle(error, label);
  };
  options.on_fail = [self, settled, label](const QString& message) {
    if (!self || *settled) return;
    *settled = true;
    self->settle(message.isEmpty() ? QStringLiteral("failed") : message, label);
  };
  const bool queued = dispatcher_->submit(
      [handler, key, display]() -> std::optional<QString> {
        const auto result = handler->keyevent(key, false, DisplayArg(display), true);
        if (!result.ok()) {
          const QString error = result.error_text();
          return error.isEmpty() ? QStringLiteral("failed") : error;
        }
        // A call that went through can still carry false or no value; both count as a failed
        // press.
        if (!result.value || !*result.value) return QStringLiteral("the device rejected it");
        return std::nullopt;
      },
      std::move(options));
  return queued;
}

void DisplayControls::settle(const std::optional<QString>& error, const QString& label) {
  pending_ = std::max(0, pending_ - 1);
  // The warning is armed again only once the backlog has drained completely: a row that falls from
  // 16 to 15 and fills up again stays quiet.
  if (pending_ == 0) warned_ = false;
  // The last two texts go in with one arg call, so a "%3" inside the label is not taken for a
  // placeholder.
  if (error) Q_EMIT log(QStringLiteral("[WARNING] display %1 %2: %3").arg(display_id_).arg(label, *error));
}

}  // namespace velmora::gui
