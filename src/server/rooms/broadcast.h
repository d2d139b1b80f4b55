// What users hear of rooms: broadcasts to a room's occupants, room lists and their updates,
// and a room's information.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/room_records.h"
#include "rooms/registry.h"
#include "users/user_list.h"

struct USUserRec;

// Sends one message to every occupant except `exclude` (0: no one), newest first. For "Talk",
// occupants who muted sendingUser are skipped (none when sendingUser is 0). The result of the
// last send; 0 for an empty room or room 0.
int RmSend(std::uint32_t sendingUser, std::uint32_t room, std::uint32_t message,
           std::string_view data, std::uint32_t exclude, bool mayCompress = true);

// "Rmls": every room in list order, hidden ones only with hiddenRooms.
int RmSendRoomList(USUserRec* user, bool hiddenRooms);
// "RmNm" for the room with that id; nothing when no room has it.
int RmSendRoomName(USUserRec* user, std::uint16_t roomID);
// The console room list, one "LMsg" per room that is not hidden. Always 0.
int RmSendLogRoomList(USUserRec* user);

// A room's information record ("RmIn"); flags is 1 for a nocyborg room.
PrSv_RmInfoRec rmRoomInfo(const Rm_RoomRec& r);
// A room's list entry (locked is 1 when the room is locked or private).
PrSv_RmLstInfoRec rmListInfo(const Rm_RoomRec& r);
// Tells every user who asked for room-list updates about the room ("RlUd").
int rmSendListUpdate(std::uint32_t room);

// Overwrites the room's settings in place and tells everyone in it ("RmIn").
void RmChangeRoomInfo(std::uint32_t room, std::uint16_t id, std::uint32_t flags,
                      std::int16_t maxOcc, std::int16_t width, std::int16_t height,
                      const char* name, const char* desc, const char* src);
// "REIn": the room's editable information to the user; nothing for room 0.
int RmEditInfoReq(USUserRec* theUser, std::uint32_t room);

// What the user lists need of a room: its id and whether it is hidden or locked.
UsRoomView RmUserListView(std::uint32_t room);
