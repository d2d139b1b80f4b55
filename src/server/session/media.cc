#include "session/media.h"

// Will open a temporary file in the media folder for the named file and acknowledge ("FAck").
int usMsgUpload(USUserRec*, const UsMessage&) { return 0; }

// Will append a segment to the open upload and rename the file into place after the last one.
int usMsgSegment(USUserRec*, const UsMessage&) { return 0; }

// Will replace the sound list (usProcSoundLst), save the configuration and send it to everyone.
int usMsgSoundList(USUserRec*, const UsMessage&) { return 0; }
