#include "props/prop_cache.h"

// Will read "propcache.idx" from the avatar folder, or create it holding no props.
int PmLoadCache() { return 0; }
