/*
 * Keeps the authenticated-user list in memory and in the passwords file of fixed-size records, and
 * answers password checks, server commands and console requests that edit it. A load puts each
 * record at the head, so the list comes out in reverse file order; a save writes the list in
 * order. A lookup hashes the offered password with crypt and a fixed salt and compares the result
 * with the stored hashes. A group change reaches connected users holding that name through
 * grantGroup. Password attempts pass through the auth guard before and after the lookup.
 */
#include "session/auth.h"

#include <crypt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/check.h"
#include "core/file_save.h"
#include "core/log.h"
#include "session/auth_guard.h"
#include "users/groups.h"
#include "users/send.h"
#include "users/users.h"

std::list<USAuthUsersRec> gAuthUsers;

// One record of the passwords file; its first word (a link in memory once) is written as 0.
template <class Io>
void PrFields(Io& io, IoRec<Io, USAuthUsersRec>& rec) {
  // The name comes first and the password directly after it. regHash sits at kRegHash, and group
  // follows it at kGroup (72 + 4 = 76). ends closes the record at kSize.
  io.at(USAuthUsersRec::kName);
  io.text(rec.name);
  io.text(rec.password);
  io.at(USAuthUsersRec::kRegHash);
  io.u32(rec.regHash);
  io.s16(rec.group);
  io.ends(USAuthUsersRec::kSize);
}

namespace {

constexpr const char* kPasswdsFile = "passwds";
constexpr unsigned kFileMode = 0660;
// A two-character salt selects the traditional crypt, whose output is 13 characters; kHashLength
// checks for that.
constexpr const char* kSalt = "Wq";
constexpr std::size_t kHashLength = 13;

// Splits command arguments at single blanks: each field ends at the next blank (two blanks
// in a row give an empty field) and is cut to 32 characters.
std::vector<std::string> splitFields(std::string_view data, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::size_t blank = data.find(' ');
    // Example with count 3 and "a  b": the fields are "a", "", "b". Missing fields come back
    // empty, so f has count entries even for short input.
    out.emplace_back(data.substr(0, std::min(blank, kCStr32Size - 1)));
    data = blank == std::string_view::npos ? std::string_view() : data.substr(blank + 1);
  }
  return out;
}

const USAuthUsersRec* findAuth(std::string_view name, std::string_view password) {
  std::string hash = usHashPassword(password);
  // A failed hash matches nothing, so crypt failing never grants a group. The first match is the
  // newest record.
  if (hash.empty()) return nullptr;
  for (const USAuthUsersRec& rec : gAuthUsers)
    if (rec.name == name && rec.password == hash) return &rec;
  return nullptr;
}

// Gives a logged-on user a new group and tells it.
void grantGroup(USUserRec* u, std::int16_t group) {
  u->group = static_cast<std::uint16_t>(group);
  // Read after the group is stored, so the message and permissions are the new group's.
  const USGroupRec& g = usGroupOf(u);
  char text[128];
  std::snprintf(text, sizeof text, "You now have %s privileges", g.name.c_str());
  UsSendMsg(0, u, text);
  usSendPerm(u, g.permissions);
}

// For a check: where a damaged passwords file is damaged first, and how.
void reportAuthsDamage(std::string_view bytes) {
  const char* outcome = "a start keeps the file as passwds.bad and no authenticated user serves";
  // Finds the first whole record whose name or hash is not text and points at that field. If there
  // is none, the damage is the trailing part: 170 bytes give 2 whole records and an offset of 160
  // with 10 of 80 bytes.
  std::size_t whole = bytes.size() / USAuthUsersRec::kSize;
  for (std::size_t i = 0; i < whole; ++i) {
    std::size_t at = i * USAuthUsersRec::kSize;
    FileReader r(bytes.substr(at, USAuthUsersRec::kSize));
    USAuthUsersRec rec;
    PrGet(r, rec);
    if (!rec.name.printable() || !rec.password.printable()) {
      bool name = !rec.name.printable();
      MaCheckProblem(kPasswdsFile,
                     MaAtOffset(at + (name ? USAuthUsersRec::kName : USAuthUsersRec::kPassword)),
                     "user %zu's %s is not text: %s", i + 1, name ? "name" : "password hash",
                     outcome);
      return;
    }
  }
  MaCheckProblem(kPasswdsFile, MaAtOffset(whole * USAuthUsersRec::kSize),
                 "a record cut short (%zu of %zu bytes): %s",
                 bytes.size() % USAuthUsersRec::kSize, USAuthUsersRec::kSize, outcome);
}

