// Site settings: process-wide values set by start-up, the command line and the configuration
// file, read everywhere. Text settings are cut to their field's size when set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/fixed_text.h"

// The site's rating, reported to clients and changed by staff.
struct GlRatingRec {
  int rated = 0;  // 1 once a rating element was read or staff set one
  std::int16_t nudity = -1;
  std::int16_t sex = -1;
  std::int16_t language = -1;
  std::int16_t violence = -1;
};

extern int gDebugFlag;
extern int gNoFork;
extern FixedText<512> gConfigFile;
extern FixedText<256> gBindAddress;
extern std::uint16_t gBindPort;
extern std::uint16_t gMaxCnctOveride;  // most users at once; 0 means no limit
extern FixedText<256> gSrvRev;
extern FixedText<512> gSiteName;
extern FixedText<33> gSiteID;  // the site's id at the directory service
extern FixedText<512> gBasePath;
extern FixedText<512> gBaseURL;
extern FixedText<512> gAvatarPath;
extern FixedText<512> gAvatarURL;
extern FixedText<512> gProfilePath;
extern FixedText<512> gProfileURL;
// The site's connection URL as the operator set it (configuration, first run, a console
// user); empty when nobody did. Only this is saved; what the site announces is
// MaSiteURLInForce.
extern FixedText<512> gSiteURL;
extern FixedText<512> gImgURL;
extern FixedText<512> gPidPath;
extern FixedText<1024> gDescription;
extern FixedText<512> gCGIPath;
extern FixedText<512> gDirInfoPath;
extern std::uint32_t gDirFlags;
// The directory server the site announces itself to: its host name, the numeric address tried
// when the name cannot be used, and their port (0: the default port of outgoing connections).
// With neither a name nor an address the site is announced nowhere.
extern FixedText<256> gDirHost;
extern FixedText<256> gDirAddress;
extern std::uint16_t gDirPort;
extern int gPassworded;   // users must give a password at log-on
extern int gMembersOnly;  // only members may log on
extern GlRatingRec gRating;

inline constexpr std::uint32_t kDirFlagHidden = 0x1;  // bit 0 of gDirFlags: not announced

// What one ordinary user may make the server do for it, where a large site may need more than
// the default (the `caps` element of the configuration file). Each default is far above what
// an honest client meets; each bound keeps one user from hurting the others.
struct MaCapsRec {
  // KiB per second a user may make the server queue for other users (a relay budget; a burst
  // of twice that is allowed). Past it the user's requests are refused, never its recipients
  // dropped.
  std::uint32_t relay = 512;
  // KiB of prop data the server stores for one address in an hour, and MiB the whole prop
  // cache may hold; past either no more prop data is asked for.
  std::uint32_t propData = 16 * 1024;
  std::uint32_t propCache = 512;
  // Loose props lying in one room.
  std::uint32_t looseProps = 256;
  // Whether the relay budget also holds for peers on loopback addresses. It does not by
  // default, so local bots and load tests are not slowed; the other caps hold for everyone.
  bool loopback = false;
};
extern MaCapsRec gCaps;

// A rate of flood control: `count` at once, earned back evenly over `seconds`.
struct MaRateRec {
  std::uint32_t count;
  std::uint32_t seconds;
  bool operator==(const MaRateRec&) const = default;
};

// How many messages of each kind one ordinary user may send, and how many log-ons one address
// may make (the `flood` element of the configuration file). Each default is far above what an
// honest client meets: a burst of pasted lines, an avatar dragged at 30 moves a second, a bot
// answering, a class logging on behind one address. Past a rate the excess is thrown away.
struct MaFloodRec {
  MaRateRec talk{50, 10};   // talk, whispers and commands: a pasted page, then 5 a second
  MaRateRec move{120, 2};   // moves: 60 a second
  MaRateRec face{30, 5};    // name, face, colour, face image, voice and badge changes
  MaRateRec props{40, 5};   // worn lists
  MaRateRec rooms{30, 5};   // room changes, room and user lists
  MaRateRec logon{60, 60};  // log-ons from one address: 60 at once, then one a second
  // Whether flood control also holds for peers on loopback addresses, as `caps loopback`
  // does for the relay budget.
  bool loopback = false;
};
extern MaFloodRec gFlood;

// The web listener (the `web` element of the configuration file, and -w): HTTP for the
// browser client's files and the site's media and prop folders, and WebSocket users at /ws.
struct MaWebRec {
  std::uint16_t port = 0;  // 0: no web listener
  FixedText<256> address;  // empty: the TCP bind address
  FixedText<512> folder;   // the browser client's files; empty: found beside the executable
  // HTTP connections open at once (WebSocket users count as users, not here).
  std::uint32_t connections = 256;
};
extern MaWebRec gWeb;

// The metrics page (the `metrics` element): /metrics on the web listener, or on a listener of
// its own at `port` when there is no web listener.
struct MaMetricsRec {
  std::uint16_t port = 0;  // 0: none of its own
  FixedText<256> address;  // empty: the TCP bind address
  // Who may read it: addresses and prefixes, "127.0.0.0/8,::1" (net/allow_list.h); empty:
  // loopback addresses only.
  FixedText<512> allow;
};
extern MaMetricsRec gMetrics;

// The URL a start derives for a site that sets none: "vorda://ADDRESS:PORT/?PORT", an IPv6
// address in brackets.
std::string MaDerivedSiteURL(std::string_view address, std::uint16_t port);
// The site's connection URL in force: gSiteURL when it is set, else the one derived from the
// address and port the site listens on, so it follows a change of either at the next start.
// What the directory, the profile page and console users are told.
std::string MaSiteURLInForce();

// Puts every setting back to its default (start-up, and tests that need a clean site).
void MaResetSettings();
