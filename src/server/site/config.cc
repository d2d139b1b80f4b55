#include "site/config.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

#include "common/markup.h"
#include "core/check.h"
#include "core/clock.h"
#include "core/file_save.h"
#include "core/limits.h"
#include "core/log.h"
#include "core/settings.h"
#include "net/allow_list.h"
#include "rooms/registry.h"
#include "rooms/room_state.h"
#include "site/sounds.h"

namespace {

// The element table; the index is the token the parser returns.
enum : int {
  kElSiteName, kElPropURL, kElBaseURL, kElProfileURL, kElRoom, kElProp, kElSound, kElSiteURL,
  kElDescription, kElSiteImg, kElLiveInfoFile, kElPidFile, kElRating, kElCGIPath, kElDirServer,
  kElCaps, kElWeb, kElMetrics, kElFlood, kNumElements
};
const XML_CmndTokens kCmndTokens[kNumElements] = {
    {"sitename", 0}, {"propurl", 0},     {"baseurl", 0},     {"profileurl", 0}, {"room", 1},
    {"prop", 0},     {"sound", 0},       {"siteurl", 0},     {"description", 0},
    {"siteimg", 0},  {"liveinfofile", 0}, {"pidfile", 0},     {"rating", 0},     {"cgipath", 0},
    {"dirserver", 0}, {"caps", 0},      {"web", 0},      {"metrics", 0},   {"flood", 0},
};

// The attribute table, in its fixed order.
enum : int {
  kAtID, kAtGate, kAtDesc, kAtSrc, kAtWidth, kAtHeight, kAtHorz, kAtVert, kAtAddress, kAtPort,
  kAtName, kAtMembers, kAtMaxOcc, kAtTimeout, kAtPrivate, kAtHidden, kAtStaff,
  kAtNoLooseProps, kAtNoPaint, kAtNoWhisper, kAtNoSpoof, kAtNoCyborg, kAtNudity, kAtSex,
  kAtLang, kAtViolence, kAtRelay, kAtPropData, kAtPropCache, kAtLooseProps, kAtLoopback,
  kAtConnections, kAtAllow, kAtTalk, kAtMove, kAtFace, kAtProps, kAtRooms, kAtLogOn,
  kNumAttributes
};
const char* const kParmTokens[kNumAttributes] = {
    "id",      "gate",    "desc",    "src",     "width",        "height",  "horz",
    "vert",    "address", "port",    "name",    "members",      "maxocc",  "timeout",
    "private", "hidden",  "staff",   "nolooseprops", "nopaint", "nowhisper", "nospoof",
    "nocyborg", "nudity", "sex",     "lang",    "violence", "relay",   "propdata",
    "propcache", "looseprops", "loopback", "connections", "allow", "talk", "move", "face",
    "props", "rooms", "logon",
};

// Room flag keywords among the attributes.
std::uint32_t roomFlagOf(int token) {
  switch (token) {
    case kAtGate: return RmFl_Gate;
    case kAtMembers: return RmFl_Members;
    case kAtTimeout: return RmFl_Timeout;
    case kAtPrivate: return RmFl_Private;
    case kAtHidden: return RmFl_Hidden;
    case kAtStaff: return RmFl_Staff;
    case kAtNoLooseProps: return RmFl_NoLooseProps;
    case kAtNoPaint: return RmFl_NoPaint;
    case kAtNoWhisper: return RmFl_NoWhisper;
    case kAtNoCyborg: return RmFl_NoCyborg;
    case kAtNoSpoof: return RmFl_NoSpoof;
    default: return 0;
  }
}

constexpr std::uint32_t kScrambleMask = 0x7b3d15c9;

// What the last read could not take in: each of these would be gone from the next save.
int gSkipped = 0;

// The second at which the waiting save is due; 0 when nothing waits.
std::int64_t gSaveDue = 0;

// While MaParseConfig reads: the file's name and text.
struct ReadingRec {
  std::string file;
  std::string_view text;
  MaLineCounter lines;
};
ReadingRec gReading;
// For a check: where the last element of each kind stood (an offset in the text while the file
// is read, a line and column once it is).
std::array<MaPlaceRec, kNumElements> gElementPlace;

// The elements' places as lines and columns, once their offsets are all known.
void resolvePlaces() {
  for (MaPlaceRec& place : gElementPlace)
    if (place.kind == MaPlaceRec::kOffset) place = gReading.lines.at(place.offset);
}

// Whether `at` lies in the text being read.
bool inText(const char* at) {
  std::less_equal<const char*> le;
  std::string_view text = gReading.text;
  return at && le(text.data(), at) && le(at, text.data() + text.size());
}

// The place of `at` in the text being read, for a finding a check keeps.
MaPlaceRec placeOf(const char* at) {
  if (!MaCheckKeeps() || !inText(at)) return {};
  return gReading.lines.at(static_cast<std::size_t>(at - gReading.text.data()));
}

// What could not be taken in, at `at` in the text.
void skipped(const char* at, const std::string& what) {
  ++gSkipped;
  LogString(0, "main", "Configuration: %.200s not read", what.c_str());
  MaCheckProblem(gReading.file, placeOf(at), "%.200s is not read", what.c_str());
}

// The parser's report of an element whose name it does not know.
void skippedElement(const char* at, const char* format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // The report runs up to the next "<"; its first line names the element well enough.
  std::string shown(text, std::strcspn(text, "\r\n"));
  skipped(at, "the unknown element " + shown);
}

// An attribute's name as the text holds it (the record keeps only its table index).
std::string parmName(const XML_ParmRec& p) {
  if (!p.at) return {};
  return std::string(p.at, std::min<std::size_t>(std::strcspn(p.at, " >="), 32));
}

void skipUnknownParms(const XML_CmndRec& cmd) {
  for (const XML_ParmRec* p = cmd.parms.get(); p; p = p->nextParm.get())
    if (p->parmToken < 0)
      skipped(p->at, "the unknown attribute " + parmName(*p) + " of <" +
                         kCmndTokens[cmd.cmndToken].name + ">");
}

std::uint32_t swapBitPairs(std::uint32_t w) {
  return ((w & 0x55555555u) << 1) | ((w >> 1) & 0x55555555u);
}

const char* elementName(const XML_CmndRec& cmd) { return kCmndTokens[cmd.cmndToken].name; }

// A value a start does not keep as written (cut to its field, a number its field cannot hold)
// is a problem for a check, though a start goes on with what it took and saves that. `p` is
// the attribute, or null for the element's text.
void changedValue(const XML_CmndRec& cmd, const XML_ParmRec* p, const std::string& taken) {
  if (!gCheckOnly) return;
  std::string what = p ? parmName(*p) + "=" + p->parm.substr(0, 40) : "the text";
  MaCheckProblem(gReading.file, placeOf(p ? p->at : cmd.at), "%s of <%s> is taken as %.200s",
                 what.c_str(), elementName(cmd), taken.c_str());
}

// Whether an attribute's value (`p` non-null) was quoted and is cut short by `kept` bytes: it
// must then keep a closing quote, or the file written from it would not parse.
bool quoteCutShort(const XML_ParmRec* p, std::string_view value, std::size_t kept) {
  return p && kept < value.size() && value.front() == '"';
}

std::string keptText(std::size_t kept, std::size_t of, bool quote) {
  return "its first " + std::to_string(kept) + " of " + std::to_string(of) + " characters" +
         (quote ? " and a closing double quote" : "");
}

// A text into its field, cut to the field's size; true when it was a quoted value cut short.
template <std::size_t N>
bool setText(FixedText<N>& field, std::string_view value, const XML_CmndRec& cmd,
             const XML_ParmRec* p = nullptr) {
  if (value.size() <= N - 1) {
    field = value;
    return false;
  }
  bool quote = quoteCutShort(p, value, N - 1);
  std::string v(value.substr(0, quote ? N - 2 : N - 1));
  if (quote) v += '"';
  field = v;
  changedValue(cmd, p, keptText(v.size() - quote, value.size(), quote));
  return quote;
}

// Directory texts read back with a "/" at the end; an empty one becomes "/".
template <std::size_t N>
void setDirectory(FixedText<N>& field, const std::string& value, const XML_CmndRec& cmd,
                  const XML_ParmRec* p = nullptr) {
  std::string v = value.substr(0, N - 1);
  bool quote = quoteCutShort(p, value, v.size());
  bool slash = quote || v.empty() || v.back() != '/';
  std::size_t room = N - 1 - slash - quote;  // keep room for the quote and the "/"
  if (v.size() > room) v.resize(room);
  std::size_t kept = v.size();
  if (quote) v += '"';
  if (slash) v += '/';
  field = v;
  if (kept < value.size())
    changedValue(cmd, p, keptText(kept, value.size(), quote) + (slash ? " and a \"/\"" : ""));
}

// A decimal value as strtol reads it in base 10 (leading blanks and a sign allowed, reading
// stops at the first other character, no digits give 0); `whole` tells whether it was one
// decimal number and nothing else.
long decimal(const std::string& s, bool* whole) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  *whole = errno == 0 && end != s.c_str() && *end == '\0';
  return v;
}

