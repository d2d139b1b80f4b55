#include "rooms/occupancy.h"

#include <algorithm>
#include <cstdio>

#include "core/log.h"
#include "core/settings.h"
#include "rooms/broadcast.h"
#include "rooms/room_state.h"
#include "users/mute.h"
#include "users/send.h"
#include "users/user_list.h"
#include "users/users.h"
#include "users/worn_props.h"

namespace {

// Where a newcomer lands on each axis: the entry point moves 44 along the diagonal and wraps
// each axis on its own.
constexpr std::int16_t kEnterStep = 44;
constexpr std::int16_t kEnterWrapRight = 44;
constexpr std::int16_t kEnterWrapBottom = 20;
// How far from the right and bottom edges a user may stand (a pinned one stands there), and
// from the left and top.
constexpr std::int16_t kRightMargin = 22;
constexpr std::int16_t kBottomMargin = 16;
constexpr std::int16_t kNearMargin = 10;

// The room a request names: a landing room for 0, the timeout room for -1, else the first
// room with the id. 0 when none matches.
std::uint32_t rmChooseRoom(std::int16_t roomId) {
  if (roomId == 0) {
    std::uint32_t firstGate = 0;
    for (std::uint32_t room = RmStartIterator(); room; room = RmNextRoom(room)) {
      const Rm_RoomRec* r = rmGetRoomPtr(room);
      if (!(r->flags & RmFl_Gate)) continue;
      if (r->userCount < r->maxOcc) return room;
      if (!firstGate) firstGate = room;
    }
    return firstGate ? firstGate : RMFirstRoom;
  }
  if (roomId == -1) {
    for (std::uint32_t room = RmStartIterator(); room; room = RmNextRoom(room))
      if (rmGetRoomPtr(room)->flags & RmFl_Timeout) return room;
    return 0;
  }
  return rmFindRoomByID(static_cast<std::uint16_t>(roomId));
}

bool rmHasOccupant(const Rm_RoomRec& r, std::uint32_t ref) {
  return std::find(r.user.begin(), r.user.end(), ref) != r.user.end();
}

// The refusal text of the admission checks, in their order; null when the user may enter.
const char* rmRefusal(const Rm_RoomRec& r, std::int16_t roomId, int ignoreMaxOcc, int isMember,
                      int isStaff, int ignoreLocks) {
  if (roomId != 0 && r.userCount >= r.maxOcc && !ignoreMaxOcc) return "Sorry, the room is full";
  if ((r.flags & RmFl_Members) && !isMember) return "Members only";
  if (r.locked && !ignoreLocks) return "The room is locked";
  if ((r.flags & RmFl_Staff) && !isStaff && roomId != -1) return "Staff only";
  return nullptr;
}

// What the newcomer learns before it is counted in: the room's description, its information,
// who is there and their face images, and the loose props.
void rmIntroduceRoom(USUserRec* user, const Rm_RoomRec& r) {
  UsSend(user, Msg_Room, PrEncodeCString(r.desc.view()));
  UsSend(user, Msg_RmIn, PrEncode(rmRoomInfo(r)));
  if (!r.user.empty()) {
    PrSv_RoomOcLstRec list;
    list.occupants.reserve(r.user.size());
    for (std::uint32_t ref : r.user) list.occupants.push_back(UsGetOccInfo(ref));
    UsSend(user, Msg_RmOc, PrEncode(list), true);
  }
  for (std::uint32_t ref : r.user) {
    std::string_view url = UsGetFaceURL(ref);
    if (!url.empty()) UsSend(user, Msg_FImg, PrEncode(PrSv_ImgFaceRec{ref, std::string(url)}));
  }
  if (!r.looseProps.empty()) UsSend(user, Msg_LpLs, PrEncode(rmLoosePropList(r)), true);
}

// The newcomer's place, and the next newcomer's.
void rmPlaceNewcomer(USUserRec* user, std::uint32_t room, Rm_RoomRec& r) {
  RmPlaceUser(user, room, r.hEnter, r.vEnter);
  r.hEnter = static_cast<std::int16_t>(r.hEnter + kEnterStep);
  if (r.hEnter > r.width - kEnterWrapRight) r.hEnter = RmDefEnterPos;
  r.vEnter = static_cast<std::int16_t>(r.vEnter + kEnterStep);
  if (r.vEnter > r.height - kEnterWrapBottom) r.vEnter = RmDefEnterPos;
}

// What the newcomer learns once it is in: what the others wear, the locks of linked rooms and
// the spots' states.
void rmSendRoomState(USUserRec* user, Rm_RoomRec& r) {
  for (std::uint32_t ref : r.user)
    if (ref != user->ref) UsSendPropLst(ref, user->ref);
  r.locked = 0;  // only a user who may pass locks gets here while it is locked
  for (std::uint32_t linked : r.linkedRooms) {
    const Rm_RoomRec* l = rmGetRoomPtr(linked);
    if (l && l->locked) UsSend(user, Msg_RmLk, PrEncode(PrSv_LinkRmLockRec{l->id, 1}));
  }
  for (const Rm_StateRec& s : r.spotStates)
    UsSend(user, Msg_SpSt, PrEncode(PrSv_SpotStateRec{s.toggle, s.state, s.spotID}));
}

}  // namespace

