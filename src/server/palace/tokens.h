// Reading a Palace server's files: whole files handed out line by line, and lines turned into
// items (keywords, quoted strings, words). Line ends are LF, CR LF or, in files made on old
// Macs, CR alone.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The keyword codes: a keyword's position in PlCommandTokens plus one.
enum PlToken : int {
  PlTk_LOCKED = 1, PlTk_NOLOOSEPROPS, PlTk_ARTIST, PlTk_SHOWFRAME, PlTk_SHADOW, PlTk_FILL,
  PlTk_PROPID, PlTk_CRC, PlTk_NAVAREA, PlTk_ENDNAVAREA, PlTk_SERVERNAME, PlTk_DEATHPENALTY,
  PlTk_MAXOCCUPANCY, PlTk_ROOMOCCUPANCY, PlTk_PURGEPROPDAYS, PlTk_MAXSESSIONID, PlTk_PICFOLDER,
  PlTk_URL, PlTk_HTTP_URL, PlTk_BLURB, PlTk_ANNOUNCEMENT, PlTk_ROOMSFILE, PlTk_ENTRANCE,
  PlTk_ROOM, PlTk_ID, PlTk_DROPZONE, PlTk_NAME, PlTk_DOOR, PlTk_DEST, PlTk_OUTLINE, PlTk_LOC,
  PlTk_ENDDOOR, PlTk_SPOT, PlTk_SCRIPT, PlTk_ENDSCRIPT, PlTk_ENDSPOT, PlTk_SHOWNAME,
  PlTk_DONTMOVEHERE, PlTk_PICTURE, PlTk_ENDPICTURE, PlTk_TRANSCOLOR, PlTk_PICTS, PlTk_ENDPICTS,
  PlTk_NOPAINTING, PlTk_LOCKABLE, PlTk_BOLT, PlTk_ENDBOLT, PlTk_PRIVATE, PlTk_NOGUESTS,
  PlTk_PROP, PlTk_ENDPROP, PlTk_SHUTABLE, PlTk_NOCYBORGS, PlTk_HIDDEN, PlTk_OPERATORSONLY,
  PlTk_MAXMEMBERS, PlTk_ENDROOM, PlTk_END, PlTk_PICT, PlTk_FORWARD,
};

inline constexpr std::size_t kPlNumTokens = 60;
extern const std::array<const char*, kPlNumTokens> PlCommandTokens;

// One item of a line: a keyword (code 1 to 60, no text), or a quoted string (code 0, the text
// from the opening to the closing double quote, both kept) or another word (code 0).
struct PlItem {
  int code = 0;
  std::string text;
};
using PlTokenLine = std::vector<PlItem>;

// A Palace file, read whole when opened and handed out a line at a time.
class PlFile {
 public:
  // 0, or the system error number: a file that is not a regular file (a folder, a pipe, a
  // device that never ends) gives EINVAL, one past limits::kMaxPalaceFile EFBIG.
  int Open(const std::string& path);
  // The next line with its line end; the text before the line end is cut to
  // limits::kMaxPalaceLine characters (the excess is dropped and logged at debug level).
  // False at the end of the file.
  bool ReadLine(std::string* line);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string bytes_;
  std::size_t at_ = 0;
  int lineNumber_ = 0;
};

// Reads lines until one yields items; comment lines (";" first) and lines shorter than 3
// characters with their line end are skipped. At each point of a line: blanks, tabs and line
// ends are skipped, a double quote starts a quoted string (to the next double quote or the
// line's end), the longest keyword that begins there is taken (case-sensitive, no word
// boundary needed), and anything else is a word up to the next blank. Returns the number of
// items, 0 at the end of the file.
std::size_t plReadTokenized(PlFile& theFile, PlTokenLine& tokenBuff);

// The items of a file in reading order, for the readers of rooms and spots: Next crosses
// lines; Value takes the item right after the last one when it is on the same line and is
// not a keyword (a keyword missing its value is then read as the keyword it is); Peek shows
// that item without taking it.
class PlCursor {
 public:
  explicit PlCursor(PlFile& file) : file_(file) {}
  const PlItem* Next();
  const PlItem* Value();
  const PlItem* Peek() const;
  // Drops what is left of the current line (a script's raw lines follow it).
  void DropLine() { at_ = line_.size(); }
  PlFile& file() { return file_; }

 private:
  PlFile& file_;
  PlTokenLine line_;
  std::size_t at_ = 0;
};

// A value as the import takes it: a quoted string without its quotes (a missing closing quote
// is no loss), a word as it stands; a zero byte ends it, as it ends the text fields the value
// goes into, so a value checked here is the value stored.
std::string plUnquote(std::string_view text);
// A decimal number as the C library reads one ("12abc" is 12, "x" is 0), held to the range of
// an int.
int plNumber(std::string_view text);
