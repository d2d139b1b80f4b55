/*
 * Runs fuzz inputs through three of the server's readers, each from a cleaned working folder and a
 * reset site, and returns the first broken invariant as a message or null. FzPalaceInput splits
 * its input into prefs and data files and tokenizes every one before PlConvert runs. It then
 * checks the rooms, converted pictures and files the import left behind. FzRoomDescInput writes
 * one description file, plain or zlib-packed with a chosen stated length, and compares what
 * RmGetRoomDesc gives. FzStoredFileInput writes one of four stored files and hands it to a checker
 * that loads, compares, saves and loads it again.
 */
#include "support/fuzz_readers.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/wire.h"
#include "core/file_save.h"
#include "core/limits.h"
#include "core/settings.h"
#include "palace/import.h"
#include "palace/pictures.h"
#include "palace/tokens.h"
#include "props/prop_cache.h"
#include "rooms/registry.h"
#include "rooms/room_desc.h"
#include "session/auth.h"
#include "session/bans.h"
#include "support/fuzz_site.h"
#include "support/site_compare.h"
#include "users/groups.h"

namespace {

// Views the fuzzer's bytes as characters without copying, so the view is only good while `data`
// is.
std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A missing file and a failed read both give an empty string, so a comparison with expected bytes
// cannot tell these apart from an empty file.
std::string readFile(const std::string& path) {
  std::string bytes;
  return ReadWholeFile(path, bytes) == 0 ? bytes : std::string();
}

// Uses lstat, so a symbolic link counts as present even when its target does not exist.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// ---- Palace import ----

constexpr std::string_view kPalaceSplit = "\n#=\n";

// The GIFs the import would have converted.
std::vector<std::string>& converted() {
  // A function-local static lasts across inputs, which is why FzPalaceInput clears it before each
  // import.
  static std::vector<std::string> paths;
  return paths;
}

// The name of one of the input's files.
bool inputFileName(std::string_view name) {
  // For example "rooms.txt" passes, while ".hidden", "a/b" or a 33-character name fails, and the
  // piece carrying it is dropped.
  return !name.empty() && name.size() <= 32 && name[0] != '.' &&
         name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                "0123456789._-") == std::string_view::npos;
}

// True for an absolute path or any ".." component, e.g. "x/../y"; "a..b" is false. Because the
// loop runs while `at <= size`, the part after the last slash is checked too.
bool leavesFolder(std::string_view path) {
  if (path.empty()) return false;
  if (path.front() == '/') return true;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = std::min(path.find('/', at), path.size());
    if (path.substr(at, end - at) == "..") return true;
    at = end + 1;
  }
  return false;
}

// Tokenizes a file as the import does, checking every item against the tokenizer's rules;
// *outside is set when a PICFOLDER or ROOMSFILE names a path outside the working folder.
const char* tokenFault(const std::string& path, bool* outside) {
  PlFile file;
  // A file that cannot be opened has nothing to check, so it is no fault.
  if (file.Open(path) != 0) return nullptr;
  PlTokenLine line;
  while (plReadTokenized(file, line) != 0) {
    for (const PlItem& item : line) {
      // Code 0 marks a plain word and any other code a keyword, so the codes allowed run from 0 to
      // kPlNumTokens inclusive.
      if (item.code < 0 || item.code > static_cast<int>(kPlNumTokens))
        return "an item's keyword code is out of range";
      if (item.code != 0) {
        if (!item.text.empty()) return "a keyword item carries text";
        continue;
      }
      if (item.text.empty()) return "an empty word";
      if (item.text.size() > limits::kMaxPalaceLine) return "a word longer than a line";
      // A quoted string may hold blanks and keyword prefixes, so only a line break inside it is
      // refused.
      if (item.text[0] == '"') {
        if (item.text.find_first_of("\r\n") != std::string::npos)
          return "a quoted string runs past its line";
        continue;
      }
      // The explicit length of 5 keeps the zero byte in the set; without it the literal would end
      // at the \0.
      if (item.text.find_first_of(std::string_view(" \t\r\n\0", 5)) != std::string::npos)
        return "a word holds a blank";
      // Comparing the first character first skips the full starts_with for most keywords.
      for (const char* keyword : PlCommandTokens)
        if (item.text[0] == keyword[0] && item.text.starts_with(keyword))
          return "a word begins with a keyword";
    }
    // Only a line whose first argument is a plain word is checked. Finding one does not stop the
    // scan, so the file's later items are still held to the rules.
    if ((line[0].code == PlTk_PICFOLDER || line[0].code == PlTk_ROOMSFILE) && line.size() >= 2 &&
        line[1].code == 0 && leavesFolder(plUnquote(line[1].text)))
      *outside = true;
  }
  return nullptr;
}

