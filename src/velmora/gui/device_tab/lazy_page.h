#pragma once
// The holder of a page that is built the first time it is shown.
#include <QPointer>
#include <QWidget>
#include <functional>

class QShowEvent;
class QVBoxLayout;

namespace velmora::gui {

// A page that is built the first time it is shown. It stands in the page
// area, the routing table and split view from connect on; the real page lives
// inside it.
class LazyPage : public QWidget {
  Q_OBJECT
 public:
  using Factory = std::function<QWidget*()>;
  explicit LazyPage(Factory factory, QWidget* parent = nullptr);
  // The page, built now when it was not yet; nothing once released unbuilt.
  QWidget* ensure_built();
  // The page if built, else nothing; never builds.
  QWidget* page() const { return page_; }
  // Forbids any later build; returns the page if it was built.
  QWidget* release();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  Factory factory_;
  QPointer<QWidget> page_;
  QVBoxLayout* layout_;
};

}  // namespace velmora::gui
