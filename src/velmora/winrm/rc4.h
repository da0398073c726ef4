#pragma once
// RC4 (the stream cipher NTLM uses for key exchange and message sealing).
// One object is one keystream: successive calls continue where the previous
// one stopped, as NTLM's sealing handles require.
#include <QByteArray>
#include <array>
#include <cstdint>

namespace velmora::winrm {

class Rc4 {
 public:
  explicit Rc4(const QByteArray& key);
  // XORs `data` with the next bytes of the keystream, in place.
  void apply(char* data, qsizetype size);
  QByteArray process(const QByteArray& data);

 private:
  std::array<std::uint8_t, 256> s_{};
  std::uint8_t i_ = 0;
  std::uint8_t j_ = 0;
};

}  // namespace velmora::winrm
