#include "common/cipher.h"

#include <array>
#include <cassert>
#include <cstring>
#include <memory>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

std::int16_t gLastRnd = 0;

namespace {

// The generator on a given state, so the shared tables can be built without touching
// gLastRnd (a client may build them from another thread).
std::int16_t nextRnd(std::int16_t& state, std::int16_t seed, std::int16_t max) {
  if (seed != 0) state = seed;
  state = static_cast<std::int16_t>((static_cast<std::int32_t>(state) * 7 + 3) % max);
  return state;
}

void buildPermtable(std::int16_t& state, int salt, std::int8_t* enTable, std::int8_t* deTable) {
  std::memset(enTable, -1, kEnTableSize);
  state = static_cast<std::int16_t>(salt);
  nextRnd(state, 0, kEnTableSize);
  for (int i = 0; i < kEnTableSize; ++i) {
    std::int16_t r = nextRnd(state, 0, kEnTableSize);
    // 7 and 128 are coprime, so restarting at k = 1..128 reaches every slot.
    for (std::int16_t k = 1; enTable[r] != -1 && k <= kEnTableSize; ++k)
      r = nextRnd(state, k, kEnTableSize);
    enTable[r] = static_cast<std::int8_t>(i);
    deTable[i] = static_cast<std::int8_t>(r);
  }
}

// Applies the keystream that starts from the running salt and advances it.
void xorKeystream(std::uint8_t* buf, std::uint8_t* salt) {
  gLastRnd = *salt;
  enRandom(0, 256);
  for (std::size_t j = 0; j < kEnBlockSize; ++j) {
    *salt = static_cast<std::uint8_t>(enRandom(0, 256));
    buf[j] ^= *salt;
  }
}

// Output bit i = input bit permTable[i].
void permuteBits(const std::uint8_t* in, std::uint8_t* out, const std::int8_t* permTable) {
  std::memset(out, 0, kEnBlockSize);
  for (int i = 0; i < kEnTableSize; ++i)
    if (enBitTst(in, permTable[i] & (kEnTableSize - 1))) enBitSet(out, i);
}

// ---- Fast form ----

// A permutation in two forms. Where the processor shuffles bytes (SSSE3), eight groups of 16
// output bits: each lane picks the input byte holding its bit (idx) and tests the bit (mask),
// and one movemask gathers the group. Elsewhere, look-ups: for each of the 32 nibbles of the
// input and each nibble value, the output bits it sets, as two 64-bit words in memory order.
// For bit gathers (AVX-512 BITALG), each half of the output as 64 indices into one 64-bit
// half of the input (bitIdx), and which bits come from the first half (fromFirst).
struct alignas(32) FastPerm {
  std::uint8_t idx[8][16];
  std::uint8_t mask[8][16];
  std::uint64_t lut[32][16][2];
  std::uint8_t bitIdx[2][64];
  std::uint64_t fromFirst[2];
};

std::unique_ptr<FastPerm> makeFastPerm(const std::int8_t* permTable) {
  auto p = std::make_unique<FastPerm>();
  // Lane j of group g is output bit 16g + 7 - j (j < 8) or 16g + 23 - j: movemask puts lane j
  // at bit j, and output bits run from the high bit of each byte down.
  for (int g = 0; g < 8; ++g) {
    for (int j = 0; j < 16; ++j) {
      int i = 16 * g + (j < 8 ? 7 - j : 23 - j);
      int src = permTable[i] & (kEnTableSize - 1);
      p->idx[g][j] = static_cast<std::uint8_t>(src / 8);
      p->mask[g][j] = static_cast<std::uint8_t>(0x80 >> (src % 8));
    }
  }
  // Gathered bit m of half h lands in byte m / 8 at bit m % 8 (low first); output bits run
  // from the high bit of each byte down. An input half read as a little-endian word has input
  // bit s at 8 * (s / 8) + 7 - s % 8.
  for (int h = 0; h < 2; ++h) {
    p->fromFirst[h] = 0;
    for (int m = 0; m < 64; ++m) {
      int src = permTable[64 * h + 8 * (m / 8) + 7 - m % 8] & (kEnTableSize - 1);
      int within = src % 64;
      p->bitIdx[h][m] = static_cast<std::uint8_t>(8 * (within / 8) + 7 - within % 8);
      if (src < 64) p->fromFirst[h] |= std::uint64_t{1} << m;
    }
  }
  std::memset(p->lut, 0, sizeof p->lut);
  for (int i = 0; i < kEnTableSize; ++i) {
    int j = permTable[i] & (kEnTableSize - 1);
    int nibbleBit = 8 >> (j % 4);
    for (int v = 0; v < 16; ++v) {
      if (!(v & nibbleBit)) continue;
      auto* bytes = reinterpret_cast<std::uint8_t*>(p->lut[j / 4][v]);
      bytes[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    }
  }
  return p;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("ssse3"))) void permuteShuffle(std::uint8_t* buf, const FastPerm& p) {
  __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf));
  std::uint8_t out[kEnBlockSize];
  for (int g = 0; g < 8; ++g) {
    __m128i idx = _mm_load_si128(reinterpret_cast<const __m128i*>(p.idx[g]));
    __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(p.mask[g]));
    __m128i bits = _mm_and_si128(_mm_shuffle_epi8(in, idx), mask);
    auto clear = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bits, _mm_setzero_si128())));
    out[2 * g] = static_cast<std::uint8_t>(~clear);
    out[2 * g + 1] = static_cast<std::uint8_t>(~clear >> 8);
  }
  std::memcpy(buf, out, kEnBlockSize);
}

