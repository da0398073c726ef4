#pragma once
// What the Files page's two sources share: a worker's result of any type
// carried through the job API's QVariant, and taken out again on the UI
// thread.
#include <QMetaType>
#include <QVariant>
#include <functional>
#include <memory>
#include <utility>

Q_DECLARE_METATYPE(std::shared_ptr<void>)

namespace velmora::gui::files_detail {

template <typename T, typename F>
std::function<QVariant()> boxed(F fn) {
  return [fn = std::move(fn)]() mutable {
    auto value = std::make_shared<T>(fn());
    return QVariant::fromValue(std::static_pointer_cast<void>(value));
  };
}

template <typename T>
T& unboxed(const QVariant& v) {
  return *std::static_pointer_cast<T>(v.value<std::shared_ptr<void>>());
}

}  // namespace velmora::gui::files_detail
