#include "session/auth_guard.h"

#include <algorithm>
#include <cstdio>
#include <list>
#include <string>
#include <unordered_map>

#include "common/protocol.h"
#include "core/clock.h"
#include "core/limits.h"
#include "core/log.h"
#include "users/send.h"
#include "users/users.h"

namespace {

// Failures of one address since its window opened, and the end of its block (0 = none). An
// IPv6 address counts by its /64 (NwAddressKey): a guesser could take a fresh address of it for
// every few guesses.
struct AddressRec {
  std::string address;
  std::int64_t windowEnd = 0;
  int failures = 0;
  std::int64_t blockedUntil = 0;
};

// Least recently failed first, so the oldest is forgotten when the table is full.
std::list<AddressRec> gAddresses;
std::unordered_map<std::string, std::list<AddressRec>::iterator> gAddressIndex;

bool expired(const AddressRec& a, std::int64_t now) {
  return now >= a.windowEnd && now >= a.blockedUntil;
}

using AddressIt = std::list<AddressRec>::iterator;

void forget(AddressIt it) {
  gAddressIndex.erase(it->address);
  gAddresses.erase(it);
}

// The address's record while it still counts; end() when it has none.
AddressIt findAddress(std::string_view address, std::int64_t now) {
  auto found = gAddressIndex.find(std::string(address));
  if (found == gAddressIndex.end()) return gAddresses.end();
  AddressIt it = found->second;
  if (!expired(*it, now)) return it;
  forget(it);
  return gAddresses.end();
}

// The address's record, made the most recent. A new one first forgets expired records and,
// when the table is full, the oldest.
AddressRec& touchAddress(std::string_view address, std::int64_t now) {
  if (AddressIt it = findAddress(address, now); it != gAddresses.end()) {
    gAddresses.splice(gAddresses.end(), gAddresses, it);
    return *it;
  }
  while (!gAddresses.empty() && (gAddresses.size() >= limits::kMaxAuthGuardAddresses ||
                                 expired(gAddresses.front(), now)))
    forget(gAddresses.begin());
  gAddresses.push_back({std::string(address), now + kAuthAddressWindow, 0, 0});
  gAddressIndex[gAddresses.back().address] = std::prev(gAddresses.end());
  return gAddresses.back();
}

// Attempts during a block are not counted here: a block runs its time from the failure that
// set it, whatever the guesser does meanwhile.
void countAddress(const USUserRec* user, std::int64_t now) {
  AddressRec& a = touchAddress(NwAddressKey(user->address.view()), now);
  if (a.blockedUntil > now || ++a.failures < kAuthAddressFailures) return;
  a.blockedUntil = now + kAuthBlockTime;
  LogString(user->ref, "AuthBlk", "%s blocked for %d seconds after %d failures",
            a.address.c_str(), static_cast<int>(kAuthBlockTime), a.failures);
}

std::int64_t waitAfter(int failures) {
  if (failures < kAuthFreeFailures) return 0;
  int doublings = std::min(failures - kAuthFreeFailures, 6);  // 2^6 s already passes the cap
  return std::min(kAuthFirstWait << doublings, kAuthMaxWait);
}

// The Kill tells a guesser whose address is now blocked too not to come back for a while.
void drop(USUserRec* user) {
  std::uint16_t why = usAddressBlocked(user) ? UsKill_AddressBlocked : UsKill_BadPassword;
  UsSend(user, Msg_Kill, PrEncode(PrSv_KillMsgRec{why}));
  usMarkKill(user);
  LogString(user->ref, "Discnct", "#%d %s %d failed passwords", user->ID,
            NwShownAddress(user->address.view()).c_str(), user->authFailures);
}

// One failure of any kind: logged with the name tried (cut as every stored name is), counted.
void fail(USUserRec* user, std::string_view name, const char* what, bool forAddress) {
  std::int64_t now = Now();
  int failures = ++user->authFailures;
  std::string tried(name.substr(0, kCStr32Size - 1));
  LogString(user->ref, "AuthFail", "#%d %s \"%s\" %s, failure %d", user->ID,
            NwShownAddress(user->address.view()).c_str(), tried.c_str(), what, failures);
  if (forAddress) countAddress(user, now);
  user->authRetryTime = now + waitAfter(failures);
  if (failures >= kAuthDropFailures && user->state != UsSt_Kill) drop(user);
}

}  // namespace

bool usAddressBlocked(const USUserRec* user) {
  std::int64_t now = Now();
  AddressIt it = findAddress(NwAddressKey(user->address.view()), now);
  return it != gAddresses.end() && it->blockedUntil > now;
}

bool usGuardAdmits(USUserRec* user, std::string_view name) {
  if (usAddressBlocked(user)) {
    UsSendMsg(0, user, "Too many failed log-ons from your address; try again later");
    fail(user, name, "address blocked", false);
    return false;
  }
  std::int64_t wait = user->authRetryTime - Now();
  if (wait <= 0) return true;
  char text[96];
  std::snprintf(text, sizeof text, "Too many failed attempts; try again in %d second%s",
                static_cast<int>(wait), wait == 1 ? "" : "s");
  UsSendMsg(0, user, text);
  fail(user, name, "too soon", true);
  return false;
}

void usGuardFailed(USUserRec* user, std::string_view name) {
  fail(user, name, "wrong password", true);
}

void usGuardPassed(USUserRec* user) {
  user->authFailures = 0;
  user->authRetryTime = 0;
}

void usResetAuthGuard() {
  gAddressIndex.clear();
  gAddresses.clear();
}