// The same with two groups at once.
__attribute__((target("avx2"))) void permuteShuffle2(std::uint8_t* buf, const FastPerm& p) {
  __m256i in = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(buf)));
  std::uint32_t out[4];
  for (int g = 0; g < 4; ++g) {
    __m256i idx = _mm256_load_si256(reinterpret_cast<const __m256i*>(p.idx[2 * g]));
    __m256i mask = _mm256_load_si256(reinterpret_cast<const __m256i*>(p.mask[2 * g]));
    __m256i bits = _mm256_and_si256(_mm256_shuffle_epi8(in, idx), mask);
    out[g] = ~static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(bits, _mm256_setzero_si256())));
  }
  std::memcpy(buf, out, kEnBlockSize);  // x86 is little-endian: lane order is byte order
}

// Each output half gathered from both input halves, then each bit taken from the right one.
__attribute__((target("avx512bw,avx512bitalg"))) void permuteBitGather(std::uint8_t* buf,
                                                                      const FastPerm& p) {
  std::uint64_t first, second;
  std::memcpy(&first, buf, 8);
  std::memcpy(&second, buf + 8, 8);
  __m512i a = _mm512_set1_epi64(static_cast<long long>(first));
  __m512i b = _mm512_set1_epi64(static_cast<long long>(second));
  std::uint64_t out[2];
  for (int h = 0; h < 2; ++h) {
    __m512i idx = _mm512_loadu_si512(p.bitIdx[h]);
    std::uint64_t fromA = _mm512_bitshuffle_epi64_mask(a, idx);
    std::uint64_t fromB = _mm512_bitshuffle_epi64_mask(b, idx);
    out[h] = (fromA & p.fromFirst[h]) | (fromB & ~p.fromFirst[h]);
  }
  std::memcpy(buf, out, kEnBlockSize);  // x86 is little-endian: mask bit order is byte order
}

#endif

bool formSupported(EnPermForm form) {
#if defined(__x86_64__) || defined(__i386__)
  if (form == EnPermForm::Shuffle) return __builtin_cpu_supports("ssse3");
  if (form == EnPermForm::Shuffle2) return __builtin_cpu_supports("avx2");
  if (form == EnPermForm::BitGather)
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512bitalg");
#endif
  return form == EnPermForm::Lookup;
}

EnPermForm bestForm() {
  for (EnPermForm f : {EnPermForm::BitGather, EnPermForm::Shuffle2, EnPermForm::Shuffle})
    if (formSupported(f)) return f;
  return EnPermForm::Lookup;
}

EnPermForm gForm = bestForm();

void permuteLookup(std::uint8_t* buf, const FastPerm& p) {
  std::uint64_t a = 0, b = 0;
  for (int i = 0; i < 16; ++i) {
    const std::uint64_t* hi = p.lut[2 * i][buf[i] >> 4];
    const std::uint64_t* lo = p.lut[2 * i + 1][buf[i] & 0x0F];
    a |= hi[0] | lo[0];
    b |= hi[1] | lo[1];
  }
  std::memcpy(buf, &a, 8);
  std::memcpy(buf + 8, &b, 8);
}

void permuteFast(std::uint8_t* buf, const FastPerm& p) {
#if defined(__x86_64__) || defined(__i386__)
  if (gForm == EnPermForm::BitGather) return permuteBitGather(buf, p);
  if (gForm == EnPermForm::Shuffle2) return permuteShuffle2(buf, p);
  if (gForm == EnPermForm::Shuffle) return permuteShuffle(buf, p);
#endif
  permuteLookup(buf, p);
}

// The 16 keystream bytes of every running salt; the next running salt is the last of them.
struct Keystreams {
  std::uint64_t words[256][2];
  std::uint8_t next[256];
};

