// Records described once. A record's layout is one function that lists its fields in order:
//
//   template <class Io> void PrFields(Io& io, IoRec<Io, PrSv_UserVceRec>& rec) {
//     io.u32(rec.ID);
//     io.s16(rec.Voice);
//     io.ends(PrSv_UserVceRec::kSize);
//   }
//
// The same function encodes, through a FieldEncoder (the record is const), and decodes,
// through a FieldDecoder, in either byte order: network order for the wire, little-endian for
// the server's files. PrPut and PrGet below run it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/fixed_text.h"
#include "common/wire.h"

// The record as a description sees it: const while encoding, writable while decoding.
template <class Io, class T>
using IoRec = std::conditional_t<Io::kEncodes, const T, T>;

// Entries of a list may lie further apart than their own size (a sender may append fields we
// skip), but no further than this.
inline constexpr std::size_t kFieldsMaxStride = 1024;

// Appends a record's fields to a writer. Offsets count from where the record starts.
template <ByteOrder Order>
class FieldEncoder {
 public:
  static constexpr bool kEncodes = true;
  explicit FieldEncoder(BasicWriter<Order>& w) : w_(w), start_(w.size()) {}

  void u8(std::uint8_t v) { put(v); }
  void s8(std::int8_t v) { put(v); }
  void u16(std::uint16_t v) { put(v); }
  void s16(std::int16_t v) { put(v); }
  void u32(std::uint32_t v) { put(v); }
  void s32(std::int32_t v) { put(v); }

  // A text field of its whole width, zero-filled.
  template <std::size_t N>
  void text(const FixedText<N>& t) { w_.text(t.view(), N); }
  // Raw bytes, as they are.
  template <std::size_t N>
  void raw(const std::uint8_t (&b)[N]) { w_.bytes(b, N); }
  // Raw bytes that matter up to their first zero: zeros from there on.
  template <std::size_t N>
  void tag(const std::uint8_t (&b)[N]) {
    std::size_t n = static_cast<std::size_t>(std::find(b, b + N, 0) - b);
    w_.bytes(b, n);
    w_.zeros(N - n);
  }
  void pstring(const std::string& s) { w_.pstring(s); }
  void cstring(const std::string& s) { w_.cstring(s); }
  // Bytes whose count went earlier (see count): all of them.
  template <class N>
  void bytes(N, const std::string& s) { w_.bytes(s.data(), s.size()); }

  // Zeros up to a field's offset, up to the record's size, or n of them.
  void at(std::size_t offset) {
    if (w_.size() < start_ + offset) w_.zeros(start_ + offset - w_.size());
  }
  void ends(std::size_t size) { at(size); }
  void pad(std::size_t n) { w_.zeros(n); }

  // The count of a list or string, in the width of n: its size, whatever n holds.
  template <class N, class C>
  void count(const N&, const C& c) { put(static_cast<N>(c.size())); }
  // Every entry, each `stride` bytes from the last (zero-filled past its own size).
  template <class N, class T>
  void list(N, const std::vector<T>& v, std::size_t stride = T::kSize) {
    for (const T& e : v) {
      FieldEncoder entry(w_);
      PrFields(entry, e);
      entry.ends(stride);
    }
  }
  // Every user reference.
  template <class N>
  void refs(N, const std::vector<std::uint32_t>& v) {
    for (std::uint32_t u : v) w_.u32(u);
  }

 private:
  template <class N>
  void put(N v) {
    static_assert(sizeof(N) == 1 || sizeof(N) == 2 || sizeof(N) == 4);
    if constexpr (sizeof(N) == 1) w_.u8(static_cast<std::uint8_t>(v));
    if constexpr (sizeof(N) == 2) w_.u16(static_cast<std::uint16_t>(v));
    if constexpr (sizeof(N) == 4) w_.u32(static_cast<std::uint32_t>(v));
  }

  BasicWriter<Order>& w_;
  std::size_t start_;
};

// Reads a record's fields from a reader. Missing bytes read as zeros; ok() says whether every
// byte was there and every count held.
template <ByteOrder Order>
class FieldDecoder {
 public:
  static constexpr bool kEncodes = false;
  explicit FieldDecoder(BasicReader<Order>& r) : r_(r), start_(r.pos()) {}

  void u8(std::uint8_t& v) { get(v); }
  void s8(std::int8_t& v) { get(v); }
  void u16(std::uint16_t& v) { get(v); }
  void s16(std::int16_t& v) { get(v); }
  void u32(std::uint32_t& v) { get(v); }
  void s32(std::int32_t& v) { get(v); }

