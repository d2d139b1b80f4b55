/*
 * Handles a logged-on user's chat and presence messages: talk, whisper, moving between rooms,
 * voice, face, name, data relay and badge. The usMsg handlers decode a payload and silently drop a
 * malformed one by returning 0; the rest update the user's record and broadcast the change to its
 * room through RmSend. Text that starts with a quote or backquote is a server command, handed to
 * usHandleServerCmnd instead of being spoken. The user's group rank decides who may whisper where
 * and who gets past a target's refusal.
 */
#include "session/chat.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/limits.h"
#include "core/log.h"
#include "core/settings.h"
#include "rooms/broadcast.h"
#include "rooms/occupancy.h"
#include "rooms/registry.h"
#include "session/commands.h"
#include "session/props.h"
#include "users/groups.h"
#include "users/mute.h"
#include "users/send.h"
#include "users/user_list.h"
#include "users/users.h"

namespace {

// A new name must hold at least one ASCII letter or digit anywhere: strpbrk finds one in "--a" but
// none in "***", which is refused.
constexpr const char* kNameCharacters =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// The refusal buffer holds this many characters plus the terminator, and snprintf cuts a longer
// text to fit.
constexpr std::size_t kMaxWhisperRefusal = 254;

// A rank above 1 is what lets a user whisper where whispers are off, and it is passed to RmAddUser
// when entering a room.
int usRank(const USUserRec* user) { return usGroupOf(user).rank; }

// "@" asks to place the text elsewhere in the room, which the room may forbid.
bool usSpoofRefused(USUserRec* user, std::string_view text) {
  // Empty text and text not starting with '@' always pass; '@' text passes only in a room that
  // RmMaySpoof allows.
  if (text.empty() || text[0] != '@' || RmMaySpoof(user->currRoom)) return false;
  UsSendMsg(0, user, "No spoofing");
  return true;
}

bool usIsCommand(std::string_view text) {
  return !text.empty() && (text[0] == '\'' || text[0] == '`');
}

// The command after its prefix, as far as its first zero byte.
std::string_view usCommandText(std::string_view text) {
  // usIsCommand has already ensured a first character; "'kick\0junk" becomes "kick".
  std::string_view command = text.substr(1);
  return command.substr(0, command.find('\0'));
}

// Whether a whisper target takes a whisper from `from`: not when it rejects whispers or muted
// the whisperer, unless the whisperer outranks it.
bool usAcceptsWhisper(const USUserRec* target, const USUserRec* from) {
  bool refuses = (target->flags & UsFl_NoWhispers) || UsIsIgnored(from->ref, target->ref);
  // The rank test is strict: a whisperer of equal rank stays refused.
  return !refuses || usRank(target) < usRank(from);
}

int usSendToRoom(USUserRec* user, std::uint32_t message, std::string_view data) {
  // Passing 0 excludes nobody, so the talker receives its own words too, unlike a move, which
  // passes the mover's reference.
  return RmSend(user->ref, user->currRoom, message, data, 0);
}

}  // namespace

// ---- Talk and whisper ----------------------------------------------------------------------

int usUserTalk(USUserRec* user, std::string_view chatText) {
  if (usSpoofRefused(user, chatText)) return 0;
  if (usIsCommand(chatText)) return usHandleServerCmnd(user, usCommandText(chatText), {});
  return usSendToRoom(user, Msg_Talk, PrEncode(PrSv_TalkRec{user->ref, std::string(chatText)}));
}

int usUserWhisper(USUserRec* user, const PrCl_WsprRec& whisper) {
  if (usSpoofRefused(user, whisper.chat)) return 0;
  if (usIsCommand(whisper.chat))
    return usHandleServerCmnd(user, usCommandText(whisper.chat), whisper.users);
  // Only users of rank 1 or lower are stopped by a room that forbids whispers.
  if (!RmMayWhisper(user->currRoom) && usRank(user) <= 1)
    return UsSendMsg(0, user, "Whispers are not permitted in this room");

  // Both encodings are built once and reused for every target.
  std::string inRoom = PrEncode(PrSv_TalkRec{user->ref, whisper.chat});
  std::string crossRoom =
      PrEncode(PrSv_CrsRmTlkRec{user->ref, user->faceColor, user->name, whisper.chat});
  int err = UsSend(user, Msg_xTlk, inRoom);  // the whisperer's echo
  for (USUserRec* target : usDistinctTargets(whisper.users)) {
    if (!usAcceptsWhisper(target, user)) {
      char text[kMaxWhisperRefusal + 1];
      std::snprintf(text, sizeof text, "%s is not accepting whispers", target->name.c_str());
      err = UsSendMsg(0, user, text);
    } else if (target->currRoom == user->currRoom) {
      err = UsSend(target, Msg_xTlk, inRoom);
    } else {
      // A target in another room gets the cross-room form, which also carries the whisperer's face
      // colour and name.
      err = UsSend(target, Msg_CrTk, crossRoom);
    }
  }
  return err;
}