const Keystreams& keystreams() {
  static const Keystreams ks = [] {
    Keystreams k{};
    for (int s = 0; s < 256; ++s) {
      std::int16_t state = static_cast<std::int16_t>(s);
      nextRnd(state, 0, 256);
      std::uint8_t bytes[kEnBlockSize];
      for (auto& byte : bytes) byte = static_cast<std::uint8_t>(nextRnd(state, 0, 256));
      std::memcpy(k.words[s], bytes, kEnBlockSize);
      k.next[s] = bytes[kEnBlockSize - 1];
    }
    return k;
  }();
  return ks;
}

void xorFast(std::uint8_t* buf, std::uint8_t* salt) {
  const Keystreams& ks = keystreams();
  std::uint64_t w[2];
  std::memcpy(w, buf, kEnBlockSize);
  w[0] ^= ks.words[*salt][0];
  w[1] ^= ks.words[*salt][1];
  std::memcpy(buf, w, kEnBlockSize);
  *salt = ks.next[*salt];
}

// Shared tables, one per role and seed, each built once on first use.
struct SharedPerms {
  std::unique_ptr<FastPerm> perm[2][kEnMaxSeed + 1];
  std::once_flag once[2][kEnMaxSeed + 1];
};

// Constant-initialised, so reaching it costs no guard check on the per-block path.
SharedPerms gShared;

SharedPerms& sharedPerms() { return gShared; }

int roleIndex(EnStream::Role role) { return role == EnStream::Role::Send ? 0 : 1; }

void ensurePerm(EnStream::Role role, int seed) {
  SharedPerms& s = sharedPerms();
  int r = roleIndex(role);
  std::call_once(s.once[r][seed], [&] {
    std::int8_t en[kEnTableSize], de[kEnTableSize];
    std::int16_t state = 0;
    buildPermtable(state, seed, en, de);
    s.perm[r][seed] = makeFastPerm(r == 0 ? en : de);
  });
}

// Only for seeds ensured by EnStream::Start, which also orders the build before the use.
const FastPerm& builtPerm(EnStream::Role role, int seed) {
  return *sharedPerms().perm[roleIndex(role)][seed];
}

}  // namespace

std::int16_t enRandom(std::int16_t seed, std::int16_t max) { return nextRnd(gLastRnd, seed, max); }

bool EnUsePermForm(EnPermForm form) {
  if (!formSupported(form)) return false;
  gForm = form;
  return true;
}

EnPermForm EnBestPermForm() { return bestForm(); }

void EnPermtable(int salt, std::int8_t* enTable, std::int8_t* deTable) {
  buildPermtable(gLastRnd, salt, enTable, deTable);
}

int enBitTst(const std::uint8_t* buf, int bit) { return (buf[bit / 8] & (0x80 >> (bit % 8))) ? 1 : 0; }

void enBitSet(std::uint8_t* bufin, int bit) {
  bufin[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
}

void EnCrypt(std::uint8_t* buf, std::uint8_t* salt, const std::int8_t* permTable) {
  std::uint8_t out[kEnBlockSize];
  permuteBits(buf, out, permTable);
  xorKeystream(out, salt);
  std::memcpy(buf, out, kEnBlockSize);
}

void EnDecrypt(std::uint8_t* buf, std::uint8_t* salt, const std::int8_t* permTable) {
  xorKeystream(buf, salt);
  std::uint8_t out[kEnBlockSize];
  permuteBits(buf, out, permTable);
  std::memcpy(buf, out, kEnBlockSize);
}

void EnStream::Start(Role role, std::uint8_t s) {
  for (int k = 0; k < kEnTableCount; ++k) ensurePerm(role, s + k);
  role_ = role;
  base_ = s;
  salt_ = s;
  started_ = true;
}

void EnStream::Encrypt(std::uint8_t* buf, std::size_t len) {
  assert(started_ && role_ == Role::Send);
  for (std::size_t off = 0; off + kEnBlockSize <= len; off += kEnBlockSize) {
    permuteFast(buf + off, builtPerm(role_, base_ + salt_ % kEnTableCount));
    xorFast(buf + off, &salt_);
  }
}

void EnStream::Decrypt(std::uint8_t* buf, std::size_t len) {
  assert(started_ && role_ == Role::Receive);
  for (std::size_t off = 0; off + kEnBlockSize <= len; off += kEnBlockSize) {
    const FastPerm& perm = builtPerm(role_, base_ + salt_ % kEnTableCount);
    xorFast(buf + off, &salt_);
    permuteFast(buf + off, perm);
  }
}
