// Directory service client: keeps the site listed with a directory server. About every twenty
// minutes, and soon after the population changes, it opens a connection to the directory
// server (gDirHost, else gDirAddress), sends the site record ("SvId"), keeps the id the
// directory assigns ("UAre") and answers its "Dsct" before the directory closes. It also
// writes the profile page at the start of each announcement and keeps the live information
// file current (profile.h). A hidden site, or one without a directory server, is announced
// nowhere.
//
// Main thread only; driven by DrIdle, once per pass of the loop.
#pragma once

#include <cstdint>

#include "net/net.h"

// The states of the directory connection.
enum drStatus : int {
  drClosed = 0,    // no connection; waiting for the next update time
  drOpening = 1,   // connection requested, not yet established
  drSendData = 2,  // connection established; the site record is to be sent
  drOpen = 3,      // site record sent; reading the directory's messages
  drClosing = 4,   // the connection is closed on the next turn
};

extern drStatus gDrStatus;
extern NWCnctRef gDrCnctn;  // the directory connection, 0 when none
extern int gDrCloseCnctn;   // the connection is marked for closing
// When the next announcement starts (drClosed), or when the open connection is given up.
extern std::int64_t gDrUpdateTime;
extern std::int64_t gDrLiveUpdateTime;     // when the live information file is next checked
extern std::uint16_t gDrLastLiveUserCnt;  // population last written to the live file

// Seconds between announcements.
inline constexpr int kDrUpdateInterval = 1200;
// Grace a connection attempt has beyond the update time before it is given up.
inline constexpr int kDrOpenGrace = 600;
// Seconds between checks of the live information file.
inline constexpr int kDrLiveInterval = 15;
// How soon a change of population is announced: a user record was created or removed.
inline constexpr int kDrPopulationUpdate = 180;
// Size the receive buffer starts with; it grows to exactly what a message needs.
inline constexpr std::uint32_t kDrRecvBuffInit = 4000;

// Starts an announcement when no directory connection is open (drClosed); does nothing
// otherwise. Writes the profile page first, then asks for the connection.
void DrUpdate();
// One turn of the directory client; called by the main loop after NWIdle, before UsIdle.
void DrIdle();
// The population changed: brings the next announcement forward to at most `updateInc` seconds
// from now (never later) and has the next turn check the live information file.
void DrAdjustUpdate(int updateInc);

// Tests: no connection, no schedule, nothing written yet, as at start.
void DrReset();
