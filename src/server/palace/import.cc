#include "palace/import.h"

#include <cerrno>

// Will read a Palace server's preferences and rooms files and turn them into this site's
// settings, rooms and room description files. Until then no such file is ever found.
int PlConvert() { return ENOENT; }
