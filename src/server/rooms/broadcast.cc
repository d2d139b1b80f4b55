/*
 * Turns room records into the protocol's room messages and sends them: a room's info, its room
 * list entry, the whole list, a room's name, its edit fields and a log-style list. rmListInfo
 * builds the list entry shared by list updates, the full list and the name reply. RmSend fans one
 * message out to every user in a room. Hidden rooms are left out of the lists unless asked for,
 * and private ones show as locked.
 */
#include "rooms/broadcast.h"

#include <cstdio>

#include "users/mute.h"
#include "users/send.h"
#include "users/user_list.h"
#include "users/users.h"

PrSv_RmInfoRec rmRoomInfo(const Rm_RoomRec& r) {
  PrSv_RmInfoRec info;
  info.roomNum = r.id;
  info.width = r.width;
  info.height = r.height;
  info.name = r.name.view();
  // Only RmFl_NoCyborg reaches the client, as flags 1; every other flag is dropped here.
  info.flags = (r.flags & RmFl_NoCyborg) ? 1 : 0;
  return info;
}

PrSv_RmLstInfoRec rmListInfo(const Rm_RoomRec& r) {
  PrSv_RmLstInfoRec e;
  e.roomNum = static_cast<std::int16_t>(r.id);
  e.numOccupants = r.userCount;
  // A private room reads as locked to clients even when it is not locked: locked 0 with
  // RmFl_Private set still gives 1.
  e.locked = (r.locked || (r.flags & RmFl_Private)) ? 1 : 0;
  e.name = r.name.view();
  return e;
}

int rmSendListUpdate(std::uint32_t room) {
  const Rm_RoomRec* r = rmGetRoomPtr(room);
  return r ? UsSendRmUpdate(PrEncode(rmListInfo(*r))) : 0;
}

int RmSend(std::uint32_t sendingUser, std::uint32_t room, std::uint32_t message,
           std::string_view data, std::uint32_t exclude, bool mayCompress) {
  const Rm_RoomRec* r = rmGetRoomPtr(room);
  if (!r) return 0;
  // Muting filters only talk from a real user; with sender 0, or any other message, everyone but
  // `exclude` gets it.
  bool skipMuters = message == Msg_Talk && sendingUser != 0;
  UsFanOut out{message, data, mayCompress};
  int err = 0;
  for (std::uint32_t ref : r->user) {
    if (ref == exclude || (skipMuters && UsIsIgnored(sendingUser, ref))) continue;
    err = usSendFanOut(usIsUser(ref), out);
  }
  // err holds only the result of the last send tried, or 0 when the room is empty.
  return err;
}

int RmSendRoomList(USUserRec* user, bool hiddenRooms) {
  PrSv_RoomListRec list;
  for (std::uint32_t room = RmStartIterator(); room; room = RmNextRoom(room)) {
    const Rm_RoomRec* r = rmGetRoomPtr(room);
    if ((r->flags & RmFl_Hidden) && !hiddenRooms) continue;
    list.rooms.push_back(rmListInfo(*r));
  }
  return UsSend(user, Msg_Rmls, PrEncode(list), true);
}

int RmSendRoomName(USUserRec* user, std::uint16_t roomID) {
  const Rm_RoomRec* r = rmGetRoomPtr(rmFindRoomByID(roomID));
  return r ? UsSend(user, Msg_RmNm, PrEncode(rmListInfo(*r))) : 0;
}

int RmSendLogRoomList(USUserRec* user) {
  char line[512];
  for (std::uint32_t room = RmStartIterator(); room; room = RmNextRoom(room)) {
    const Rm_RoomRec* r = rmGetRoomPtr(room);
    if (r->flags & RmFl_Hidden) continue;
    if (r->flags & RmFl_Private)
      std::snprintf(line, sizeof line, "%s - (private)", r->name.c_str());
    else
      std::snprintf(line, sizeof line, "%s - %d", r->name.c_str(), r->userCount);
    UsSendLogMsg(user, line);
  }
  return 0;
}

// ---- Room information ------------------------------------------------------------------------

void RmChangeRoomInfo(std::uint32_t room, std::uint16_t id, std::uint32_t flags,
                      std::int16_t maxOcc, std::int16_t width, std::int16_t height,
                      const char* name, const char* desc, const char* src) {
  const Rm_RoomRec* r = rmGetRoomPtr(room);
  if (!r) return;
  rmSetRoomInfo(room, id, flags, maxOcc, width, height, name, desc, src);
  // Sent as user 0, so the new info reaches every occupant, those muting anyone included.
  RmSend(0, room, Msg_RmIn, PrEncode(rmRoomInfo(*r)), 0);
}

int RmEditInfoReq(USUserRec* theUser, std::uint32_t room) {
  const Rm_RoomRec* r = rmGetRoomPtr(room);
  if (!r) return 0;
  PrSv_EditInfoRec info;
  info.ID = r->id;
  info.flags = static_cast<std::int32_t>(r->flags);
  info.roomName = r->name.view();
  info.src = r->src.view();
  info.desc = r->desc.view();
  info.width = r->width;
  info.height = r->height;
  info.maxOcc = r->maxOcc;
  return UsSend(theUser, Msg_REIn, PrEncode(info), true);
}

UsRoomView RmUserListView(std::uint32_t room) {
  const Rm_RoomRec* r = rmGetRoomPtr(room);
  if (!r) return UsRoomView{};
  return UsRoomView{r->id, (r->flags & RmFl_Hidden) != 0, r->locked != 0};
}
