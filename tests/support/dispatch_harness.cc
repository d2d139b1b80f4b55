#include "support/dispatch_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/protocol.h"
#include "core/clock.h"
#include "core/limits.h"
#include "core/settings.h"
#include "props/prop_cache.h"
#include "rooms/registry.h"
#include "session/auth.h"
#include "session/bans.h"
#include "session/chat.h"
#include "session/dispatch.h"
#include "site/config.h"
#include "support/fuzz_site.h"
#include "support/site_compare.h"
#include "users/groups.h"
#include "users/users.h"
#include "wiring.h"

namespace {

// Connection references of the harness users: far above any the network layer hands out, so
// they name no connection and every reply is dropped after it was built.
constexpr std::uint32_t kFakeConnection = 0x7F000000;
constexpr std::int64_t kClock = 1'700'000'000;

struct SiteUser {
  const char* nick;
  std::uint16_t group;  // 0 guest, 1 member, 2 staff ("Lord"), 3 senior member
  std::int16_t room;    // room id it ends up in
};
const SiteUser kUsers[] = {
    {"Ann", 0, 1}, {"Bob", 1, 2}, {"Cy", 2, 3}, {"Di", 3, 4}, {"Ed", 0, 5}, {"Fay", 1, 5},
};
constexpr std::size_t kNumUsers = sizeof kUsers / sizeof kUsers[0];

// The site's files are written in the working folder (in memory where the machine allows):
// the configuration, groups, passwords, ban list, prop index and files, uploads and the log.
constexpr const char* kIndexFile = "propcache.idx";
const char kEmptyIndex[4] = {0, 0, 0, 0};

struct Harness {
  std::vector<std::uint32_t> codes = usDispatchCodes();
  std::uint32_t users[kNumUsers] = {};
  bool kept = false;  // the built site is kept (SiteKeepForTest)
};

Harness& harness() {
  static Harness h;
  return h;
}

void addRoom(std::uint16_t id, const char* name, std::uint32_t flags) {
  RmAddRoom(id, flags, RmDefMaxOcc, RmDefWidth, RmDefHeight, name, "pic.png", "pic.png", nullptr);
}

USUserRec* logOn(std::uint32_t connection, const char* nick, std::uint32_t uuid,
                 std::int16_t room) {
  std::uint32_t ref = 0;
  if (UsNewUser(connection, &ref) != 0) return nullptr;
  USUserRec* u = usIsUser(ref);
  PrCl_IdentRec id;
  id.UUID[0] = 0x56C0DE00;
  id.UUID[3] = uuid;
  id.Nick = nick;
  id.Capabilities = kPrCapCompress;
  id.RoomNum = room;
  u->recvBuffer = PrBuildMessage(Msg_Idn2, PrEncode(id), false);
  usHandleReceived(u);
  return u;
}

// The working folder as every input finds it: an empty log, an empty prop index beside an
// empty prop folder (so uploads are stored and counted), nothing else.
void resetFiles() {
  ClockFreeze(kClock);
  FzEnterWorkFolder({"vorda.log"}, {"media/props"});
  FzStartLog();
  FzWriteFile(kIndexFile, std::string_view(kEmptyIndex, sizeof kEmptyIndex));
}

void buildSite(Harness& h) {
  FzResetSite();
  PmLoadCache();
  PmCheckPropFolder();

  addRoom(1, "Gate", RmFl_Gate);
  addRoom(2, "Vault", 0);
  addRoom(3, "Staff Room", RmFl_Staff);
  addRoom(4, "Members", RmFl_Members);
  addRoom(5, "Quiet", RmFl_NoWhisper | RmFl_NoSpoof | RmFl_NoLooseProps);
  addRoom(6, "Timeout", RmFl_Timeout | RmFl_Hidden | RmFl_Private);

  for (std::size_t i = 0; i < kNumUsers; ++i) {
    // Straight into their rooms, but for staff: only staff may enter the staff room.
    bool staff = kUsers[i].group == 2;
    USUserRec* u = logOn(kFakeConnection + static_cast<std::uint32_t>(i), kUsers[i].nick,
                         static_cast<std::uint32_t>(100 + i), staff ? 1 : kUsers[i].room);
    h.users[i] = u ? u->ref : 0;
    if (!u) continue;
    u->group = kUsers[i].group;
    if (RmGetID(u->currRoom) != kUsers[i].room) UsSetRoom(u, kUsers[i].room);
  }
  // Locked with its occupant inside.
  for (std::uint32_t r = RmStartIterator(); r; r = RmNextRoom(r))
    if (RmGetID(r) == 2) rmGetRoomPtr(r)->locked = 1;
  UsIdle();
  FzStartLog();  // an input's log holds its own lines only, however its site came to be
}

// The site every input starts from: built once and kept, then put back for each input, as
// building it (six log-ons) costs several times what most inputs do.
void startSite(Harness& h, bool afresh) {
  resetFiles();
  if (afresh || !h.kept) {
    buildSite(h);
    if (!h.kept) SiteKeepForTest();
    h.kept = true;
  } else {
    FzPutBackSite();
  }
}

// What the input did, as far as it shows: its log lines, every user's state at the end (the
// log does not show them all) and the site's configuration.
std::string trace() {
  std::ifstream in("vorda.log", std::ios::binary);
  std::string out{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (const USUserRec* u = gUserList; u; u = u->nextUser) {
    char line[200];
    std::snprintf(line, sizeof line,
                  " user %x #%d %d %x room %d at %d,%d face %d/%x group %d props %zu ignored by "
                  "%zu\n",
                  u->ref, u->ID, u->state, u->flags, RmGetID(u->currRoom), u->horzPos,
                  u->vertPos, u->faceNumber, u->faceColor, u->group,
                  u->propList ? u->propList->size() : 0, u->ignoreList.size());
    out += u->name.view();
    out += line;
  }
  return out + MaConfigText();
}

// The first broken invariant of the site, or null.
const char* siteFault() {
  int count = 0;
  const USUserRec* before = nullptr;
  for (const USUserRec* u = gUserList; u; before = u, u = u->nextUser) {
    if (u->prevUser != before) return "user list back link";
    if (usIsUser(u->ref) != u) return "user reference does not name its record";
    if (u->recvBuffer.size() > limits::kMaxUserRecvBuffer) return "receive buffer over its cap";
    if (u->currRoom) {
      const Rm_RoomRec* r = rmGetRoomPtr(u->currRoom);
      if (!r) return "user in a room that does not exist";
      if (std::count(r->user.begin(), r->user.end(), u->ref) != 1)
        return "user not listed exactly once by its room";
    }
    if (++count > 10000) return "user list loops";
  }
  if (count != gNumUsers) return "gNumUsers differs from the user list";
  before = nullptr;
  for (const USUserRec* u = gUserupdtList; u; before = u, u = u->nextUsrupdt)
    if (u->prevUsrupdt != before) return "user update list back link";

  int rooms = 0;
  std::vector<std::uint16_t> ids;
  for (std::uint32_t room = RmStartIterator(); room; room = RmNextRoom(room)) {
    const Rm_RoomRec* r = rmGetRoomPtr(room);
    if (!r) return "room list names a freed room";
    if (++rooms > 100000) return "room list loops";
    ids.push_back(r->id);
    if (r->userCount != static_cast<int>(r->user.size())) return "room userCount differs";
    for (std::uint32_t ref : r->user) {
      const USUserRec* u = usIsUser(ref);
      if (!u) return "room lists a user that is gone";
      if (u->currRoom != room) return "room lists a user who is elsewhere";
    }
  }
  if (rooms != RMNumRooms) return "RMNumRooms differs from the room list";

  // Every counted use of a prop, worn or lying in a room, is one the cache counts.
  std::vector<std::uint32_t> uses(gPmCache.props.size());
  auto tally = [&](const PmUse& use, const PrPropID& id) {
    if (!use.counted()) return true;
    for (std::size_t i = 0; i < gPmCache.props.size(); ++i)
      if (gPmCache.props[i].ID == id) return ++uses[i], true;
    return false;
  };
  for (const USUserRec* u = gUserList; u; u = u->nextUser)
    if (u->propList)
      for (const UsWornProp& p : *u->propList)
        if (!tally(p.use, p.propID)) return "a worn prop counts in a cache that lacks it";
  for (std::uint32_t room = RmStartIterator(); room; room = RmNextRoom(room))
    for (const Rm_LsPrpRec& lp : rmGetRoomPtr(room)->looseProps)
      if (!tally(lp.use, lp.propID)) return "a loose prop counts in a cache that lacks it";
  for (std::size_t i = 0; i < uses.size(); ++i)
    if (uses[i] != gPmCache.usage[i]) return "a prop's usage differs from its counted uses";
  std::sort(ids.begin(), ids.end());
  if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) return "two rooms share an id";
  return nullptr;
}

// Every file the site saves, saved from what memory holds and read back by the server's own
// readers, must give the same site; null when it does. Ends the site.
const char* readBackFault() {
  std::vector<USGroupRec> groups = gGroups;
  if (usSaveGroups() != 0) return "cannot save groups";
  usLoadGroupsFile();
  if (!SameGroups(groups, gGroups)) return "the saved groups read back different";

  // A load puts each record at the head, so these lists come back reversed.
  std::list<USAuthUsersRec> auths = gAuthUsers;
  if (usSaveAuths() != 0) return "cannot save passwds";
  usLoadAuths();
  auths.reverse();
  if (!SameAuths(auths, gAuthUsers)) return "the saved passwords read back different";

  std::list<USBanRec> bans = gBanList;
  if (usSaveBans() != 0) return "cannot save the ban list";
  UsLoadBans();
  bans.reverse();
  if (!SameBans(bans, gBanList)) return "the saved ban list reads back different";

  std::vector<PmPropRec> props = gPmCache.props;
  PmSaveCache();
  PmLoadCache();
  if (!SameProps(props, gPmCache.props)) return "the saved prop index reads back different";

  return FzConfigFault();
}

USUserRec* sender(const Harness& h, std::uint8_t selector) {
  return usIsUser(h.users[(selector & 0x7F) % kNumUsers]);
}

void runRecords(Harness& h, const std::uint8_t* p, std::size_t n, DhResult& out) {
  while (n >= 4) {
    std::uint32_t code = h.codes[p[0] % h.codes.size()];
    std::uint8_t who = p[1];
    std::size_t len = std::min<std::size_t>(n - 4, p[2] | (p[3] << 8));
    // An exact-size copy, so a read past the payload is caught.
    std::unique_ptr<char[]> payload(new char[len ? len : 1]);
    std::memcpy(payload.get(), p + 4, len);
    p += 4 + len;
    n -= 4 + len;

    USUserRec* u = sender(h, who);
    if (!u || u->state != UsSt_Active) continue;
    ++out.dispatched;
    if (who & 0x80) {
      u->recvBuffer += PrBuildMessage(code, std::string_view(payload.get(), len), true);
      usHandleReceived(u);
    } else {
      usDispatch(u, UsMessage{code, std::string_view(payload.get(), len), false});
    }
    UsIdle();  // reaps users the message removed
  }
}

void runRaw(Harness& h, const std::uint8_t* p, std::size_t n, DhResult& out) {
  if (n < 2) return;
  // One more choice than there are users: a connection that has not identified yet.
  std::uint32_t ref = 0;
  if (std::size_t pick = p[0] % (kNumUsers + 1); pick < kNumUsers)
    ref = h.users[pick];
  else if (UsNewUser(kFakeConnection + kNumUsers, &ref) != 0)
    return;
  std::size_t piece = 1 + p[1];  // bytes arrive in pieces, so messages split across passes
  p += 2;
  n -= 2;
  while (n > 0) {
    USUserRec* u = usIsUser(ref);
    if (!u || u->state == UsSt_Kill) return;
    std::size_t take = std::min(piece, n);
    u->recvBuffer.append(reinterpret_cast<const char*>(p), take);
    p += take;
    n -= take;
    ++out.dispatched;
    usHandleReceived(u);
    UsIdle();
  }
}

}  // namespace

DhResult DhRunInput(const std::uint8_t* data, std::size_t size, DhOptions options) {
  DhResult out;
  if (size == 0) return out;
  Harness& h = harness();
  startSite(h, options.afresh);
  gDebugFlag = (data[0] & 2) ? 1 : 0;  // debug mode traces the loop and walks the lists
  if (data[0] & 1)
    runRaw(h, data + 1, size - 1, out);
  else
    runRecords(h, data + 1, size - 1, out);
  UsIdle();
  out.fault = siteFault();
  for (std::uint32_t ref : h.users)
    if (USUserRec* u = usIsUser(ref); u && u->state == UsSt_Active) {
      out.names.emplace_back(u->name.view());
      out.rooms.push_back(RmGetID(u->currRoom));
    }
  out.users = gNumUsers;
  if (options.trace) out.trace = trace();
  if (!out.fault && options.readBack) out.fault = readBackFault();
  gDebugFlag = 0;
  return out;
}
