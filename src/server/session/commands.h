// Server commands: chat lines that begin with "'" or "`". The command word is looked up in a
// fixed table of 34 commands, checked against the command mask of the user's group and run
// with the rest of the line and, when typed in a whisper, the whisper's targets.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

struct USUserRec;

// A command's handler: the issuer, the text after the command word and its one blank, and the
// whisper's targets (none for talk).
using UsCmndHandler = int (*)(USUserRec* theUser, std::string_view args,
                              std::span<const std::uint32_t> targets);

struct USCmndRec {
  std::uint32_t mask;  // command-mask bits that allow it; all bits: any group with a mask
  const char* cmnd;    // the word, matched exactly
  const char* syntax;  // argument synopsis for help; empty when it takes none
  const char* desc;    // what help says it does
  UsCmndHandler handler;
};

inline constexpr int gNumCmnds = 34;
extern const USCmndRec gCmndTkns[gNumCmnds];

// The interpreter: `command` is the chat text after its prefix (cut at its first zero byte),
// `targets` the whisper's target references (none for talk). An unknown word and a word the
// user's group may not use are answered with a server message. The handler's result.
int usHandleServerCmnd(USUserRec* theUser, std::string_view command,
                       std::span<const std::uint32_t> targets);

// "help": the commands the user's group may use, in table order, as console lines. 0.
int usHelpCmnd(USUserRec* theUser);
// "list": every logged-on user with its room as console lines (hidden rooms left out for those
// who may not see them, locked ones as "(private)", identities for "User ID's"). 0.
int usUsrListCmnd(USUserRec* theUser);
// "gotoroom": the room with exactly that name; "Room not found" and -43 when none has it.
int usGotoRoomCmnd(USUserRec* theUser, std::string_view roomName);
