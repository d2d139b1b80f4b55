/*
 * Turns a Palace file into the items its readers walk. PlFile::Open reads a regular file of
 * bounded size whole into memory, and ReadLine hands it out line by line. plReadTokenized skips
 * comment and short lines and splits the next line into items with plTokenize, which finds
 * keywords through an index built from PlCommandTokens; PlCursor walks those items across lines.
 * The cursor and raw ReadLine calls share the file's position, so lines read raw, such as a spot's
 * script, are never tokenized. plUnquote and plNumber turn an item's text into a value.
 */
#include "palace/tokens.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/limits.h"
#include "core/log.h"
#include "core/settings.h"

// The order must match PlToken, whose codes are positions plus one: "LOCKED" at position 0 is
// PlTk_LOCKED, 1. Several keywords begin with others ("END", "PICT", "ROOM"), which is why the
// longest match is taken.
const std::array<const char*, kPlNumTokens> PlCommandTokens = {
    "LOCKED",       "NOLOOSEPROPS",  "ARTIST",        "SHOWFRAME",    "SHADOW",
    "FILL",         "PROPID",        "CRC",           "NAVAREA",      "ENDNAVAREA",
    "SERVERNAME",   "DEATHPENALTY",  "MAXOCCUPANCY",  "ROOMOCCUPANCY", "PURGEPROPDAYS",
    "MAXSESSIONID", "PICFOLDER",     "URL",           "HTTP_URL",     "BLURB",
    "ANNOUNCEMENT", "ROOMSFILE",     "ENTRANCE",      "ROOM",         "ID",
    "DROPZONE",     "NAME",          "DOOR",          "DEST",         "OUTLINE",
    "LOC",          "ENDDOOR",       "SPOT",          "SCRIPT",       "ENDSCRIPT",
    "ENDSPOT",      "SHOWNAME",      "DONTMOVEHERE",  "PICTURE",      "ENDPICTURE",
    "TRANSCOLOR",   "PICTS",         "ENDPICTS",      "NOPAINTING",   "LOCKABLE",
    "BOLT",         "ENDBOLT",       "PRIVATE",       "NOGUESTS",     "PROP",
    "ENDPROP",      "SHUTABLE",      "NOCYBORGS",     "HIDDEN",       "OPERATORSONLY",
    "MAXMEMBERS",   "ENDROOM",       "END",           "PICT",         "FORWARD",
};

namespace {

// What separates items. A zero byte, which no text file holds, separates too.
bool plBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0; }

// The keywords by their first letter, so a word is held against only those that may begin it.
struct PlKeywordIndex {
  PlKeywordIndex() {
    for (std::size_t i = 0; i < kPlNumTokens; ++i) {
      std::string_view word = PlCommandTokens[i];
      byFirst[static_cast<unsigned char>(word[0])].push_back({word, static_cast<int>(i) + 1});
    }
  }
  struct Keyword {
    std::string_view word;
    int code;
  };
  std::array<std::vector<Keyword>, 256> byFirst;
};

// The code of the longest keyword the text begins with; 0 when none does.
int plKeywordAt(std::string_view text, std::size_t* length) {
  // Built once, on the first call, as a function-local static.
  static const PlKeywordIndex index;
  int best = 0;
  *length = 0;
  if (text.empty()) return 0;
  for (const PlKeywordIndex::Keyword& k : index.byFirst[static_cast<unsigned char>(text[0])]) {
    // "PICTURE 5" matches both PICT and PICTURE and yields PICTURE. With no word boundary, "ROOMS"
    // yields ROOM and then the word "S".
    if (k.word.size() > *length && text.starts_with(k.word)) {
      best = k.code;
      *length = k.word.size();
    }
  }
  return best;
}

void plTokenize(std::string_view line, PlTokenLine& out) {
  std::size_t at = 0;
  while (at < line.size()) {
    if (plBlank(line[at])) {
      ++at;
      continue;
    }
    PlItem item;
    std::size_t end;
    if (line[at] == '"') {
      // A quoted string ends at its closing quote, which it keeps, or just before a line end, or
      // at the end of the text: "\"a b\r\n" gives the item "\"a b".
      end = line.find_first_of("\"\r\n", at + 1);
      end = (end == std::string_view::npos || line[end] != '"') ? end : end + 1;
      if (end == std::string_view::npos) end = line.size();
      item.text = line.substr(at, end - at);
    } else if (std::size_t n; (item.code = plKeywordAt(line.substr(at), &n)) != 0) {
      end = at + n;
    } else {
      // The rest of a word is not searched for keywords: "xROOM" stays one word.
      end = at;
      while (end < line.size() && !plBlank(line[end])) ++end;
      item.text = line.substr(at, end - at);
    }
    out.push_back(std::move(item));
    at = end;
  }
}

}  // namespace

