#include "directory/directory.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "common/directory_records.h"
#include "core/clock.h"
#include "core/limits.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/settings.h"
#include "directory/profile.h"
#include "site/config.h"
#include "users/users.h"

drStatus gDrStatus = drClosed;
NWCnctRef gDrCnctn = 0;
int gDrCloseCnctn = 0;
std::int64_t gDrUpdateTime = 0;
std::int64_t gDrLiveUpdateTime = 0;
std::uint16_t gDrLastLiveUserCnt = 0;

namespace {

// Received bytes not yet processed. It exists only while a connection does, and never holds
// more than one whole message of the largest size allowed.
std::unique_ptr<std::uint8_t[]> gDrRecvBuffer;
std::uint32_t gDrRecvBuffSize = 0;
std::uint32_t gDrRecvBuffLvl = 0;

// A site without a directory server says so once, not at every announcement.
bool gDrToldUnconfigured = false;

void drDebug(const char* text) {
  if (gDebugFlag) LogString(0, "debug", "%s", text);
}

// Makes the buffer exactly `size` bytes, keeping what it holds; false when out of memory.
bool drSizeBuffer(std::uint32_t size) {
  std::unique_ptr<std::uint8_t[]> grown(new (std::nothrow) std::uint8_t[size]);
  if (!grown) return false;
  if (gDrRecvBuffLvl > 0) std::memcpy(grown.get(), gDrRecvBuffer.get(), gDrRecvBuffLvl);
  gDrRecvBuffer = std::move(grown);
  gDrRecvBuffSize = size;
  return true;
}

void drReleaseBuffer() {
  gDrRecvBuffer.reset();
  gDrRecvBuffSize = 0;
  gDrRecvBuffLvl = 0;
}

void drMarkClosing() {
  gDrCloseCnctn = 1;
  gDrStatus = drClosing;
}

// The network layer's open routine: the connection is established, the record is due.
int drCnctnOpen(NWCnctRef cnct, std::uint32_t) {
  // A refused connection reports its failure first and its opening after, in one pass: the
  // mark for closing stands.
  if (cnct == gDrCnctn && !gDrCloseCnctn) gDrStatus = drSendData;
  return 0;
}

// The network layer's kill routine: the connection failed or the directory closed it.
int drCnctnClose(NWCnctRef cnct, std::uint32_t) {
  if (cnct == gDrCnctn) drMarkClosing();
  return 0;
}

// Frames and queues one message. Nothing (and 0) without a connection or once it is marked
// for closing; the queueing error when memory runs out.
int drSend(std::uint32_t message, std::string_view data) {
  if (gDrCnctn == 0 || gDrCloseCnctn) return 0;
  std::string frame = PrDrBuildMessage(message, data);
  return NwQueData(gDrCnctn, frame.data(), static_cast<std::uint32_t>(frame.size()), Pri_Normal);
}

// "host" or "host:port" as NwOpen takes it.
std::string drURL(const FixedText<256>& host) {
  std::string url(host.view());
  if (gDirPort != 0) url += ":" + std::to_string(gDirPort);
  return url;
}

// Asks for the connection by the host name, then by the numeric address. A failure of both
// leaves the state drOpening, which the time-out ends.
void drOpenConnection() {
  int err = -1;
  if (!gDirHost.empty())
    err = NwOpen(drURL(gDirHost).c_str(), drCnctnOpen, drCnctnClose, 0, &gDrCnctn);
  if (err != 0 && !gDirAddress.empty()) {
    if (!gDirHost.empty()) drDebug("directory failed name address, trying physical");
    err = NwOpen(drURL(gDirAddress).c_str(), drCnctnOpen, drCnctnClose, 0, &gDrCnctn);
  }
  if (err != 0) {
    gDrCnctn = 0;
    LogError(err, "opening directory server connection");
  }
}

void drCloseConnection() {
  LogString(0, "DirUpdt", "Closing directory server connection");
  if (gDrCnctn) NwClose(gDrCnctn);
  gDrCnctn = 0;
  drReleaseBuffer();
  gDrCloseCnctn = 0;
  gDrStatus = drClosed;
  gDrUpdateTime = Now() + kDrUpdateInterval;
}

bool drTimedOut(std::int64_t now) {
  switch (gDrStatus) {
    case drOpening:
    case drSendData: return now >= gDrUpdateTime + kDrOpenGrace;
    case drOpen: return now >= gDrUpdateTime;
    default: return false;
  }
}

void drSendSiteRecord() {
  PrSvDr_InfoRec rec;
  rec.id = gSiteID.view();
  rec.flags = gDirFlags;
  rec.population = static_cast<std::uint16_t>(gNumUsers);
  rec.URL = MaSiteURLInForce();
  rec.ImgUrl = gImgURL.view();
  rec.siteName = gSiteName.view();
  rec.revision = gSrvRev.view();
  rec.description = gDescription.view();
  rec.profileURL = gProfileURL.view();
  gDrStatus = drOpen;
  if (drSend(Msg_SvId, PrEncode(rec)) == 0) ++gMtCounters.announcements;
}

// "UAre": the site's id, a zero-terminated text, cut to the 32 characters an id holds. It is
// saved bare in the configuration file, so an id the file could not hold whole is refused.
void drTakeSiteID(std::string_view payload) {
  drDebug("Received directory ID");
  FixedText<33> id(payload.substr(0, payload.find('\0')));
  if (!id.printable() || !MaFitsBareValue(id.view())) {
    LogString(0, "DirUpdt", "Directory id refused: the configuration could not hold it");
    return;
  }
  if (id == gSiteID) return;
  gSiteID = id.view();
  MaSaveConfig();
}

void drHandleMessage(std::uint32_t code, std::string_view payload) {
  if (code == Msg_Dsct) {
    drDebug("Received directory done");
    drSend(Msg_Dsct, {});
  } else if (code == Msg_UAre) {
    drTakeSiteID(payload);
  }
}

// Walks the whole messages at the start of the buffer, then moves what is left to the front.
// A `Length` below the header or above the cap can never frame a message: the connection is
// closed.
void drProcessMessages(int recvErr) {
  std::uint32_t at = 0;
  while (gDrRecvBuffLvl - at >= PrDrHeaderRec::kSize) {
    const std::uint8_t* msg = gDrRecvBuffer.get() + at;
    std::uint32_t have = gDrRecvBuffLvl - at;
    WireReader r(msg, have);
    PrDrHeaderRec h;
    PrGet(r, h);
    if (h.Length < PrDrHeaderRec::kSize || h.Length > limits::kMaxDirMessageLength) {
      LogString(0, "DirUpdt", "Directory message of %u bytes, closing", h.Length);
      drMarkClosing();
      return;
    }
    if (h.Length > have) {
      if (gDebugFlag)
        LogString(0, "debug", "Not all data in buffer. Have %u of %u bytes", have, h.Length);
      break;
    }
    drHandleMessage(h.Msg, std::string_view(reinterpret_cast<const char*>(msg) +
                                                PrDrHeaderRec::kSize,
                                            h.Length - PrDrHeaderRec::kSize));
    if (recvErr) LogString(0, "Error", "%d processing directory message", recvErr);
    at += h.Length;
  }
  std::memmove(gDrRecvBuffer.get(), gDrRecvBuffer.get() + at, gDrRecvBuffLvl - at);
  gDrRecvBuffLvl -= at;
}

// Takes what the connection received and processes it. The buffer takes no more than one
// message of the largest size, so a turn reads and processes until the connection holds
// nothing more; whatever a peer sends, each round either finishes a message or closes.
void drReceive() {
  while (!gDrCloseCnctn) {
    std::uint32_t waiting = NwCheckDataWaiting(gDrCnctn);
    std::uint32_t room = limits::kMaxDirMessageLength - gDrRecvBuffLvl;
    std::uint32_t take = waiting < room ? waiting : room;
    if (take == 0) return;
    if (gDrRecvBuffSize < gDrRecvBuffLvl + take && !drSizeBuffer(gDrRecvBuffLvl + take)) {
      LogError(ENOMEM, "increasing directory receive buffer");
      return;
    }
    int err = NwGetReceivedData(gDrCnctn, gDrRecvBuffer.get() + gDrRecvBuffLvl, &take);
    gDrRecvBuffLvl += take;
    drProcessMessages(err);
  }
}

}  // namespace

