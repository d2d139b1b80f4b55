#include "users/mute.h"

#include <algorithm>

#include "users/groups.h"
#include "users/users.h"

int UsIsIgnored(std::uint32_t theUser, std::uint32_t trgtUser) {
  const USUserRec* the = usIsUser(theUser);
  const USUserRec* trgt = usIsUser(trgtUser);
  if (!the || !trgt) return 0;
  // The muter's own list, which is capped, rather than the muted user's, which holds everyone
  // who muted it: a room broadcast asks this once per occupant.
  const auto& muted = trgt->ignoringList;
  if (std::find(muted.begin(), muted.end(), theUser) == muted.end()) return 0;
  return usGroupOf(the).rank > usGroupOf(trgt).rank ? 0 : 1;
}
