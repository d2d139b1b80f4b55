/*
 * Owns every connected user's record in a handle table keyed by its ref. Each record is threaded
 * onto gUserList, newest first, and entered in side indexes by identity, names, connection,
 * address, deadline and room-list interest, so lookups avoid walking the list. UsNewUser creates
 * and indexes a user. usMarkKill queues it on gKilled, and usTakeKilled hands those users to the
 * removal step, which calls usUnlistUser and then usFreeUser; usFreeUser clears every index before
 * the record is freed. Any change to a key field must go through its setter so the index follows.
 * The whole state can be copied aside and restored for tests.
 */
#include "users/users.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/clock.h"
#include "core/handle_table.h"
#include "core/log.h"
#include "core/settings.h"
#include "net/net.h"

// This list is newest first, because linkAtHead puts each new user at the front.
USUserRec* gUserList = nullptr;
USUserRec* gUserupdtList = nullptr;
// IDs wrap, so two live users can share one. Lookups go by ref, never by ID.
std::uint16_t gLastUserID = 0;
int gNumUsers = 0;

namespace {

constexpr std::uint16_t kMaxUserID = 3000;

// This table owns the records: Insert takes the unique_ptr, and Remove frees the record.
HandleTable<USUserRec> gUsers;
// seq only grows, which orders users by age and makes the sorted index vectors and newest-first
// sorts well defined. Only UsResetUsers sets it back to 0.
std::uint64_t gLastSeq = 0;

// Users by some key, newest first, so a lookup finds what a walk of gUserList would find first
// without walking it. Most keys name one user, so each keeps a plain vector, oldest first: a
// newcomer is appended, and a user costs a pointer rather than a tree node.
template <typename Key, typename Hash = std::hash<Key>>
class UserIndex {
 public:
  // lower_bound by seq keeps v sorted oldest first. A newcomer has the highest seq, so it lands at
  // the end.
  void add(const Key& k, USUserRec* u) {
    std::vector<USUserRec*>& v = map_[k];
    auto at = std::lower_bound(v.begin(), v.end(), u, olderFirst);
    if (at == v.end() || *at != u) v.insert(at, u);  // listed once, however often added
  }
  void remove(const Key& k, const USUserRec* u) {
    auto it = map_.find(k);
    if (it == map_.end()) return;
    std::vector<USUserRec*>& v = it->second;
    auto at = std::lower_bound(v.begin(), v.end(), u, olderFirst);
    if (at != v.end() && *at == u) v.erase(at);
    // An emptied key is erased, so the map does not collect dead names or hashes.
    if (v.empty()) map_.erase(it);
  }
  // The newest user under k other than `except`.
  USUserRec* newest(const Key& k, const USUserRec* except) const {
    auto it = map_.find(k);
    if (it == map_.end()) return nullptr;
    // The walk runs from the back, so the newest match wins.
    for (auto u = it->second.rbegin(); u != it->second.rend(); ++u)
      if (*u != except) return *u;
    return nullptr;
  }
  std::vector<USUserRec*> all(const Key& k) const {
    auto it = map_.find(k);
    if (it == map_.end()) return {};
    // The users come out reversed, newest first.
    return {it->second.rbegin(), it->second.rend()};
  }
  void clear() { map_.clear(); }
  // The same index over other records: `to` maps each user to its counterpart.
  template <typename Map>
  UserIndex remapped(const Map& to) const {
    UserIndex out;
    for (const auto& [k, v] : map_)
      for (const USUserRec* u : v) out.map_[k].push_back(to.at(u));
    return out;
  }

