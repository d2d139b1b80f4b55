#include "props/prop_cache.h"

// The prop cache arrives with its own work; until then there is nothing to load.
int PmLoadCache() { return 0; }