// A decimal attribute stored in T's width.
template <class T>
T number(const XML_ParmRec& p, const XML_CmndRec& cmd) {
  bool whole;
  long v = decimal(p.parm, &whole);
  auto t = static_cast<T>(v);
  if (!whole || std::cmp_not_equal(t, v)) changedValue(cmd, &p, std::to_string(t));
  return t;
}

// A decimal attribute held between `least` and `most`.
std::uint32_t bounded(const XML_ParmRec& p, const XML_CmndRec& cmd, long least, long most) {
  bool whole;
  long v = decimal(p.parm, &whole);
  long t = std::clamp(v, least, most);
  if (!whole || t != v) changedValue(cmd, &p, std::to_string(t));
  return static_cast<std::uint32_t>(t);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A prop id as the writer writes it: "#" and the five scrambled words, 8 hexadecimal digits each.
std::string propIDText(const PrPropID& id) {
  std::string out = "#";
  for (int i = 0; i < 5; ++i) MaAppendf(out, "%08X", MaScrambleID(id.word(i)));
  return out;
}

// A prop id: five words of up to 8 hexadecimal digits each, scrambled when it begins with "#".
// Reading stops at the first character that is not a digit; missing words stay zero. `whole`
// tells whether the text was read to its end.
PrPropID propIDFrom(const std::string& text, bool* whole) {
  PrPropID id;
  const char* p = text.c_str();
  bool scrambled = *p == '#';
  if (scrambled) ++p;
  for (int i = 0; i < 5; ++i) {
    std::uint32_t w = 0;
    int digits = 0;
    for (; digits < 8 && hexDigit(*p) >= 0; ++digits, ++p) w = (w << 4) | hexDigit(*p);
    if (digits == 0) break;
    id.setWord(i, scrambled ? MaUnscrambleID(w) : w);
  }
  *whole = *p == '\0';
  return id;
}

void processSiteName(const XML_CmndRec& cmd) {
  setText(gSiteName, cmd.data, cmd);
  for (const XML_ParmRec* p = cmd.parms.get(); p; p = p->nextParm.get()) {
    switch (p->parmToken) {
      case kAtID: setText(gSiteID, p->parm, cmd, p); break;
      case kAtAddress: setText(gBindAddress, p->parm, cmd, p); break;
      case kAtPort: gBindPort = number<std::uint16_t>(*p, cmd); break;
      case kAtMembers: gMembersOnly = 1; break;
      case kAtMaxOcc: gMaxCnctOveride = number<std::uint16_t>(*p, cmd); break;
      case kAtPrivate: gPassworded = 1; break;
      case kAtHidden: gDirFlags |= kDirFlagHidden; break;
      default: break;
    }
  }
}

// The text becomes the URL and a `src` attribute the path.
template <std::size_t N>
void processURL(const XML_CmndRec& cmd, FixedText<N>& url, FixedText<N>& path, bool directory) {
  if (directory)
    setDirectory(url, cmd.data, cmd);
  else
    setText(url, cmd.data, cmd);
  for (const XML_ParmRec* p = cmd.parms.get(); p; p = p->nextParm.get()) {
    if (p->parmToken != kAtSrc) continue;
    if (directory)
      setDirectory(path, p->parm, cmd, p);
    else
      setText(path, p->parm, cmd, p);
  }
}

// The room name attribute: its double quotes removed. A value written without them is taken as
// it stands rather than losing its first and last characters.
std::string unquote(const std::string& v) {
  std::size_t from = (!v.empty() && v.front() == '"') ? 1 : 0;
  std::size_t to = v.size();
  if (to > from && v.back() == '"') --to;
  return v.substr(from, to - from);
}

// Applies the `prop` children of a room (the parser hands them back newest first).
int maProcessRoomCmnds(std::uint32_t room, const XML_CmndRec* parsed, int procNext) {
  for (; parsed; parsed = procNext ? parsed->nextCmnd.get() : nullptr) {
    if (parsed->cmndToken != kElProp) {
      skipped(parsed->at, std::string("<") + kCmndTokens[parsed->cmndToken].name +
                              "> inside a room");
      continue;
    }
    skipUnknownParms(*parsed);
    std::int16_t horz = 0, vert = 0;  // as the writer writes them
    PrPropID id;
    for (const XML_ParmRec* p = parsed->parms.get(); p; p = p->nextParm.get()) {
      if (p->parmToken == kAtHorz) horz = number<std::int16_t>(*p, *parsed);
      if (p->parmToken == kAtVert) vert = number<std::int16_t>(*p, *parsed);
      if (p->parmToken == kAtID) {
        bool whole;
        id = propIDFrom(p->parm, &whole);
        if (!whole) changedValue(*parsed, p, propIDText(id));
      }
    }
    if (!RmMayLooseProps(room)) {
      skipped(parsed->at,
              "a loose prop in room " + std::to_string(RmGetID(room)) + ", which takes none,");
      continue;
    }
    RmAddLooseProp(room, id, horz, vert);
  }
  return 0;
}

void processRoom(const XML_CmndRec& cmd) {
  std::uint16_t id = 0;
  std::uint32_t flags = 0;
  std::int16_t maxOcc = RmDefMaxOcc, width = RmDefWidth, height = RmDefHeight;
  FixedText<65> name;
  FixedText<512> desc, src;
  const XML_ParmRec* named = nullptr;
  for (const XML_ParmRec* p = cmd.parms.get(); p; p = p->nextParm.get()) {
    switch (p->parmToken) {
      case kAtID: id = number<std::uint16_t>(*p, cmd); break;
      case kAtName: named = p; break;
      case kAtMaxOcc: maxOcc = number<std::int16_t>(*p, cmd); break;
      case kAtWidth: width = number<std::int16_t>(*p, cmd); break;
      case kAtHeight: height = number<std::int16_t>(*p, cmd); break;
      case kAtDesc: setText(desc, p->parm, cmd, p); break;
      case kAtSrc: setText(src, p->parm, cmd, p); break;
      default: flags |= roomFlagOf(p->parmToken); break;
    }
  }
  if (named)
    setText(name, unquote(named->parm), cmd, named);
  else
    setText(name, cmd.data, cmd);
  // The writer puts the name between double quotes, so it cannot hold one: a name written by
  // hand with one loses it here, and reads back as it is saved.
  std::string plainName(name.view());
  if (std::erase(plainName, '"') != 0) changedValue(cmd, named, plainName);
  std::uint32_t room = 0;
  if (int err = RmAddRoom(id, flags, maxOcc, width, height, plainName.c_str(), desc.c_str(),
                          src.c_str(), &room)) {
    LogError(0, "Failed to load room %s (%d)", name.c_str(), id);
    ++gSkipped;
    MaCheckProblem(gReading.file, placeOf(cmd.at), "room %d \"%s\" is not read: %s", id,
                   name.c_str(),
                   err == -1 ? "an earlier room has its id" : "the site holds no more rooms");
    return;
  }
  maProcessRoomCmnds(room, cmd.subCmnd.get(), 1);
}

// Whether an attribute value, as read, is written back bare as the same value: one with no
// blank, ">", "=" or double quote, or one whole quoted value (the reader keeps its quotes).
bool readsBackBare(std::string_view v) {
  if (v.size() >= 2 && v.front() == '"') return v.find('"', 1) == v.size() - 1;
  return MaFitsBareValue(v);
}

void processSound(const XML_CmndRec& cmd) {
  FixedText<33> name, file;
  setText(name, cmd.data, cmd);
  bool quoteCut = false;
  for (const XML_ParmRec* p = cmd.parms.get(); p; p = p->nextParm.get())
    if (p->parmToken == kAtSrc) quoteCut = setText(file, p->parm, cmd, p);
  // One the next save could not write back whole is not read, as a client's list holding one
  // is refused; nor is a quoted file name cut short, which names some other file.
  if (quoteCut || !readsBackBare(file.view()) || !MaFitsElementText(name.view())) {
    skipped(cmd.at, "a sound that could not be written back: " + std::string(file.view()));
    return;
  }
  UsAddSound(name.c_str(), file.c_str());
}

void processRating(const XML_CmndRec& cmd) {
  if (gDebugFlag) LogString(0, "debug", "Processing site rating");
  gRating.rated = 1;
  for (const XML_ParmRec* p = cmd.parms.get(); p; p = p->nextParm.get()) {
    if (gDebugFlag) LogString(0, "debug", "Parm %d", p->parmToken);
    switch (p->parmToken) {
      case kAtNudity: gRating.nudity = number<std::int16_t>(*p, cmd); break;
      case kAtSex: gRating.sex = number<std::int16_t>(*p, cmd); break;
      case kAtLang: gRating.language = number<std::int16_t>(*p, cmd); break;
      case kAtViolence: gRating.violence = number<std::int16_t>(*p, cmd); break;
      default: break;
    }
  }
}

// The directory server: its host name as the text, its numeric address and port as attributes.
void processDirServer(const XML_CmndRec& cmd) {
  setText(gDirHost, cmd.data, cmd);
  for (const XML_ParmRec* p = cmd.parms.get(); p; p = p->nextParm.get()) {
    if (p->parmToken == kAtAddress) setText(gDirAddress, p->parm, cmd, p);
    if (p->parmToken == kAtPort) gDirPort = number<std::uint16_t>(*p, cmd);
  }
}

// The caps an operator raised or lowered. A value below 1 would forbid what every user does,
// so it is taken as 1; loose props are taken up to what a newcomer can be sent.
void processCaps(const XML_CmndRec& cmd) {
  constexpr long kMost = std::numeric_limits<std::uint32_t>::max();
  for (const XML_ParmRec* p = cmd.parms.get(); p; p = p->nextParm.get()) {
    switch (p->parmToken) {
      case kAtLoopback: gCaps.loopback = true; break;
      case kAtRelay: gCaps.relay = bounded(*p, cmd, 1, kMost); break;
      case kAtPropData: gCaps.propData = bounded(*p, cmd, 1, kMost); break;
      case kAtPropCache: gCaps.propCache = bounded(*p, cmd, 1, kMost); break;
      case kAtLooseProps: {
        bool whole;
        long asked = decimal(p->parm, &whole);
        gCaps.looseProps = bounded(*p, cmd, 1, limits::kMaxLooseProps);
        if (asked > static_cast<long>(limits::kMaxLooseProps))
          LogString(0, "main", "Configuration: looseprops %ld is more than a room can show a "
                    "newcomer; %u is used", asked, gCaps.looseProps);
        break;
      }
      default: break;
    }
  }
}

// The flood rates, in the order of their attributes, with their names for the writer.
const struct {
  int token;
  const char* name;
  MaRateRec MaFloodRec::*rate;
} kFloodRates[] = {
    {kAtTalk, "talk", &MaFloodRec::talk},    {kAtMove, "move", &MaFloodRec::move},
    {kAtFace, "face", &MaFloodRec::face},    {kAtProps, "props", &MaFloodRec::props},
    {kAtRooms, "rooms", &MaFloodRec::rooms}, {kAtLogOn, "logon", &MaFloodRec::logon},
};

// A rate is COUNT/SECONDS, or COUNT alone for COUNT a second. Each part is taken between 1
// (none at all would refuse every message) and its cap.
MaRateRec rateFrom(const XML_ParmRec& p, const XML_CmndRec& cmd) {
  const std::string& text = p.parm;
  auto slash = text.find('/');
  bool wholeCount, wholeSeconds = true;
  long count = decimal(text.substr(0, slash), &wholeCount);
  long seconds = slash == std::string::npos ? 1 : decimal(text.substr(slash + 1), &wholeSeconds);
  MaRateRec rate{static_cast<std::uint32_t>(std::clamp(count, 1L, long{limits::kMaxFloodCount})),
                 static_cast<std::uint32_t>(std::clamp(seconds, 1L, long{limits::kMaxFloodSeconds}))};
  if (!wholeCount || !wholeSeconds || rate.count != count || rate.seconds != seconds)
    changedValue(cmd, &p, std::to_string(rate.count) + "/" + std::to_string(rate.seconds));
  return rate;
}

void processFlood(const XML_CmndRec& cmd) {
  for (const XML_ParmRec* p = cmd.parms.get(); p; p = p->nextParm.get()) {
    if (p->parmToken == kAtLoopback) gFlood.loopback = true;
    for (const auto& r : kFloodRates)
      if (p->parmToken == r.token) gFlood.*r.rate = rateFrom(*p, cmd);
  }
}

// Only the rates that differ from their defaults are written, as with `caps`.
void appendFlood(std::string& out) {
  const MaFloodRec defaults;
  std::string attributes;
  for (const auto& r : kFloodRates) {
    const MaRateRec& rate = gFlood.*r.rate;
    if (rate != defaults.*r.rate)
      MaAppendf(attributes, " %s=%u/%u", r.name, rate.count, rate.seconds);
  }
  if (gFlood.loopback) attributes += " loopback";
  if (!attributes.empty()) MaAppendf(out, "<flood%s></flood>\n", attributes.c_str());
}

// The web listener: its port, address and client folder, and how many HTTP connections it
// takes at once (at least 1).
void processWeb(const XML_CmndRec& cmd) {
  for (const XML_ParmRec* p = cmd.parms.get(); p; p = p->nextParm.get()) {
    switch (p->parmToken) {
      case kAtPort: gWeb.port = number<std::uint16_t>(*p, cmd); break;
      case kAtAddress: setText(gWeb.address, p->parm, cmd, p); break;
      case kAtSrc: setText(gWeb.folder, p->parm, cmd, p); break;
      case kAtConnections:
        gWeb.connections = bounded(*p, cmd, 1, std::numeric_limits<std::uint32_t>::max());
        break;
      default: break;
    }
  }
}

// Written only for a site that set something of it, so other files stay as they were.
void appendWeb(std::string& out) {
  const MaWebRec defaults;
  std::string attributes;
  if (gWeb.port != defaults.port) MaAppendf(attributes, " port=%d", gWeb.port);
  if (!gWeb.address.empty()) MaAppendf(attributes, " address=%s", gWeb.address.c_str());
  if (!gWeb.folder.empty()) MaAppendf(attributes, " src=%s", gWeb.folder.c_str());
  if (gWeb.connections != defaults.connections)
    MaAppendf(attributes, " connections=%u", gWeb.connections);
  if (!attributes.empty()) MaAppendf(out, "<web%s></web>\n", attributes.c_str());
}

// The metrics page's own port and address, and who may read it. An allow list that cannot be
// read whole is not taken, so the page keeps its loopback readers rather than gaining others.
void processMetrics(const XML_CmndRec& cmd) {
  for (const XML_ParmRec* p = cmd.parms.get(); p; p = p->nextParm.get()) {
    switch (p->parmToken) {
      case kAtPort: gMetrics.port = number<std::uint16_t>(*p, cmd); break;
      case kAtAddress: setText(gMetrics.address, p->parm, cmd, p); break;
      case kAtAllow:
        if (p->parm.size() <= gMetrics.allow.capacity() && NwParseAllowList(p->parm))
          gMetrics.allow = p->parm;
        else
          skipped(p->at, "the metrics allow list " + p->parm);
        break;
      default: break;
    }
  }
}

void appendMetrics(std::string& out) {
  std::string attributes;
  if (gMetrics.port != 0) MaAppendf(attributes, " port=%d", gMetrics.port);
  if (!gMetrics.address.empty()) MaAppendf(attributes, " address=%s", gMetrics.address.c_str());
  if (!gMetrics.allow.empty()) MaAppendf(attributes, " allow=%s", gMetrics.allow.c_str());
  if (!attributes.empty()) MaAppendf(out, "<metrics%s></metrics>\n", attributes.c_str());
}

// A room an older file filled past the cap keeps every prop, in memory and in the file: the
// cap refuses new drops, never the operator's props. The log says so once.
void reportCrowdedRooms() {
  for (std::uint32_t room = RmStartIterator(); room; room = RmNextRoom(room)) {
    const Rm_RoomRec& r = *rmGetRoomPtr(room);
    if (r.looseProps.size() <= gCaps.looseProps) continue;
    LogString(0, "main", "Room %d holds %zu loose props, more than the %u a room may take: all "
              "are kept, and no more may be dropped there until fewer lie in it", r.id,
              r.looseProps.size(), gCaps.looseProps);
    if (r.looseProps.size() > limits::kMaxLooseProps)
      LogString(0, "main", "Room %d shows newcomers its oldest %zu loose props", r.id,
                limits::kMaxLooseProps);
  }
}

// Only the caps that differ from their defaults are written, so a site that never set one
// keeps the file it had.
void appendCaps(std::string& out) {
  const MaCapsRec defaults;
  const struct {
    const char* name;
    std::uint32_t value, byDefault;
  } kCaps[] = {
      {"relay", gCaps.relay, defaults.relay},
      {"propdata", gCaps.propData, defaults.propData},
      {"propcache", gCaps.propCache, defaults.propCache},
      {"looseprops", gCaps.looseProps, defaults.looseProps},
  };
  std::string attributes;
  for (const auto& c : kCaps)
    if (c.value != c.byDefault) MaAppendf(attributes, " %s=%u", c.name, c.value);
  if (gCaps.loopback) attributes += " loopback";
  if (!attributes.empty()) MaAppendf(out, "<caps%s></caps>\n", attributes.c_str());
}

// For a check: where each element stands. A file holds one of each element but rooms and
// sounds (a loose prop outside a room is not read at all); of one given twice, a start keeps a
// single element, the later one's values over the earlier one's, and saves that.
void notePlace(const XML_CmndRec& cmd) {
  if (!gCheckOnly || !inText(cmd.at)) return;
  int token = cmd.cmndToken;
  MaPlaceRec& last = gElementPlace[static_cast<std::size_t>(token)];
  if (token != kElRoom && token != kElSound && token != kElProp &&
      last.kind == MaPlaceRec::kOffset) {
    std::uint64_t line = MaCheckKeeps() ? gReading.lines.at(last.offset).line : 0;
    MaCheckProblem(gReading.file, placeOf(cmd.at), "<%s> again, after the one at line %llu: a "
                   "start keeps one, with this one's values over the other's", elementName(cmd),
                   static_cast<unsigned long long>(line));
  }
  last = MaAtOffset(static_cast<std::uint64_t>(cmd.at - gReading.text.data()));
}

void applyOne(const XML_CmndRec& cmd) {
  skipUnknownParms(cmd);
  notePlace(cmd);
  switch (cmd.cmndToken) {
    case kElSiteName: processSiteName(cmd); break;
    case kElPropURL: processURL(cmd, gAvatarURL, gAvatarPath, true); break;
    case kElBaseURL: processURL(cmd, gBaseURL, gBasePath, true); break;
    case kElProfileURL: processURL(cmd, gProfileURL, gProfilePath, false); break;
    case kElRoom: processRoom(cmd); break;
    case kElProp: skipped(cmd.at, "<prop> outside a room"); break;
    case kElSound: processSound(cmd); break;
    case kElSiteURL: setText(gSiteURL, cmd.data, cmd); break;
    case kElDescription: setText(gDescription, cmd.data, cmd); break;
    case kElSiteImg: setText(gImgURL, cmd.data, cmd); break;
    case kElLiveInfoFile: setText(gDirInfoPath, cmd.data, cmd); break;
    case kElPidFile: setText(gPidPath, cmd.data, cmd); break;
    case kElRating: processRating(cmd); break;
    case kElCGIPath: setDirectory(gCGIPath, cmd.data, cmd); break;
    case kElDirServer: processDirServer(cmd); break;
    case kElCaps: processCaps(cmd); break;
    case kElWeb: processWeb(cmd); break;
    case kElMetrics: processMetrics(cmd); break;
    case kElFlood: processFlood(cmd); break;
    default: break;
  }
}

// Reads the whole file, refusing one past the size cap before and after reading.
int readConfigText(const char* path, std::string& text) {
  struct stat st;
  if (::stat(path, &st) == 0 && st.st_size > static_cast<off_t>(limits::kMaxConfigFile))
    return EFBIG;
  int err = ReadWholeFile(path, text);
  if (err != 0) return err;
  return text.size() > limits::kMaxConfigFile ? EFBIG : 0;
}

bool isWs(char c) { return c == '\n' || c == '\r' || c == '\t' || c == ' '; }

void appendRoom(std::string& out, const Rm_RoomRec& r) {
  static const struct {
    std::uint32_t bit;
    const char* word;
  } kFlagWords[] = {
      {RmFl_Gate, " gate"},       {RmFl_Members, " members"},
      {RmFl_NoCyborg, " nocyborg"}, {RmFl_Timeout, " timeout"},
      {RmFl_Private, " private"}, {RmFl_Hidden, " hidden"},
      {RmFl_Staff, " staff"},     {RmFl_NoLooseProps, " nolooseprops"},
      {RmFl_NoPaint, " nopaint"}, {RmFl_NoWhisper, " nowhisper"},
      {RmFl_NoSpoof, " nospoof"},
  };
  MaAppendf(out, "<room id=%d name=\"%s\"", r.id, r.name.c_str());
  if (r.maxOcc != RmDefMaxOcc) MaAppendf(out, " maxocc=%d", r.maxOcc);
  for (const auto& f : kFlagWords)
    if (r.flags & f.bit) out += f.word;
  if (r.width != RmDefWidth) MaAppendf(out, " width=%d", r.width);
  if (r.height != RmDefHeight) MaAppendf(out, " height=%d", r.height);
  MaAppendf(out, " desc=%s src=%s>", r.desc.c_str(), r.src.c_str());
  for (const Rm_LsPrpRec& lp : r.looseProps) {
    MaAppendf(out, "\n\t<prop horz=%d vert=%d id=%s></prop>", lp.horz, lp.vert,
              propIDText(lp.propID).c_str());
  }
  if (!r.looseProps.empty()) out += "\n";
  out += "</room>\n";
}

}  // namespace

