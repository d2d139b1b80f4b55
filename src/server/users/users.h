// Users: one record per client connection, from the accepted connection through log-on to
// removal. Users are named outside this module by 32-bit references (handles) that are never
// 0 and are looked up in O(1); the list of all users keeps its observable order, newest first.
// A user found bad is only marked `UsSt_Kill`; it is freed at the start of the next pass, so
// replies queued before the mark still leave.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol.h"
#include "net/net.h"
#include "props/prop_cache.h"
#include "users/flood.h"
#include "users/groups.h"
#include "users/relay_budget.h"

enum USState : int { UsSt_NewUser = 0, UsSt_Kill = 1, UsSt_Active = 2 };

// Flag bits of USUserRec::flags. The five low bits are the moderation bits a ban can carry.
inline constexpr std::uint32_t UsFl_Pinned = 0x1;
inline constexpr std::uint32_t UsFl_Gagged = 0x2;
inline constexpr std::uint32_t UsFl_PropGagged = 0x4;
inline constexpr std::uint32_t UsFl_NameGagged = 0x8;
inline constexpr std::uint32_t UsFl_TimeOut = 0x10;
inline constexpr std::uint32_t UsFl_Compress = 0x40;
inline constexpr std::uint32_t UsFl_NoWhispers = 0x80;
inline constexpr std::uint32_t UsFl_WebClient = 0x100;
inline constexpr std::uint32_t UsFl_Moderation = 0x1F;

// Option bits sent to other clients in the occupant record.
inline constexpr std::uint32_t UsOp_Badge = 0x1;

// Reasons carried by "Kill".
inline constexpr std::uint16_t UsKill_Banned = 1;
inline constexpr std::uint16_t UsKill_Removed = 2;
inline constexpr std::uint16_t UsKill_SiteFull = 3;
inline constexpr std::uint16_t UsKill_MembersOnly = 4;
inline constexpr std::uint16_t UsKill_NoPassword = 5;
inline constexpr std::uint16_t UsKill_BadPassword = 6;
// Too many log-ons or failed passwords from the user's address; try again later.
inline constexpr std::uint16_t UsKill_AddressBlocked = 7;

// Time limits of the keep-alive rule, in seconds.
inline constexpr std::int64_t kUsIdentifyTime = 120;  // a new connection must identify by then
inline constexpr std::int64_t kUsPingTime = 240;      // silence before "Ping", and again to drop

inline constexpr std::uint32_t kUsDefaultFaceColor = 0xCCCC00;

// One prop a user wears: as the client named it, and its use in the prop cache.
struct UsWornProp {
  PrPropID propID;
  std::uint32_t lastMod = 0;
  PmUse use;
};

struct USUserRec {
  USUserRec* prevUser = nullptr;  // gUserList, newest first
  USUserRec* nextUser = nullptr;
  USUserRec* prevUsrupdt = nullptr;  // gUserupdtList; both null when not watching
  USUserRec* nextUsrupdt = nullptr;
  FixedText<kNwAddrTextSize> address;  // peer address as text (NwGetIPAddress)
  bool onLoopback = false;  // the peer address is a loopback one (127/8, ::1), known at connect
  CStr32 authName;  // name the user authenticated with; empty otherwise
  std::uint32_t flags = 0;
  std::uint32_t options = 0;
  std::uint16_t group = 0;  // index into gGroups
  std::uint16_t ID = 0;     // user number, for names and log lines only
  std::uint32_t UUID[4] = {};
  std::uint32_t regHash[4] = {};
  std::uint32_t currRoom = 0;    // room reference; 0 = none
  std::uint32_t connection = 0;  // connection reference
  std::int64_t inactiveTime = 0;  // deadline of the keep-alive rule
  std::int16_t pingSent = 0;
  USState state = UsSt_NewUser;
  std::int16_t horzPos = 0, vertPos = 0;
  std::int16_t faceNumber = 0;
  std::uint32_t faceColor = 0;
  CStr32 name;
  std::int16_t voice = 0;
  int oldProto = 0;
  int rmLstUpdates = 0;
  std::string recvBuffer;    // bytes held (its size is the level); released when drained
  std::string faceImageURL;  // empty = none
  std::vector<std::uint32_t> ignoreList;    // users who muted this user
  std::vector<std::uint32_t> ignoringList;  // users this user muted
  std::optional<std::vector<UsWornProp>> propList;  // none until the client's first "Plst"
  std::vector<PrPropID> pendingProps;  // asked for ("RPrp"), oldest first
  int authFailures = 0;            // failed passwords on this connection since its last success
  std::int64_t authRetryTime = 0;  // no password of this connection is checked before then
  UsRelayBudget relay;  // what its messages may still make the server send to others
  UsFloodRec flood;     // how many more messages of each kind it may send now

  // Book-keeping of this module.
  std::uint32_t ref = 0;  // this user's reference
  std::uint64_t seq = 0;  // creation order: a larger seq is newer
};

