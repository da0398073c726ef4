#pragma once
// A forward iterator over a container read by index that makes each value
// when it is read (`container[i]` returns by value), as the compact listing
// rows and the folder entries made from them do.
#include <cstddef>
#include <iterator>

namespace velmora::util {

template <class Container, class Value>
class IndexIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = Value;
  IndexIterator() = default;
  IndexIterator(const Container* container, std::size_t at) : container_(container), at_(at) {}
  Value operator*() const { return (*container_)[at_]; }
  IndexIterator& operator++() {
    ++at_;
    return *this;
  }
  IndexIterator operator++(int) {
    IndexIterator before = *this;
    ++at_;
    return before;
  }
  bool operator==(const IndexIterator& other) const { return at_ == other.at_; }

 private:
  const Container* container_ = nullptr;
  std::size_t at_ = 0;
};

}  // namespace velmora::util