// ---- Position and room ---------------------------------------------------------------------

int usSetUserPos(USUserRec* user, std::int16_t horz, std::int16_t vert, int sendMsg) {
  // The result says whether the user was placed somewhere other than where it asked; with sendMsg
  // 0 the user is placed and nobody is told.
  bool corrected = RmPlaceUser(user, user->currRoom, horz, vert);
  if (!sendMsg) return 0;
  PrSv_UserPosRec pos{user->ref, user->horzPos, user->vertPos};
  // The mover already knows where it is, unless it was put elsewhere than it asked.
  return RmSend(user->ref, user->currRoom, Msg_UsMv, PrEncode(pos), corrected ? 0 : user->ref);
}

int usMoveUser(USUserRec* user, std::int16_t roomID) {
  std::int16_t horz = user->horzPos, vert = user->vertPos;
  // The user enters at the room's default position; the old position comes back only when the move
  // fails and there was an old room.
  user->horzPos = user->vertPos = RmDefEnterPos;
  std::uint32_t perms = usPermissions(user);
  auto add = [&](std::int16_t id, std::uint32_t* room) {
    return RmAddUser(user, id, room, (perms & UsPm_FullRooms) != 0,
                     (perms & UsPm_MemberRooms) != 0, usRank(user) > 1,
                     (perms & UsPm_LockedRooms) != 0, 0);
  };
  std::uint32_t oldRoom = user->currRoom, newRoom = 0;
  int err = add(roomID, &newRoom);
  if (err != 0 && oldRoom) {
    user->horzPos = horz;
    user->vertPos = vert;
  } else if (err != 0 && roomID != 0) {
    err = add(0, &newRoom);  // at log-on a refused user still lands somewhere
  }
  if (err == 0) {
    // The old room is left only after the new one accepted the user, so a failed move keeps it
    // where it was.
    if (oldRoom) RmLeave(oldRoom, user);
    user->currRoom = newRoom;
    UsRmSendPropLst(user->ref);
  }
  // The user lists are refreshed whether or not the move succeeded.
  UsUpdateUserLists(user, 0);
  return err;
}

int UsSetRoom(USUserRec* user, std::int16_t roomID) {
  // A timed-out user, or a pinned one already in a room, stays put unless roomID is -1; a pinned
  // user with no room yet can still be placed.
  bool held = (user->flags & UsFl_TimeOut) || ((user->flags & UsFl_Pinned) && user->currRoom);
  if (held && roomID != -1) return 0;
  usMoveUser(user, roomID);
  return 0;
}

// ---- Appearance and name -------------------------------------------------------------------

int usChangeUserVoice(USUserRec* theUser, std::int16_t voice) {
  theUser->voice = voice;
  return usSendToRoom(theUser, Msg_Voic, PrEncode(PrSv_UserVceRec{theUser->ref, voice}));
}

int usUserChangeFaceImage(USUserRec* theUser, std::string_view faceURL) {
  // The URL is cut to limits::kMaxFaceURL characters before it is stored and broadcast.
  theUser->faceImageURL.assign(faceURL.substr(0, limits::kMaxFaceURL));
  return usSendToRoom(theUser, Msg_FImg,
                      PrEncode(PrSv_ImgFaceRec{theUser->ref, theUser->faceImageURL}));
}

int usChangeUserName(USUserRec* theUser, std::string_view name) {
  if (theUser->flags & UsFl_NameGagged) return 0;
  CStr32 wanted(name);
  if (!std::strpbrk(wanted.c_str(), kNameCharacters)) return UsSendMsg(0, theUser, "Invalid name");
  // Guests and ordinary users may not pass as someone else; other groups may.
  if (theUser->group <= 1 && usNameInUse(wanted.view(), theUser))
    return UsSendMsg(0, theUser, "That name is already in use");
  // The old and new names are logged before usSetName replaces the old one.
  LogString(theUser->ref, "Name", "\"%s\" \"%s\"", theUser->name.c_str(), wanted.c_str());
  usSetName(theUser, wanted.view());
  UsUpdateUserLists(theUser, 0);
  // The new name is sent in a room-occupancy record, with the user's current position.
  PrSv_RoomOccRec occ;
  occ.ID = theUser->ref;
  occ.HorzPos = theUser->horzPos;
  occ.VertPos = theUser->vertPos;
  occ.Name = wanted;
  return usSendToRoom(theUser, Msg_Name, PrEncode(occ));
}

