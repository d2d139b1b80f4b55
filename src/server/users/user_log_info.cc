/*
 * Formats a user's log column as three fields separated by spaces: a scrambled form of UUID words
 * 2 and 3, regHash word 0 in hex, and the session ID. Each of the first two fields reads "-" when
 * its leading word is zero.
 */
#include "users/user_log_info.h"

#include <cstdio>

#include "users/users.h"

namespace {

// Identities in the log are scrambled: neighbouring bit pairs exchanged, then a fixed mask.
std::uint32_t swapBitPairs(std::uint32_t x) {
  // Each adjacent bit pair is exchanged; for example, 0x6 (0110) becomes 0x9 (1001) and 0x1
  // becomes 0x2.
  return ((x & 0xAAAAAAAAu) >> 1) | ((x & 0x55555555u) << 1);
}

}  // namespace

std::string UsGetUserLogInfo(std::uint32_t user) {
  const USUserRec* u = usIsUser(user);
  if (!u) return "- - -";
  char text[64];
  int n = 0;
  if (u->UUID[0] == 0)
    n = std::snprintf(text, sizeof text, "- ");
  else
    n = std::snprintf(text, sizeof text, "%04X%08lX ",
                      (swapBitPairs(u->UUID[2]) & 0xFFFFu) ^ 0x7B3Du,
                      static_cast<unsigned long>(swapBitPairs(u->UUID[3]) ^ 0x7B3D15C9u));
  if (u->regHash[0] == 0)
    n += std::snprintf(text + n, sizeof text - n, "-");
  else
    n += std::snprintf(text + n, sizeof text - n, "%08lX",
                       static_cast<unsigned long>(u->regHash[0]));
  std::snprintf(text + n, sizeof text - n, " %d", u->ID);
  return text;
}
