// Uploads into the media folder ("sUpl", "fSeg") and the site's sound list from console users
// ("SdLs").
#pragma once

#include "session/dispatch.h"

int usMsgUpload(USUserRec* user, const UsMessage& msg);     // "sUpl"
int usMsgSegment(USUserRec* user, const UsMessage& msg);    // "fSeg"
int usMsgSoundList(USUserRec* user, const UsMessage& msg);  // "SdLs"
