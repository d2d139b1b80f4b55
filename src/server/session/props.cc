#include "session/props.h"

// Will replace the sender's worn list, asking for props the cache lacks, and tell the room.
int usMsgPropList(USUserRec*, const UsMessage&) { return 0; }

// Will store the prop in the cache, recount its uses and tell rooms that it is available.
int usMsgPropData(USUserRec*, const UsMessage&) { return 0; }

// Will build the user's prop list and send it to its room.
int UsRmSendPropLst(std::uint32_t) { return 0; }
