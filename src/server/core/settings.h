// Site settings: process-wide values set by start-up, the command line and the configuration
// file, read everywhere.
#pragma once

#include <cstdint>

#include "common/fixed_text.h"

// The site's rating as the directory service reports it.
struct GlRatingRec {
  std::int32_t language = 0;
  std::int32_t violence = 0;
  std::int32_t nudity = 0;
  std::int32_t profanity = 0;
  std::int32_t age = 0;
};

extern int gDebugFlag;
extern int gNoFork;
extern FixedText<512> gConfigFile;
extern FixedText<256> gBindAddress;
extern std::int16_t gBindPort;
extern std::uint16_t gMaxCnctOveride;
extern FixedText<256> gSrvRev;
extern FixedText<512> gSiteName;
extern FixedText<512> gSiteID;
extern FixedText<512> gBasePath;
extern FixedText<512> gBaseURL;
extern FixedText<512> gAvatarPath;
extern FixedText<512> gAvatarURL;
extern FixedText<512> gProfilePath;
extern FixedText<512> gProfileURL;
extern FixedText<512> gSiteURL;
extern FixedText<512> gImgURL;
extern FixedText<512> gPidPath;
extern FixedText<1024> gDescription;
extern FixedText<512> gCGIPath;
extern FixedText<512> gDirInfoPath;
extern std::uint32_t gDirFlags;
extern int gPassworded;
extern int gMembersOnly;
extern GlRatingRec gRating;

inline constexpr std::uint32_t kDirFlagHidden = 0x1;

// Puts every setting back to its default (start-up, and tests that need a clean site).
void MaResetSettings();