// Every file under the working folder, as paths from it.
std::set<std::string> filesMade() {
  // Paths come out relative to the working folder, e.g. "media/rm1.rmd". Folders are left out, so
  // an empty folder the import made is not counted.
  std::set<std::string> out;
  std::error_code ec;
  // The error_code overloads make an unreadable entry end the walk instead of throwing.
  for (auto it = std::filesystem::recursive_directory_iterator(".", ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_directory(ec)) out.insert(it->path().lexically_relative(".").string());
  }
  return out;
}

// Checks every registered room and every converted picture. It erases each room's description file
// from *files, so what remains afterwards is whatever the import wrote besides descriptions.
const char* roomsFault(std::set<std::string>* files) {
  std::string media(gBasePath.view());
  // Normalizing and dropping the trailing slash turns "media/" into "media", so the key built
  // below is "media/rm5.rmd", the same form filesMade gives.
  std::string folder = std::filesystem::path(media).lexically_normal().string();
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  for (std::uint32_t room = RmStartIterator(); room; room = RmNextRoom(room)) {
    const Rm_RoomRec* r = rmGetRoomPtr(room);
    std::string file = "rm" + std::to_string(r->id) + ".rmd";
    // The file name is built before this range check because both checks need it.
    if (r->id < 1 || r->id > 32767) return "a room was added without an id from 1 to 32767";
    if (r->src.view() != file || r->desc.view() != file)
      return "a room does not name its description file";
    std::string text = readFile(media + file);
    // A description must have both its opening tag and its closing tag with the final carriage
    // return, so a file cut short anywhere fails.
    if (!text.starts_with("<roomdesc background=") || !text.ends_with("</roomdesc>\r"))
      return "a room's description file is not whole";
    if (text.find('\0') != std::string::npos) return "a room's description holds a zero byte";
    files->erase((folder.empty() || folder == "." ? "" : folder + "/") + file);
  }
  // Each converter path must be the media folder plus one name not starting with '.':
  // "media/a.gif" passes, while "media/sub/a.gif" and "media/.x" fail.
  for (const std::string& gif : converted()) {
    std::string_view name(gif);
    if (!name.starts_with(media)) return "the converter was given a path outside the media folder";
    name.remove_prefix(media.size());
    if (name.empty() || name[0] == '.' || name.find('/') != std::string_view::npos)
      return "the converter was given a name that is not a plain file's";
  }
  return nullptr;
}

}  // namespace

