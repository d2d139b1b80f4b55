// Uploads into the media folder ("sUpl", "fSeg"), the purge of media files nothing uses, and
// the site's sound list from console users ("SdLs").
#pragma once

#include "session/dispatch.h"

// Deletes every file of the media folder (folders are left alone) that nothing refers to: not
// the directory icon or the profile page, no room's description file, no sound, and no name
// found in any room's description text. The site's own files (configuration, log and its
// rotated copies, pid, live and profile files, groups, passwds, banlist, propcache.idx) are
// kept wherever they are, and so is every name starting with "." (no client's: the
// operator's, or an upload's temporary file). Nothing in a media folder the site may not use
// (FolderRefusal). How many were deleted.
unsigned long usMediaPurge();

int usMsgUpload(USUserRec* user, const UsMessage& msg);     // "sUpl"
int usMsgSegment(USUserRec* user, const UsMessage& msg);    // "fSeg"
int usMsgSoundList(USUserRec* user, const UsMessage& msg);  // "SdLs"

// Closes the user's unfinished uploads and removes their temporary files (a user leaving).
void usCloseUploads(const USUserRec* user);
// Closes every upload and starts the temporary files' numbering again (a site reset).
void usResetUploads();

// Deletes the temporary files that uploads of a killed server left in the media folder (those
// of a process still running are left alone); each is logged. Start-up calls it.
void usRemoveUnfinishedUploads();