std::uint32_t MaScrambleID(std::uint32_t plain) { return swapBitPairs(plain) ^ kScrambleMask; }
std::uint32_t MaUnscrambleID(std::uint32_t scrambled) {
  return swapBitPairs(scrambled ^ kScrambleMask);
}

int MaConfigSkipped() { return gSkipped; }

int MaProcessCmnd(const XML_CmndRec* parsed, int procNext) {
  for (; parsed; parsed = procNext ? parsed->nextCmnd.get() : nullptr) applyOne(*parsed);
  return 0;
}

namespace {

// The parser stopped at the element that starts at or after `at`; for a check, say where and
// why the file cannot be read.
void reportParseError(const char* at, int err) {
  const char* open = std::strchr(at, '<');
  if (err == -108) {
    MaCheckProblem(gReading.file, placeOf(at), "no memory to read the file from here");
  } else if (!open) {
    MaCheckProblem(gReading.file, placeOf(at), "text that is no element: the file cannot be "
                   "read from here on");
  } else {
    std::size_t name = std::min<std::size_t>(std::strcspn(open + 1, " >\r\n\t"), 32);
    MaCheckProblem(gReading.file, placeOf(open), "<%.*s> is cut short or never closed: the file "
                   "cannot be read from here on", static_cast<int>(name), open + 1);
  }
}

}  // namespace

