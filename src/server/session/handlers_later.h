// Dispatch handlers of requests whose subsystems arrive with later work: loose props and
// spots, worn props, moderation lists, sounds and uploads, CGI and the directory settings.
// Each does nothing yet; the dispatch table already routes each code here with its permission
// check, so a later subsystem only fills in its handler. Below them, the entry points of later
// subsystems that chat and rooms already call.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "session/dispatch.h"

int usMsgLockRoom(USUserRec* user, const UsMessage& msg);    // RmLockRoomReq
int usMsgSpotState(USUserRec* user, const UsMessage& msg);   // RmSpotStateReq
int usMsgLooseProp(USUserRec* user, const UsMessage& msg);   // RmRcvLooseProp
int usMsgMoveLooseProp(USUserRec* user, const UsMessage& msg);  // RmMveLooseProp
int usMsgDelLooseProp(USUserRec* user, const UsMessage& msg);   // RmDelLooseProp
int usMsgPropList(USUserRec* user, const UsMessage& msg);    // usChangeProp
int usMsgPropData(USUserRec* user, const UsMessage& msg);    // PmAddProp
int usMsgBanList(USUserRec* user, const UsMessage& msg);     // usProcBanLst
int usMsgSendBanList(USUserRec* user, const UsMessage& msg); // usSendBanLst
int usMsgSoundList(USUserRec* user, const UsMessage& msg);   // usProcSoundLst
int usMsgDirInfoReq(USUserRec* user, const UsMessage& msg);  // "REDI"
int usMsgDirInfo(USUserRec* user, const UsMessage& msg);     // "DrIn"
int usMsgPost(USUserRec* user, const UsMessage& msg);        // CGI
int usMsgUpload(USUserRec* user, const UsMessage& msg);      // "sUpl"
int usMsgSegment(USUserRec* user, const UsMessage& msg);     // "fSeg"

// Collects the output of CGI programs; the first step of every pass.
void usCGIIdle();

// The server command interpreter: `command` is the chat text after "'" or "`" (cut at its
// first zero byte), `targets` the whisper's target references (none for talk). Consumes the
// command without effect until the interpreter lands.
int usHandleServerCmnd(USUserRec* theUser, std::string_view command,
                       std::span<const std::uint32_t> targets);

// 1 when trgtUser has muted theUser and theUser does not outrank trgtUser; 0 otherwise, and 0
// when either names no user. Reads the mute lists the moderation commands keep.
int UsIsIgnored(std::uint32_t theUser, std::uint32_t trgtUser);

// Worn props: the user's list to everyone in its room ("Plst"), and to one user. Nothing is
// worn until props land, so both send nothing and return 0.
int UsRmSendPropLst(std::uint32_t userRef);
int UsSendPropLst(std::uint32_t userRef, std::uint32_t targetUser);
