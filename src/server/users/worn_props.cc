#include "users/worn_props.h"

// Will build the wearer's prop list with each prop's cache file name and send it as "Plst".
int UsSendPropLst(std::uint32_t, std::uint32_t) { return 0; }