  // A text field of its whole width, up to its first zero.
  template <std::size_t N>
  void text(FixedText<N>& t) { r_.text(t, N); }
  template <std::size_t N>
  void raw(std::uint8_t (&b)[N]) { r_.bytes(b, N); }
  // A tag reads as it comes.
  template <std::size_t N>
  void tag(std::uint8_t (&b)[N]) { r_.bytes(b, N); }
  void pstring(std::string& s) { s = r_.pstring(); }
  void cstring(std::string& s) { s = r_.cstring(); }
  // `count` bytes: those present, failing when they are fewer.
  template <class N>
  void bytes(N count, std::string& s) {
    bool whole = fits(count, r_.remaining());
    std::size_t have = whole ? static_cast<std::size_t>(count) : r_.remaining();
    s.assign(reinterpret_cast<const char*>(r_.here()), have);
    r_.skip(have);
    failed_ = failed_ || !whole;
  }

  void at(std::size_t offset) { r_.seek(start_ + offset); }
  void ends(std::size_t size) { r_.seek(start_ + size); }
  void pad(std::size_t n) { r_.skip(n); }

  template <class N, class C>
  void count(N& n, const C&) { get(n); }
  // Up to `count` entries `stride` bytes apart, never more than the bytes hold. A negative
  // count, fewer entries than counted, or a stride other than the entry's size that is not
  // between it and kFieldsMaxStride fail; the whole entries present are kept.
  template <class N, class T>
  void list(N count, std::vector<T>& v, std::size_t stride = T::kSize) {
    v.clear();
    bool strideOk = stride == T::kSize || (stride > T::kSize && stride <= kFieldsMaxStride);
    if (std::cmp_less(count, 0) || !strideOk) {
      failed_ = true;
      return;
    }
    std::size_t whole = r_.remaining() / stride;
    std::size_t n = fits(count, whole) ? static_cast<std::size_t>(count) : whole;
    v.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      FieldDecoder entry(r_);
      PrFields(entry, v.emplace_back());
      entry.ends(stride);
      failed_ = failed_ || !entry.ok();
    }
    if (n != static_cast<std::size_t>(count)) failed_ = true;
  }
  // Exactly `count` user references, or none when the bytes do not hold them (a failure, as a
  // negative count is).
  template <class N>
  void refs(N count, std::vector<std::uint32_t>& v) {
    v.clear();
    if (!fits(count, r_.remaining() / 4)) {
      failed_ = true;
      return;
    }
    v.reserve(static_cast<std::size_t>(count));
    for (N i = 0; i < count; ++i) v.push_back(r_.u32());
  }

  bool ok() const { return !failed_ && r_.ok(); }

 private:
  template <class N>
  void get(N& v) {
    static_assert(sizeof(N) == 1 || sizeof(N) == 2 || sizeof(N) == 4);
    if constexpr (sizeof(N) == 1) v = static_cast<N>(r_.u8());
    if constexpr (sizeof(N) == 2) v = static_cast<N>(r_.u16());
    if constexpr (sizeof(N) == 4) v = static_cast<N>(r_.u32());
  }
  // Whether a count from the bytes is non-negative and at most `limit`.
  template <class N>
  static bool fits(N count, std::size_t limit) {
    return std::cmp_greater_equal(count, 0) && std::cmp_less_equal(count, limit);
  }

  BasicReader<Order>& r_;
  std::size_t start_;
  bool failed_ = false;
};

// Appends a described record, in the writer's byte order.
template <ByteOrder Order, class T>
void PrPut(BasicWriter<Order>& w, const T& rec) {
  FieldEncoder<Order> io(w);
  PrFields(io, rec);
}
// Reads a described record at the reader's position; whether every byte of it was present and
// its counts held (missing bytes read as zeros).
template <ByteOrder Order, class T>
bool PrGet(BasicReader<Order>& r, T& rec) {
  FieldDecoder<Order> io(r);
  PrFields(io, rec);
  return io.ok();
}

// A header declares a record's description; the one source file that defines it instantiates
// it for both directions and both byte orders.
#define VORDAD_FIELDS_DECLARE(T) template <class Io> void PrFields(Io& io, IoRec<Io, T>& rec);
#define VORDAD_FIELDS_INSTANTIATE(T)                                  \
  template void PrFields(FieldEncoder<ByteOrder::Big>&, const T&);    \
  template void PrFields(FieldEncoder<ByteOrder::Little>&, const T&); \
  template void PrFields(FieldDecoder<ByteOrder::Big>&, T&);          \
  template void PrFields(FieldDecoder<ByteOrder::Little>&, T&);
