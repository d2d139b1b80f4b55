// The site's sound list: named sound files in the media directory, kept in the configuration
// file and sent to every client. The order is observable and kept exactly.
#pragma once

#include <string>
#include <vector>

#include "common/protocol.h"

struct USUserRec;

// A sound: its name and its file name in the media directory, at most 32 characters each. The
// same fields as an entry of "SdLs".
using USSoundRec = PrSndRec;

extern std::vector<USSoundRec> gSndList;  // in list order

// Appends a sound; both texts are cut to 32 characters. 0, or -108 when memory runs out.
int UsAddSound(const char* soundName, const char* soundFile);

// Appends every sound, in list order, as "<sound src=%s>%s</sound>\n" of file and name. 0.
int UsSaveSounds(std::string& out);

// Discards every sound (a replaced list, and a site reset).
void UsClearSounds();

// The site's sound list ("SdLs"); nothing when the list is empty. 0 or the send's error.
int usSendSndLst(USUserRec* theUser);