const char* FzPalaceInput(const std::uint8_t* data, std::size_t size) {
  // Keeps only the log, then makes empty psdata and media folders for the pieces and the import's
  // output.
  FzEnterWorkFolder({"vorda.log"}, {"psdata", "media"});
  FzStartLog();
  FzResetSite();
  converted().clear();
  // The converter only records each path, so roomsFault can check what the import would have
  // converted.
  PlSetConverter([](const std::string& gif) { converted().push_back(gif); });
  FzWriteFile("media/a.gif", "GIF89a");  // a picture the rule converts

  std::string_view in = asText(data, size);
  std::set<std::string> inputs;
  // The `piece == 0` test writes an empty pserver.prefs even for empty input. For example
  // "A\n#=\nrooms\nB" gives prefs "A" and psdata/rooms "B".
  for (std::size_t piece = 0; !in.empty() || piece == 0; ++piece) {
    std::size_t cut = in.find(kPalaceSplit);
    std::string_view text = in.substr(0, cut);
    in = cut == std::string_view::npos ? std::string_view() : in.substr(cut + kPalaceSplit.size());
    std::string path = "psdata/pserver.prefs";
    // In later pieces the first line is the file name and the rest its text. A later piece with
    // the same name overwrites the earlier file, and the set keeps one path for it.
    if (piece > 0) {
      std::size_t eol = text.find('\n');
      std::string_view name = text.substr(0, eol);
      text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
      if (!inputFileName(name)) continue;
      path = "psdata/" + std::string(name);
    }
    FzWriteFile(path, text);
    inputs.insert(path);
  }
  // Every input is tokenized before the import, so a tokenizer fault returns before PlConvert ever
  // runs.
  bool outside = false;
  for (const std::string& path : inputs)
    if (const char* fault = tokenFault(path, &outside)) return fault;
  // Inputs naming a folder outside the working folder stop here with no fault and no import.
  if (outside) return nullptr;

  gDebugFlag = 1;  // the import's debug lines are part of what it does
  PlConvert();
  gDebugFlag = 0;
  // Starting from every file present, roomsFault, the input files, the log and the seeded GIF are
  // taken away; anything still left counts as an extra write.
  std::set<std::string> files = filesMade();
  if (const char* fault = roomsFault(&files)) return fault;
  for (const std::string& f : inputs) files.erase(f);
  files.erase("vorda.log");
  files.erase("media/a.gif");
  if (!files.empty()) return "the import wrote a file that is no room's description";
  // This is last because FzConfigFault ends the site by reading it back into a reset one.
  return FzConfigFault();
}

// ---- Room description files ----

const char* FzRoomDescInput(const std::uint8_t* data, std::size_t size) {
  // Empty input has no control byte, so nothing runs.
  if (size == 0) return nullptr;
  FzEnterWorkFolder({"vorda.log"}, {"media"});
  FzStartLog();
  FzResetSite();
  // Bit 0 picks the extension and bit 1 whether the rest is wrapped as a packed file.
  bool rmz = data[0] & 1, made = data[0] & 2;
  std::string name = rmz ? "desc.rmz" : "desc.rmd";
  std::string_view rest = asText(data + 1, size - 1);
  std::string file(rest);
  std::uint32_t stated = 0;
  if (made) {
    // compressBound sizes the buffer for the worst case; compress lowers `packed` to the real
    // length, and the resize trims to that.
    uLongf packed = compressBound(rest.size());
    std::string z(packed, '\0');
    if (compress(reinterpret_cast<Bytef*>(z.data()), &packed,
                 reinterpret_cast<const Bytef*>(rest.data()), rest.size()) != Z_OK)
      return nullptr;
    z.resize(packed);
    stated = static_cast<std::uint32_t>(rest.size());
    // Bits 2-3 pick the stated length: 0 exact, 1 one more, 2 one less (never below 0), 3 100000
    // more. For example, a 10-byte rest with bits 2-3 set to 2 states 9.
    switch ((data[0] >> 2) & 3) {
      case 1: stated += 1; break;
      case 2: stated = stated ? stated - 1 : 0; break;
      case 3: stated += 100000; break;
      default: break;
    }
    WireWriter w;
    w.u32(stated);
    // The file is "rmz ", then the stated length as WireWriter writes a u32, then the zlib stream.
    file = "rmz " + w.str() + z;
  }
  FzWriteFile("media/" + name, file);
  std::uint32_t room = 0;
  // Room id 1 gets the file's name as both its source and its description, so RmGetRoomDesc reads
  // that file.
  RmAddRoom(1, 0, RmDefMaxOcc, RmDefWidth, RmDefHeight, "Room", name.c_str(), name.c_str(), &room);
  std::string text = RmGetRoomDesc(room);

  if (text.find('\0') != std::string::npos) return "a description text holds a zero byte";
  if (text.size() > limits::kMaxRoomDesc) return "a description text passes its cap";
  // What each file must give: its bytes up to the first zero, or the text it was made of.
  std::string_view raw(file.c_str());
  // The text a packed file was made of, cut at its first zero byte, to match a reader that stops
  // there.
  std::string_view madeText = rest.substr(0, rest.find('\0'));
  // Any file longer than the cap plus 8 bytes must give an empty text, whichever kind it is.
  if (file.size() > limits::kMaxRoomDesc + 8) {
    if (!text.empty()) return "a file above the cap gave a text";
  } else if (!rmz) {
    if (text != raw) return "a plain description is not its bytes up to the first zero";
  } else if (made) {
    // A stated length too small for the text, or above the cap, makes the file no good one;
    // but a stated 0 lets zlib's one-call inflate take a one-byte text for an empty one.
    bool good = stated >= rest.size() && stated <= limits::kMaxRoomDesc;
    // For example, rest "hello" stated as 5 must give "hello"; stated as 4 it is no good, and the
    // file's bytes up to the first zero must come back instead.
    if (text != (good ? madeText : raw) && !(stated == 0 && text.empty()))
      return good ? "a well-formed .rmz file does not give its text back"
                  : "a .rmz file that is no good one does not give its bytes";
  } else if (text != raw && !file.starts_with("rmz ")) {
    // A hand-made ".rmz" starting "rmz " may decode to anything, so only files without that start
    // are held to their bytes.
    return "a file that is no .rmz file gave other than its bytes";
  }
  return nullptr;
}

