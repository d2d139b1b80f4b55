#include "wiring.h"

#include "core/check.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/settings.h"
#include "directory/directory.h"
#include "net/net.h"
#include "props/prop_cache.h"
#include "rooms/broadcast.h"
#include "rooms/occupancy.h"
#include "rooms/registry.h"
#include "session/bans.h"
#include "session/dispatch.h"
#include "site/config.h"
#include "site/sounds.h"
#include "users/user_list.h"
#include "users/user_log_info.h"
#include "users/users.h"

namespace {

// What the metrics page reads of users, rooms and bans, when it is asked for.
void maReadGauges(MtGaugesRec* g) {
  for (const USUserRec* u = gUserList; u; u = u->nextUser) {
    ++(NwIsWebSocket(u->connection) ? g->webUsers : g->tcpUsers);
    if (u->state == UsSt_Active) ++g->loggedOn;
  }
  for (std::uint32_t room = RmStartIterator(); room; room = RmNextRoom(room)) ++g->rooms;
  for (const USBanRec& b : gBanList)
    if (b.flags & UsBan_Banned) ++g->bans;
}

}  // namespace

void MaConnectLayers() {
  LogSetUserColumn(UsGetUserLogInfo);
  UsInstallNetworkCallbacks();
  UsSetRoomView(RmUserListView);
  UsSetPopulationHook([] { DrAdjustUpdate(kDrPopulationUpdate); });
  MtSetGaugeReader(maReadGauges);
}

namespace {
MtCountersRec gKeptCounters;
}  // namespace

void SiteKeepForTest() {
  UsKeepUsersForTest();
  RmKeepRoomsForTest();
  PmKeepCacheForTest();
  UsKeepSessionForTest();
  gKeptCounters = gMtCounters;
}

void SitePutBackForTest() {
  // First: each copy goes back into a reset layer, and the users and rooms the reset frees
  // give their prop uses back before the cache is put back.
  SiteReset();
  PmPutBackCacheForTest();
  RmPutBackRoomsForTest();
  UsPutBackUsersForTest();
  UsPutBackSessionForTest();
  gMtCounters = gKeptCounters;
}

void SiteReset() {
  UsResetUsers();  // before the rooms, so no user is left holding a freed room
  RmResetRooms();
  PmResetCache();
  UsClearSounds();
  MaResetConfigSaves();
  UsResetSession();
  MaResetSettings();
  MaResetCheck();
  DrReset();  // before the network layer, so its connection is closed by reference
  NwShutdownForTest();
  MtReset();
  MaConnectLayers();
}
