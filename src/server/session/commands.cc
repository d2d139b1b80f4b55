/*
 * Runs the server commands typed as chat. A fixed table pairs each command word with the
 * command-mask bits that allow it, a help synopsis, a description and a handler.
 * usHandleServerCmnd splits the text at its first blank, finds the word in the table, tests the
 * row's bits against the user's group mask, and passes the handler the rest of the line and any
 * whisper targets. Most handlers forward to other session and room functions. The local ones flip
 * the whisper flag, delete or reorder the current room and save the configuration, or report purge
 * counts.
 */
#include "session/commands.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/log.h"
#include "core/settings.h"
#include "props/prop_cache.h"
#include "rooms/broadcast.h"
#include "rooms/registry.h"
#include "rooms/room_state.h"
#include "session/auth.h"
#include "session/chat.h"
#include "session/media.h"
#include "session/moderation.h"
#include "session/props.h"
#include "session/room_requests.h"
#include "site/config.h"
#include "users/send.h"
#include "users/user_log_info.h"
#include "users/users.h"

namespace {

// All bits are set, so the row passes the mask test for any group whose command mask has at least
// one bit set. A group whose mask is 0 can run no command at all.
constexpr std::uint32_t kAnyGroup = 0xFFFFFFFF;
// Caps both the command word and the argument text at 256 characters. A longer word is cut to that
// length and then matches no row.
constexpr std::size_t kMaxWord = 256;
// Console lines are built in buffers of this size plus the terminator, and snprintf cuts any
// longer help or list line.
constexpr std::size_t kMaxLine = 511;

using Args = std::string_view;
using Targets = std::span<const std::uint32_t>;

int help(USUserRec* u, Args, Targets) { return usHelpCmnd(u); }
int list(USUserRec* u, Args, Targets) { return usUsrListCmnd(u); }
int rlist(USUserRec* u, Args, Targets) { return RmSendLogRoomList(u); }
int gotoRoom(USUserRec* u, Args a, Targets) { return usGotoRoomCmnd(u, a); }

int noWhispers(USUserRec* u, Args, Targets) {
  // Sets the flag and confirms the new state to the user; maywhisper below clears the same bit.
  u->flags |= UsFl_NoWhispers;
  return UsSendMsg(0, u, "You are rejecting whispers");
}

int mayWhisper(USUserRec* u, Args, Targets) {
  u->flags &= ~UsFl_NoWhispers;
  return UsSendMsg(0, u, "You are accepting whispers");
}

int delRoom(USUserRec* u, Args, Targets) {
  // The room deleted is always the issuer's current room, and the configuration is saved straight
  // after.
  usDeleteRoom(u->currRoom);
  MaSaveConfig();
  return 0;
}

// The room moves that many places, read as strtol reads a decimal number and kept to 16 bits;
// a count of 0 changes and saves nothing.
int moveRoom(USUserRec* u, Args a, int direction) {
  // The view is copied into a std::string because strtol needs a terminated string. Text with no
  // leading number reads as 0, so "uplist abc" does nothing, while "uplist 3" gives n = 3.
  auto n = static_cast<std::int16_t>(std::strtol(std::string(a).c_str(), nullptr, 10));
  if (n == 0) return 0;
  // The sign comes from the caller: uplist passes -1 and downlist 1, so "uplist 3" asks RmMove for
  // -3 and "downlist 3" for 3.
  RmMove(u->currRoom, static_cast<std::int16_t>(direction * n));
  MaSaveConfig();
  return 0;
}
int upList(USUserRec* u, Args a, Targets) { return moveRoom(u, a, -1); }
int downList(USUserRec* u, Args a, Targets) { return moveRoom(u, a, 1); }

int name(USUserRec* u, Args a, Targets) { return usChangeUserName(u, a); }
int page(USUserRec* u, Args a, Targets) { return usPageCmnd(u, a); }
int rePage(USUserRec* u, Args a, Targets) { return usRePageCmnd(u, a); }
// Uses only the whisper targets. Typed in plain talk, the span is empty.
int giveProp(USUserRec* u, Args, Targets t) { return usGiveProp(u, t); }
int gmsg(USUserRec* u, Args a, Targets) { return usGlobalMessage(u, a); }
int addUser(USUserRec* u, Args a, Targets) { return usAuthUser(u, a); }
int authList(USUserRec* u, Args, Targets) { return usAuthList(u); }
int chngGrp(USUserRec* u, Args a, Targets) { return usAuthChngGrp(u, a); }

// "%ld props purged" or "%ld files purged" to the issuer, and the log line.
int reportPurge(USUserRec* u, const char* what, const char* logWhat, long k) {
  char text[64];
  std::snprintf(text, sizeof text, "%ld %s purged", k, what);
  // The log gets logWhat, so a media purge is logged as "media" but reported to the user as
  // "files".
  LogString(u->ref, "purge", "%s %ld", logWhat, k);
  return UsSendMsg(0, u, text);
}

int purgeProps(USUserRec* u, Args, Targets) {
  return reportPurge(u, "props", "props", static_cast<long>(PmPurge()));
}

int clean(USUserRec* u, Args, Targets) {
  RmClean(u->currRoom);
  usSaveLooseProps(u);
  return 0;
}

int rev(USUserRec* u, Args, Targets) { return UsSendMsg(0, u, gSrvRev.view()); }

int purgeMedia(USUserRec* u, Args, Targets) {
  return reportPurge(u, "files", "media", static_cast<long>(usMediaPurge()));
}

}  // namespace