// ---- Stored files ----

namespace {

// The order matches kStoredNames, so `data[0] % 4` indexes both the enum and the name.
enum StoredFile { kGroups, kPasswds, kBanlist, kPropIndex };
constexpr const char* kStoredNames[] = {"groups", "passwds", "banlist", "propcache.idx"};

// For example "0a1f.prp" passes, while "0A1F.prp", ".prp" and a name of 17 digits fail.
bool isPropFileName(std::string_view name) {
  if (!name.ends_with(".prp")) return false;
  std::string_view digits = name.substr(0, name.size() - 4);
  return !digits.empty() && digits.size() <= 16 &&
         digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

const char* groupsFault(std::string_view bytes) {
  usLoadGroupsFile();
  // The table must hold the guests' group and at most 0xFFFF groups in all.
  if (gGroups.empty() || gGroups.size() > 0xFFFF) return "the group table's size is out of range";
  if (gGroups[0].name.view() != kUsGuestGroupName || gGroups[0].rank != 0)
    return "group 0 is not the guests'";
  for (std::size_t i = 1; i < gGroups.size(); ++i)
    if (gGroups[i].rank == 0) return "a group besides the guests' has rank 0";
  // The copy is taken before UsSetupDefaultGroups overwrites gGroups, so the loaded table can be
  // compared with the defaults.
  std::vector<USGroupRec> loaded = gGroups;
  // Whether "groups.bad" exists after loading is how the checker tells that the loader judged the
  // file damaged.
  if (exists("groups.bad")) {
    if (readFile("groups.bad") != bytes) return "the damaged groups file was not kept whole";
    UsSetupDefaultGroups();
    if (!SameGroups(loaded, gGroups)) return "a damaged groups file left groups other than the defaults";
    if (!SameGroups(usDecodeGroupsFile(readFile("groups")), gGroups))
      return "a damaged groups file was not replaced by the defaults";
  } else {
    if (readFile("groups") != bytes) return "a sound groups file was changed";
    for (const USGroupRec& g : loaded)
      if (!g.name.printable()) return "a group name that is not text was taken";
  }
  // This is recorded before saving: when "groups.bad" already exists, a second damaged judgment is
  // looked for as "groups.bad.1".
  bool kept = exists("groups.bad");
  usSaveGroups();
  usLoadGroupsFile();
  if (exists(kept ? "groups.bad.1" : "groups.bad")) return "the saved groups file reads as damaged";
  return SameGroups(loaded, gGroups) ? nullptr : "the saved groups read back different";
}

const char* passwdsFault(std::string_view bytes) {
  usLoadAuths();
  std::list<USAuthUsersRec> loaded = gAuthUsers;
  if (exists("passwds.bad")) {
    if (readFile("passwds.bad") != bytes) return "the damaged passwords file was not kept whole";
    if (!loaded.empty()) return "a damaged passwords file left authenticated users";
  } else {
    if (readFile("passwds") != bytes) return "a sound passwords file was changed";
    // The expected count is `bytes.size() / kSize` rounded down; for example 2.5 records' worth of
    // bytes must load 2.
    if (loaded.size() != bytes.size() / USAuthUsersRec::kSize)
      return "a sound passwords file lost records";
    for (const USAuthUsersRec& a : loaded)
      if (!a.name.printable() || !a.password.printable())
        return "a name or hash that is not text was taken";
  }
  // As with groups, the name that would show a damaged reload depends on whether ".bad" already
  // exists.
  bool kept = exists("passwds.bad");
  usSaveAuths();
  usLoadAuths();
  loaded.reverse();  // a load puts each record at the head
  if (exists(kept ? "passwds.bad.1" : "passwds.bad"))
    return "the saved passwords file reads as damaged";
  return SameAuths(loaded, gAuthUsers) ? nullptr : "the saved passwords read back different";
}

// Follows the same load, compare, save and reload steps as passwdsFault, with bans in place of
// users.
const char* banlistFault(std::string_view bytes) {
  UsLoadBans();
  std::list<USBanRec> loaded = gBanList;
  if (exists("banlist.bad")) {
    if (readFile("banlist.bad") != bytes) return "the damaged ban list was not kept whole";
    if (!loaded.empty()) return "a damaged ban list left bans";
  } else {
    if (readFile("banlist") != bytes) return "a sound ban list was changed";
    if (loaded.size() != bytes.size() / USBanRec::kSize) return "a sound ban list lost records";
    for (const USBanRec& b : loaded)
      if (!b.name.printable()) return "a ban's name that is not text was taken";
  }
  bool kept = exists("banlist.bad");
  usSaveBans();
  UsLoadBans();
  // Reversed for the same reason as the passwords list, since each record loads at the head.
  loaded.reverse();
  if (exists(kept ? "banlist.bad.1" : "banlist.bad")) return "the saved ban list reads as damaged";
  return SameBans(loaded, gBanList) ? nullptr : "the saved ban list reads back different";
}

const char* propIndexFault(std::string_view bytes) {
  // A nonzero result from loading counts as a fault for any input bytes.
  if (PmLoadCache() != 0) return "a readable prop index was not loaded";
  PmCheckPropFolder();
  const PmCacheRec& c = gPmCache;
  if (c.usage.size() != c.props.size() || c.fileSize.size() != c.props.size())
    return "the prop cache's tables differ in length";
  // The first 4 bytes are not counted as entries, so an index of 4 plus 2 records' worth of bytes
  // allows at most 2. Inputs under 4 bytes skip this bound.
  if (bytes.size() >= 4 && c.props.size() > (bytes.size() - 4) / PmPropRec::kSize)
    return "the prop cache holds more entries than the index";
  for (const PmPropRec& p : c.props)
    if (!isPropFileName(p.fileName.view())) return "a prop entry names a file this cache never gives";
  // The index on disk after loading and checking must be at least as long as the input.
  if (readFile("propcache.idx").size() < bytes.size()) return "the prop index was shortened";
  // The loaded entries are copied before the save and reload, so the round trip can be compared.
  std::vector<PmPropRec> loaded = c.props;
  PmSaveCache();
  PmLoadCache();
  return SameProps(loaded, gPmCache.props) ? nullptr : "the saved prop index reads back different";
}

}  // namespace

const char* FzStoredFileInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return nullptr;
  FzEnterWorkFolder({"vorda.log"}, {"media/props"});
  FzStartLog();
  FzResetSite();
  // For example 0x83 picks "propcache.idx" (0x83 % 4 is 3) with debug logging on.
  auto which = static_cast<StoredFile>(data[0] % 4);
  std::string_view bytes = asText(data + 1, size - 1);
  // The file is written under its stored name before the checker loads it.
  FzWriteFile(kStoredNames[which], bytes);
  gDebugFlag = (data[0] & 0x80) ? 1 : 0;
  const char* fault = nullptr;
  switch (which) {
    case kGroups: fault = groupsFault(bytes); break;
    case kPasswds: fault = passwdsFault(bytes); break;
    case kBanlist: fault = banlistFault(bytes); break;
    case kPropIndex: fault = propIndexFault(bytes); break;
  }
  // Cleared so debug logging does not carry into the next input.
  gDebugFlag = 0;
  return fault;
}
