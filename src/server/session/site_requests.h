// Console requests about the whole site: its rating ("Rtng") and its directory information
// ("REDI", "DrIn"). The dispatcher has checked "Server console".
#pragma once

#include "session/dispatch.h"

int usMsgRating(USUserRec* user, const UsMessage& msg);      // "Rtng"
// "REDI": answered with "DrIn", the site's name, address, icon, description and flags.
int usMsgDirInfoReq(USUserRec* user, const UsMessage& msg);
// "DrIn": sets them, tells every user the site name ("SNme"), saves the configuration and
// announces the site. A record cut short, or a text the configuration could not hold, changes
// nothing.
int usMsgDirInfo(USUserRec* user, const UsMessage& msg);
