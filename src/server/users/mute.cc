#include "users/mute.h"

#include <algorithm>

#include "users/groups.h"
#include "users/users.h"

int UsIsIgnored(std::uint32_t theUser, std::uint32_t trgtUser) {
  const USUserRec* the = usIsUser(theUser);
  const USUserRec* trgt = usIsUser(trgtUser);
  if (!the || !trgt) return 0;
  const auto& mutedBy = the->ignoreList;
  if (std::find(mutedBy.begin(), mutedBy.end(), trgtUser) == mutedBy.end()) return 0;
  return usGroupOf(the).rank > usGroupOf(trgt).rank ? 0 : 1;
}
