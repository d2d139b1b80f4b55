// Dispatch handlers of requests whose subsystems arrive with later work: chat and appearance,
// room authoring, loose props and spots, worn props, moderation lists, sounds and uploads,
// CGI and the directory settings. Each does nothing yet; the dispatch table already routes
// each code here with its permission check, so a later subsystem only fills in its handler.
#pragma once

#include "session/dispatch.h"

int usMsgTalk(USUserRec* user, const UsMessage& msg);        // usUserTalk
int usMsgWhisper(USUserRec* user, const UsMessage& msg);     // usUserWhisper
int usMsgFaceNumber(USUserRec* user, const UsMessage& msg);  // "FNum"
int usMsgFaceColor(USUserRec* user, const UsMessage& msg);   // "FRGB"
int usMsgFaceImage(USUserRec* user, const UsMessage& msg);   // usUserChangeFaceImage
int usMsgVoice(USUserRec* user, const UsMessage& msg);       // usChangeUserVoice
int usMsgName(USUserRec* user, const UsMessage& msg);        // usChangeUserName
int usMsgData(USUserRec* user, const UsMessage& msg);        // usSendData
int usMsgBadge(USUserRec* user, const UsMessage& msg);       // toggle UsOp_Badge
int usMsgCreateRoom(USUserRec* user, const UsMessage& msg);  // RmInsertRoom
int usMsgUpdateRoom(USUserRec* user, const UsMessage& msg);  // RmChangeRoomInfo
int usMsgEditInfo(USUserRec* user, const UsMessage& msg);    // RmEditInfoReq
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
