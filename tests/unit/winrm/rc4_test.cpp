/*
 * Checks the RC4 cipher against known ciphertexts and against itself. One object holds the
 * position in its keystream, so a new object starts the stream and each further process call goes
 * on where the last one stopped. Results are mostly compared as hex text, which keeps a mismatch
 * readable.
 */
#include "velmora/winrm/rc4.h"

#include <gtest/gtest.h>

#include <string>

#include "hex.h"

using velmora::test::hex;
using velmora::test::to_hex;
using velmora::winrm::Rc4;

namespace {

struct Rc4Case {
  const char* key;
  const char* plaintext;
  const char* ciphertext;
};

// The classic published RC4 examples.
class Rc4KnownAnswer : public ::testing::TestWithParam<Rc4Case> {};

TEST_P(Rc4KnownAnswer, EncryptsToThePublishedCiphertext) {
  const Rc4Case& c = GetParam();
  EXPECT_EQ(to_hex(Rc4(QByteArray(c.key)).process(QByteArray(c.plaintext))), to_hex(hex(c.ciphertext)));
}

INSTANTIATE_TEST_SUITE_P(Published, Rc4KnownAnswer,
                         ::testing::Values(Rc4Case{"Key", "Plaintext", "bb f3 16 e8 d9 40 af 0a d3"},
                                           Rc4Case{"Wiki", "pedia", "10 21 bf 04 20"},
                                           Rc4Case{"Secret", "Attack at dawn",
                                                   "45 a0 1f 64 5f c3 5b 38 35 52 54 4b 9b f5"}),
                         [](const auto& info) { return std::string(info.param.key); });

TEST(Rc4, SuccessiveCallsContinueOneKeystream) {
  Rc4 whole(QByteArray("Key"));
  Rc4 pieces(QByteArray("Key"));
  const QByteArray all = whole.process(QByteArray("Plaintext"));
  QByteArray split = pieces.process(QByteArray("Plain"));
  split += pieces.process(QByteArray("text"));
  EXPECT_EQ(to_hex(split), to_hex(all));
}

TEST(Rc4, DecryptsWhatItEncrypted) {
  // The length is given because the data holds zero bytes: 3 leading bytes, 8 of " binary " and a
  // final zero make 12.
  const QByteArray secret("\x00\x01\xff binary \x00", 12);
  // Decrypting needs a second object with the same key, since the first has already moved along
  // its keystream.
  EXPECT_EQ(Rc4(hex("01 02 03 04 05")).process(Rc4(hex("01 02 03 04 05")).process(secret)), secret);
}

TEST(Rc4, RefusesAnEmptyKey) { EXPECT_THROW(Rc4{QByteArray()}, std::invalid_argument); }

}  // namespace
