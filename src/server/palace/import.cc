#include "palace/import.h"

#include <cerrno>

// The importer arrives with its own work; until then no Palace file is ever found.
int PlConvert() { return ENOENT; }