// Rows are searched in this order and help lists them in this order. The first row whose word
// matches wins, so a repeated word would leave later rows unreachable. uplist and downlist are
// gated by the same bit as delroom. Several rows name handlers defined elsewhere that already have
// the UsCmndHandler signature.
const USCmndRec gCmndTkns[gNumCmnds] = {
    {kAnyGroup, "help", "", "List available commands", help},
    {kAnyGroup, "list", "", "List everyone in this Vorda", list},
    {kAnyGroup, "rlist", "", "List the rooms in this Vorda", rlist},
    {kAnyGroup, "gotoroom", "<room name>", "Goto to another room", gotoRoom},
    {kAnyGroup, "nowhispers", "", "Reject whispers", noWhispers},
    {kAnyGroup, "maywhisper", "", "Stop rejecting whispers", mayWhisper},
    {kAnyGroup, "mute", "", "Mute the target user", usMuteUser},
    {kAnyGroup, "unmute", "", "Stop muting the target user", usUnMuteUser},
    {UsCm_DelRoom, "delroom", "", "Delete the current room", delRoom},
    {UsCm_DelRoom, "uplist", "<num spots>", "Move the room up the room list n spots", upList},
    {UsCm_DelRoom, "downlist", "<num spots>", "Move the room down the room list n spots",
     downList},
    {UsCm_Name, "name", "<desired name>", "Change your name", name},
    {UsCm_Page, "page", "<message>", "Page the Knights", page},
    {UsCm_RePage, "repage", "<message>", "Respond to last page received", rePage},
    {UsCm_Kill, "kill", "", "Ban the current whisper target", usKillUser},
    {UsCm_Pin, "pin", "", "Pin the current whisper target", usPinUser},
    {UsCm_Pin, "unpin", "", "UnPin the current whisper target", usUnPinUser},
    {UsCm_Gag, "gag", "", "Gag the current whisper target", usGagUser},
    {UsCm_Gag, "ungag", "", "UnGag the current whisper target", usUnGagUser},
    {UsCm_Gag, "propgag", "", "PropGag the current whisper target", usPropGagUser},
    {UsCm_Gag, "unpropgag", "", "UnPropGag the current whisper target", usUnPropGagUser},
    {UsCm_NameGag, "namegag", "", "Name gag the current whisper target", usNameGagUser},
    {UsCm_NameGag, "unnamegag", "", "UnNamegag the current whisper target", usUnNameGagUser},
    {UsCm_GiveProp, "giveprop", "", "Give your current prop(s) to the current whisper target",
     giveProp},
    {UsCm_Gmsg, "gmsg", "<message>", "Send message to all users", gmsg},
    {UsCm_AddUser, "adduser", "<user name> <password> <group>", "Add authenticated user",
     addUser},
    {UsCm_AddUser, "authlist", "", "List the authenticated users", authList},
    {UsCm_AddUser, "chnggrp", "<user name> <group>", "Change users group", chngGrp},
    {UsCm_Timeout, "timeout", "", "Send user to the timeout room", usTimeoutUser},
    {UsCm_Timeout, "release", "", "Release user from the timeout room", usReleaseUser},
    {UsCm_PurgeProps, "purgeprops", "", "Purge the server prop cache", purgeProps},
    {kAnyGroup, "clean", "", "Clean the room", clean},
    {UsCm_ServerStats, "rev", "", "Display server revision", rev},
    {UsCm_PurgeProps, "purgemedia", "", "Purge unused media files", purgeMedia},
};

