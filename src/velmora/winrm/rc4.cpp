/*
 * Expands the key into a 256-byte permutation once, then advances it one step per byte and XORs
 * the result into the data. Encrypting and decrypting are therefore the same call, and two peers
 * stay in step only while both process the same number of bytes.
 */
#include "velmora/winrm/rc4.h"

#include <stdexcept>
#include <utility>

namespace velmora::winrm {

Rc4::Rc4(const QByteArray& key) {
  // The key schedule below takes k modulo the key size, which an empty key would turn into a
  // division by zero.
  if (key.isEmpty()) throw std::invalid_argument("RC4 needs a key");
  for (int k = 0; k < 256; ++k) s_[k] = static_cast<std::uint8_t>(k);
  std::uint8_t j = 0;
  for (int k = 0; k < 256; ++k) {
    j = static_cast<std::uint8_t>(j + s_[k] + static_cast<std::uint8_t>(key[k % key.size()]));
    std::swap(s_[k], s_[j]);
  }
}

void Rc4::apply(char* data, qsizetype size) {
  for (qsizetype n = 0; n < size; ++n) {
    i_ = static_cast<std::uint8_t>(i_ + 1);
    j_ = static_cast<std::uint8_t>(j_ + s_[i_]);
    std::swap(s_[i_], s_[j_]);
    const std::uint8_t k = s_[static_cast<std::uint8_t>(s_[i_] + s_[j_])];
    data[n] = static_cast<char>(static_cast<std::uint8_t>(data[n]) ^ k);
  }
}

QByteArray Rc4::process(const QByteArray& data) {
  QByteArray out = data;
  out.detach();
  apply(out.data(), out.size());
  return out;
}

}  // namespace velmora::winrm
