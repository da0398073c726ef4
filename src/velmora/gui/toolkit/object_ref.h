#pragma once
// A reference to a QObject that tells later whether the object still exists.
#include <QObject>
#include <QPointer>

namespace velmora::gui {

// A reference to a widget (or any QObject) that can tell later whether the
// object still exists. Made from a live object or from nullptr.
class ObjectRef {
 public:
  ObjectRef(QObject* object = nullptr) : given_(object != nullptr), object_(object) {}  // NOLINT: implicit
  // The object, or nullptr when none was given or it was destroyed.
  QObject* get() const noexcept { return object_.data(); }
  bool given() const noexcept { return given_; }
  bool destroyed() const noexcept { return given_ && object_.isNull(); }

 private:
  bool given_;
  QPointer<QObject> object_;
};

// Whether a widget can still be used: true for no widget at all (a caller
// without a parent proceeds as usual), else while it has not been destroyed.
inline bool alive(const ObjectRef& ref) noexcept { return !ref.destroyed(); }

}  // namespace velmora::gui
