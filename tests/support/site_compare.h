// Whether two copies of a site table hold the same records, field by field: for the harnesses
// that save a table, read it back with the server's reader and compare.
#pragma once

#include <algorithm>
#include <list>
#include <vector>

#include "props/prop_cache.h"
#include "session/auth.h"
#include "session/bans.h"
#include "users/groups.h"

// Records are compared in order, so the same groups in another order count as different, and
// giving std::equal both ends makes tables of unequal length differ too; names are compared by
// their text through view().
inline bool SameGroups(const std::vector<USGroupRec>& a, const std::vector<USGroupRec>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const USGroupRec& x, const USGroupRec& y) {
                      return x.name.view() == y.name.view() && x.rank == y.rank &&
                             x.permissions == y.permissions && x.cmnds == y.cmnds;
                    });
}

// Accounts count as equal only when name, password, registration hash and group all match, in the
// same list order.
inline bool SameAuths(const std::list<USAuthUsersRec>& a, const std::list<USAuthUsersRec>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const USAuthUsersRec& x, const USAuthUsersRec& y) {
                      return x.name.view() == y.name.view() &&
                             x.password.view() == y.password.view() && x.regHash == y.regHash &&
                             x.group == y.group;
                    });
}

// UUID and regHash are four-element arrays, so each is compared element by element rather than by
// address.
inline bool SameBans(const std::list<USBanRec>& a, const std::list<USBanRec>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const USBanRec& x, const USBanRec& y) {
    return x.name.view() == y.name.view() && std::equal(x.UUID, x.UUID + 4, y.UUID) &&
           std::equal(x.regHash, x.regHash + 4, y.regHash) && x.timeout == y.timeout &&
           x.flags == y.flags;
  });
}

// Only ID, lastMod and fileName decide whether two prop records are equal here.
inline bool SameProps(const std::vector<PmPropRec>& a, const std::vector<PmPropRec>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const PmPropRec& x, const PmPropRec& y) {
                      return x.ID == y.ID && x.lastMod == y.lastMod && x.fileName == y.fileName;
                    });
}
