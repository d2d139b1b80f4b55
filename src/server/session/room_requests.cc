#include "session/room_requests.h"

#include <vector>

#include "common/room_records.h"
#include "core/log.h"
#include "core/settings.h"
#include "rooms/broadcast.h"
#include "rooms/occupancy.h"
#include "rooms/registry.h"
#include "rooms/room_state.h"
#include "session/chat.h"
#include "site/config.h"
#include "users/send.h"
#include "users/users.h"
#include "users/worn_props.h"

namespace {

// Ids a move request cannot name: 0 asks for a landing room and 0xFFFF (-1) for the timeout
// room, so a room with either id could never be entered by its id.
bool rmReachableID(std::uint16_t id) { return id != 0 && id != 0xFFFF; }

}  // namespace

void usSaveLooseProps(const USUserRec* user) {
  if (usGroupOf(user).rank > 1)
    MaSaveConfig();
  else
    MaSaveConfigSoon();
}

void usDeleteRoom(std::uint32_t room) {
  const Rm_RoomRec* r = rmGetRoomPtr(room);
  if (!r) return;
  RmWithdraw(room);  // so no occupant is sent back into it
  // Moving a user changes the occupant list, so walk a copy.
  std::vector<std::uint32_t> occupants(r->user.begin(), r->user.end());
  for (std::uint32_t ref : occupants) {
    USUserRec* u = usIsUser(ref);
    if (!u || u->currRoom != room) continue;
    if (usMoveUser(u, (u->flags & UsFl_TimeOut) ? -1 : 0) != 0) RmDropOccupant(room, u);
  }
  RmDelete(room);
}

int usMsgCreateRoom(USUserRec* user, const UsMessage& msg) {
  PrCl_CreateRmRec rec;
  if (!PrDecode(msg.payload, rec)) return 0;  // a request cut short creates nothing
  // Whatever is stored must survive the configuration file whole.
  if (!rmReachableID(rec.ID) || !MaFitsQuotedValue(rec.roomName.view()) ||
      !MaFitsBareValue(rec.fileName.view()))
    return UsSendMsg(0, user, "Failed room creation");
  int err = RmInsertRoom(user->currRoom, rec.ID, static_cast<std::uint32_t>(rec.flags),
                         rec.maxOcc, rec.width, rec.height, rec.roomName.c_str(),
                         rec.fileName.c_str(), rec.fileName.c_str());
  if (err == -1) return UsSendMsg(0, user, "Room ID already in use");
  if (err != 0) return UsSendMsg(0, user, "Failed room creation");
  UsSetRoom(user, static_cast<std::int16_t>(rec.ID));
  LogString(user->ref, "Room", "create");
  MaSaveConfig();
  return 0;
}

int usMsgUpdateRoom(USUserRec* user, const UsMessage& msg) {
  PrCl_CreateRmRec rec;
  const Rm_RoomRec* r = rmGetRoomPtr(user->currRoom);
  if (!r || !PrDecode(msg.payload, rec)) return 0;
  if (!MaFitsQuotedValue(rec.roomName.view()))
    return UsSendMsg(0, user, "The room name may not contain a double quote");
  if (!MaFitsBareValue(rec.fileName.view()))
    return UsSendMsg(0, user,
                     "The room file name may not contain a blank, \">\", \"=\", a double quote "
                     "or a line end");
  // Two rooms with one id would lose one of them when the configuration is read back.
  if (rec.ID != r->id) {
    if (!rmReachableID(rec.ID)) return UsSendMsg(0, user, "Invalid room ID");
    if (rmFindRoomByID(rec.ID)) return UsSendMsg(0, user, "Room ID already in use");
  }
  RmChangeRoomInfo(user->currRoom, rec.ID, static_cast<std::uint32_t>(rec.flags), rec.maxOcc,
                   rec.width, rec.height, rec.roomName.c_str(), rec.fileName.c_str(),
                   rec.fileName.c_str());
  LogString(user->ref, "Room", "room info");
  MaSaveConfig();
  return 0;
}

int usMsgEditInfo(USUserRec* user, const UsMessage&) {
  return RmEditInfoReq(user, user->currRoom);
}

int usMsgLockRoom(USUserRec* user, const UsMessage& msg) {
  PrCl_RmLockRec req;
  if (!PrDecode(msg.payload, req)) return 0;
  int isMember = (usPermissions(user) & UsPm_MemberRooms) ? 1 : 0;
  RmLockRoomReq(user, user->currRoom, req, isMember);
  return 0;
}

int usMsgSpotState(USUserRec* user, const UsMessage& msg) {
  PrSv_SpotStateRec req;
  return PrDecode(msg.payload, req) ? RmSpotStateReq(user, user->currRoom, req) : 0;
}

// The dispatcher has checked that the room takes loose props. A room holds at most the cap:
// every prop in it goes to each newcomer and into the configuration file, so a drop past it
// is refused and only the dropper hears of it. A member prop the server lacks is asked of the
// dropper before the room hears of the drop.
int usMsgLooseProp(USUserRec* user, const UsMessage& msg) {
  PrCl_LoosePropRec prop;
  const Rm_RoomRec* r = rmGetRoomPtr(user->currRoom);
  if (!PrDecode(msg.payload, prop) || !r) return 0;
  if (r->looseProps.size() >= gCaps.looseProps)
    return UsSendMsg(0, user, "No more loose props may be dropped in this room");
  if (PmIsMemberAV(prop.propID) && !PmIsPropCached(prop.propID, prop.lastMod) &&
      PmStoresProps())
    usRequestProp(user, prop.propID);
  RmRcvLooseProp(user->currRoom, prop);
  usSaveLooseProps(user);
  return 0;
}

// The room hears the request as it came: its first bytes, the record's own size.
int usMsgMoveLooseProp(USUserRec* user, const UsMessage& msg) {
  PrCl_MvLoosePrpRec move;
  if (!PrDecode(msg.payload, move)) return 0;
  std::string_view request = msg.payload.substr(0, PrCl_MvLoosePrpRec::kSize);
  if (RmMveLooseProp(user->currRoom, move, request)) usSaveLooseProps(user);
  return 0;
}

int usMsgDelLooseProp(USUserRec* user, const UsMessage& msg) {
  PrCl_DlLoosePrpRec del;
  if (!PrDecode(msg.payload, del)) return 0;
  std::string_view request = msg.payload.substr(0, PrCl_DlLoosePrpRec::kSize);
  if (RmDelLooseProp(user->currRoom, del, request)) usSaveLooseProps(user);
  return 0;
}