int usHandleServerCmnd(USUserRec* theUser, std::string_view command, Targets targets) {
  // The command is a view with no terminator, so it is logged with an explicit length.
  if (gDebugFlag)
    LogString(theUser->ref, "debug", "handling command line %.*s",
              static_cast<int>(command.size()), command.data());
  // Example: "name Bob" has its blank at 4, giving word "name" and args "Bob". "help" has no
  // blank, so min(npos, 256) keeps the whole text as the word and args stay empty. Only one blank
  // is skipped, so "name  Bob" passes " Bob".
  std::size_t blank = command.find(' ');
  std::string_view word = command.substr(0, std::min(blank, kMaxWord));
  std::string_view args = blank == std::string_view::npos ? std::string_view()
                                                          : command.substr(blank + 1, kMaxWord);
  for (const USCmndRec& c : gCmndTkns) {
    if (word != c.cmnd) continue;
    // The group test runs only after the word matches, so an unknown word and a forbidden one get
    // different answers.
    if (!(c.mask & usGroupOf(theUser).cmnds))
      return UsSendMsg(0, theUser, "You do not have permission to use that command");
    return c.handler(theUser, args, targets);
  }
  // Also reached for an empty line or one starting with a blank, since the word is then empty.
  return UsSendMsg(0, theUser, "Unknown command. Use 'help for a list of commands.");
}

int usHelpCmnd(USUserRec* theUser) {
  // Uses the same group mask and test as usHandleServerCmnd, so help lists exactly the commands
  // the user may run.
  std::uint32_t mask = usGroupOf(theUser).cmnds;
  UsSendLogMsg(theUser, "** Vorda commands");
  char line[kMaxLine + 1];
  for (const USCmndRec& c : gCmndTkns) {
    if (!(c.mask & mask)) continue;
    // A row with a synopsis prints it between word and description, as in "gotoroom <room name> -
    // Goto to another room". A row without one prints as "help - List available commands".
    if (*c.syntax)
      std::snprintf(line, sizeof line, "%s %s - %s", c.cmnd, c.syntax, c.desc);
    else
      std::snprintf(line, sizeof line, "%s - %s", c.cmnd, c.desc);
    UsSendLogMsg(theUser, line);
  }
  UsSendLogMsg(theUser, " ");
  return 0;
}

int usUsrListCmnd(USUserRec* theUser) {
  // What is shown depends on the user's permissions, not its command mask. UsPm_UserIDs adds
  // identities, and UsPm_HiddenRooms shows users in hidden rooms.
  std::uint32_t perms = usPermissions(theUser);
  bool showIDs = (perms & UsPm_UserIDs) != 0;
  UsSendLogMsg(theUser, " ");
  char line[kMaxLine + 1];
  for (const USUserRec* u = gUserList; u; u = u->nextUser) {
    // Only users in the active state are listed.
    if (u->state != UsSt_Active) continue;
    FixedText<65> room;
    int privateRm = 0, locked = 0, hidden = 0;
    RmGetName(u->currRoom, &room, &privateRm, &locked, &hidden);
    if (hidden && !(perms & UsPm_HiddenRooms)) continue;
    const char* where = locked ? "(private)" : room.c_str();
    if (showIDs)
      std::snprintf(line, sizeof line, "%s %s - %s", UsGetUserLogInfo(u->ref).c_str(),
                    u->name.c_str(), where);
    else
      std::snprintf(line, sizeof line, "%s - %s", u->name.c_str(), where);
    UsSendLogMsg(theUser, line);
  }
  return 0;
}

int usGotoRoomCmnd(USUserRec* theUser, std::string_view roomName) {
  // The view is copied to get a terminated string. RmNameToID gives 0 when no room has the name.
  int id = RmNameToID(std::string(roomName).c_str());
  if (id == 0) {
    UsSendMsg(0, theUser, "Room not found");
    return -43;
  }
  // The id is narrowed to 16 bits for UsSetRoom, which applies its timeout and pinned rules as it
  // does for a client request.
  return UsSetRoom(theUser, static_cast<std::int16_t>(id));
}
