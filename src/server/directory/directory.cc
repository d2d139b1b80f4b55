#include "directory/directory.h"

// The directory client arrives with its own work; until then the site is simply not listed.
void DrUpdate() {}
void DrIdle() {}
void DrAdjustUpdate(int seconds) {}
