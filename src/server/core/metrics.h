// What the server has done since it started, for the metrics page: counters that the layers
// above bump where things happen with a plain increment (no map, no allocation; a message's
// kind is a binary search of a fixed table), and the page itself in the Prometheus text
// format, which reads them with what the layers above report when asked and what the system
// says of the process. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Why a log-on was refused, as the page names it.
enum MtRefusal : int {
  MtRf_Banned,
  MtRf_SiteFull,
  MtRf_MembersOnly,
  MtRf_NoPassword,
  MtRf_BadPassword,
  MtRf_AddressBlocked,
  MtRf_NoIdentity,  // an identity record without a client id: closed without a "Kill"
  MtRf_Other,
  MtRf_Count
};

// Message kinds have a slot each: every code of the client protocol has its own, and every
// other code shares the last, so made-up codes from a client cannot add lines to the page.
inline constexpr std::size_t kMtKindSlots = 73;
inline constexpr std::size_t kMtOtherKind = kMtKindSlots - 1;

struct MtCountersRec {
  std::int64_t startTime = 0;  // Now() when the counters were last reset
  std::uint64_t received[kMtKindSlots] = {};  // client messages, by kind slot
  std::uint64_t sent[kMtKindSlots] = {};      // messages queued for users, by kind slot
  std::uint64_t bytesIn = 0;    // client-stream bytes read, TCP and WebSocket
  std::uint64_t bytesOut = 0;   // and written
  std::uint64_t deliveries = 0;  // copies of a user's message let through to other users
  std::uint64_t queueCapDrops = 0;  // connections dropped for a send queue past its cap
  std::uint64_t logOnsRefused[MtRf_Count] = {};
  std::uint64_t uploads = 0;  // files whose last segment came and went into place
  std::uint64_t cgiRuns = 0;  // programs started
  std::uint64_t announcements = 0;  // site records sent to the directory service
};
extern MtCountersRec gMtCounters;

// The slot of a message code (bit 31, the compressed bit, already cleared); kMtOtherKind for
// a code the protocol does not have.
std::size_t MtKindSlot(std::uint32_t code);

// What the page asks of the layers above when it is made: set by start-up.
struct MtGaugesRec {
  std::uint64_t tcpUsers = 0;  // user connections, identified or not, by transport
  std::uint64_t webUsers = 0;
  std::uint64_t loggedOn = 0;
  std::uint64_t rooms = 0;
  std::uint64_t bans = 0;  // ban records that refuse a log-on
};
using MtGaugeReader = void (*)(MtGaugesRec* gauges);
void MtSetGaugeReader(MtGaugeReader reader);

// The page: text format 0.0.4, a "# HELP" and a "# TYPE" line before each metric's samples,
// counters named "..._total", every kind slot and refusal reason listed even at zero.
std::string MtPage();

// A label value as the text format writes it between its double quotes: backslash, double
// quote and line feed escaped; other control bytes and bytes that are not UTF-8 become U+FFFD.
std::string MtLabelValue(std::string_view text);

// Zeroes every counter and takes Now() as the start (start-up, and a site reset).
void MtReset();
