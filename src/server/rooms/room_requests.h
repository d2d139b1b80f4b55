// The room editing requests of clients: creating a room after the sender's room ("CrRm"),
// changing the sender's room ("UpRm") and reading its editable information ("REIn"). The
// dispatcher has checked "Create rooms" and "Author rooms" before these run.
#pragma once

#include <cstdint>

#include "session/dispatch.h"

struct USUserRec;

// Overwrites the room's settings in place and tells everyone in it ("RmIn").
void RmChangeRoomInfo(std::uint32_t room, std::uint16_t id, std::uint32_t flags,
                      std::int16_t maxOcc, std::int16_t width, std::int16_t height,
                      const char* name, const char* desc, const char* src);

// "REIn": the room's editable information to the user; nothing for room 0.
int RmEditInfoReq(USUserRec* theUser, std::uint32_t room);

int usMsgCreateRoom(USUserRec* user, const UsMessage& msg);  // "CrRm"
int usMsgUpdateRoom(USUserRec* user, const UsMessage& msg);  // "UpRm"
int usMsgEditInfo(USUserRec* user, const UsMessage& msg);    // "REIn"