 private:
  // This ordering relies on seq being unique among live users.
  static bool olderFirst(const USUserRec* a, const USUserRec* b) { return a->seq < b->seq; }
  std::unordered_map<Key, std::vector<USUserRec*>, Hash> map_;
};

struct UUIDHash {
  std::size_t operator()(const std::array<std::uint32_t, 4>& k) const {
    std::size_t h = 0;
    // The four words are folded by multiplying by 1000003 and xoring in the next word.
    for (std::uint32_t w : k) h = h * 1000003u ^ w;
    return h;
  }
};
using UUIDKey = std::array<std::uint32_t, 4>;
UUIDKey uuidKey(const USUserRec* u) { return {u->UUID[0], u->UUID[1], u->UUID[2], u->UUID[3]}; }

// Users with a zero regHash word 0 are left out, so they are never matched by hash.
UserIndex<std::uint32_t> gByRegHash;  // users whose key (regHash word 0) is not 0
// Every user is indexed here, even one whose UUID words are all zero.
UserIndex<UUIDKey, UUIDHash> gByUUID;
UserIndex<std::string> gByAuthName;
UserIndex<std::string> gByName;  // display names, for the uniqueness rule of renames
std::unordered_map<NWCnctRef, USUserRec*> gByConnection;
// The one unidentified user per address (an IPv6 one's /64, NwAddressKey): a newer connection
// from the address drops it.
std::unordered_map<std::string, USUserRec*> gNewByAddress;
// Keep-alive deadlines in time order, so a pass visits only the users that are due.
std::set<std::pair<std::int64_t, USUserRec*>> gDeadlines;
std::vector<USUserRec*> gKilled;  // marked since the last removal step
// The key is seq with std::greater, so iteration runs newest first, the same order as gUserList.
std::map<std::uint64_t, USUserRec*, std::greater<>> gRoomListWatchers;

// This buffer is reused across passes so each pass does not allocate it again.
std::vector<NWCnctRef> gScratchCnct;
UsPopulationHook gPopulationHook = nullptr;

void populationChanged() {
  if (gPopulationHook) gPopulationHook();
}

bool newestFirst(const USUserRec* a, const USUserRec* b) { return a->seq > b->seq; }

void linkAtHead(USUserRec* u) {
  u->prevUser = nullptr;
  u->nextUser = gUserList;
  if (gUserList) gUserList->prevUser = u;
  gUserList = u;
}

// Both links are nulled, so usUnlistUser's membership test fails on a second call.
void unlink(USUserRec* u) {
  if (u->prevUser)
    u->prevUser->nextUser = u->nextUser;
  else
    gUserList = u->nextUser;
  if (u->nextUser) u->nextUser->prevUser = u->prevUser;
  u->prevUser = u->nextUser = nullptr;
}

void forgetNew(USUserRec* u) {
  auto it = gNewByAddress.find(NwAddressKey(u->address.view()));
  // The slot is erased only if this user still holds it; a newer connection from the same address
  // may own it already.
  if (it != gNewByAddress.end() && it->second == u) gNewByAddress.erase(it);
}

void dropIdentity(USUserRec* u) {
  if (u->regHash[0] != 0) gByRegHash.remove(u->regHash[0], u);
  // Both removals look up the key from the current fields, so they must run before the fields
  // change.
  gByUUID.remove(uuidKey(u), u);
}

// Takes every occurrence of `gone` out of the mirror list of each user in `list`.
void dropFromMirrors(const std::vector<std::uint32_t>& list, std::uint32_t gone,
                     std::vector<std::uint32_t> USUserRec::*mirror) {
  // For each user that appears in gone's list, every entry for gone is taken out of that user's
  // mirror list. Users that are already freed are skipped.
  for (std::uint32_t ref : list) {
    USUserRec* other = usIsUser(ref);
    if (!other) continue;
    auto& m = other->*mirror;
    m.erase(std::remove(m.begin(), m.end(), gone), m.end());
  }
}

}  // namespace

// ---- Network callbacks ---------------------------------------------------------------------