// ---- Data relay ----------------------------------------------------------------------------

void usSendData(USUserRec* theUser, bool wasCompressed, const PrCl_DataRec& data) {
  // Global data needs the SendServerMessages permission; without it nothing is sent.
  if (data.global && !(usPermissions(theUser) & UsPm_SendServerMessages)) {
    UsSendMsg(0, theUser, "You do not have permission to send global data messages");
    return;
  }
  PrSv_DataRec rec;
  std::memcpy(rec.ID, data.ID, sizeof rec.ID);
  rec.user = theUser->ref;
  rec.data = data.data;
  std::string payload = PrEncode(rec);
  // No targets and not global: the whole room except the sender. No targets and global: every
  // active user on the server except the sender. Listed targets: only those, whatever the global
  // flag.
  if (data.numTargets == 0 && !data.global) {
    RmSend(theUser->ref, theUser->currRoom, Msg_Data, payload, theUser->ref, wasCompressed);
    return;
  }
  UsFanOut out{Msg_Data, payload, wasCompressed};
  if (data.numTargets == 0) {
    for (USUserRec* u = gUserList; u; u = u->nextUser)
      if (u != theUser && u->state == UsSt_Active) usSendFanOut(u, out);
    return;
  }
  for (USUserRec* target : usDistinctTargets(data.users)) usSendFanOut(target, out);
}

// ---- Dispatch handlers ---------------------------------------------------------------------

int usMsgTalk(USUserRec* user, const UsMessage& msg) {
  WireReader r(msg.payload);
  std::string text = r.pstring();
  // A payload too short for its string is dropped.
  return r.ok() ? usUserTalk(user, text) : 0;
}

int usMsgWhisper(USUserRec* user, const UsMessage& msg) {
  PrCl_WsprRec whisper;
  return PrDecode(msg.payload, whisper) ? usUserWhisper(user, whisper) : 0;
}

int usMsgFaceNumber(USUserRec* user, const UsMessage& msg) {
  WireReader r(msg.payload);
  std::uint16_t face = r.u16();
  if (!r.ok()) return 0;
  // The wire value is unsigned, so 0xFFFF is stored as -1.
  user->faceNumber = static_cast<std::int16_t>(face);
  return usSendToRoom(user, Msg_FNum, PrEncode(PrSv_UserFace{user->ref, face}));
}

int usMsgFaceColor(USUserRec* user, const UsMessage& msg) {
  WireReader r(msg.payload);
  std::uint32_t color = r.u32();
  if (!r.ok()) return 0;
  // A colour of 0 stands for the default face colour.
  user->faceColor = color ? color : kUsDefaultFaceColor;
  return usSendToRoom(user, Msg_FRGB, PrEncode(PrSv_UserRGBFace{user->ref, user->faceColor}));
}

int usMsgFaceImage(USUserRec* user, const UsMessage& msg) {
  WireReader r(msg.payload);
  return usUserChangeFaceImage(user, r.cstring());
}

int usMsgVoice(USUserRec* user, const UsMessage& msg) {
  WireReader r(msg.payload);
  std::int16_t voice = r.s16();
  return r.ok() ? usChangeUserVoice(user, voice) : 0;
}

int usMsgName(USUserRec* user, const UsMessage& msg) {
  WireReader r(msg.payload);
  return usChangeUserName(user, r.cstring());
}

int usMsgData(USUserRec* user, const UsMessage& msg) {
  PrCl_DataRec data;
  if (!PrDecode(msg.payload, data)) return 0;
  // A list longer than limits::kMaxDataTargets goes to usBadData, and no data is sent.
  if (data.users.size() > limits::kMaxDataTargets) {
    usBadData(user);
    return 0;
  }
  usSendData(user, msg.wasCompressed, data);
  return 0;
}

int usMsgBadge(USUserRec* user, const UsMessage&) {
  // The payload is ignored: each message flips the badge, and the room is told the new state as 1
  // or 0.
  user->options ^= UsOp_Badge;
  std::uint8_t on = (user->options & UsOp_Badge) ? 1 : 0;
  return usSendToRoom(user, Msg_Badg, PrEncode(PrSv_UserBdgRec{user->ref, on}));
}