// For a check: an authenticated user of a group the site does not have logs on as a guest.
void reportAuthGroups(std::string_view bytes) {
  constexpr std::size_t kSize = USAuthUsersRec::kSize;
  // Only whole records are read; a trailing part is left to reportAuthsDamage.
  for (std::size_t at = 0; at + kSize <= bytes.size(); at += kSize) {
    FileReader r(bytes.substr(at, kSize));
    USAuthUsersRec rec;
    PrGet(r, rec);
    if (rec.group < 0 || static_cast<std::size_t>(rec.group) >= gGroups.size())
      MaCheckProblem(kPasswdsFile, MaAtOffset(at + USAuthUsersRec::kGroup),
                     "user \"%s\" is of group %d, which the site does not have: a start lets it "
                     "log on as a guest", rec.name.c_str(), rec.group);
  }
}

}  // namespace

std::string usHashPassword(std::string_view plain) {
  // A std::string copy gives crypt a zero-terminated key.
  std::string key(plain);
  const char* hash = ::crypt(key.c_str(), kSalt);
  // A failing crypt returns null or a text starting with "*".
  if (!hash || hash[0] == '*' || std::strlen(hash) != kHashLength) return {};
  return hash;
}

void usLoadAuths() {
  gAuthUsers.clear();
  // Clears leftovers of an interrupted atomic save before the read.
  RemoveUnfinishedSaves(kPasswdsFile);
  std::string bytes;
  if (int err = ReadWholeFile(kPasswdsFile, bytes); err == ENOENT) {
    std::string hash = usHashPassword("Keep*Tower");
    if (hash.empty()) ErrorExit("Error creating default user %d", errno);
    // The built-in user of group 2 lives only in memory; nothing is written until a later save.
    gAuthUsers.push_front({CStr32("Lord"), CStr32(hash), 0, 2});
    MaCheckNote(kPasswdsFile, {}, "no such file: the built-in Lord, whose password is known to "
                "all, serves until authenticated users are saved");
    return;
  } else if (err != 0) {
    // A file that is there but cannot be read grants nothing, and stays for the operator.
    LogError(err, "reading passwords file %s", kPasswdsFile);
    MaCheckProblem(kPasswdsFile, {}, "cannot be read (%s): no authenticated user serves",
                   std::strerror(err));
    return;
  }
  FileReader r(bytes);
  // A size that is not a multiple of kSize makes the file damaged before any record is read.
  bool sound = bytes.size() % USAuthUsersRec::kSize == 0;
  // Stops at the first record that is not text. Records read so far are discarded below.
  while (sound && r.remaining() >= USAuthUsersRec::kSize) {
    USAuthUsersRec rec;
    PrGet(r, rec);
    sound = rec.name.printable() && rec.password.printable();
    gAuthUsers.push_front(rec);
  }
  if (sound) {
    if (gCheckOnly) reportAuthGroups(bytes);
    return;
  }
  if (gCheckOnly) reportAuthsDamage(bytes);
  // Nobody may gain a group from damage: the list starts empty, and so does the file.
  gAuthUsers.clear();
  std::string kept;
  // If the file cannot be moved aside, it stays, the list stays empty and nothing is saved over
  // it.
  if (int err = KeepAside(kPasswdsFile, &kept)) {
    LogError(err, "keeping damaged passwords file %s", kPasswdsFile);
    return;
  }
  LogString(0, "main", "Damaged passwords file kept as %s; no authenticated users",
            kept.c_str());
  // Writes an empty file in its place.
  usSaveAuths();
}

std::string usEncodeAuthsFile() {
  FileWriter w;
  for (const USAuthUsersRec& rec : gAuthUsers) PrPut(w, rec);
  return w.take();
}

int usSaveAuths() { return SaveFileAtomic(kPasswdsFile, usEncodeAuthsFile(), kFileMode); }

std::optional<std::int16_t> usCheckAuth(std::string_view name, std::string_view password) {
  const USAuthUsersRec* rec = findAuth(name, password);
  // The newest matching record's group.
  if (!rec) return std::nullopt;
  return rec->group;
}

int usAuthenticate(USUserRec* theUser, std::string_view name, std::string_view password) {
  // Rank-0 users are refused before the guard, so their attempts are never counted.
  if (usGroupOf(theUser).rank == 0) return UsSendMsg(0, theUser, "Members only");
  // A refusal has already told the user and counted the attempt.
  if (!usGuardAdmits(theUser, name)) return 0;
  const USAuthUsersRec* rec = findAuth(name, password);
  if (!rec) {
    int err = UsSendMsg(0, theUser, "Invalid name or password");
    // The message is sent first; the guard may then drop the connection.
    usGuardFailed(theUser, name);
    return err;
  }
  usGuardPassed(theUser);
  // The stored name, cut as every record name is, rather than the text typed.
  usSetAuthName(theUser, rec->name.view());
  grantGroup(theUser, rec->group);
  const char* groupName = usGroupOf(theUser).name.c_str();
  LogString(theUser->ref, "Auth", "%s %s", rec->name.c_str(), groupName);
  UsSendPage(theUser->ref, "%s given %s privileges", theUser->name.c_str(), groupName);
  return 0;
}