int UsNewUser(std::uint32_t connection, std::uint32_t* refCon) {
  // nothrow turns an allocation failure into -108 instead of an exception.
  std::unique_ptr<USUserRec> rec(new (std::nothrow) USUserRec);
  if (!rec) return -108;
  USUserRec* u = rec.get();
  std::uint32_t ref = gUsers.Insert(std::move(rec));
  // The record was registered before the insert, but nothing else has been touched yet, so no
  // index has to be undone.
  if (!ref) return -108;  // the table is full; the record is gone with the failed insert
  u->ref = ref;
  u->seq = ++gLastSeq;
  std::int64_t now = Now();

  linkAtHead(u);
  // The ID counter wraps: after 3000 it becomes 3001, which is over kMaxUserID, so it resets and
  // this user gets ID 0; the next user gets 1.
  ++gLastUserID;
  ++gNumUsers;
  // The hook sees gNumUsers already incremented.
  populationChanged();
  if (gLastUserID > kMaxUserID) gLastUserID = 0;
  u->ID = gLastUserID;

  char address[kNwAddrTextSize];
  NwGetIPAddress(connection, address);
  u->address = address;
  u->onLoopback = NwIsLoopback(address);
  u->connection = connection;
  u->state = UsSt_NewUser;
  usSetDefaultName(u);  // group 0 until log-on
  gByConnection[connection] = u;
  // A new user must identify itself before this deadline, or a serving pass picks it up as due.
  usSetDeadline(u, now + kUsIdentifyTime);

  *refCon = u->ref;
  LogString(u->ref, "Connect", "#%d from %s", u->ID, NwShownAddress(address).c_str());

  std::string from = NwAddressKey(address);
  auto older = gNewByAddress.find(from);
  if (older != gNewByAddress.end()) {
    USUserRec* other = older->second;  // marking it takes it out of the map
    // usMarkKill calls usSetState, whose forgetNew erases the old user's entry for this key before
    // the new user takes the slot.
    usMarkKill(other, true);
    LogString(other->ref, "Discnct", "multiple unknown connects");
  }
  gNewByAddress[from] = u;
  if (gDebugFlag) usVerify();
  return 0;
}

int UsKillConnection(std::uint32_t connection, std::uint32_t refCon) {
  // A ref that no longer names a record is ignored. Otherwise the user is only marked, and removal
  // happens in the later pass.
  USUserRec* u = usIsUser(refCon);
  if (!u) return 0;
  u->connection = connection;
  usMarkKill(u);
  return 0;
}

void UsInstallNetworkCallbacks() { NwSetUserCallbacks(UsNewUser, UsKillConnection); }

void UsSetPopulationHook(UsPopulationHook hook) { gPopulationHook = hook; }

// ---- Lookup ------------------------------------------------------------------------------

USUserRec* usIsUser(std::uint32_t ID) { return gUsers.Get(ID); }

int UsIsUser(std::uint32_t ref) { return usIsUser(ref) ? 1 : 0; }

std::vector<USUserRec*> usDistinctTargets(std::span<const std::uint32_t> refs) {
  std::vector<USUserRec*> out;
  std::unordered_set<std::uint32_t> seen;
  for (std::uint32_t ref : refs) {
    USUserRec* u = usIsUser(ref);
    // Only active users count, each listed once in the order first seen; a repeated ref is
    // skipped.
    if (u && u->state == UsSt_Active && seen.insert(ref).second) out.push_back(u);
  }
  return out;
}

PrSv_RoomOccRec UsGetOccInfo(std::uint32_t user) {
  PrSv_RoomOccRec occ;
  const USUserRec* u = usIsUser(user);
  // An unknown user yields a default-constructed record.
  if (!u) return occ;
  occ.ID = u->ref;
  occ.HorzPos = u->horzPos;
  occ.VertPos = u->vertPos;
  occ.Name = u->name;
  occ.Options = u->options;
  occ.Voice = u->voice;
  occ.FaceColor = u->faceColor;
  occ.FaceNumber = u->faceNumber;
  return occ;
}

// usGroup falls back to group 0 when the user's group index is beyond the table.
const USGroupRec& usGroupOf(const USUserRec* user) { return usGroup(user->group); }

std::uint32_t usPermissions(const USUserRec* user) { return usGroupOf(user).permissions; }

