// What a logged-on user does in a room: talk and whisper, walking and changing room, face,
// colour, image, voice, badge and name, and relaying application data. Texts reach the room
// through RmSend; refusals go to the requesting user as server messages.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/protocol.h"
#include "session/dispatch.h"

struct USUserRec;

// Chat text from "Talk": "@" may be refused ("No spoofing"), "'" or "`" makes the rest a
// server command, anything else goes to the whole room, the speaker included.
int usUserTalk(USUserRec* user, std::string_view chatText);
// "xTlk": an echo to the whisperer, then "xTlk" to each accepting target in the room and
// "CrTk" to one elsewhere. 0 or the last send's error.
int usUserWhisper(USUserRec* user, const PrCl_WsprRec& whisper);

// Moves the user in its room; with sendMsg tells the room ("UsMv"), the mover only when its
// position was corrected. 0 or the room send's error.
int usSetUserPos(USUserRec* user, std::int16_t horz, std::int16_t vert, int sendMsg);

// Moves the user into the room with that id (0: a landing room, -1: the timeout room; other
// values are compared as unsigned ids). A user in timeout, or pinned in a room, may only be
// sent to -1. A user in no room who is refused lands in a landing room. Always 0.
int UsSetRoom(USUserRec* user, std::int16_t roomID);
// UsSetRoom without the timeout and pinned rules, for moves the user did not ask for (a room
// being deleted). 0 when the user is now in a room other than the one it was in.
int usMoveUser(USUserRec* user, std::int16_t roomID);

int usChangeUserVoice(USUserRec* theUser, std::int16_t voice);
// Stores the face image address (cut to limits::kMaxFaceURL) and tells the room.
int usUserChangeFaceImage(USUserRec* theUser, std::string_view faceURL);
// Letter-or-digit rule, uniqueness for groups 0 and 1, then tells the room and the watchers.
int usChangeUserName(USUserRec* theUser, std::string_view name);
// Relays "Data" to the listed users, or with no targets to the room (or everyone when
// global); a negative count reaches nobody.
void usSendData(USUserRec* theUser, bool wasCompressed, const PrCl_DataRec& data);

// Dispatch handlers. A record that runs past its payload is ignored.
int usMsgTalk(USUserRec* user, const UsMessage& msg);
int usMsgWhisper(USUserRec* user, const UsMessage& msg);
int usMsgFaceNumber(USUserRec* user, const UsMessage& msg);
int usMsgFaceColor(USUserRec* user, const UsMessage& msg);
int usMsgFaceImage(USUserRec* user, const UsMessage& msg);
int usMsgVoice(USUserRec* user, const UsMessage& msg);
int usMsgName(USUserRec* user, const UsMessage& msg);
// "Data" naming more than limits::kMaxDataTargets targets drops its sender as for bad data.
int usMsgData(USUserRec* user, const UsMessage& msg);
int usMsgBadge(USUserRec* user, const UsMessage& msg);
