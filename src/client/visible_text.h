// Text made safe for a terminal. Every text a server sends is untrusted: a name or a talk line
// holding "\033[2J" must not clear the reader's screen. The rule, applied once where the client
// reads a server's texts (ClReadNews):
//   - valid, printable UTF-8 stays as it is;
//   - C0 controls and DEL show in caret form: ESC as ^[, BEL as ^G, CR as ^M, DEL as ^?;
//   - C1 controls (U+0080..U+009F) show as \u0080..\u009f;
//   - each byte that does not start a valid UTF-8 sequence (overlong forms and surrogates
//     included) shows as U+FFFD;
//   - on a terminal that is not UTF-8, every other non-ASCII character shows as \uXXXX (or
//     \UXXXXXXXX), and an invalid byte as "?";
//   - a text whose visible form passes kClVisibleMax bytes is cut there and ends with "...".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kClVisibleMax = 1024;

enum class ClCharset { Utf8, Ascii };

// The terminal's character set, for ClVisible without one: UTF-8 unless a front-end that found
// another one says so at start-up.
void ClSetCharset(ClCharset charset);
ClCharset ClGetCharset();

std::string ClVisible(std::string_view raw, ClCharset charset);
inline std::string ClVisible(std::string_view raw) { return ClVisible(raw, ClGetCharset()); }

// A text as a JSON string, quotes included: valid UTF-8 stays as it is, `"`, `\` and every
// control character are escaped, and each byte that does not start a valid UTF-8 character
// becomes \ufffd, so whatever a server sends yields valid JSON.
std::string ClJsonString(std::string_view raw);

// A typed line as it may be sent: escape sequences a key left in it (an arrow key's ESC [ A)
// and every other control character are dropped, a tab becomes a blank.
std::string ClCleanTyped(std::string_view typed);

// The longest start of `text` of at most maxBytes bytes that does not end inside a UTF-8
// character.
std::string_view ClCutUtf8(std::string_view text, std::size_t maxBytes);

// Where the UTF-8 character before or after byte `at` begins (0 and text.size() at the ends).
std::size_t ClPrevChar(std::string_view text, std::size_t at);
std::size_t ClNextChar(std::string_view text, std::size_t at);

// Terminal columns a visible text takes (wcwidth of the current locale; 1 where it knows none).
int ClColumns(std::string_view visible);

// A visible text broken into rows of at most `cols` columns, at the last blank that fits where
// there is one; every byte of the text is in exactly one row, blanks that end a row included.
std::vector<std::string_view> ClWrap(std::string_view visible, int cols);