std::string_view UsGetFaceURL(std::uint32_t ref) {
  const USUserRec* u = usIsUser(ref);
  return u ? std::string_view(u->faceImageURL) : std::string_view();
}

// ---- State changes -----------------------------------------------------------------------

void usMarkKill(USUserRec* u, bool dropNow) {
  // A user already in the Kill state is not queued again, so gKilled holds it once.
  if (u->state != UsSt_Kill) gKilled.push_back(u);
  usSetState(u, UsSt_Kill);
  // dropNow also asks the network to disconnect at once, instead of waiting for the removal step.
  if (dropNow) NwFlagErrorDiscnct(u->connection);
}

void usSetState(USUserRec* u, USState state) {
  // Any state other than NewUser frees the user's per-address slot, so a later unidentified
  // connection from that address does not drop it.
  if (state != UsSt_NewUser) forgetNew(u);
  u->state = state;
}

void usSetIdentity(USUserRec* u, const std::uint32_t uuid[4], std::uint32_t regHash0,
                   std::uint32_t regHash1) {
  // The old keys are removed before the fields are overwritten, since the index removes by the
  // current field values.
  dropIdentity(u);
  std::copy(uuid, uuid + 4, u->UUID);
  u->regHash[0] = regHash0;
  u->regHash[1] = regHash1;
  if (regHash0 != 0) gByRegHash.add(regHash0, u);
  gByUUID.add(uuidKey(u), u);
}

void usSetName(USUserRec* u, std::string_view name) {
  // The same rule applies here: the old name is removed before it is replaced, or a stale entry
  // would keep usNameInUse true.
  gByName.remove(std::string(u->name.view()), u);
  u->name = name;
  gByName.add(std::string(u->name.view()), u);
}

bool usNameInUse(std::string_view name, const USUserRec* except) {
  return gByName.newest(std::string(name), except) != nullptr;
}

void usSetAuthName(USUserRec* u, std::string_view authName) {
  gByAuthName.remove(std::string(u->authName.view()), u);
  u->authName = authName;
  // An empty authName is never indexed. Removing an empty one just finds no key.
  if (!u->authName.empty()) gByAuthName.add(std::string(u->authName.view()), u);
}

USUserRec* usFindDuplicate(const USUserRec* u) {
  // A user with a regHash is matched only by hash, never by UUID.
  if (u->regHash[0] != 0) return gByRegHash.newest(u->regHash[0], u);
  return gByUUID.newest(uuidKey(u), u);
}

std::vector<USUserRec*> usUsersWithAuthName(std::string_view authName) {
  std::vector<USUserRec*> out = gByAuthName.all(std::string(authName));
  std::erase_if(out, [](const USUserRec* u) { return u->state != UsSt_Active; });
  return out;
}

bool usUnlistUser(USUserRec* u) {
  // False for a null record, one whose ref no longer names it, or one already off the list; in
  // those cases nothing changes.
  if (!u || gUsers.Get(u->ref) != u || !(u->prevUser || gUserList == u)) return false;
  --gNumUsers;
  unlink(u);
  populationChanged();
  return true;
}

void usFreeUser(USUserRec* u) {
  if (!u || gUsers.Get(u->ref) != u) return;
  // The user's mute entries are cleared from both sides, and each index is cleared using the
  // record's current keys, all before Remove frees the record these reads depend on.
  NwClose(u->connection);
  usReleaseProps(u);
  dropFromMirrors(u->ignoreList, u->ref, &USUserRec::ignoringList);
  dropFromMirrors(u->ignoringList, u->ref, &USUserRec::ignoreList);
  forgetNew(u);
  dropIdentity(u);
  gByAuthName.remove(std::string(u->authName.view()), u);
  gByName.remove(std::string(u->name.view()), u);
  gByConnection.erase(u->connection);
  // The deadline entry is keyed by the current inactiveTime, which usSetDeadline keeps in step.
  gDeadlines.erase({u->inactiveTime, u});
  gRoomListWatchers.erase(u->seq);
  std::erase(gKilled, u);
  gUsers.Remove(u->ref);  // frees the record with its buffers and lists
  if (gDebugFlag) usVerify();
}

