/*
 * Defines the process-wide settings and their defaults. MaResetSettings assigns every setting its
 * default, and it runs once during static initialization, through gDefaultsSet, so the defaults
 * hold before main. MaSiteURLInForce picks the operator's URL when one is set and otherwise
 * derives one from the bind address and port.
 */
#include "core/settings.h"

// Plain integers are zeroed before any dynamic initialization; MaResetSettings then sets them
// explicitly.
int gDebugFlag;
int gNoFork;
FixedText<512> gConfigFile;
FixedText<256> gBindAddress;
std::uint16_t gBindPort;
std::uint16_t gMaxCnctOveride;
FixedText<256> gSrvRev;
FixedText<512> gSiteName;
FixedText<33> gSiteID;
FixedText<512> gBasePath;
FixedText<512> gBaseURL;
FixedText<512> gAvatarPath;
FixedText<512> gAvatarURL;
FixedText<512> gProfilePath;
FixedText<512> gProfileURL;
FixedText<512> gSiteURL;
FixedText<512> gImgURL;
FixedText<512> gPidPath;
FixedText<1024> gDescription;
FixedText<512> gCGIPath;
FixedText<512> gDirInfoPath;
std::uint32_t gDirFlags;
FixedText<256> gDirHost;
FixedText<256> gDirAddress;
std::uint16_t gDirPort;
int gPassworded;
int gMembersOnly;
GlRatingRec gRating;
MaCapsRec gCaps;
MaFloodRec gFlood;
MaWebRec gWeb;
MaMetricsRec gMetrics;

void MaResetSettings() {
  gConfigFile = "vorda.conf";
  gBindAddress = "0.0.0.0";
  gBindPort = 12005;
  gMaxCnctOveride = 0;
  gSrvRev = "Vorda Server for Linux 1.1 build 179";
  gSiteName = "No Name";
  gSiteID.clear();
  for (auto* t : {&gBasePath, &gBaseURL, &gAvatarPath, &gAvatarURL, &gProfilePath,
                  &gProfileURL, &gSiteURL, &gImgURL, &gPidPath, &gCGIPath, &gDirInfoPath})
    t->clear();
  gDescription.clear();
  gDirFlags = 0;
  gDirHost.clear();
  gDirAddress.clear();
  gDirPort = 0;
  gPassworded = 0;
  gMembersOnly = 0;
  // The rating's member defaults give -1 for each category and 0 for rated.
  gRating = GlRatingRec{};
  gCaps = MaCapsRec{};
  gFlood = MaFloodRec{};
  gWeb = MaWebRec{};
  gMetrics = MaMetricsRec{};
}

std::string MaDerivedSiteURL(std::string_view address, std::uint16_t port) {
  std::string p = std::to_string(port);
  std::string host(address);
  // An address with a colon is taken as IPv6 and bracketed, "::1" becoming "[::1]"; one already
  // bracketed is left as is.
  if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
  return "vorda://" + host + ":" + p + "/?" + p;
}

std::string MaSiteURLInForce() {
  // A set gSiteURL wins; the derived URL is used only while it is empty.
  if (!gSiteURL.empty()) return std::string(gSiteURL.view());
  return MaDerivedSiteURL(gBindAddress.view(), gBindPort);
}

namespace {
// Defaults hold from the first instruction, before main runs.
[[maybe_unused]] const bool gDefaultsSet = (MaResetSettings(), true);
}  // namespace
