// Helpers shared by the record encoders and decoders: records sit at fixed offsets from where
// they start, lists are read only as far as their bytes go.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/fixed_text.h"
#include "common/wire.h"

namespace record_io {

// Pads the writer up to a field's offset from the record's start.
inline void at(WireWriter& w, std::size_t start, std::size_t offset) {
  if (w.size() < start + offset) w.zeros(start + offset - w.size());
}

// Pads the writer to the record's whole size.
inline void ends(WireWriter& w, std::size_t start, std::size_t size) { at(w, start, size); }

// Leaves the reader just past a fixed-size record, whatever its last field read.
inline bool finish(WireReader& r, std::size_t start, std::size_t size) {
  r.seek(start + size);
  return r.ok();
}

// A text field written at its full width.
template <std::size_t N>
void putText(WireWriter& w, const FixedText<N>& t) {
  w.text(t.view(), N);
}

// Reads up to `count` fixed-size entries, never more than the bytes hold; true when all
// `count` were there. A count is never trusted before the bytes are.
template <typename T>
bool getList(WireReader& r, long count, std::vector<T>& out) {
  out.clear();
  if (count < 0) return false;
  std::size_t whole = r.remaining() / T::kSize;
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), whole);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    T e;
    PrGet(r, e);
    out.push_back(std::move(e));
  }
  return n == static_cast<std::size_t>(count);
}

template <typename T>
void putList(WireWriter& w, const std::vector<T>& list) {
  for (const T& e : list) PrPut(w, e);
}

// Reads `n` user references, after checking the bytes hold them.
inline bool getRefs(WireReader& r, long n, std::vector<std::uint32_t>& out) {
  out.clear();
  if (n < 0 || static_cast<std::size_t>(n) > r.remaining() / 4) return false;
  out.reserve(static_cast<std::size_t>(n));
  for (long i = 0; i < n; ++i) out.push_back(r.u32());
  return true;
}

}  // namespace record_io