void usReleaseProps(USUserRec* u) {
  if (!u->propList) return;
  // Each worn prop is released through its own use handle.
  for (UsWornProp& p : *u->propList) p.use.Release(p.propID);
}

void usSetDefaultName(USUserRec* u) {
  char name[64];
  std::snprintf(name, sizeof name, "%s %d", usGroupOf(u).name.c_str(), u->ID);
  usSetName(u, name);
}

void usVerify() {
  // Only back links are checked, and only the first break in each list is logged.
  const USUserRec* before = nullptr;
  for (const USUserRec* u = gUserList; u; before = u, u = u->nextUser) {
    if (u->prevUser != before) {
      LogString(0, "debug", "User list failed verify");
      break;
    }
  }
  before = nullptr;
  for (const USUserRec* u = gUserupdtList; u; before = u, u = u->nextUsrupdt) {
    if (u->prevUsrupdt != before) {
      LogString(0, "debug", "User update list failed verify");
      break;
    }
  }
}

// ---- Passes ------------------------------------------------------------------------------

bool UsRemovalsPending() { return !gKilled.empty(); }

std::vector<USUserRec*> usTakeKilled() {
  std::vector<USUserRec*> out;
  // The swap leaves gKilled empty for users marked during the removal.
  out.swap(gKilled);
  std::sort(out.begin(), out.end(), newestFirst);
  return out;
}

std::vector<USUserRec*> usUsersToServe(std::int64_t now) {
  std::vector<USUserRec*> out;
  NwConnectionsWithData(gScratchCnct);
  for (NWCnctRef c : gScratchCnct) {
    auto it = gByConnection.find(c);
    if (it != gByConnection.end()) out.push_back(it->second);
  }
  // Deadlines strictly before now are due. The set is ordered by time, so the walk stops at the
  // first deadline not yet reached.
  for (auto it = gDeadlines.begin(); it != gDeadlines.end() && it->first < now; ++it)
    out.push_back(it->second);
  std::sort(out.begin(), out.end(), newestFirst);
  // unique needs duplicates next to each other. Sorting by seq, which is unique per user, places a
  // user that both has data and is due twice in a row, and it is kept once.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void usSetDeadline(USUserRec* u, std::int64_t when) {
  // The old entry is erased by its old time before the new time is stored.
  gDeadlines.erase({u->inactiveTime, u});
  u->inactiveTime = when;
  gDeadlines.insert({when, u});
}

std::vector<USUserRec*> usRoomListWatchers() {
  std::vector<USUserRec*> out;
  out.reserve(gRoomListWatchers.size());
  for (const auto& [seq, u] : gRoomListWatchers) out.push_back(u);
  return out;
}

void usSetRoomListUpdates(USUserRec* u, int on) {
  u->rmLstUpdates = on;
  if (on)
    gRoomListWatchers[u->seq] = u;
  else
    gRoomListWatchers.erase(u->seq);
}

