/*
 * Handles the room editing requests: creating a room after the sender's room, changing the
 * sender's current room, and returning that room's editable fields. Create and update check the
 * name and file name against what the configuration file can hold and refuse ids a move request
 * cannot name. They then change the registry and save the configuration. RmChangeRoomInfo applies
 * new settings first and then tells everyone in the room; RmEditInfoReq copies the stored record
 * into its reply.
 */
#include "rooms/room_requests.h"

#include "core/config.h"
#include "core/log.h"
#include "rooms/occupancy.h"
#include "rooms/registry.h"
#include "common/room_records.h"
#include "session/chat.h"
#include "session/send.h"
#include "session/users.h"

namespace {

// Ids a move request cannot name: 0 asks for a landing room and 0xFFFF (-1) for the timeout
// room, so a room with either id could never be entered by its id.
bool rmReachableID(std::uint16_t id) { return id != 0 && id != 0xFFFF; }

}  // namespace

void RmChangeRoomInfo(std::uint32_t room, std::uint16_t id, std::uint32_t flags,
                      std::int16_t maxOcc, std::int16_t width, std::int16_t height,
                      const char* name, const char* desc, const char* src) {
  const Rm_RoomRec* r = rmGetRoomPtr(room);
  // No room record means no change and no broadcast.
  if (!r) return;
  rmSetRoomInfo(room, id, flags, maxOcc, width, height, name, desc, src);
  // Encoded from r after rmSetRoomInfo, so the occupants hear the new settings and not the old
  // ones.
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

int usMsgCreateRoom(USUserRec* user, const UsMessage& msg) {
  PrCl_CreateRmRec rec;
  if (!PrDecode(msg.payload, rec)) return 0;  // a request cut short creates nothing
  // Whatever is stored must survive the configuration file whole.
  if (!rmReachableID(rec.ID) || !MaFitsQuotedValue(rec.roomName.view()) ||
      !MaFitsBareValue(rec.fileName.view()))
    return UsSendMsg(0, user, "Failed room creation");
  // The file name is passed as both desc and src. A result of -1 means the id is taken; any other
  // nonzero result is a general failure.
  int err = RmInsertRoom(user->currRoom, rec.ID, static_cast<std::uint32_t>(rec.flags),
                         rec.maxOcc, rec.width, rec.height, rec.roomName.c_str(),
                         rec.fileName.c_str(), rec.fileName.c_str());
  if (err == -1) return UsSendMsg(0, user, "Room ID already in use");
  if (err != 0) return UsSendMsg(0, user, "Failed room creation");
  // The creator is moved into the new room, and the configuration is saved, only after the insert
  // succeeded.
  UsSetRoom(user, static_cast<std::int16_t>(rec.ID));
  LogString(user->ref, "Room", "create");
  MaSaveConfig();
  return 0;
}

int usMsgUpdateRoom(USUserRec* user, const UsMessage& msg) {
  PrCl_CreateRmRec rec;
  // Updates always apply to the sender's current room. No room or a payload cut short ends quietly
  // with 0.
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
    // An unchanged id skips both checks, which matters because rmFindRoomByID would otherwise find
    // the room itself and refuse it.
    if (!rmReachableID(rec.ID)) return UsSendMsg(0, user, "Invalid room ID");
    if (rmFindRoomByID(rec.ID)) return UsSendMsg(0, user, "Room ID already in use");
  }
  // As with creation, the one file name becomes both desc and src.
  RmChangeRoomInfo(user->currRoom, rec.ID, static_cast<std::uint32_t>(rec.flags), rec.maxOcc,
                   rec.width, rec.height, rec.roomName.c_str(), rec.fileName.c_str(),
                   rec.fileName.c_str());
  LogString(user->ref, "Room", "room info");
  MaSaveConfig();
  return 0;
}

int usMsgEditInfo(USUserRec* user, const UsMessage&) {
  // The payload is ignored; the reply is about whatever room the sender is in now.
  return RmEditInfoReq(user, user->currRoom);
}
