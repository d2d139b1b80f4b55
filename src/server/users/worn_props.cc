/*
 * Turns each user's worn list into the records clients receive, keeps the prop cache's use counts
 * of worn props in step after a prop's data changes, and tracks which props the server has asked a
 * client for so their answers are accepted.
 */
#include "users/worn_props.h"

#include <algorithm>
#include <string>

#include "core/limits.h"
#include "props/prop_budget.h"
#include "props/prop_cache.h"
#include "users/send.h"
#include "users/users.h"

PrSv_PropLstRec usPropListOf(const USUserRec* user) {
  PrSv_PropLstRec list;
  list.ID = user->ref;
  // A user with no list yet gets a record holding only its reference.
  if (!user->propList) return list;
  list.props.reserve(user->propList->size());
  for (const UsWornProp& p : *user->propList) {
    PrSvPropDescRec d;
    d.propID = p.propID;
    d.lastMod = p.lastMod;
    d.fileName = PmGetCacheFName(p.propID);
    list.props.push_back(d);
  }
  return list;
}

int UsSendPropLst(std::uint32_t userRef, std::uint32_t targetUser) {
  const USUserRec* u = usIsUser(userRef);
  if (!u || !u->propList) return 0;
  return UsSend(targetUser, Msg_Plst, PrEncode(usPropListOf(u)), true);
}

void usRecountWornProp(const PrPropID& propID) {
  for (USUserRec* u = gUserList; u; u = u->nextUser) {
    if (!u->propList) continue;
    auto first = std::find_if(u->propList->begin(), u->propList->end(),
                              [&](const UsWornProp& p) { return p.propID == propID; });
    // Only the first matching entry's use is recounted, so a prop listed twice still counts once
    // per user.
    if (first != u->propList->end()) first->use.Recount(propID);
  }
}

int usRequestProp(USUserRec* user, const PrPropID& propID) {
  // Returns 0 without sending anything, so the caller sees no error.
  if (!PmStoresProps() || !PmAddressMayStore(user->address.view(), 0, user->ref)) return 0;
  std::vector<PrPropID>& pending = user->pendingProps;
  if (std::find(pending.begin(), pending.end(), propID) == pending.end()) {
    // A prop already pending is not added again but is still asked for; when the list is full, the
    // oldest request is dropped.
    if (pending.size() >= limits::kMaxPendingProps) pending.erase(pending.begin());
    pending.push_back(propID);
  }
  std::string id(reinterpret_cast<const char*>(propID.bytes), PrPropID::kSize);
  return UsSend(user, Msg_RPrp, id);
}

bool usPropWasRequested(USUserRec* user, const PrPropID& propID, bool take) {
  std::vector<PrPropID>& pending = user->pendingProps;
  auto it = std::find(pending.begin(), pending.end(), propID);
  if (it == pending.end()) return false;
  // Only the first matching entry is removed.
  if (take) pending.erase(it);
  return true;
}
