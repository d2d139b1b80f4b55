/*
 * Checks and parses vordactl's arguments and input files into CtlCall before any connection is
 * made, and maps between directory-information records and their key=value settings. Files are
 * read whole into lines by readLines. splitLine takes the fixed trailing fields off each line,
 * leaving the rest as a name, and skipped drops blank lines, comments and the printed header line.
 * Every parse function returns kCtlUsage with its reason in call.error on the first bad input, or
 * kCtlOk. Sanction names and directory keys each come from one table, shared by parsing and
 * printing.
 */
#include "client/vordactl_forms.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string_view>

#include "client/visible_text.h"

namespace {

int usage(CtlCall& call, std::string why) {
  call.error = std::move(why);
  return kCtlUsage;
}

constexpr std::string_view kBlanks = " \t\r";

bool hasControl(std::string_view text) {
  // Bytes below 0x20 and DEL count as control characters; bytes of 0x80 and above pass.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// The lines of a file ("-": standard input).
bool readLines(const std::string& path, std::vector<std::string>& lines, std::string& why) {
  std::ifstream file;
  if (path != "-") {
    file.open(path);
    if (!file) {
      why = "cannot read " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  std::istream& in = path == "-" ? std::cin : file;
  std::size_t total = 0;
  for (std::string line; std::getline(in, line);) {
    // Each line counts one extra byte for its newline, so the limit applies to the file's size
    // rather than just the text of its lines.
    total += line.size() + 1;
    if (total > kCtlMaxFile) {
      why = path + " is longer than " + std::to_string(kCtlMaxFile) + " bytes";
      return false;
    }
    lines.push_back(std::move(line));
  }
  return true;
}

// A line cut into its name and its last `count` fields; false when it has too few fields.
bool splitLine(std::string_view line, std::size_t count, std::string& name,
               std::vector<std::string>& fields) {
  // Fields are filled from the last one backward. For "site staff 5 0x1 0x2" with count 3, the
  // fields become "5", "0x1", "0x2" and the name becomes "site staff", blanks inside it kept.
  fields.assign(count, {});
  std::size_t end = line.find_last_not_of(kBlanks);
  for (std::size_t i = count; i-- > 0;) {
    // Running out of text before all fields are filled means the line has too few fields.
    if (end == std::string_view::npos) return false;
    std::size_t start = line.find_last_of(kBlanks, end);
    std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    fields[i] = line.substr(from, end + 1 - from);
    end = start == std::string_view::npos ? std::string_view::npos
                                          : line.find_last_not_of(kBlanks, start);
  }
  // Nothing left in front of the fields means the line has no name, so it is rejected too.
  if (end == std::string_view::npos) return false;
  std::size_t start = line.find_first_not_of(kBlanks);
  name = line.substr(start, end + 1 - start);
  return true;
}

// Whether a line is one to skip: blank, a comment, or the header of the printed list.
template <std::size_t N>
bool skipped(std::string_view line, const char* const (&header)[N]) {
  std::size_t start = line.find_first_not_of(kBlanks);
  if (start == std::string_view::npos || line[start] == '#') return true;
  std::string words;
  // The line's words are rejoined with single spaces and a trailing space, so extra blanks between
  // words still match the header.
  for (std::size_t at = start; at != std::string_view::npos;) {
    std::size_t end = line.find_first_of(kBlanks, at);
    words += std::string(line.substr(at, end - at)) + " ";
    at = line.find_first_not_of(kBlanks, end);
  }
  std::string want;
  for (const char* h : header) want += std::string(h) + " ";
  return words == want;
}

// The form of a sound's file name the configuration file can hold.
bool soundFile(const std::string& file) {
  // Blanks, '>', '=' and '"' are rejected on top of the CtlStorable rules.
  return CtlStorable(file) && file.find_first_of(" >=\"") == std::string::npos;
}

struct Sanction {
  std::uint32_t bit;
  const char* name;
};
// CtlSanctionNames reports sanctions in this order, and CtlParseLift looks names up here.
constexpr Sanction kSanctions[] = {{0x80000000u, "banned"}, {0x01, "pinned"},
                                   {0x02, "gagged"},        {0x04, "propgagged"},
                                   {0x08, "namegagged"},    {0x10, "timeout"}};

// The directory information's settings, in the order they print.
enum class DirKey { Name, Url, Icon, Description, Hidden, Private, Members };
struct DirSetting {
  const char* key;
  DirKey which;
  // max is the longest value CtlParseSettings accepts for a text key.
  std::size_t max;  // the field's capacity; 0 for a flag
};
constexpr DirSetting kDirSettings[] = {
    {"name", DirKey::Name, 64},      {"url", DirKey::Url, 511},
    {"icon", DirKey::Icon, 511},     {"description", DirKey::Description, 1023},
    {"hidden", DirKey::Hidden, 0},   {"private", DirKey::Private, 0},
    {"members", DirKey::Members, 0},
};

const DirSetting* dirSetting(std::string_view key) {
  for (const DirSetting& s : kDirSettings)
    if (key == s.key) return &s;
  return nullptr;
}

// yes/no and its usual spellings; -1 for anything else.
int flagValue(std::string_view v) {
  // Only these exact, lower-case spellings are recognised; "Yes" gives -1.
  for (const char* yes : {"yes", "true", "on", "1"})
    if (v == yes) return 1;
  for (const char* no : {"no", "false", "off", "0"})
    if (v == no) return 0;
  return -1;
}

}  // namespace

bool CtlStorable(const std::string& text) {
  // A text passes when it is non-empty, at most kCStr32Size - 1 bytes long, and free of control
  // characters.
  return !text.empty() && text.size() <= kCStr32Size - 1 && !hasControl(text);
}

bool CtlNumber(const std::string& word, unsigned long max, long& out) {
  // Signs are rejected up front, because strtoul would otherwise accept "-1" as a huge value.
  if (word.empty() || word[0] == '-' || word[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 accepts decimal, 0x hex and leading-zero octal, so "0x10" and "16" both give 16, while
  // "010" gives 8.
  unsigned long v = std::strtoul(word.c_str(), &end, 0);
  if (errno != 0 || *end != 0 || v > max) return false;
  out = static_cast<long>(v);
  return true;
}

std::vector<std::string> CtlSanctionNames(std::uint32_t flags) {
  std::vector<std::string> names;
  // Each named bit is cleared once it is reported; any bits left over print together as one hex
  // word. For example, 0x80000003 gives banned, pinned, gagged, while 0x40 gives "0x40".
  for (const Sanction& s : kSanctions) {
    if (!(flags & s.bit)) continue;
    names.push_back(s.name);
    flags &= ~s.bit;
  }
  if (flags) {
    char other[16];
    std::snprintf(other, sizeof other, "0x%X", flags);
    names.push_back(other);
  }
  return names;
}

int CtlParseGroups(CtlCall& call) {
  const std::string& path = call.args[0];
  std::vector<std::string> lines;
  std::string why;
  if (!readLines(path, lines, why)) return usage(call, why);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (skipped(lines[i], kCtlGroupHeader)) continue;
    std::string where = path + ":" + std::to_string(i + 1) + ": ";
    std::string name;
    std::vector<std::string> f;
    long rank = 0, perms = 0, cmnds = 0;
    // splitLine is asked for three trailing fields, so a group's name may contain blanks.
    if (!splitLine(lines[i], 3, name, f))
      return usage(call, where + "a group is NAME RANK PERMISSIONS COMMANDS");
    if (!CtlStorable(name)) return usage(call, where + "a group's name is 1 to 32 bytes");
    // Rank 0 is refused, so every loaded group has a rank of at least 1.
    if (!CtlNumber(f[0], 0xFFFF, rank) || rank < 1)
      return usage(call, where + "a rank is a number from 1 to 65535");
    // The masks are read in the base-0 form CtlNumber takes, so the 0x values that groups show
    // prints load back unchanged.
    if (!CtlNumber(f[1], 0xFFFFFFFF, perms) || !CtlNumber(f[2], 0xFFFFFFFF, cmnds))
      return usage(call, where + "a mask is a number of at most 0xFFFFFFFF");
    call.groups.push_back({CStr32(name), static_cast<std::uint16_t>(rank),
                           static_cast<std::uint32_t>(perms), static_cast<std::uint32_t>(cmnds)});
  }
  // Every user on the site is in group 1 or above: a site needs at least that one.
  if (call.groups.empty()) return usage(call, path + " holds no group");
  if (call.groups.size() > 0xFFFF) return usage(call, path + " holds more than 65535 groups");
  return kCtlOk;
}

int CtlParseSounds(CtlCall& call) {
  const std::string& path = call.args[0];
  std::vector<std::string> lines;
  std::string why;
  if (!readLines(path, lines, why)) return usage(call, why);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (skipped(lines[i], kCtlSoundHeader)) continue;
    std::string where = path + ":" + std::to_string(i + 1) + ": ";
    std::string name;
    std::vector<std::string> f;
    // A sound line needs one trailing field, the file, so the sound's name may contain blanks.
    if (!splitLine(lines[i], 1, name, f)) return usage(call, where + "a sound is NAME FILE");
    if (!CtlStorable(name)) return usage(call, where + "a sound's name is 1 to 32 bytes");
    if (!soundFile(f[0]))
      return usage(call, where + "a sound's file is 1 to 32 bytes without blanks, >, = or \"");
    call.sounds.push_back({CStr32(name), CStr32(f[0])});
  }
  return kCtlOk;
}

int CtlParseSound(CtlCall& call) {
  const std::string& name = call.args[0];
  const std::string& file = call.args[1];
  // The configuration file keeps a sound's name as element text, which loses leading blanks.
  if (!CtlStorable(name) || name.front() == ' ' || name.back() == ' ')
    return usage(call, "a sound's name is 1 to 32 bytes, without blanks at its ends");
  if (!soundFile(file))
    return usage(call, "a sound's file is 1 to 32 bytes without blanks, >, = or \"");
  call.sounds.push_back({CStr32(name), CStr32(file)});
  return kCtlOk;
}

int CtlParseAuthName(CtlCall& call) {
  if (!CtlStorable(call.args[0])) return usage(call, "a name is 1 to 32 bytes");
  return kCtlOk;
}

int CtlParseLift(CtlCall& call) {
  const std::string& id = call.args[0];
  // Twelve hex digits in either case are accepted; runBansLift raises them to upper case before
  // matching.
  if (id.size() != 12 || id.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return usage(call, "a ban record's ID is 12 hex digits, as bans list shows it");
  for (std::size_t i = 1; i < call.args.size(); ++i) {
    const std::string& word = call.args[i];
    // "all" selects every bit; any other word must be a listed sanction name, or the command is
    // refused.
    std::uint32_t bit = word == "all" ? 0xFFFFFFFFu : 0;
    for (const Sanction& s : kSanctions)
      if (word == s.name) bit = s.bit;
    if (!bit) return usage(call, "no sanction is called " + word);
    call.lift |= bit;
  }
  // An ID with no sanction words lifts every bit; for example, "gagged timeout" lifts 0x12.
  if (call.args.size() == 1) call.lift = 0xFFFFFFFFu;
  return kCtlOk;
}

int CtlParseSettings(CtlCall& call) {
  for (const std::string& arg : call.args) {
    std::size_t eq = arg.find('=');
    std::string key = arg.substr(0, eq);
    // A word without '=' is refused like an unknown key, and everything after the first '=' is the
    // value.
    const DirSetting* s = eq == std::string::npos ? nullptr : dirSetting(key);
    if (!s) return usage(call, "not a setting: " + arg + " (KEY=VALUE; see vordactl -h)");
    std::string value = arg.substr(eq + 1);
    if (s->max == 0 && flagValue(value) < 0) return usage(call, key + " is yes or no");
    // A text value may be empty; only its length and control characters are checked.
    if (s->max != 0 && (value.size() > s->max || hasControl(value)))
      return usage(call, key + " is at most " + std::to_string(s->max) +
                             " bytes without control characters");
    call.settings.emplace_back(key, value);
  }
  return kCtlOk;
}

int CtlParseSay(CtlCall& call) {
  std::string text;
  // The words are joined with single spaces and then cleaned by ClCleanTyped, and the limits below
  // apply to the cleaned text.
  for (const std::string& a : call.args) text += (text.empty() ? "" : " ") + a;
  call.text = ClCleanTyped(text);
  // A talk line holds 255 bytes, "'page " among them.
  constexpr std::size_t kMaxPage = 255 - 6;
  if (call.text.empty()) return usage(call, "a page needs a text");
  if (call.text.size() > kMaxPage)
    return usage(call, "a page holds at most " + std::to_string(kMaxPage) + " bytes");
  return kCtlOk;
}

ClTable CtlDirInfoTable(const PrSv_DirInfoRec& info) {
  std::vector<ClColumn> columns;
  // The columns follow kDirSettings, so the cells below must be listed in that same order.
  for (const DirSetting& s : kDirSettings) columns.push_back({s.key, s.key});
  ClTable t(std::move(columns));
  t.Add({ClCell::Text(info.siteName.view()), ClCell::Text(info.siteURL.view()),
         ClCell::Text(info.dirIcon.view()), ClCell::Text(info.description.view()),
         ClCell::Flag(info.hidden != 0), ClCell::Flag(info.reqPass != 0),
         ClCell::Flag(info.memonly != 0)});
  return t;
}

void CtlSetDirInfo(PrSv_DirInfoRec& info, const std::string& key, const std::string& value) {
  const DirSetting* s = dirSetting(key);
  // Unknown keys are ignored here; CtlParseSettings has already refused them.
  if (!s) return;
  // Anything but a recognised yes spelling gives 0; the flag is worked out for every key but used
  // only by the three flag keys.
  std::uint8_t flag = flagValue(value) == 1 ? 1 : 0;
  switch (s->which) {
    case DirKey::Name:
      info.siteName = value;
      break;
    case DirKey::Url:
      info.siteURL = value;
      break;
    case DirKey::Icon:
      info.dirIcon = value;
      break;
    case DirKey::Description:
      info.description = value;
      break;
    case DirKey::Hidden:
      info.hidden = flag;
      break;
    case DirKey::Private:
      info.reqPass = flag;
      break;
    case DirKey::Members:
      info.memonly = flag;
      break;
  }
}