extern USUserRec* gUserList;      // all users, newest first
extern USUserRec* gUserupdtList;  // users watching the user list, newest first
extern std::uint16_t gLastUserID;
extern int gNumUsers;

// ---- Network callbacks -------------------------------------------------------------------

// The network layer's accept callback: creates the user and stores its reference in *refCon.
// 0, or an error number (no user is left behind).
int UsNewUser(std::uint32_t connection, std::uint32_t* refCon);
// The network layer's failure callback: marks the user for removal. Always 0.
int UsKillConnection(std::uint32_t connection, std::uint32_t refCon);
// Plugs the two callbacks above into the network layer. Start-up calls it before NwListen.
void UsInstallNetworkCallbacks();

// Called whenever a user record is created or removed, so the directory client can announce
// the new population soon. Start-up sets it; none is called until then.
using UsPopulationHook = void (*)();
void UsSetPopulationHook(UsPopulationHook hook);

// ---- Lookup ------------------------------------------------------------------------------

// The user a reference names, or null. References from clients must pass through here.
USUserRec* usIsUser(std::uint32_t ID);
int UsIsUser(std::uint32_t ref);  // 1 or 0
// The logged-on users a list of references from a client names, each once, in list order: a
// list naming one user many times must not make one request into many messages to that user.
std::vector<USUserRec*> usDistinctTargets(std::span<const std::uint32_t> refs);

// The occupant record of a user (ID, position, name, voice, face colour and number, options)
// for the room code; a zeroed record for a reference that names no user.
PrSv_RoomOccRec UsGetOccInfo(std::uint32_t user);
// The user's face image address; empty when none or no such user.
std::string_view UsGetFaceURL(std::uint32_t ref);

// The user's group: group 0 when the table no longer has the user's index.
const USGroupRec& usGroupOf(const USUserRec* user);
std::uint32_t usPermissions(const USUserRec* user);

// ---- State changes -----------------------------------------------------------------------

// Marks the user for removal at the next pass. With `dropNow` the connection is also flagged
// so nothing more is read from or sent to it.
void usMarkKill(USUserRec* user, bool dropNow = false);
// Leaves the unidentified state (identification or removal).
void usSetState(USUserRec* user, USState state);
// Records the identity fields (UUID, regHash) of a log-on, keeping the duplicate indexes.
void usSetIdentity(USUserRec* user, const std::uint32_t uuid[4], std::uint32_t regHash0,
                   std::uint32_t regHash1);
// Sets the user's display name (cut to 32 characters), keeping the index by name.
void usSetName(USUserRec* user, std::string_view name);
// Whether a connected user other than `except` has exactly this name.
bool usNameInUse(std::string_view name, const USUserRec* except);
// Sets the name the user authenticated with, keeping the index by that name.
void usSetAuthName(USUserRec* user, std::string_view authName);
// The newest other user that is a duplicate connection of `user` (same key, or same client
// identity when there is no key); null when none.
USUserRec* usFindDuplicate(const USUserRec* user);
// Logged-on users who authenticated with `authName`, newest first.
std::vector<USUserRec*> usUsersWithAuthName(std::string_view authName);

// The first and last steps of removing a user; the session layer's removal runs the steps
// between them (the user lists, leaving the room). usUnlistUser takes the user out of
// gUserList and gNumUsers (false, and nothing done, when it was not listed); usFreeUser
// closes its connection, takes it out of every index and mute list and frees the record,
// which must be off gUserupdtList by then (usStopUserList).
bool usUnlistUser(USUserRec* user);
void usFreeUser(USUserRec* user);

// Takes back every use the user's worn list holds in the prop cache (a list replaced, a user
// leaving); the list itself stays.
void usReleaseProps(USUserRec* user);

// The user's name as log-on and name gags give it: "<group name> <user number>".
void usSetDefaultName(USUserRec* user);

// Checks the back links of both lists (debug mode only).
void usVerify();

// ---- Passes ------------------------------------------------------------------------------

// The users the next pass must serve: those marked for removal, and those with received data
// or a keep-alive deadline due at `now`. Each list is newest first.
std::vector<USUserRec*> usTakeKilled();
// Users marked for removal wait for the next pass: the loop must not sleep before it.
bool UsRemovalsPending();
std::vector<USUserRec*> usUsersToServe(std::int64_t now);
// Moves the keep-alive deadline of a user (keeps the deadline index in order).
void usSetDeadline(USUserRec* user, std::int64_t when);
// Users asking for room-list updates, newest first.
std::vector<USUserRec*> usRoomListWatchers();
void usSetRoomListUpdates(USUserRec* user, int on);

// Frees every user without telling any room and resets the users layer: the tables, the user
// numbers and the default groups (a site reset).
void UsResetUsers();
// Test seam, for harnesses that run many inputs against one site built once: keeps a copy of
// every user and index of this layer (flood control's log-ons included), and puts it back,
// with the same references, into the layer as UsResetUsers leaves it. The rooms and the prop
// cache the users point into are put back by their own layers.
void UsKeepUsersForTest();
void UsPutBackUsersForTest();
