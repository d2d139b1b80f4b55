/*
 * Keeps a room's loose props, spot states and lock, and tells the room of each change through
 * RmSend with 0 as the sender. Loose props are a vector addressed by index plus prop id. Each
 * holds a use count in the prop cache: it is taken on add, released on delete and recounted by
 * RmUpdtPropUsage. A lock request also links two rooms both ways and refreshes the user lists and
 * room lists.
 */
#include "rooms/room_state.h"

#include <algorithm>

#include "core/limits.h"
#include "rooms/broadcast.h"
#include "rooms/registry.h"
#include "users/send.h"
#include "users/user_list.h"
#include "users/users.h"

namespace {

// The loose prop a request names: the one at its index, when it has the request's id.
Rm_LsPrpRec* rmNamedProp(Rm_RoomRec* r, std::uint16_t propNum, const PrPropID& propID) {
  // Index and id must both match. Take props [A,B,C] and delete index 0, leaving [B,C]: a late
  // move for (1,B) now finds C at index 1 and is refused rather than moving the wrong prop.
  if (!r || propNum >= r->looseProps.size()) return nullptr;
  Rm_LsPrpRec& lp = r->looseProps[propNum];
  return lp.propID == propID ? &lp : nullptr;
}

PrSvLsPrpRec rmPropInfo(const Rm_LsPrpRec& lp) {
  PrSvLsPrpRec rec;
  rec.propID = lp.propID;
  PmGetCacheInfo(lp.propID, &rec.fileName, &rec.lastMod);  // an uncached prop: "" and 0
  rec.horz = lp.horz;
  rec.vert = lp.vert;
  return rec;
}

}  // namespace

// ---- Loose props -----------------------------------------------------------------------------

void RmAddLooseProp(std::uint32_t room, const PrPropID& propID, std::int16_t horz,
                    std::int16_t vert) {
  Rm_RoomRec* r = rmGetRoomPtr(room);
  // A nolooseprops room ignores the add without a word; RmRcvLooseProp notices this only through
  // the unchanged size.
  if (!r || (r->flags & RmFl_NoLooseProps)) return;
  Rm_LsPrpRec& lp = r->looseProps.emplace_back();
  lp.propID = propID;
  lp.horz = horz;
  lp.vert = vert;
  // The count taken here is released in RmDelLooseProp with the same id.
  lp.use.Take(propID);
}

void RmRcvLooseProp(std::uint32_t room, const PrCl_LoosePropRec& prop) {
  Rm_RoomRec* r = rmGetRoomPtr(room);
  if (!r) return;
  std::size_t before = r->looseProps.size();
  RmAddLooseProp(room, prop.propID, prop.horz, prop.vert);
  if (r->looseProps.size() == before) return;  // the room takes no loose props
  // back() is the prop just appended, so its index is the old size.
  RmSend(0, room, Msg_LPrp, PrEncode(rmPropInfo(r->looseProps.back())), 0);
}

bool RmMveLooseProp(std::uint32_t room, const PrCl_MvLoosePrpRec& move, std::string_view request) {
  Rm_LsPrpRec* lp = rmNamedProp(rmGetRoomPtr(room), move.propNum, move.propID);
  if (!lp) return false;
  lp->horz = move.horz;
  lp->vert = move.vert;
  // The client's own bytes are relayed, so every occupant applies the same index and id that were
  // checked.
  RmSend(0, room, Msg_MLPr, request, 0);
  return true;
}

bool RmDelLooseProp(std::uint32_t room, const PrCl_DlLoosePrpRec& del, std::string_view request) {
  Rm_RoomRec* r = rmGetRoomPtr(room);
  Rm_LsPrpRec* lp = rmNamedProp(r, del.propNum, del.propID);
  if (!lp) return false;
  RmSend(0, room, Msg_DlPr, request, 0);
  // Released while lp still exists; the erase below destroys it.
  lp->use.Release(lp->propID);
  r->looseProps.erase(r->looseProps.begin() + del.propNum);  // later props move down by one
  return true;
}