void DrUpdate() {
  if (gDrStatus != drClosed) return;
  drDebug("Updating directory server");
  gDrUpdateTime = Now() + kDrUpdateInterval;
  DrWriteProfile();
  if (gDirHost.empty() && gDirAddress.empty()) {
    if (!gDrToldUnconfigured)
      LogString(0, "DirUpdt", "No directory server configured, the site is announced nowhere");
    gDrToldUnconfigured = true;
    return;
  }
  if (!drSizeBuffer(kDrRecvBuffInit)) return;  // tried again at the next update time
  LogString(0, "DirUpdt", "Opening directory server connection");
  gDrStatus = drOpening;
  drOpenConnection();
}

void DrIdle() {
  std::int64_t now = Now();
  if (now >= gDrLiveUpdateTime) {
    DrUpdateLiveFile();
    gDrLiveUpdateTime = now + kDrLiveInterval;
  }
  if (gDrStatus == drClosed) {
    if (now < gDrUpdateTime) return;
    if (gDirFlags & kDirFlagHidden)
      gDrUpdateTime = now + kDrUpdateInterval;
    else
      DrUpdate();
    return;
  }
  if (gDrCloseCnctn) {
    drCloseConnection();
    return;
  }
  if (drTimedOut(now)) {
    drMarkClosing();
    return;
  }
  if (gDrStatus == drSendData) {
    drSendSiteRecord();
    return;
  }
  if (gDrStatus == drOpen) drReceive();
}

void DrAdjustUpdate(int updateInc) {
  std::int64_t when = Now() + updateInc;
  if (gDrUpdateTime > when) gDrUpdateTime = when;
  gDrLiveUpdateTime = 0;
}

void DrReset() {
  if (gDrCnctn) NwClose(gDrCnctn);
  gDrStatus = drClosed;
  gDrCnctn = 0;
  gDrCloseCnctn = 0;
  gDrUpdateTime = 0;
  gDrLiveUpdateTime = 0;
  gDrLastLiveUserCnt = 0;
  drReleaseBuffer();
  gDrToldUnconfigured = false;
}
