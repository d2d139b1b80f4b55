#include "session/handlers_later.h"

// Each subsystem replaces its handlers here when it arrives; until then the request is consumed.
int usMsgTalk(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgWhisper(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgFaceNumber(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgFaceColor(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgFaceImage(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgVoice(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgName(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgData(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgBadge(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgCreateRoom(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgUpdateRoom(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgEditInfo(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgLockRoom(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgSpotState(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgLooseProp(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgMoveLooseProp(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgDelLooseProp(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgPropList(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgPropData(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgBanList(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgSendBanList(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgSoundList(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgDirInfoReq(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgDirInfo(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgPost(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgUpload(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgSegment(USUserRec* user, const UsMessage& msg) { return 0; }

void usCGIIdle() {}