int PlFile::Open(const std::string& path) {
  // The state is reset first, so a failed open leaves an empty file whose ReadLine returns false.
  path_ = path;
  bytes_.clear();
  at_ = 0;
  lineNumber_ = 0;
  // Not blocking, so a pipe named as a Palace file cannot hold start-up at the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  int err = 0;
  // The size checked here can change before the reads, so the loop below checks the total again.
  if (::fstat(fd, &st) != 0)
    err = errno;
  else if (!S_ISREG(st.st_mode))
    err = EINVAL;
  else if (static_cast<std::size_t>(st.st_size) > limits::kMaxPalaceFile)
    err = EFBIG;
  char buf[65536];
  while (err == 0) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    if (bytes_.size() + static_cast<std::size_t>(n) > limits::kMaxPalaceFile) err = EFBIG;
    bytes_.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Any error drops all the bytes read, so a half-read file is never handed out.
  if (err != 0) bytes_.clear();
  return err;
}

bool PlFile::ReadLine(std::string* line) {
  if (at_ >= bytes_.size()) return false;
  ++lineNumber_;
  // CR LF counts as one line end, and a lone CR or LF as one: "a\r\nb" gives "a\r\n" and then "b".
  std::size_t end = bytes_.find_first_of("\r\n", at_);
  if (end == std::string::npos) end = bytes_.size();
  std::size_t next = end;
  if (next < bytes_.size()) next += (bytes_[next] == '\r' && next + 1 < bytes_.size() &&
                                     bytes_[next + 1] == '\n') ? 2 : 1;
  std::size_t length = end - at_;
  if (length > limits::kMaxPalaceLine) {
    if (gDebugFlag)
      LogString(0, "debug", "Line %d of %s cut to %zu characters", lineNumber_, path_.c_str(),
                limits::kMaxPalaceLine);
    // Only the text is cut; the line end is still appended, and the position moves past the whole
    // line.
    length = limits::kMaxPalaceLine;
  }
  line->assign(bytes_, at_, length);
  line->append(bytes_, end, next - end);
  at_ = next;
  return true;
}

std::size_t plReadTokenized(PlFile& theFile, PlTokenLine& tokenBuff) {
  tokenBuff.clear();
  std::string line;
  while (tokenBuff.empty() && theFile.ReadLine(&line)) {
    // The length includes the line end, so "X\r\n" is read and "X\n" is skipped. A line of blanks
    // yields no items, and the loop reads on.
    if (line.size() < 3 || line[0] == ';') continue;
    plTokenize(line, tokenBuff);
  }
  return tokenBuff.size();
}

const PlItem* PlCursor::Next() {
  while (at_ >= line_.size()) {
    at_ = 0;
    if (plReadTokenized(file_, line_) == 0) return nullptr;
  }
  // The pointer is into the current line's items and is valid until the next line is read.
  return &line_[at_++];
}

const PlItem* PlCursor::Peek() const {
  return (at_ < line_.size() && line_[at_].code == 0) ? &line_[at_] : nullptr;
}

const PlItem* PlCursor::Value() {
  const PlItem* item = Peek();
  if (item) ++at_;
  return item;
}

std::string plUnquote(std::string_view text) {
  // A zero byte is cut first, then one leading and one trailing double quote: "\"ab\"" gives "ab",
  // and "\"ab" gives "ab".
  text = text.substr(0, text.find('\0'));
  if (!text.empty() && text.front() == '"') {
    text.remove_prefix(1);
    if (!text.empty() && text.back() == '"') text.remove_suffix(1);
  }
  return std::string(text);
}

int plNumber(std::string_view text) {
  // Copied because a string_view need not end in a zero byte. The result is clamped because long
  // may be wider than int, so "3000000000" gives INT_MAX.
  std::string s(text);
  long v = std::strtol(s.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}
