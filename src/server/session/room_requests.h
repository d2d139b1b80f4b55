// What a user asks of rooms other than entering them: creating a room after the sender's room
// ("CrRm"), changing the sender's room ("UpRm") and reading its editable information ("REIn");
// locks, spot states and loose props; and deleting a room, which moves its occupants out.
#pragma once

#include <cstdint>

#include "session/dispatch.h"

// Saves a change of loose props: at once for staff (with every change that waits), within
// kMaSaveDelay seconds for an ordinary user, so that moving props in a loop cannot keep the
// loop saving the configuration file.
void usSaveLooseProps(const USUserRec* user);

// Deletes a room: takes it out of the list, moves each occupant to a landing room (the timeout
// room for one in timeout) and frees it. An occupant no room admits is told so and dropped.
void usDeleteRoom(std::uint32_t room);

int usMsgCreateRoom(USUserRec* user, const UsMessage& msg);     // "CrRm"
int usMsgUpdateRoom(USUserRec* user, const UsMessage& msg);     // "UpRm"
int usMsgEditInfo(USUserRec* user, const UsMessage& msg);       // "REIn"
int usMsgLockRoom(USUserRec* user, const UsMessage& msg);       // "RmLk": RmLockRoomReq
int usMsgSpotState(USUserRec* user, const UsMessage& msg);      // "SpSt": RmSpotStateReq
int usMsgLooseProp(USUserRec* user, const UsMessage& msg);      // "LPrp": RmRcvLooseProp
int usMsgMoveLooseProp(USUserRec* user, const UsMessage& msg);  // "MLPr": RmMveLooseProp
int usMsgDelLooseProp(USUserRec* user, const UsMessage& msg);   // "DlPr": RmDelLooseProp
