// The connection cipher: the worked example, inverse tables, round trips, and the fast form
// matching the bit-by-bit reference.
#include "common/cipher.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Block = std::array<std::uint8_t, kEnBlockSize>;

// The bit-by-bit reference state for one direction: an enciphering and a deciphering table for
// each table index, and the salt that picks the table for each block.
struct Direction {
  std::int8_t en[kEnTableCount][kEnTableSize];
  std::int8_t de[kEnTableCount][kEnTableSize];
  std::uint8_t salt;
};

// Table k is built from seed s + k, and the salt starts at s.
Direction referenceDirection(std::uint8_t s) {
  Direction d{};
  for (int k = 0; k < kEnTableCount; ++k) EnPermtable(s + k, d.en[k], d.de[k]);
  d.salt = s;
  return d;
}

TEST(Cipher, WorkedExample) {
  std::int8_t en[kEnTableSize], de[kEnTableSize];
  EnPermtable(0, en, de);
  EXPECT_EQ(std::vector<int>(en, en + 8), (std::vector<int>{30, 63, 34, 31, 95, 127, 104, 66}));
  EXPECT_EQ(std::vector<int>(de, de + 8), (std::vector<int>{24, 43, 48, 83, 72, 123, 96, 35}));

  // A zero block permutes to zero, so enciphering it shows the keystream alone.
  Block zero{};
  // The salt is passed by pointer and changed by EnCrypt; here it ends as 67, the same as the
  // block's last output byte.
  std::uint8_t salt = 0;
  EnCrypt(zero.data(), &salt, en);
  EXPECT_EQ(zero, (Block{24, 171, 176, 211, 200, 123, 96, 163, 120, 75, 16, 115, 40, 27, 192, 67}));
  EXPECT_EQ(salt, 67);

  const Block expected{0x39, 0xfc, 0x33, 0xbd, 0x35, 0x24, 0xc0, 0xad,
                       0xd9, 0x1e, 0xb2, 0x2d, 0x55, 0x4e, 0x47, 0x09};
  Block letters;
  for (int i = 0; i < 16; ++i) letters[i] = static_cast<std::uint8_t>('a' + i);

  Direction send = referenceDirection(0);
  Block ref = letters;
  // The table is chosen by salt % kEnTableCount, the rule checkEverySalt also applies before each
  // block.
  EnCrypt(ref.data(), &send.salt, send.en[send.salt % kEnTableCount]);
  EXPECT_EQ(ref, expected);

  EnStream fast;
  fast.Start(EnStream::Role::Send, 0);
  Block viaFast = letters;
  fast.Encrypt(viaFast.data(), viaFast.size());
  EXPECT_EQ(viaFast, expected);
  // The fast stream must end on the reference's salt, or the blocks after these would come out
  // different.
  EXPECT_EQ(fast.salt(), send.salt);
}

TEST(Cipher, TablesAreInversePermutationsForEverySeed) {
  // Seeds run from 0 to kEnMaxSeed inclusive.
  for (int seed = 0; seed <= kEnMaxSeed; ++seed) {
    std::int8_t en[kEnTableSize], de[kEnTableSize];
    EnPermtable(seed, en, de);
    std::array<bool, kEnTableSize> seen{};
    for (int j = 0; j < kEnTableSize; ++j) {
      ASSERT_GE(de[j], 0) << "seed " << seed;
      // de must undo en: en[de[j]] == j for every j, and seen then shows every index is reached,
      // so both are permutations.
      ASSERT_EQ(en[de[j]], j) << "seed " << seed;
      seen[de[j]] = true;
    }
    for (bool b : seen) ASSERT_TRUE(b) << "seed " << seed;
  }
}

TEST(Cipher, RandomStatePrimingFollowsSeedRule) {
  // The expected values follow (x * 7 + 3) % range: the state 100 gives 703 % 256 = 191; seeding
  // with 5 gives 38, which the third call starts from, so it expects 269 % 128 = 13.
  gLastRnd = 100;
  EXPECT_EQ(enRandom(0, 256), (100 * 7 + 3) % 256);  // 0 keeps the state
  EXPECT_EQ(enRandom(5, 128), (5 * 7 + 3) % 128);    // non-zero restarts it
  EXPECT_EQ(enRandom(0, 128), (38 * 7 + 3) % 128);
}

// For every salt: the reference round-trips, and the fast form gives the reference's bytes in
// both directions, over a run of blocks long enough to use every table.
void checkEverySalt() {
  std::mt19937 rng(12345);
  constexpr std::size_t kBlocks = 40;
  for (int s = 0; s < 256; ++s) {
    std::vector<std::uint8_t> plain(kBlocks * kEnBlockSize);
    for (auto& b : plain) b = static_cast<std::uint8_t>(rng());

    Direction send = referenceDirection(static_cast<std::uint8_t>(s));
    // Receiving needs its own Direction because the salt moves on with each block, and the
    // sender's salt has already advanced.
    Direction recv = referenceDirection(static_cast<std::uint8_t>(s));
    std::vector<std::uint8_t> wire = plain;
    for (std::size_t off = 0; off < wire.size(); off += kEnBlockSize)
      EnCrypt(&wire[off], &send.salt, send.en[send.salt % kEnTableCount]);
    // This checks that enciphering actually changed the bytes for this salt.
    ASSERT_NE(wire, plain) << "salt " << s;

    EnStream fastSend;
    fastSend.Start(EnStream::Role::Send, static_cast<std::uint8_t>(s));
    std::vector<std::uint8_t> fastWire = plain;
    fastSend.Encrypt(fastWire.data(), fastWire.size());
    ASSERT_EQ(fastWire, wire) << "salt " << s;

    std::vector<std::uint8_t> back = wire;
    for (std::size_t off = 0; off < back.size(); off += kEnBlockSize)
      EnDecrypt(&back[off], &recv.salt, recv.de[recv.salt % kEnTableCount]);
    ASSERT_EQ(back, plain) << "salt " << s;

    EnStream fastRecv;
    fastRecv.Start(EnStream::Role::Receive, static_cast<std::uint8_t>(s));
    std::vector<std::uint8_t> fastBack = wire;
    fastRecv.Decrypt(fastBack.data(), fastBack.size());
    ASSERT_EQ(fastBack, plain) << "salt " << s;
    ASSERT_EQ(fastRecv.salt(), recv.salt);
  }
}

// Every form of the fast permutation this processor has, against the bit-by-bit reference.
TEST(Cipher, RoundTripAndFastFormMatchForEverySalt) {
  for (EnPermForm form : {EnPermForm::Lookup, EnPermForm::Shuffle, EnPermForm::Shuffle2,
                          EnPermForm::BitGather}) {
    // EnUsePermForm returns false for a form this processor cannot run, which is then skipped.
    if (!EnUsePermForm(form)) continue;
    SCOPED_TRACE(static_cast<int>(form));
    checkEverySalt();
  }
  // The best form is put back so that later tests run with the default permutation.
  EnUsePermForm(EnBestPermForm());
}

TEST(Cipher, FastFormLeavesTrailingPartialBlock) {
  EnStream s;
  s.Start(EnStream::Role::Send, 9);
  // 20 bytes are one 16-byte block and 4 left over, which must come out untouched.
  std::vector<std::uint8_t> buf(20, 0x5a);
  s.Encrypt(buf.data(), buf.size());
  EXPECT_EQ(std::vector<std::uint8_t>(buf.begin() + 16, buf.end()),
            std::vector<std::uint8_t>(4, 0x5a));
}

}  // namespace