int MaParseConfig(const char* configFileName) {
  // An absent element must leave these empty: start-up's profile page rule depends on it.
  gProfilePath.clear();
  gProfileURL.clear();
  gCGIPath.clear();
  gSkipped = 0;
  gElementPlace.fill({});

  std::string text;
  int err = readConfigText(configFileName, text);
  if (err != 0) return err;
  gReading = {configFileName, text, MaLineCounter(text)};
  struct Done {
    ~Done() {
      resolvePlaces();
      gReading = {};
    }
  } done;
  // A zero byte means this is not a text file; the parser would stop at it and leave the rest.
  if (std::size_t zero = text.find('\0'); zero != std::string::npos) {
    LogError(0, "Configuration file %s is not text", configFileName);
    MaCheckProblem(configFileName, MaAtOffset(zero), "a zero byte: this is no text file");
    return -1;
  }
  const char* p = text.c_str();
  while (*p) {
    // Text between elements is passed over, and gone from the next save.
    const char* q = p;
    while (isWs(*q)) ++q;
    if (*q && *q != '<' && std::strchr(q, '<')) {
      std::size_t shown = std::min<std::size_t>(std::strcspn(q, "<\r\n"), 40);
      skipped(q, "text outside any element (" + std::string(q, shown) + ")");
    }
    std::unique_ptr<XML_CmndRec> cmd;
    err = XML_ParseCommand(&p, &cmd, kNumElements, kCmndTokens, kNumAttributes, kParmTokens,
                           skippedElement);
    if (err != 0) {
      LogError(0, "Configuration file %s unreadable at byte %ld (%d)", configFileName,
               static_cast<long>(p - text.c_str()), err);
      reportParseError(q, err);
      return err;
    }
    if (cmd) MaProcessCmnd(cmd.get(), 0);
    while (isWs(*p)) ++p;
  }
  reportCrowdedRooms();
  return 0;
}

