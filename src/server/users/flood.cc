#include "users/flood.h"

#include <algorithm>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/protocol.h"
#include "core/clock.h"
#include "core/limits.h"
#include "core/settings.h"
#include "core/token_bucket.h"
#include "net/net.h"
#include "users/groups.h"
#include "users/relay_budget.h"
#include "users/users.h"

namespace {

using K = UsFloodKind;

// The message codes that are counted, with their kinds; the others are left alone.
const struct {
  std::uint32_t code;
  UsFloodKind kind;
} kKinds[] = {
    {Msg_Talk, K::Talk},  {Msg_xTlk, K::Talk}, {Msg_RmMs, K::Talk},
    {Msg_UsMv, K::Move},
    {Msg_Name, K::Face},  {Msg_FNum, K::Face}, {Msg_FRGB, K::Face},
    {Msg_FImg, K::Face},  {Msg_Voic, K::Face}, {Msg_Badg, K::Face},
    {Msg_Plst, K::Props},
    {Msg_RmRq, K::Rooms}, {Msg_Rmls, K::Rooms}, {Msg_Ulls, K::Rooms},
};

std::optional<UsFloodKind> kindOf(std::uint32_t code) {
  for (const auto& k : kKinds)
    if (k.code == code) return k.kind;
  return std::nullopt;
}

// The rate of each kind, in the order of UsFloodKind.
MaRateRec MaFloodRec::*const kRates[kUsFloodKinds] = {
    &MaFloodRec::talk, &MaFloodRec::move, &MaFloodRec::face, &MaFloodRec::props,
    &MaFloodRec::rooms,
};

// What a message costs and what a bucket earns a second, in the bucket's units.
std::int64_t costOf(const MaRateRec& r) {
  return std::clamp<std::int64_t>(r.seconds, 1, limits::kMaxFloodSeconds);
}
std::int64_t earnedOf(const MaRateRec& r) {
  return std::clamp<std::int64_t>(r.count, 1, limits::kMaxFloodCount);
}

// Loopback peers are spared unless the operator asked otherwise (`flood loopback`).
bool spared(const USUserRec* user) { return !gFlood.loopback && usOnLoopback(user); }

// Log-ons of one address (an IPv6 one's /64, NwAddressKey): a bucket of the `logon` rate.
struct LogOnRec {
  std::string address;
  std::int64_t level = 0;
  std::int64_t refilledAt = 0;
};

// Least recently logged on first: every log-on refills its record to now and moves it last.
std::list<LogOnRec> gLogOns;
std::unordered_map<std::string, std::list<LogOnRec>::iterator> gLogOnIndex;

void forgetOldest() {
  gLogOnIndex.erase(gLogOns.front().address);
  gLogOns.pop_front();
}

// The address's record, made the most recent. An address that has earned back every log-on
// (no log-on for a whole period) is as good as new, so it is forgotten, and a new one makes
// room by forgetting the oldest when the table is full.
LogOnRec& logOnsOf(std::string_view address, std::int64_t now, std::int64_t period) {
  while (!gLogOns.empty() && now - gLogOns.front().refilledAt >= period) forgetOldest();
  if (auto found = gLogOnIndex.find(std::string(address)); found != gLogOnIndex.end()) {
    gLogOns.splice(gLogOns.end(), gLogOns, found->second);
    return gLogOns.back();
  }
  if (gLogOns.size() >= limits::kMaxLogOnAddresses) forgetOldest();
  gLogOns.push_back({std::string(address)});
  gLogOnIndex.emplace(gLogOns.back().address, std::prev(gLogOns.end()));
  return gLogOns.back();
}

}  // namespace

UsFloodVerdict usFloodTake(UsFloodBucket& b, const MaRateRec& rate, std::int64_t now) {
  std::int64_t cost = costOf(rate), earned = earnedOf(rate);
  TbRefill(b.level, b.refilledAt, now, earned, earned * cost);
  if (b.level >= cost) {
    b.level -= cost;
    return UsFloodVerdict::Handle;
  }
  // A sender refused nothing for more than a whole period (the time the bucket takes to fill)
  // let up: this refusal starts a new spell. Whether the bucket was full cannot tell, as a
  // bucket of one second's period is full again at every second however fast the flood.
  if (b.refused == 0 || now - b.refusedLast > cost) {
    b.refusedSince = now;
    b.refused = 0;
  }
  b.refusedLast = now;
  ++b.refused;
  std::int64_t spell = now - b.refusedSince;
  // Refused kFloodDropFactor times what the spell allowed: sending at several times the rate.
  if (spell >= limits::kRelaySpentGrace && b.refused * cost >= kFloodDropFactor * earned * spell)
    return UsFloodVerdict::Drop;
  return UsFloodVerdict::Refuse;
}

bool usFloodAllowed(USUserRec* user, std::uint32_t code) {
  std::optional<UsFloodKind> kind = kindOf(code);
  if (!kind || spared(user) || usGroupOf(user).rank > 1) return true;
  auto k = static_cast<std::size_t>(*kind);
  switch (usFloodTake(user->flood.kinds[k], gFlood.*kRates[k], Now())) {
    case UsFloodVerdict::Handle: return true;
    case UsFloodVerdict::Refuse: usTellTooFast(user); break;
    case UsFloodVerdict::Drop: usDropTooFast(user); break;
  }
  return false;
}

bool usLogOnAllowed(const USUserRec* user) {
  if (spared(user)) return true;
  std::int64_t now = Now();
  std::int64_t cost = costOf(gFlood.logon), earned = earnedOf(gFlood.logon);
  LogOnRec& r = logOnsOf(NwAddressKey(user->address.view()), now, cost);
  TbRefill(r.level, r.refilledAt, now, earned, earned * cost);
  if (r.level < cost) return false;
  r.level -= cost;
  return true;
}

void usResetFlood() {
  gLogOnIndex.clear();
  gLogOns.clear();
}

namespace {
std::list<LogOnRec> gKeptLogOns;
}  // namespace

void usKeepFloodForTest() { gKeptLogOns = gLogOns; }

void usPutBackFloodForTest() {
  gLogOns = gKeptLogOns;
  for (auto it = gLogOns.begin(); it != gLogOns.end(); ++it) gLogOnIndex.emplace(it->address, it);
}
