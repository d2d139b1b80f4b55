#include "session/props.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/limits.h"
#include "core/log.h"
#include "core/settings.h"
#include "props/prop_budget.h"
#include "props/prop_cache.h"
#include "rooms/broadcast.h"
#include "rooms/room_state.h"
#include "users/send.h"
#include "users/users.h"
#include "users/worn_props.h"

namespace {

constexpr std::size_t kMaxAvailRooms = 20;

bool wears(const USUserRec* u, const PrPropID& propID) {
  return u->propList && std::any_of(u->propList->begin(), u->propList->end(),
                                    [&](const UsWornProp& p) { return p.propID == propID; });
}

// Which entries name their prop for the first time in the list. Sorted rather than hashed,
// as the ids are the client's choice.
std::vector<bool> firstOfTheirProp(const std::vector<PrPropDescRec>& props) {
  std::vector<std::size_t> order(props.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::memcmp(props[a].propID.bytes, props[b].propID.bytes, PrPropID::kSize) < 0;
  });
  std::vector<bool> first(props.size());
  for (std::size_t k = 0; k < order.size(); ++k)
    first[order[k]] = k == 0 || !(props[order[k]].propID == props[order[k - 1]].propID);
  return first;
}

}  // namespace

// A list counts and asks for each prop once, however often it names it: the first entry of
// the prop carries the use.
int usChangeProp(USUserRec* theUser, const PrPropLstRec& propList) {
  if (gDebugFlag) LogString(theUser->ref, "debug", "Processing prop list request");
  usReleaseProps(theUser);
  std::vector<UsWornProp> worn(propList.props.size());
  std::vector<bool> first = firstOfTheirProp(propList.props);
  for (std::size_t i = 0; i < worn.size(); ++i) {
    const PrPropDescRec& d = propList.props[i];
    worn[i].propID = d.propID;
    worn[i].lastMod = d.lastMod;
    if (!PmIsMemberAV(d.propID) || !first[i]) continue;  // guest props are only passed on
    if (PmIsPropCached(d.propID, d.lastMod))
      worn[i].use.Take(d.propID);
    else if (PmStoresProps())
      usRequestProp(theUser, d.propID);
  }
  theUser->propList = std::move(worn);
  return UsRmSendPropLst(theUser->ref);
}

int UsRmSendPropLst(std::uint32_t userRef) {
  const USUserRec* u = usIsUser(userRef);
  if (!u || !u->propList) return 0;
  int err = RmSend(u->ref, u->currRoom, Msg_Plst, PrEncode(usPropListOf(u)), 0);
  if (err != 0) LogError(err, "sending user proplist to room");
  return err;
}

int usSendPropAvail(const PrPropID& propID, std::string_view fileName) {
  if (gDebugFlag) LogString(0, "debug", "Sending prop available message");
  std::vector<std::uint32_t> rooms;
  for (const USUserRec* u = gUserList; u && rooms.size() < kMaxAvailRooms; u = u->nextUser)
    if (u->currRoom && std::find(rooms.begin(), rooms.end(), u->currRoom) == rooms.end() &&
        wears(u, propID))
      rooms.push_back(u->currRoom);
  std::string avail = PrEncode(PrSv_PropAvailRec{propID, std::string(fileName)});
  int err = 0;
  for (std::uint32_t room : rooms) err = RmSend(0, room, Msg_PAvl, avail, 0);
  return err;
}

int usGiveProp(USUserRec* theUser, std::span<const std::uint32_t> targets) {
  if (targets.empty() || !theUser->propList) return 0;
  std::string list = PrEncode(usPropListOf(theUser));
  UsFanOut out{Msg_GPrp, list, true};
  int err = 0;
  for (USUserRec* t : usDistinctTargets(targets)) err = usSendFanOut(t, out);
  return err;
}

int usMsgPropList(USUserRec* user, const UsMessage& msg) {
  PrPropLstRec list;
  if (!PrDecode(msg.payload, list)) return 0;  // a count the bytes do not hold
  if (list.props.size() > limits::kMaxWornProps) {
    usBadData(user);
    return 0;
  }
  return usChangeProp(user, list);
}

// Data is taken only for a prop this user was asked for, only where prop files may be kept,
// and only within the prop data its address may store this hour and the cache's cap; then
// every use of the prop counts again and the rooms wearing it hear of it.
int usMsgPropData(USUserRec* user, const UsMessage& msg) {
  PrCl_PropRec prop;
  if (!PrDecode(msg.payload, prop)) return 0;
  const PrPropID& id = prop.propDesc.propID;
  if (!PmStoresProps() || !usPropWasRequested(user, id, true)) return 0;
  std::uint64_t cost = PmPropCost(prop.data.size());
  if (!PmAddressMayStore(user->address.view(), cost, user->ref)) return 0;
  FixedText<65> fileName;
  if (PmAddProp(id, prop.propDesc.lastMod, prop.data, &fileName) != 0) return 0;
  PmAddressStored(user->address.view(), cost);
  usRecountWornProp(id);
  RmUpdtPropUsage(id);
  return usSendPropAvail(id, fileName.view());
}