MaPlaceRec MaConfigPlace(std::string_view element) {
  for (int i = 0; i < kNumElements; ++i)
    if (element == kCmndTokens[i].name) return gElementPlace[static_cast<std::size_t>(i)];
  return {};
}

void MaAppendf(std::string& out, const char* format, ...) {
  va_list ap, copy;
  va_start(ap, format);
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n > 0) {
    std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n) + 1);
    std::vsnprintf(&out[at], static_cast<std::size_t>(n) + 1, format, ap);
    out.resize(at + static_cast<std::size_t>(n));
  }
  va_end(ap);
}

std::string MaConfigText() {
  std::string out;
  MaAppendf(out, "<sitename address=%s port=%d", gBindAddress.c_str(), gBindPort);
  if (!gSiteID.empty()) MaAppendf(out, " id=%s", gSiteID.c_str());
  if (gDirFlags & kDirFlagHidden) out += " hidden";
  if (gMaxCnctOveride != 0) MaAppendf(out, " maxocc=%d", gMaxCnctOveride);
  if (gPassworded) out += " private";
  if (gMembersOnly) out += " members";
  MaAppendf(out, ">%s</sitename>\n", gSiteName.c_str());
  MaAppendf(out, "<propurl src=%s>%s</propurl>\n", gAvatarPath.c_str(), gAvatarURL.c_str());
  MaAppendf(out, "<baseurl src=%s>%s</baseurl>\n", gBasePath.c_str(), gBaseURL.c_str());
  MaAppendf(out, "<profileurl src=%s>%s</profileurl>\n", gProfilePath.c_str(),
            gProfileURL.c_str());
  MaAppendf(out, "<siteurl>%s</siteurl>\n", gSiteURL.c_str());
  MaAppendf(out, "<cgipath>%s</cgipath>\n", gCGIPath.c_str());
  if (!gImgURL.empty()) MaAppendf(out, "<siteimg>%s</siteimg>\n", gImgURL.c_str());
  if (!gPidPath.empty()) MaAppendf(out, "<pidfile>%s</pidfile>\n", gPidPath.c_str());
  if (!gDirInfoPath.empty())
    MaAppendf(out, "<liveinfofile>%s</liveinfofile>\n", gDirInfoPath.c_str());
  // Only a site that names a directory server has the element, so other files stay as they were.
  if (!gDirHost.empty() || !gDirAddress.empty() || gDirPort != 0) {
    out += "<dirserver";
    if (!gDirAddress.empty()) MaAppendf(out, " address=%s", gDirAddress.c_str());
    if (gDirPort != 0) MaAppendf(out, " port=%d", gDirPort);
    MaAppendf(out, ">%s</dirserver>\n", gDirHost.c_str());
  }
  if (!gDescription.empty())
    MaAppendf(out, "<description>%s</description>\n", gDescription.c_str());
  if (gRating.rated)
    MaAppendf(out, "<rating nudity=%d sex=%d lang=%d violence=%d></rating>\n", gRating.nudity,
              gRating.sex, gRating.language, gRating.violence);
  appendCaps(out);
  appendFlood(out);
  appendWeb(out);
  appendMetrics(out);
  UsSaveSounds(out);
  RmSaveRooms(out);
  return out;
}

