#include "directory/directory.h"

// Will open a connection to the directory server and send the site's record.
void DrUpdate() {}

// Will move the directory connection through its states and start announcements when due.
void DrIdle() {}

// Will bring the next announcement forward and have the live information file rewritten.
void DrAdjustUpdate(int) {}