void RmClean(std::uint32_t room) {
  Rm_RoomRec* r = rmGetRoomPtr(room);
  if (!r) return;
  rmReleaseLooseProps(*r);
  // An empty list record tells occupants to drop every loose prop.
  RmSend(0, room, Msg_LpLs, PrEncode(PrSv_LsPropLstRec{}), 0);
}

void RmUpdtPropUsage(const PrPropID& propID) {
  // Walks every room until the iterator returns 0, and recounts each loose prop with this id,
  // including repeats in one room.
  for (std::uint32_t room = RmStartIterator(); room; room = RmNextRoom(room))
    for (Rm_LsPrpRec& lp : rmGetRoomPtr(room)->looseProps)
      if (lp.propID == propID) lp.use.Recount(propID);
}

PrSv_LsPropLstRec rmLoosePropList(const Rm_RoomRec& r) {
  PrSv_LsPropLstRec list;
  // The oldest first, so the indexes the newcomer learns are the room's.
  std::size_t n = std::min(r.looseProps.size(), limits::kMaxLooseProps);
  list.props.reserve(n);
  for (std::size_t i = 0; i < n; ++i) list.props.push_back(rmPropInfo(r.looseProps[i]));
  return list;
}

// ---- Spot states and locks ---------------------------------------------------------------------

int RmSpotStateReq(USUserRec*, std::uint32_t room, const PrSv_SpotStateRec& req) {
  Rm_RoomRec* r = rmGetRoomPtr(room);
  if (!r) return 0;
  auto it = std::find_if(r->spotStates.begin(), r->spotStates.end(),
                         [&](const Rm_StateRec& s) { return s.spotID == req.spotID; });
  if (it != r->spotStates.end()) {
    // A repeated state is neither stored nor relayed.
    if (it->state == req.state) return 0;
    it->state = req.state;  // the stored toggle stays
  } else {
    // A new spot is stored with the toggle from the request.
    r->spotStates.push_front(Rm_StateRec{req.toggle, req.state, req.spotID});
  }
  // The broadcast carries the request's toggle, even when the stored record keeps an older one.
  RmSend(0, room, Msg_SpSt, PrEncode(PrSv_SpotStateRec{req.toggle, req.state, req.spotID}), 0);
  return 0;
}

int RmLockRoomReq(USUserRec* user, std::uint32_t room, const PrCl_RmLockRec& req,
                  int isMember) {
  Rm_RoomRec* r = rmGetRoomPtr(room);
  if (!r) return 0;
  // The room check comes first, so an unknown room returns 0 without the "Members only" message.
  if (!isMember) {
    UsSendMsg(0, user, "Members only");
    return -1;
  }
  // Any nonzero lock value is stored as 1.
  r->locked = req.lock != 0 ? 1 : 0;
  RmSend(0, room, Msg_SpSt, PrEncode(PrSv_SpotStateRec{1, req.lock, req.spot}), 0);
  std::string lock = PrEncode(PrSv_LinkRmLockRec{r->id, req.lock});
  RmSend(0, room, Msg_RmLk, lock, 0);
  // Refs that no longer name a user are skipped.
  for (std::uint32_t ref : r->user)
    if (USUserRec* u = usIsUser(ref)) UsUpdateUserLists(u, 0);
  // A room is never linked to itself: deleting it would then walk a list it changes.
  std::uint32_t linked = req.linkRoom ? rmFindRoomByID(req.linkRoom) : 0;
  if (linked && linked != room) {
    RmSend(0, linked, Msg_RmLk, lock, 0);
    Rm_RoomRec* l = rmGetRoomPtr(linked);
    // Adds a link only once, so repeated locks do not grow either list.
    auto link = [](std::vector<std::uint32_t>& links, std::uint32_t to) {
      if (std::find(links.begin(), links.end(), to) == links.end()) links.push_back(to);
    };
    link(r->linkedRooms, linked);
    link(l->linkedRooms, room);
  }
  // Sent last, after both rooms' links are in place.
  rmSendListUpdate(room);
  return 0;
}
