// Console requests about the whole site: its rating ("Rtng") and its directory information
// ("REDI", "DrIn"). The dispatcher has checked "Server console".
#pragma once

#include "session/dispatch.h"

int usMsgRating(USUserRec* user, const UsMessage& msg);      // "Rtng"
int usMsgDirInfoReq(USUserRec* user, const UsMessage& msg);  // "REDI"
int usMsgDirInfo(USUserRec* user, const UsMessage& msg);     // "DrIn"
