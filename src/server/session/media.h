// Uploads into the media folder ("sUpl", "fSeg"), the purge of media files nothing uses, and
// the site's sound list from console users ("SdLs").
#pragma once

#include "session/dispatch.h"

// Deletes every file of the media folder (folders are left alone) that nothing refers to: not
// the directory icon or the profile page, no room's description file, no sound, and no name
// found in any room's description text. Nothing in a media folder that is unset, missing or
// the filesystem root. How many were deleted.
unsigned long usMediaPurge();

int usMsgUpload(USUserRec* user, const UsMessage& msg);     // "sUpl"
int usMsgSegment(USUserRec* user, const UsMessage& msg);    // "fSeg"
int usMsgSoundList(USUserRec* user, const UsMessage& msg);  // "SdLs"

// Closes the user's unfinished uploads and removes their temporary files (a user leaving).
void usCloseUploads(const USUserRec* user);
// Closes every upload (a site reset).
void usResetUploads();
