#include "palace/import.h"

#include <cerrno>

// Will turn a Palace server's files into settings, rooms and room description files.
int PlConvert() { return ENOENT; }
