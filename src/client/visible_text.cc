#include "client/visible_text.h"

#include <cstdio>
#include <cwchar>

namespace {

ClCharset gClCharset = ClCharset::Utf8;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kCutMark = "...";

// The length of the valid UTF-8 character at text[at] and its code point; 0 when the byte
// there starts none (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF,
// or a character cut short).
std::size_t utf8Char(std::string_view text, std::size_t at, char32_t& cp) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  unsigned char lead = byte(0);
  std::size_t len = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
  if (len == 0 || at + len > text.size()) return 0;
  cp = len == 1 ? lead : len == 2 ? lead & 0x1F : len == 3 ? lead & 0x0F : lead & 0x07;
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (byte(i) & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool isControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

std::string escaped(const char* format, char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, static_cast<unsigned>(cp));
  return buf;
}

// The visible form of one valid character (bytes `raw`).
std::string visibleChar(char32_t cp, std::string_view raw, ClCharset charset) {
  if (cp < 0x20) return {'^', static_cast<char>(cp + 0x40)};
  if (cp == 0x7F) return "^?";
  if (cp <= 0x9F && cp >= 0x80) return escaped("\\u%04x", cp);
  if (cp < 0x80 || charset == ClCharset::Utf8) return std::string(raw);
  return escaped(cp > 0xFFFF ? "\\U%08x" : "\\u%04x", cp);
}

}  // namespace

void ClSetCharset(ClCharset charset) { gClCharset = charset; }
ClCharset ClGetCharset() { return gClCharset; }

std::string ClVisible(std::string_view raw, ClCharset charset) {
  std::string out;
  std::size_t fits = 0;  // the length of `out` at the last character that leaves room for "..."
  for (std::size_t at = 0; at < raw.size();) {
    char32_t cp = 0;
    std::size_t len = utf8Char(raw, at, cp);
    if (len == 0) {
      out += charset == ClCharset::Utf8 ? kReplacement : "?";
      ++at;
    } else {
      out += visibleChar(cp, raw.substr(at, len), charset);
      at += len;
    }
    if (out.size() <= kClVisibleMax - kCutMark.size()) fits = out.size();
    // Past the cap: a hostile megabyte of text costs no more than a cap's worth of work.
    if (out.size() > kClVisibleMax) break;
  }
  if (out.size() <= kClVisibleMax) return out;
  out.resize(fits);
  return out += kCutMark;
}

std::string ClJsonString(std::string_view raw) {
  std::string out = "\"";
  for (std::size_t at = 0; at < raw.size();) {
    char32_t cp = 0;
    std::size_t len = utf8Char(raw, at, cp);
    if (len == 0) {
      out += "\\ufffd";
      ++at;
      continue;
    }
    if (cp == '"' || cp == '\\')
      out += {'\\', static_cast<char>(cp)};
    else if (isControl(cp))
      out += escaped("\\u%04x", cp);
    else
      out += raw.substr(at, len);
    at += len;
  }
  return out += '"';
}

std::string ClCleanTyped(std::string_view typed) {
  std::string out;
  for (std::size_t at = 0; at < typed.size();) {
    char32_t cp = 0;
    std::size_t len = utf8Char(typed, at, cp);
    if (len == 0) {  // a byte of another encoding: not a control, kept as typed
      out += typed[at++];
      continue;
    }
    if (cp == 0x1B && at + 1 < typed.size()) {
      // ESC [ parameters final, ESC O letter, or ESC and one character: one key's sequence.
      char kind = typed[at + 1];
      at += 2;
      if (kind == '[')
        while (at < typed.size() && (typed[at] < 0x40 || typed[at] > 0x7E)) ++at;
      if ((kind == '[' || kind == 'O') && at < typed.size()) ++at;
      continue;
    }
    if (cp == '\t')
      out += ' ';
    else if (!isControl(cp))
      out += typed.substr(at, len);
    at += len;
  }
  return out;
}

std::string_view ClCutUtf8(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t end = maxBytes;
  // Back over continuation bytes to the start of the character that would be split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::size_t ClPrevChar(std::string_view text, std::size_t at) {
  if (at == 0) return 0;
  --at;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

std::size_t ClNextChar(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  ++at;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

namespace {

// Columns of the character at text[at], and its length in bytes.
int charColumns(std::string_view text, std::size_t at, std::size_t& len) {
  char32_t cp = 0;
  len = utf8Char(text, at, cp);
  if (len == 0) {
    len = 1;
    return 1;
  }
  int w = ::wcwidth(static_cast<wchar_t>(cp));
  return w < 0 ? 1 : w;
}

}  // namespace

int ClColumns(std::string_view visible) {
  int cols = 0;
  for (std::size_t at = 0, len = 0; at < visible.size(); at += len)
    cols += charColumns(visible, at, len);
  return cols;
}

std::vector<std::string_view> ClWrap(std::string_view visible, int cols) {
  std::vector<std::string_view> rows;
  if (cols < 1) cols = 1;
  std::size_t start = 0;
  while (start < visible.size()) {
    int used = 0;
    std::size_t at = start, afterBlank = 0, len = 0;
    while (at < visible.size()) {
      int w = charColumns(visible, at, len);
      if (used + w > cols && at > start) break;
      used += w;
      at += len;
      if (visible[at - len] == ' ') afterBlank = at;
    }
    // Break after the last blank that fits, unless the row ends the text anyway.
    std::size_t end = (at < visible.size() && afterBlank > start) ? afterBlank : at;
    rows.push_back(visible.substr(start, end - start));
    start = end;
  }
  return rows;
}
