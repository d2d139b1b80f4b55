#include "session/props.h"

#include <algorithm>
#include <vector>

#include "core/limits.h"
#include "core/log.h"
#include "core/settings.h"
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

}  // namespace

int usChangeProp(USUserRec* theUser, const PrPropLstRec& propList) {
  if (gDebugFlag) LogString(theUser->ref, "debug", "Processing prop list request");
  usReleaseProps(theUser);
  std::vector<UsWornProp> worn(propList.props.size());
  for (std::size_t i = 0; i < worn.size(); ++i) {
    const PrPropDescRec& d = propList.props[i];
    worn[i].propID = d.propID;
    worn[i].lastMod = d.lastMod;
    if (!PmIsMemberAV(d.propID)) continue;  // guest props are only passed on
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

// Data is taken only for a prop this user was asked for, and only where prop files may be
// kept; then every use of the prop counts again and the rooms wearing it hear of it.
int usMsgPropData(USUserRec* user, const UsMessage& msg) {
  PrCl_PropRec prop;
  if (!PrDecode(msg.payload, prop)) return 0;
  const PrPropID& id = prop.propDesc.propID;
  if (!PmStoresProps() || !usPropWasRequested(user, id, true)) return 0;
  FixedText<65> fileName;
  int err = PmAddProp(id, prop.propDesc.lastMod, prop.data, &fileName);
  usRecountWornProp(id);
  RmUpdtPropUsage(id);
  if (err != 0) return 0;
  return usSendPropAvail(id, fileName.view());
}
