#pragma once
// The Logcat page of a device tab. Not in this build: the page says so and
// captures nothing. UI thread only.
#include <QString>
#include <QWidget>
#include <memory>

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

class LogcatPanel : public QWidget {
  Q_OBJECT
 public:
  explicit LogcatPanel(std::shared_ptr<ADBHandler> handler, QWidget* parent = nullptr);
  ~LogcatPanel() override;

  // Saves the complete capture; tells there is none in this build.
  void save();
  // Stops capture and clears the view; idempotent.
  void close_panel();
  bool closed() const { return closed_; }

 Q_SIGNALS:
  void log(const QString& line);

 private:
  std::shared_ptr<ADBHandler> handler_;
  bool closed_ = false;
};

}  // namespace velmora::gui