int usNewAuth(std::string_view name, std::string_view passwd, std::int16_t group) {
  std::string hash = usHashPassword(passwd);
  // The name is checked after being cut to the record's size, the same form that is stored.
  if (hash.empty() || !CStr32(name).printable()) return -1;
  gAuthUsers.push_front({CStr32(name), CStr32(hash), 0, group});
  // The save's error is returned; the record stays in the list either way.
  return usSaveAuths();
}

int usAuthUser(USUserRec* theUser, std::string_view data) {
  std::vector<std::string> f = splitFields(data, 3);
  int group = usFindGroup(f[2]);
  // An unknown group adds nothing and sends no reply.
  if (group < 0) return 0;
  LogString(theUser->ref, "NewAuth", "%s %s", f[0].c_str(), gGroups[group].name.c_str());
  usNewAuth(f[0], f[1], static_cast<std::int16_t>(group));
  return UsSendMsg(0, theUser, "Authentication record added");
}

int usAuthList(USUserRec* theUser) {
  for (const USAuthUsersRec& rec : gAuthUsers) {
    char line[512];
    // The registration hash is shown as 8 hex digits.
    std::snprintf(line, sizeof line, "%08lX %s %s", static_cast<unsigned long>(rec.regHash),
                  rec.name.c_str(), usGroup(static_cast<std::uint16_t>(rec.group)).name.c_str());
    UsSendLogMsg(theUser, line);
  }
  return 0;
}

int usAuthChngGrp(USUserRec* theUser, std::string_view data) {
  std::vector<std::string> f = splitFields(data, 2);
  USAuthUsersRec* rec = nullptr;
  for (USAuthUsersRec& r : gAuthUsers)
    if (r.name == f[0]) {
      rec = &r;
      break;
    }
  if (!rec) return UsSendMsg(0, theUser, "Authentication record not found");
  int group = usFindGroup(f[1]);
  // An unknown group leaves the record unchanged and sends no reply.
  if (group < 0) return 0;
  LogString(theUser->ref, "AuthChn", "%s %s", f[0].c_str(), gGroups[group].name.c_str());
  rec->group = static_cast<std::int16_t>(group);
  usSaveAuths();
  UsSendMsg(0, theUser, "Authentication record changed");
  // Every connected user logged on under that name gets the new group and its permissions.
  for (USUserRec* u : usUsersWithAuthName(rec->name.view())) grantGroup(u, rec->group);
  return 0;
}

int usSendAuthList(USUserRec* user) {
  PrSv_AuthLstRec list;
  std::int16_t entry = 0;
  for (const USAuthUsersRec& rec : gAuthUsers) {
    // Stops at 0xFFFF entries, since the count is 16 bits.
    if (list.auths.size() == 0xFFFF) break;  // the count is 16 bits
    list.auths.push_back({rec.name, rec.password, rec.group, entry++});
  }
  return UsSend(user, Msg_AuLs, PrEncode(list), true);
}

int usProcAuthLst(USUserRec* user, std::string_view data) {
  PrCl_AuthLstRec list;
  PrDecode(data, list);  // entries past the bytes received are not there to be read
  // What is saved must read back: the file's reader takes a control character for damage.
  for (const PrCl_AuthRec& e : list.auths)
    if (!e.name.printable() || (!e.passChngd && !e.password.printable()))
      return UsSendMsg(0, user, "A name or password holds a control character; nothing changed");
  // Reached only when every entry passed, so the list is replaced whole or not at all.
  gAuthUsers.clear();
  for (const PrCl_AuthRec& e : list.auths) {
    USAuthUsersRec rec;
    rec.name = e.name;
    if (e.passChngd) {
      std::string hash = usHashPassword(e.password.view());
      if (hash.empty()) continue;  // a password that cannot be hashed is skipped
      rec.password = hash;
    } else {
      // An unchanged password is the hash the console received from usSendAuthList, stored as it
      // came.
      rec.password = e.password;
    }
    rec.group = e.group;
    // Put at the head, so the saved order is the reverse of the console's list.
    gAuthUsers.push_front(rec);
    for (USUserRec* u : usUsersWithAuthName(rec.name.view()))
      if (u->group != static_cast<std::uint16_t>(rec.group)) grantGroup(u, rec.group);
  }
  // One save after the whole list is rebuilt.
  usSaveAuths();
  return 0;
}
