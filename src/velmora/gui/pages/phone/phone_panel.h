#pragma once
// The Phone page of a device tab. Not in this build: the page says so and
// reads no calls or messages. UI thread only.
#include <QString>
#include <QWidget>
#include <memory>

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

class PhonePanel : public QWidget {
  Q_OBJECT
 public:
  explicit PhonePanel(std::shared_ptr<ADBHandler> handler, QWidget* parent = nullptr);
  ~PhonePanel() override;

  // Idempotent.
  void close_panel();
  bool closed() const { return closed_; }

 Q_SIGNALS:
  void log(const QString& line);

 private:
  std::shared_ptr<ADBHandler> handler_;
  bool closed_ = false;
};

}  // namespace velmora::gui