int RmAddUser(USUserRec* user, std::int16_t roomId, std::uint32_t* room, int ignoreMaxOcc,
              int isMember, int isStaff, int ignoreLocks, int) {
  std::uint32_t chosen = rmChooseRoom(roomId);
  Rm_RoomRec* r = rmGetRoomPtr(chosen);
  if (!r) {
    LogError(-43, "changing user room");
    return -43;
  }
  if (rmHasOccupant(*r, user->ref)) return -1;
  if (const char* why = rmRefusal(*r, roomId, ignoreMaxOcc, isMember, isStaff, ignoreLocks)) {
    UsSendMsg(0, user, why);
    return -1;
  }
  rmIntroduceRoom(user, *r);
  r->user.push_front(user->ref);
  ++r->userCount;
  rmPlaceNewcomer(user, chosen, *r);
  if (int err = RmSend(user->ref, chosen, Msg_RmEn, PrEncode(UsGetOccInfo(user->ref)), 0))
    LogError(err, "telling room user entered");
  rmSendRoomState(user, *r);
  rmSendListUpdate(chosen);
  rmVerifyRooms();
  *room = chosen;
  return 0;
}

int RmLeave(std::uint32_t room, USUserRec* user) {
  Rm_RoomRec* r = rmGetRoomPtr(room);
  if (!r || !user) return 0;
  auto it = std::find(r->user.begin(), r->user.end(), user->ref);
  if (it == r->user.end()) return 0;
  r->user.erase(it);
  --r->userCount;
  rmVerifyRooms();
  int err = 0;
  if (r->user.empty()) {
    // An empty room forgets its lock and its spots, and the rooms it announced to hear so.
    r->locked = 0;
    std::string unlocked = PrEncode(PrSv_LinkRmLockRec{r->id, 0});
    for (std::uint32_t linked : r->linkedRooms) err = RmSend(0, linked, Msg_RmLk, unlocked, 0);
    r->spotStates.clear();
  } else {
    err = RmSend(user->ref, room, Msg_RmLv, PrEncodeU32(user->ref), 0);
  }
  int update = rmSendListUpdate(room);
  return update ? update : err;
}

void RmDelete(std::uint32_t room) {
  Rm_RoomRec* r = rmGetRoomPtr(room);
  if (!r) return;
  // Every turn takes the first occupant out of the list, so this ends.
  while (!r->user.empty()) {
    if (USUserRec* u = usIsUser(r->user.front())) {
      RmDropOccupant(room, u);
    } else {
      r->user.pop_front();
      --r->userCount;
    }
  }
  rmFreeRoom(room);
}

void RmDropOccupant(std::uint32_t room, USUserRec* user) {
  RmLeave(room, user);
  if (user->currRoom != room) return;  // listed here by mistake: nothing to tell it
  user->currRoom = 0;
  UsSendMsg(0, user, "This room was deleted and no other room will take you");
  LogString(user->ref, "Discnct", "#%d %s no room after a room was deleted", user->ID,
            NwShownAddress(user->address.view()).c_str());
  usMarkKill(user);
}

// ---- Placement -------------------------------------------------------------------------------

bool RmPlaceUser(USUserRec* user, std::uint32_t room, std::int16_t horz, std::int16_t vert) {
  if (!room) {
    user->horzPos = horz;
    user->vertPos = vert;
    return false;
  }
  std::int16_t width, height;
  RmGetRoomDim(room, &width, &height);
  int right = width - kRightMargin, bottom = height - kBottomMargin;
  if (user->flags & UsFl_Pinned) {
    if (gDebugFlag) LogString(user->ref, "debug", "User is pinned trying to move");
    user->horzPos = static_cast<std::int16_t>(right);
    user->vertPos = static_cast<std::int16_t>(bottom);
    return true;
  }
  // In this order, so a room too small for both limits puts the user at the near edge.
  int h = horz, v = vert;
  bool corrected = false;
  auto limit = [&corrected](int& value, bool past, int edge) {
    if (!past) return;
    value = edge;
    corrected = true;
  };
  limit(h, h > right, right);
  limit(h, h < kNearMargin, kNearMargin);
  limit(v, v > bottom, bottom);
  limit(v, v < kNearMargin, kNearMargin);
  user->horzPos = static_cast<std::int16_t>(h);
  user->vertPos = static_cast<std::int16_t>(v);
  return corrected;
}
