// The connection cipher. It has no key: each direction of a TCP connection begins with one
// clear salt byte, and both ends derive from it 12 bit-permutation tables (seeds salt to
// salt+11) and a keystream that moves on with every 16-byte block.
//
// Two forms with identical output: the bit-by-bit routines below (the reference, kept simple
// to read) and EnStream, which permutes with precomputed look-up tables shared by the whole
// process and is what connections use.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kEnBlockSize = 16;
inline constexpr int kEnTableCount = 12;
inline constexpr int kEnTableSize = 128;
// Highest seed in use: the largest salt plus the last table number.
inline constexpr int kEnMaxSeed = 255 + kEnTableCount - 1;

// The generator state shared by the reference routines; each sets it before drawing.
extern std::int16_t gLastRnd;

// If seed is not 0 the state becomes seed; then state = (state * 7 + 3) mod max, returned.
std::int16_t enRandom(std::int16_t seed, std::int16_t max);

// Builds inverse permutation tables of 128 entries from salt (taken as 16-bit).
void EnPermtable(int salt, std::int8_t* enTable, std::int8_t* deTable);

// Enciphers / deciphers the 16 bytes at buf in place with permTable and advances *salt.
// The caller picks permTable number (*salt mod 12) before the call.
void EnCrypt(std::uint8_t* buf, std::uint8_t* salt, const std::int8_t* permTable);
void EnDecrypt(std::uint8_t* buf, std::uint8_t* salt, const std::int8_t* permTable);

// Bit `bit` of a block: byte bit/8, mask 0x80 >> (bit % 8).
int enBitTst(const std::uint8_t* buf, int bit);
void enBitSet(std::uint8_t* bufin, int bit);

// How the fast form permutes a block: byte look-ups everywhere, byte shuffles where the
// processor has them (SSSE3, AVX2: two groups at once), or bit gathers (AVX-512 BITALG: 64
// output bits an instruction). All give identical output; the best the processor has is used,
// and tests and benchmarks may choose (false when it lacks the form).
enum class EnPermForm { Lookup, Shuffle, Shuffle2, BitGather };
bool EnUsePermForm(EnPermForm form);
EnPermForm EnBestPermForm();

// One direction of a connection, fast form. Holds only the salts: the tables of every seed
// are built once per process on first use and shared. Thread-safe to start; one stream must
// not be used by two threads at once.
class EnStream {
 public:
  enum class Role : std::uint8_t { Send, Receive };

  // Sets the direction up from its salt s: tables of seeds s..s+11, running salt s.
  void Start(Role role, std::uint8_t s);
  bool started() const { return started_; }
  std::uint8_t salt() const { return salt_; }  // the running salt

  // Whole blocks only: len must be a multiple of 16 (a trailing partial block is left alone).
  // Encrypt needs a Send stream, Decrypt a Receive stream.
  void Encrypt(std::uint8_t* buf, std::size_t len);
  void Decrypt(std::uint8_t* buf, std::size_t len);

 private:
  std::uint8_t base_ = 0;
  std::uint8_t salt_ = 0;
  Role role_ = Role::Send;
  bool started_ = false;
};
