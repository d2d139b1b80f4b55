#include "wiring.h"

#include "core/check.h"
#include "core/log.h"
#include "core/settings.h"
#include "directory/directory.h"
#include "net/net.h"
#include "props/prop_cache.h"
#include "rooms/broadcast.h"
#include "rooms/occupancy.h"
#include "rooms/registry.h"
#include "session/dispatch.h"
#include "site/config.h"
#include "site/sounds.h"
#include "users/user_list.h"
#include "users/user_log_info.h"
#include "users/users.h"

void MaConnectLayers() {
  LogSetUserColumn(UsGetUserLogInfo);
  UsInstallNetworkCallbacks();
  UsSetRoomView(RmUserListView);
  UsSetPopulationHook([] { DrAdjustUpdate(kDrPopulationUpdate); });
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
  MaConnectLayers();
}