int RmSaveRooms(std::string& out) {
  for (std::uint32_t room = RmStartIterator(); room; room = RmNextRoom(room))
    appendRoom(out, *rmGetRoomPtr(room));
  return 0;
}

int MaSaveConfig() {
  int err = SaveFileAtomic(gConfigFile.c_str(), MaConfigText(), 0660);
  gSaveDue = 0;
  if (err != 0) {
    LogError(err, "saving configuration file %s", gConfigFile.c_str());
    gSaveDue = Now() + kMaSaveRetry;  // what changed is not on disk yet
  }
  return err;
}

void MaSaveConfigSoon() {
  if (gSaveDue == 0) gSaveDue = Now() + kMaSaveDelay;
}

std::int64_t MaConfigSaveDue() { return gSaveDue; }

void MaConfigIdle() {
  if (gSaveDue != 0 && Now() >= gSaveDue) MaSaveConfig();
}

void MaResetConfigSaves() { gSaveDue = 0; }

bool MaFitsBareValue(std::string_view value) {
  return value.find_first_of(" >=\"\r\n") == std::string_view::npos;
}

bool MaFitsQuotedValue(std::string_view value) {
  return value.find('"') == std::string_view::npos;
}

bool MaFitsElementText(std::string_view value) {
  return value.find("</") == std::string_view::npos && MaAsElementText(value) == value;
}

std::string_view MaAsElementText(std::string_view value) {
  std::size_t start = value.find_first_not_of(" \t\r\n");
  return start == std::string_view::npos ? std::string_view() : value.substr(start);
}
