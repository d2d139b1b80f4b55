/*
 * Implements each vordactl subcommand as a run function that talks to the site through one or two
 * ClConsole exchanges and prints the result as a ClTable, in text or JSON. Read-only commands send
 * one request and decode the reply. Commands that change a list first read it, build the new list,
 * then send it together with a request to read it back. They report success only when the
 * read-back matches what was sent. Each run function returns a CtlStatus, with kCtlOk (zero) for
 * success, so callers chain steps as `if (int s = ...) return s;` and stop at the first failure,
 * whose reason is left in call.error.
 */
#include "client/vordactl_commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>

#include "client/table.h"
#include "client/visible_text.h"
#include "client/vordactl_forms.h"
#include "common/directory_records.h"
#include "common/room_records.h"

namespace {

// Stores the reason in call.error and returns kCtlRefused, so a caller can write `return
// refuse(call, ...)` in one step.
int refuse(CtlCall& call, std::string why) {
  call.error = std::move(why);
  return kCtlRefused;
}

void print(const CtlCall& call, const ClTable& t) {
  std::cout << (call.json ? t.Json() : t.Text());
}
void printRecord(const CtlCall& call, const ClTable& t) {
  std::cout << (call.json ? t.RecordJson() : t.RecordText());
}

// Sends the requests and collects what comes back before the barrier.
int exchange(ClConsole& c, CtlCall& call, const std::vector<ClConsole::Request>& requests,
             ClExchange& ex) {
  // Every payload is checked against kClMaxRequest before anything is sent, so an oversized list
  // is refused without touching the site.
  for (const ClConsole::Request& r : requests)
    if (r.second.size() > kClMaxRequest)
      return refuse(call, "the list is too long for one message");
  std::string why;
  // On success this returns kCtlOk, which is zero, so the `if (int s = exchange(...))` pattern
  // only leaves the caller on failure; a failed Ask yields kCtlUnreachable with Ask's reason.
  if (c.Ask(requests, ex, why)) return kCtlOk;
  call.error = why;
  return kCtlUnreachable;
}

// The record an answer carries; false when the answer did not come (a refusal).
template <typename Rec>
bool answer(const ClExchange& ex, std::uint32_t code, Rec& rec) {
  // Last takes the most recent message of that code in the exchange, so a read-back sent after an
  // earlier echo of the same code wins.
  const ClMessage* m = ex.Last(code);
  if (!m) return false;
  PrDecode(m->payload, rec);  // the whole entries present
  return true;
}

std::string hex(std::uint32_t v, int digits) {
  char b[16];
  // Zero-padded, upper-case hex of a fixed width: hex(0xFF, 8) gives "000000FF". The 16-byte
  // buffer holds the 8 digits used here.
  std::snprintf(b, sizeof b, "%0*X", digits, v);
  return b;
}

// ---- Users and rooms ------------------------------------------------------------------------

int runUsers(ClConsole& c, CtlCall& call) {
  ClExchange ex;
  // Only the user list is requested, yet the room list is read as well; if it is absent, rooms
  // stays empty and every user outside room 0 shows "?".
  if (int s = exchange(c, call, {{Msg_Ulls, {}}}, ex)) return s;
  PrSv_RoomListRec rooms;
  PrSv_UserListRec users;
  answer(ex, Msg_Rmls, rooms);  // sent first, to name the users' rooms
  if (!answer(ex, Msg_Ulls, users)) return refuse(call, ex.Said("the server sent no user list"));
  std::map<std::int16_t, std::string> roomNames;
  for (const PrSv_RmLstInfoRec& r : rooms.rooms) roomNames[r.roomNum] = r.name.view();
  ClTable t({{"NAME", "name"}, {"ROOM", "room"}, {"ROOM ID", "room_id"}});
  for (const PrSv_UserLstInfoRec& u : users.users) {
    auto room = roomNames.find(static_cast<std::int16_t>(u.roomNum));
    // Room 0 shows an empty room name; a room number missing from the room list shows "?".
    std::string where = u.roomNum == 0 ? "" : room != roomNames.end() ? room->second : "?";
    t.Add({ClCell::Text(u.name.view()), ClCell::Text(where), ClCell::Number(u.roomNum)});
  }
  print(call, t);
  return kCtlOk;
}

int runRooms(ClConsole& c, CtlCall& call) {
  ClExchange ex;
  if (int s = exchange(c, call, {{Msg_Rmls, {}}}, ex)) return s;
  PrSv_RoomListRec rooms;
  if (!answer(ex, Msg_Rmls, rooms)) return refuse(call, ex.Said("the server sent no room list"));
  ClTable t({{"ID", "id"}, {"NAME", "name"}, {"USERS", "users"}, {"LOCKED", "locked"}});
  for (const PrSv_RmLstInfoRec& r : rooms.rooms)
    t.Add({ClCell::Number(static_cast<std::uint16_t>(r.roomNum)), ClCell::Text(r.name.view()),
           ClCell::Number(r.numOccupants), ClCell::Flag(r.locked != 0)});
  print(call, t);
  return kCtlOk;
}

// ---- Groups ---------------------------------------------------------------------------------

ClTable groupTable(const std::vector<PrGrpRec>& groups) {
  // The columns are headed by kCtlGroupHeader, the same words CtlParseGroups skips as a header
  // line, so printed output can be fed back to groups load.
  ClTable t({{kCtlGroupHeader[0], "name"},
             {kCtlGroupHeader[1], "rank"},
             {kCtlGroupHeader[2], "permissions"},
             {kCtlGroupHeader[3], "commands"}});
  for (const PrGrpRec& g : groups)
    t.Add({ClCell::Text(g.name.view()), ClCell::Number(g.rank),
           ClCell::Number(g.permissions, "0x" + hex(g.permissions, 8)),
           ClCell::Number(g.cmnds, "0x" + hex(g.cmnds, 8))});
  return t;
}

int runGroupsShow(ClConsole& c, CtlCall& call) {
  ClExchange ex;
  if (int s = exchange(c, call, {{Msg_REGl, {}}}, ex)) return s;
  PrSv_GrpLstRec list;
  if (!answer(ex, Msg_GrLs, list)) return refuse(call, ex.Said("the server sent no group list"));
  print(call, groupTable(list.groups));
  return kCtlOk;
}

int runGroupsTitles(ClConsole& c, CtlCall& call) {
  ClExchange ex;
  // Both title lists are requested in one exchange, and the command is refused unless both answers
  // arrive.
  if (int s = exchange(c, call, {{Msg_REPm, {}}, {Msg_RECm, {}}}, ex)) return s;
  PrSv_MskLstRec perms, cmnds;
  if (!answer(ex, Msg_PrLs, perms) || !answer(ex, Msg_CmLs, cmnds))
    return refuse(call, ex.Said("the server sent no titles"));
  ClTable t({{"KIND", "kind"}, {"BIT", "bit"}, {"TITLE", "title"}});
  for (const auto& [kind, list] : {std::pair{"permission", &perms}, std::pair{"command", &cmnds}})
    for (const PrSv_MskRec& m : list->masks)
      t.Add({ClCell::Text(kind), ClCell::Number(m.mask, "0x" + hex(m.mask, 8)),
             ClCell::Text(m.name.view())});
  print(call, t);
  return kCtlOk;
}

bool sameGroup(const PrGrpRec& a, const PrGrpRec& b) {
  return a.name == b.name && a.rank == b.rank && a.permissions == b.permissions &&
         a.cmnds == b.cmnds;
}

int runGroupsLoad(ClConsole& c, CtlCall& call) {
  PrCl_GrpLstRec list;
  // CtlParseGroups caps the list at 65535 groups, so this cast cannot truncate.
  list.numGroups = static_cast<std::uint16_t>(call.groups.size());
  list.groups = call.groups;
  ClExchange ex;
  // The new list, a read-back of the groups and the authenticated users all go in one exchange, so
  // the check below sees the server's state right after the change.
  int s = exchange(c, call, {{Msg_GrLs, PrEncode(list)}, {Msg_REGl, {}}, {Msg_REAu, {}}}, ex);
  if (s) return s;
  PrSv_GrpLstRec back;
  // std::equal with two ranges also requires equal length, so any dropped, extra or reordered
  // group counts as not taken.
  if (!answer(ex, Msg_GrLs, back) || !std::equal(back.groups.begin(), back.groups.end(),
                                                 call.groups.begin(), call.groups.end(), sameGroup))
    return refuse(call, ex.Said("the server did not take the groups"));
  // Users hold their group by its number: one past the new list's end grants nothing sensible.
  PrSv_AuthLstRec auths;
  answer(ex, Msg_AuLs, auths);
  // Groups are numbered from 1, so with three groups any user whose group is above 3 is warned
  // about; the change itself still stands.
  for (const PrSv_AuthRec& a : auths.auths)
    if (a.group > static_cast<std::int16_t>(back.groups.size()))
      std::cerr << "vordactl: warning: authenticated user " << ClVisible(a.name.view())
                << " has group " << a.group << ", which the site no longer has\n";
  print(call, groupTable(back.groups));
  return kCtlOk;
}

// ---- Authenticated users --------------------------------------------------------------------

struct AuthSite {
  std::vector<PrSv_AuthRec> auths;
  // The vector holds groups numbered from 1: groups[0] is group 1, and group 0 has no entry.
  std::vector<PrGrpRec> groups;  // groups 1 on
};

std::string groupName(const AuthSite& site, std::int16_t group) {
  // For example, group 2 is named by groups[1]; group 0 and numbers past the list print as "#0" or
  // "#7".
  if (group >= 1 && static_cast<std::size_t>(group) <= site.groups.size())
    return std::string(site.groups[static_cast<std::size_t>(group) - 1].name.view());
  return "#" + std::to_string(group);
}

// A group by its exact name, else by its number; -1 for none.
int findGroup(const AuthSite& site, const std::string& word) {
  // A name match is tried first, so a group literally named "3" wins over group number 3.
  for (std::size_t i = 0; i < site.groups.size(); ++i)
    if (site.groups[i].name == word) return static_cast<int>(i + 1);
  long n = 0;
  // CtlNumber caps the number at the group count, and n >= 1 rules out 0. With four groups, "4"
  // gives 4, while "5" and "0" give -1.
  if (CtlNumber(word, site.groups.size(), n) && n >= 1) return static_cast<int>(n);
  return -1;
}

ClTable authTable(const AuthSite& site, const std::vector<PrSv_AuthRec>& auths) {
  ClTable t({{"NAME", "name"}, {"GROUP", "group"}, {"GROUP ID", "group_id"}});
  for (const PrSv_AuthRec& a : auths)
    t.Add({ClCell::Text(a.name.view()), ClCell::Text(groupName(site, a.group)),
           ClCell::Number(a.group)});
  return t;
}

int readAuths(ClConsole& c, CtlCall& call, AuthSite& site) {
  ClExchange ex;
  if (int s = exchange(c, call, {{Msg_REAu, {}}, {Msg_REGl, {}}}, ex)) return s;
  PrSv_AuthLstRec auths;
  PrSv_GrpLstRec groups;
  // The group list is read alongside the users so that their group numbers can be shown by name.
  if (!answer(ex, Msg_AuLs, auths) || !answer(ex, Msg_GrLs, groups))
    return refuse(call, ex.Said("the server sent no list of authenticated users"));
  site.auths = std::move(auths.auths);
  site.groups = std::move(groups.groups);
  return kCtlOk;
}

int runPasswdList(ClConsole& c, CtlCall& call) {
  AuthSite site;
  if (int s = readAuths(c, call, site)) return s;
  print(call, authTable(site, site.auths));
  return kCtlOk;
}

using AuthChange = std::function<int(std::vector<PrCl_AuthRec>&, const AuthSite&)>;

// Reads the list, changes it and sends it back whole, then checks the read-back: names and
// groups in order, and each hash that was sent back unchanged.
int rewriteAuths(ClConsole& c, CtlCall& call, const AuthChange& change) {
  AuthSite site;
  if (int s = readAuths(c, call, site)) return s;
  std::vector<PrCl_AuthRec> list;
  // passChngd 0 marks a hash being sent back as it was read; only edited entries set it to 1.
  for (const PrSv_AuthRec& a : site.auths) list.push_back({a.name, a.password, 0, a.group});
  // The change may refuse, for example on an unknown name; then nothing is sent and the site is
  // untouched.
  if (int s = change(list, site)) return s;
  PrCl_AuthLstRec out;
  // The list is bounded by what the server sent plus at most one added entry.
  out.numAuths = static_cast<std::uint16_t>(list.size());
  // The server puts each received entry at the head of its list, so sending [A, B, C] reversed as
  // C, B, A yields A, B, C on the site.
  out.auths.assign(list.rbegin(), list.rend());  // each entry goes to the head in turn
  ClExchange ex;
  if (int s = exchange(c, call, {{Msg_AuLs, PrEncode(out)}, {Msg_REAu, {}}}, ex)) return s;
  PrSv_AuthLstRec back;
  auto same = [](const PrSv_AuthRec& b, const PrCl_AuthRec& a) {
    // A changed password is not compared, since the read-back holds what the server stored for it,
    // not the text sent. Every other field must match in order, and the lengths must match too.
    return b.name == a.name && b.group == a.group && (a.passChngd || b.password == a.password);
  };
  if (!answer(ex, Msg_AuLs, back) ||
      !std::equal(back.auths.begin(), back.auths.end(), list.begin(), list.end(), same))
    return refuse(call, ex.Said("the list on the site is not the one sent; another change may "
                                "have come in between (see passwd list)"));
  // Group names come from the list read before the change, which the change cannot alter.
  print(call, authTable(site, back.auths));
  return kCtlOk;
}

bool named(const PrCl_AuthRec& a, const std::string& name) { return a.name == name; }

int runPasswdAdd(ClConsole& c, CtlCall& call) {
  const std::string& name = call.args[0];
  return rewriteAuths(c, call, [&](std::vector<PrCl_AuthRec>& list, const AuthSite& site) {
    // Duplicates are refused here, so passwd add never creates a second record of a name.
    if (std::any_of(list.begin(), list.end(), [&](auto& a) { return named(a, name); }))
      return refuse(call, name +
                              " is an authenticated user already (passwd set changes the "
                              "password)");
    int group = findGroup(site, call.args[1]);
    if (group < 0) return refuse(call, "the site has no group " + call.args[1]);
    // The new entry goes first in the list, and the read-back is expected in that same order;
    // passChngd 1 because its password is new.
    list.insert(list.begin(),
                {CStr32(name), CStr32(call.newPassword), 1, static_cast<std::int16_t>(group)});
    return int{kCtlOk};
  });
}

// Applies `change` to every record of the name; a refusal when there is none.
int changeNamed(ClConsole& c, CtlCall& call,
                const std::function<int(PrCl_AuthRec&, const AuthSite&)>& change) {
  const std::string& name = call.args[0];
  return rewriteAuths(c, call, [&](std::vector<PrCl_AuthRec>& list, const AuthSite& site) {
    bool found = false;
    // Every record with the name is changed, not just the first; the first refusal from change
    // stops the loop and aborts the whole rewrite.
    for (PrCl_AuthRec& a : list) {
      if (!named(a, name)) continue;
      found = true;
      if (int s = change(a, site)) return s;
    }
    return found ? int{kCtlOk} : refuse(call, "the site has no authenticated user " + name);
  });
}

int runPasswdSet(ClConsole& c, CtlCall& call) {
  return changeNamed(c, call, [&](PrCl_AuthRec& a, const AuthSite&) {
    a.password = call.newPassword;
    // Setting passChngd also exempts this entry's password from the read-back comparison in
    // rewriteAuths.
    a.passChngd = 1;
    return int{kCtlOk};
  });
}

int runPasswdGroup(ClConsole& c, CtlCall& call) {
  return changeNamed(c, call, [&](PrCl_AuthRec& a, const AuthSite& site) {
    // The group is looked up per matching record, against the group list read with the users.
    int group = findGroup(site, call.args[1]);
    if (group < 0) return refuse(call, "the site has no group " + call.args[1]);
    a.group = static_cast<std::int16_t>(group);
    return int{kCtlOk};
  });
}

int runPasswdRemove(ClConsole& c, CtlCall& call) {
  const std::string& name = call.args[0];
  return rewriteAuths(c, call, [&](std::vector<PrCl_AuthRec>& list, const AuthSite&) {
    // All records with the name are removed; if none moved past the end, the name was absent.
    auto gone = std::remove_if(list.begin(), list.end(), [&](auto& a) { return named(a, name); });
    if (gone == list.end()) return refuse(call, "the site has no authenticated user " + name);
    list.erase(gone, list.end());
    return int{kCtlOk};
  });
}

// ---- Bans -----------------------------------------------------------------------------------

// The identity moderation log lines show: the low 16 bits of UUID word 2, then word 3.
std::string banID(const PrBanRec& b) { return hex(b.UUID[2] & 0xFFFF, 4) + hex(b.UUID[3], 8); }

ClTable banTable(const std::vector<PrBanRec>& bans) {
  ClTable t({{"ID", "id"}, {"KEY", "key"}, {"NAME", "name"}, {"SANCTIONS", "sanctions"}});
  for (const PrBanRec& b : bans)
    t.Add({ClCell::Text(banID(b)), ClCell::Text(b.regHash[0] ? hex(b.regHash[0], 8) : ""),
           ClCell::Text(b.name.view()), ClCell::List(CtlSanctionNames(b.flags))});
  return t;
}

int readBans(ClConsole& c, CtlCall& call, PrBanLstRec& list) {
  ClExchange ex;
  if (int s = exchange(c, call, {{Msg_REBl, {}}}, ex)) return s;
  if (!answer(ex, Msg_BnLs, list)) return refuse(call, ex.Said("the server sent no ban list"));
  return kCtlOk;
}

int runBansList(ClConsole& c, CtlCall& call) {
  PrBanLstRec list;
  if (int s = readBans(c, call, list)) return s;
  print(call, banTable(list.bans));
  return kCtlOk;
}

// Sends back only the records of the identity, with the sanctions lifted: the server changes
// the flags of the record each entry names and leaves every other record alone.
int runBansLift(ClConsole& c, CtlCall& call) {
  PrBanLstRec list;
  if (int s = readBans(c, call, list)) return s;
  std::string id = call.args[0];
  // banID prints upper case, so the ID typed in lower case is raised to match.
  std::transform(id.begin(), id.end(), id.begin(), ::toupper);
  PrBanLstRec lifted;
  for (const PrBanRec& b : list.bans)
    if (banID(b) == id) lifted.bans.push_back(b);
  if (lifted.bans.empty()) return refuse(call, "the ban list has no record " + id);
  // With no sanctions named, call.lift is all ones, and this clears every flag.
  for (PrBanRec& b : lifted.bans) b.flags &= ~call.lift;
  ClExchange ex;
  if (int s = exchange(c, call, {{Msg_BnLs, PrEncode(lifted)}, {Msg_REBl, {}}}, ex)) return s;
  PrBanLstRec back;
  if (!answer(ex, Msg_BnLs, back)) return refuse(call, ex.Said("the server sent no ban list"));
  std::vector<PrBanRec> now;
  for (const PrBanRec& b : back.bans)
    if (banID(b) == id) now.push_back(b);
  // Only the records of this ID are checked: any of them still carrying a lifted bit means the
  // server did not take the change.
  if (std::any_of(now.begin(), now.end(), [&](auto& b) { return (b.flags & call.lift) != 0; }))
    return refuse(call, ex.Said("the server did not lift the sanctions"));
  print(call, banTable(now));
  return kCtlOk;
}

// ---- Sounds ---------------------------------------------------------------------------------

ClTable soundTable(const std::vector<PrSndRec>& sounds) {
  // The headers are the kCtlSoundHeader words that CtlParseSounds skips, so sounds list output
  // loads back.
  ClTable t({{kCtlSoundHeader[0], "name"}, {kCtlSoundHeader[1], "file"}});
  for (const PrSndRec& s : sounds)
    t.Add({ClCell::Text(s.name.view()), ClCell::Text(s.file.view())});
  return t;
}

int runSoundsList(ClConsole& c, CtlCall& call) {
  // This prints the console's own copy of the sound list; no request is sent.
  print(call, soundTable(c.sounds()));
  return kCtlOk;
}

// The server sends a new list to everyone, this user included; an empty one it sends to
// nobody, and then only the permission it needs tells whether it was taken (no sound is left
// to be refused).
int sendSounds(ClConsole& c, CtlCall& call, const std::vector<PrSndRec>& sounds) {
  ClExchange ex;
  if (int s = exchange(c, call, {{Msg_SdLs, PrEncode(PrSndLstRec{sounds})}}, ex)) return s;
  auto same = [](const PrSndRec& a, const PrSndRec& b) {
    return a.name == b.name && a.file == b.file;
  };
  PrSndLstRec back;
  // A non-empty list counts as taken only when the echoed list matches it entry by entry and in
  // length. An empty list draws no echo, so the kClPermConsole permission bit decides instead.
  bool taken = sounds.empty()
                   ? (c.permissions() & kClPermConsole) != 0
                   : answer(ex, Msg_SdLs, back) && std::equal(back.snds.begin(), back.snds.end(),
                                                              sounds.begin(), sounds.end(), same);
  if (!taken) return refuse(call, ex.Said("the server did not take the sounds"));
  print(call, soundTable(sounds));
  return kCtlOk;
}

int runSoundsAdd(ClConsole& c, CtlCall& call) {
  std::vector<PrSndRec> sounds = c.sounds();
  // CtlParseSound leaves exactly one entry in call.sounds.
  const PrSndRec& added = call.sounds.front();
  auto it =
      std::find_if(sounds.begin(), sounds.end(), [&](auto& s) { return s.name == added.name; });
  // A sound with the same name keeps its place and takes the new file; otherwise the sound is
  // appended at the end.
  if (it != sounds.end())
    it->file = added.file;
  else
    sounds.push_back(added);
  return sendSounds(c, call, sounds);
}

int runSoundsRemove(ClConsole& c, CtlCall& call) {
  std::vector<PrSndRec> sounds = c.sounds();
  // This command has no parse step, so the name is matched as typed; every sound with that name is
  // removed.
  auto gone =
      std::remove_if(sounds.begin(), sounds.end(), [&](auto& s) { return s.name == call.args[0]; });
  if (gone == sounds.end()) return refuse(call, "the site has no sound " + call.args[0]);
  sounds.erase(gone, sounds.end());
  return sendSounds(c, call, sounds);
}

// The file's list replaces the site's sounds whole, in the file's order; an empty file sends an
// empty list.
int runSoundsLoad(ClConsole& c, CtlCall& call) { return sendSounds(c, call, call.sounds); }

// ---- Directory information ------------------------------------------------------------------

int readDirInfo(ClConsole& c, CtlCall& call, PrSv_DirInfoRec& info) {
  ClExchange ex;
  if (int s = exchange(c, call, {{Msg_REDI, {}}}, ex)) return s;
  if (!answer(ex, Msg_DrIn, info))
    return refuse(call, ex.Said("the server sent no directory information"));
  return kCtlOk;
}

int runDirInfoShow(ClConsole& c, CtlCall& call) {
  PrSv_DirInfoRec info;
  if (int s = readDirInfo(c, call, info)) return s;
  printRecord(call, CtlDirInfoTable(info));
  return kCtlOk;
}

// A change that is taken renames the site for everyone, this user included ("SNme").
int runDirInfoSet(ClConsole& c, CtlCall& call) {
  PrSv_DirInfoRec info;
  if (int s = readDirInfo(c, call, info)) return s;
  // Settings apply in command-line order, so a repeated key ends with its last value; keys not
  // given keep what the site sent.
  for (const auto& [key, value] : call.settings) CtlSetDirInfo(info, key, value);
  ClExchange ex;
  if (int s = exchange(c, call, {{Msg_DrIn, PrEncode(info)}, {Msg_REDI, {}}}, ex)) return s;
  PrSv_DirInfoRec back;
  // Both the rename notice (SNme) and the read-back must arrive, or the change is reported as not
  // taken.
  if (!ex.Last(Msg_SNme) || !answer(ex, Msg_DrIn, back))
    return refuse(call, ex.Said("the server did not take the directory information"));
  printRecord(call, CtlDirInfoTable(back));
  return kCtlOk;
}

// ---- Page -----------------------------------------------------------------------------------

// Staff hear their own page; anyone else is told the staff were paged, unless the text
// begins with ";", which asks for no such answer.
int runSay(ClConsole& c, CtlCall& call) {
  ClExchange ex;
  // The text is sent as a talk line beginning with "'page ", which CtlParseSay's 249-byte limit
  // leaves room for.
  std::string line = "'page " + call.text;
  if (int s = exchange(c, call, {{Msg_Talk, PrEncodePString(line)}}, ex)) return s;
  std::string own = "Page from " + c.name() + ": ";
  std::vector<std::string> said = ex.ServerTexts();
  std::string heard;
  for (const std::string& t : said) {
    std::string v = ClVisible(t);
    // The own-page prefix is matched on the visible form of the text, while the staff notice must
    // match the raw text exactly; the last match wins.
    if (v.rfind(own, 0) == 0 || t == "The staff has been paged") heard = v;
  }
  // call.text is never empty here, because CtlParseSay refuses an empty page. A quiet page from a
  // user without kClPermPages gets no answer at all, so an empty reply counts as success.
  bool quiet = call.text[0] == ';' && said.empty() && !(c.permissions() & kClPermPages);
  if (heard.empty() && !quiet) return refuse(call, ex.Said("the server did not take the page"));
  // In the quiet case the single answer cell holds an empty string.
  ClTable t(std::vector<ClColumn>{{"answer", "answer"}});
  t.Add({ClCell::Text(heard)});
  printRecord(call, t);
  return kCtlOk;
}

// Each row gives the word, the sub-word, the synopsis, the help text, the minimum and maximum
// argument counts (-1 for any number), whether a new password is read, the parse function and the
// run function. Only passwd add and passwd set read a password.
const CtlCommand kCommands[] = {
    {"users", nullptr, "", "the users on the site and their rooms", 0, 0, false, nullptr, runUsers},
    {"rooms", nullptr, "", "the rooms: id, name, users, locked", 0, 0, false, nullptr, runRooms},
    {"groups", "show", "", "the groups (group 0, the guests, is fixed)", 0, 0, false, nullptr,
     runGroupsShow},
    {"groups", "titles", "", "the titles of the permission and command bits", 0, 0, false, nullptr,
     runGroupsTitles},
    {"groups", "load", "FILE",
     "replace the groups with those in FILE, written\n"
     "as groups show prints them (- for standard input)",
     1, 1, false, CtlParseGroups, runGroupsLoad},
    {"passwd", "list", "", "the authenticated users and their groups", 0, 0, false, nullptr,
     runPasswdList},
    {"passwd", "add", "NAME GROUP", "add an authenticated user (GROUP: name or number)", 2, 2, true,
     CtlParseAuthName, runPasswdAdd},
    {"passwd", "set", "NAME", "give the authenticated user NAME a new password", 1, 1, true,
     CtlParseAuthName, runPasswdSet},
    {"passwd", "group", "NAME GROUP", "move the authenticated user NAME to GROUP", 2, 2, false,
     CtlParseAuthName, runPasswdGroup},
    {"passwd", "remove", "NAME", "remove the authenticated user NAME", 1, 1, false,
     CtlParseAuthName, runPasswdRemove},
    {"bans", "list", "", "the ban list: every client ever sanctioned", 0, 0, false, nullptr,
     runBansList},
    {"bans", "lift", "ID [SANCTION...]", "lift record ID's sanctions (all, or those named)", 1, 7,
     false, CtlParseLift, runBansLift},
    {"sounds", "list", "", "the site's sounds", 0, 0, false, nullptr, runSoundsList},
    {"sounds", "add", "NAME FILE", "add a sound, or give the sound NAME another file", 2, 2, false,
     CtlParseSound, runSoundsAdd},
    {"sounds", "remove", "NAME", "remove the sound NAME", 1, 1, false, nullptr, runSoundsRemove},
    {"sounds", "load", "FILE",
     "replace the sounds with those in FILE, written\n"
     "as sounds list prints them (- for standard input)",
     1, 1, false, CtlParseSounds, runSoundsLoad},
    {"dirinfo", "show", "", "the site's directory information", 0, 0, false, nullptr,
     runDirInfoShow},
    {"dirinfo", "set", "KEY=VALUE...",
     "change it; keys: name, url, icon, description,\n"
     "and hidden, private, members (yes or no)",
     1, -1, false, CtlParseSettings, runDirInfoSet},
    {"say", nullptr, "TEXT...", "page the staff with TEXT", 1, -1, false, CtlParseSay, runSay},
};

}  // namespace

// The span views the static table, so it stays valid for the whole run.
std::span<const CtlCommand> CtlCommands() { return kCommands; }