namespace {

// Everything this module holds, as values or as references to the live state, so one copy
// routine serves both directions of the test seam below.
template <template <typename> class Slot>
struct UsersState {
  // With Slot = Value this holds a saved copy; with Slot = Ref it binds to the live globals.
  Slot<HandleTable<USUserRec>> users;
  Slot<USUserRec*> list, updateList;
  Slot<UserIndex<std::uint32_t>> byRegHash;
  Slot<UserIndex<UUIDKey, UUIDHash>> byUUID;
  Slot<UserIndex<std::string>> byAuthName, byName;
  Slot<std::unordered_map<NWCnctRef, USUserRec*>> byConnection;
  Slot<std::unordered_map<std::string, USUserRec*>> newByAddress;
  Slot<std::set<std::pair<std::int64_t, USUserRec*>>> deadlines;
  Slot<std::vector<USUserRec*>> killed;
  Slot<std::map<std::uint64_t, USUserRec*, std::greater<>>> roomListWatchers;
  Slot<std::uint16_t> lastUserID;
  Slot<int> numUsers;
  Slot<std::uint64_t> lastSeq;
};
template <typename T>
using Value = T;
template <typename T>
using Ref = T&;

UsersState<Ref> liveUsers() {
  // Aggregate initialisation binds by position, so this order must match the field order of
  // UsersState.
  return {gUsers,        gUserList,     gUserupdtList,
          gByRegHash,    gByUUID,       gByAuthName,
          gByName,       gByConnection, gNewByAddress,
          gDeadlines,    gKilled,       gRoomListWatchers,
          gLastUserID,   gNumUsers,     gLastSeq};
}

// Copies every record and every index of `from` into `to`; the links and indexes of the copy
// name the copied records.
template <typename From, typename To>
void copyUsers(const From& from, To&& to) {
  std::unordered_map<const USUserRec*, USUserRec*> map;
  // Clone reports each old and new record pair, building the map that every pointer below is
  // translated through.
  to.users = from.users.Clone([&](const USUserRec* a, USUserRec* b) { map[a] = b; });
  // at() throws for a pointer that is not among the cloned records; null stays null.
  auto at = [&](const USUserRec* u) { return u ? map.at(u) : nullptr; };
  for (auto& [a, b] : map) {
    b->prevUser = at(a->prevUser);
    b->nextUser = at(a->nextUser);
    b->prevUsrupdt = at(a->prevUsrupdt);
    b->nextUsrupdt = at(a->nextUsrupdt);
  }
  to.list = at(from.list);
  to.updateList = at(from.updateList);
  to.byRegHash = from.byRegHash.remapped(map);
  to.byUUID = from.byUUID.remapped(map);
  to.byAuthName = from.byAuthName.remapped(map);
  to.byName = from.byName.remapped(map);
  to.byConnection.clear();
  for (const auto& [c, u] : from.byConnection) to.byConnection[c] = at(u);
  to.newByAddress.clear();
  for (const auto& [a, u] : from.newByAddress) to.newByAddress[a] = at(u);
  to.deadlines.clear();
  for (const auto& [when, u] : from.deadlines) to.deadlines.insert({when, at(u)});
  to.killed.clear();
  for (const USUserRec* u : from.killed) to.killed.push_back(at(u));
  to.roomListWatchers.clear();
  for (const auto& [seq, u] : from.roomListWatchers) to.roomListWatchers[seq] = at(u);
  to.lastUserID = from.lastUserID;
  to.numUsers = from.numUsers;
  to.lastSeq = from.lastSeq;
}

// This is the saved state; it is filled only by UsKeepUsersForTest.
UsersState<Value> gKeptUsers;

}  // namespace

void UsKeepUsersForTest() {
  copyUsers(liveUsers(), gKeptUsers);
  // The flood state is saved alongside the users, so both are restored together.
  usKeepFloodForTest();
}

void UsPutBackUsersForTest() {
  copyUsers(gKeptUsers, liveUsers());
  usPutBackFloodForTest();
}

void UsResetUsers() {
  // The update list is dropped without unlinking, since every record on it is freed in the loop
  // below.
  gUserupdtList = nullptr;  // every watcher goes with the rest
  gRoomListWatchers.clear();
  while (USUserRec* u = gUserList) {
    usUnlistUser(u);
    // Unlisting first makes the loop advance, because gUserList moves to the next user.
    usFreeUser(u);
  }
  gLastUserID = 0;
  gNumUsers = 0;
  gKilled.clear();
  // A fresh table hands out the same references again, so refs from before the reset may name new
  // users.
  gUsers = HandleTable<USUserRec>();  // a reset site hands out the same references again
  gLastSeq = 0;
  usResetFlood();
  // The default groups are rebuilt with the users.
  UsSetupDefaultGroups();
}
