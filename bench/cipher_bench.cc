// Bytes per second of the connection cipher: the bit-by-bit reference against the shared
// look-up-table form that connections use.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "common/cipher.h"

namespace {

// The reference benchmarks step through this buffer kEnBlockSize bytes at a time, calling the
// cipher once per block, while the stream benchmarks hand it over whole.
constexpr std::size_t kBufferBytes = 16384;
// Table k is built from kSalt + k, and both the reference loops and the streams start from kSalt,
// so every run begins from the same state.
constexpr std::uint8_t kSalt = 77;

// A fixed, non-uniform pattern: byte i is (i * 31 + 7) truncated to 8 bits, e.g. i = 9 gives 286,
// stored as 30.
std::vector<std::uint8_t> sampleBuffer() {
  std::vector<std::uint8_t> buf(kBufferBytes);
  for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return buf;
}

// Builds the encrypt and decrypt tables for every table index before any timing starts, so their
// cost stays outside the measured loop.
struct ReferenceTables {
  std::int8_t en[kEnTableCount][kEnTableSize];
  std::int8_t de[kEnTableCount][kEnTableSize];
  ReferenceTables() {
    for (int k = 0; k < kEnTableCount; ++k) EnPermtable(kSalt + k, en[k], de[k]);
  }
};

// The salt is passed by address and each block's table is picked by salt % kEnTableCount, so any
// change the call makes to the salt steers the next block's table.
void BM_ReferenceEncrypt(benchmark::State& state) {
  ReferenceTables t;
  auto buf = sampleBuffer();
  std::uint8_t salt = kSalt;
  // The buffer is transformed in place, so each iteration works on the previous iteration's output
  // rather than a fresh sample.
  for (auto _ : state) {
    for (std::size_t off = 0; off < buf.size(); off += kEnBlockSize)
      EnCrypt(&buf[off], &salt, t.en[salt % kEnTableCount]);
    benchmark::DoNotOptimize(buf.data());
  }
  // Throughput is the iteration count times the 16384 buffer bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
}
BENCHMARK(BM_ReferenceEncrypt);

// The input is the plain sample, not ciphertext; only speed is measured, not a round trip.
void BM_ReferenceDecrypt(benchmark::State& state) {
  ReferenceTables t;
  auto buf = sampleBuffer();
  std::uint8_t salt = kSalt;
  for (auto _ : state) {
    for (std::size_t off = 0; off < buf.size(); off += kEnBlockSize)
      EnDecrypt(&buf[off], &salt, t.de[salt % kEnTableCount]);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
}
BENCHMARK(BM_ReferenceDecrypt);

// The argument picks the permutation's form: 0 look-ups, 1 shuffles, 2 wide shuffles, 3 bit
// gathers.
void BM_FastEncrypt(benchmark::State& state) {
  // The argument is cast straight to EnPermForm; a form the call refuses is reported as skipped
  // instead of being timed.
  if (!EnUsePermForm(static_cast<EnPermForm>(state.range(0)))) {
    state.SkipWithError("this processor lacks the form");
    return;
  }
  EnStream s;
  // The stream is started once, so each timed Encrypt continues from the state the previous one
  // left.
  s.Start(EnStream::Role::Send, kSalt);
  auto buf = sampleBuffer();
  for (auto _ : state) {
    s.Encrypt(buf.data(), buf.size());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
}
BENCHMARK(BM_FastEncrypt)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

void BM_FastDecrypt(benchmark::State& state) {
  if (!EnUsePermForm(static_cast<EnPermForm>(state.range(0)))) {
    state.SkipWithError("this processor lacks the form");
    return;
  }
  EnStream s;
  // The Receive role is paired with Decrypt, as Send is with Encrypt.
  s.Start(EnStream::Role::Receive, kSalt);
  auto buf = sampleBuffer();
  for (auto _ : state) {
    s.Decrypt(buf.data(), buf.size());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
}
BENCHMARK(BM_FastDecrypt)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

}  // namespace
