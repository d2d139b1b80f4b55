// A fixed-size text field as records and wire formats carry it: N bytes, always
// zero-terminated, so at most N-1 characters. Copies into it are cut, never overrun.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

template <std::size_t N>
class FixedText {
  static_assert(N >= 1);

 public:
  FixedText() { buf_[0] = 0; }
  FixedText(std::string_view s) { assign(s); }  // NOLINT: implicit by design

  FixedText& operator=(std::string_view s) {
    assign(s);
    return *this;
  }

  // Copies at most N-1 characters of s, stopping at an embedded zero byte.
  void assign(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && n < N - 1 && s[n] != 0) ++n;
    if (n > 0) std::memcpy(buf_, s.data(), n);
    std::memset(buf_ + n, 0, N - n);
  }
  void clear() { assign({}); }

  const char* c_str() const { return buf_; }
  std::string_view view() const { return std::string_view(buf_, size()); }
  std::size_t size() const { return std::strlen(buf_); }
  bool empty() const { return buf_[0] == 0; }
  static constexpr std::size_t capacity() { return N - 1; }
  // Whether the text holds no control character: what a saved name looks like, where a
  // damaged file yields stray bytes.
  bool printable() const {
    for (unsigned char c : view())
      if (c < 0x20 || c == 0x7F) return false;
    return true;
  }

  // Raw bytes for encoders that write the whole field.
  const char* data() const { return buf_; }

  friend bool operator==(const FixedText& a, const FixedText& b) { return a.view() == b.view(); }
  friend bool operator==(const FixedText& a, std::string_view b) { return a.view() == b; }

 private:
  char buf_[N];
};
