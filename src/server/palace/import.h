// Import of a Palace server's settings and rooms on a first start.
#pragma once

// Reads the first of "psdata/PServer.prefs", "psdata/pserver.prefs" and "pscript" that opens,
// and the rooms files it names (ROOMSFILE, a chain of at most limits::kMaxPalaceFiles files):
// the site name, media folder and its URL, and description become the site settings, and each
// room entry a room with its description file. A setting the configuration file could not
// hold is refused and logged. 0 when a Palace file was found and read (whatever it held),
// otherwise the error number of the last failed open.
int PlConvert();

// The Palace server's file PlConvert would read first; null when none opens. It reads only.
const char* PlFirstFile();
