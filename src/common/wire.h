// Bounds-checked readers and writers of binary records: big-endian for the wire, little-endian
// for the server's own files. A read past the end yields zeros and clears ok(), so a caller can
// either treat a short record as zero-filled or reject it, but never reads outside the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/fixed_text.h"

enum class ByteOrder { Big, Little };

template <ByteOrder Order>
class BasicReader {
 public:
  BasicReader(const void* data, std::size_t size)
      : p_(static_cast<const std::uint8_t*>(data)), size_(size) {}
  explicit BasicReader(std::string_view s) : BasicReader(s.data(), s.size()) {}

  std::uint8_t u8() { return static_cast<std::uint8_t>(get(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(get(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(get(4)); }
  std::int8_t s8() { return static_cast<std::int8_t>(u8()); }
  std::int16_t s16() { return static_cast<std::int16_t>(u16()); }
  std::int32_t s32() { return static_cast<std::int32_t>(u32()); }

  // Copies n bytes into out; zero-fills what is missing.
  void bytes(void* out, std::size_t n) {
    std::size_t have = n <= remaining() ? n : remaining();
    std::memcpy(out, p_ + pos_, have);
    std::memset(static_cast<std::uint8_t*>(out) + have, 0, n - have);
    if (have < n) ok_ = false;
    pos_ += have;
  }

  // A fixed text field of exactly `width` bytes on the wire, read up to its first zero.
  template <std::size_t N>
  void text(FixedText<N>& out, std::size_t width) {
    std::size_t have = width <= remaining() ? width : remaining();
    std::string_view raw(reinterpret_cast<const char*>(p_ + pos_), have);
    out.assign(raw.substr(0, raw.find('\0')));
    if (have < width) ok_ = false;
    pos_ += have;
  }

  // A counted string: one length byte, then that many bytes (cut at what is present).
  std::string pstring() {
    std::size_t len = u8();
    std::size_t have = len <= remaining() ? len : remaining();
    std::string s(reinterpret_cast<const char*>(p_ + pos_), have);
    if (have < len) ok_ = false;
    pos_ += have;
    return s;
  }

  // A zero-terminated string; without a terminator, the rest of the bytes.
  std::string cstring() {
    std::string_view rest(reinterpret_cast<const char*>(p_ + pos_), remaining());
    std::size_t z = rest.find('\0');
    std::string s(rest.substr(0, z));
    pos_ += (z == std::string_view::npos) ? rest.size() : z + 1;
    return s;
  }

  void skip(std::size_t n) {
    if (n > remaining()) {
      ok_ = false;
      n = remaining();
    }
    pos_ += n;
  }
  void seek(std::size_t pos) {
    if (pos > size_) {
      ok_ = false;
      pos = size_;
    }
    pos_ = pos;
  }

  std::size_t pos() const { return pos_; }
  std::size_t size() const { return size_; }
  std::size_t remaining() const { return size_ - pos_; }
  bool ok() const { return ok_; }
  const std::uint8_t* here() const { return p_ + pos_; }

 private:
  std::uint32_t get(std::size_t n) {
    if (n > remaining()) {
      ok_ = false;
      pos_ = size_;
      return 0;
    }
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t b = p_[pos_ + i];
      if constexpr (Order == ByteOrder::Big)
        v = (v << 8) | b;
      else
        v |= b << (8 * i);
    }
    pos_ += n;
    return v;
  }

  const std::uint8_t* p_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

template <ByteOrder Order>
class BasicWriter {
 public:
  void u8(std::uint8_t v) { put(v, 1); }
  void u16(std::uint16_t v) { put(v, 2); }
  void u32(std::uint32_t v) { put(v, 4); }
  void s16(std::int16_t v) { put(static_cast<std::uint16_t>(v), 2); }
  void s32(std::int32_t v) { put(static_cast<std::uint32_t>(v), 4); }

  void bytes(const void* data, std::size_t n) { buf_.append(static_cast<const char*>(data), n); }
  void zeros(std::size_t n) { buf_.append(n, '\0'); }

  // A fixed text field of exactly `width` bytes: the text cut to width-1, zero-filled.
  void text(std::string_view s, std::size_t width) {
    if (width == 0) return;
    std::size_t n = s.size() < width - 1 ? s.size() : width - 1;
    buf_.append(s.data(), n);
    buf_.append(width - n, '\0');
  }
  // A counted string: one length byte (the text is cut to 255), then the bytes.
  void pstring(std::string_view s) {
    std::size_t n = s.size() < 255 ? s.size() : 255;
    u8(static_cast<std::uint8_t>(n));
    buf_.append(s.data(), n);
  }
  // A zero-terminated string.
  void cstring(std::string_view s) {
    buf_.append(s.data(), s.size());
    buf_.push_back('\0');
  }

  std::size_t size() const { return buf_.size(); }
  const std::string& str() const { return buf_; }
  std::string take() { return std::move(buf_); }

 private:
  void put(std::uint32_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      unsigned shift = (Order == ByteOrder::Big) ? 8 * (n - 1 - i) : 8 * i;
      buf_.push_back(static_cast<char>((v >> shift) & 0xff));
    }
  }

  std::string buf_;
};

using WireReader = BasicReader<ByteOrder::Big>;
using WireWriter = BasicWriter<ByteOrder::Big>;
using FileReader = BasicReader<ByteOrder::Little>;
using FileWriter = BasicWriter<ByteOrder::Little>;
