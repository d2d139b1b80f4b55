#include "props/prop_budget.h"

#include <list>
#include <string>
#include <unordered_map>

#include "core/clock.h"
#include "core/limits.h"
#include "core/log.h"
#include "core/settings.h"
#include "net/net.h"

namespace {

constexpr std::int64_t kHour = 3600;

// One address's hour: when it began, what was stored in it, and whether data was refused in
// it (then nothing more is asked for or taken until it ends).
struct Spent {
  std::string address;
  std::int64_t since = 0;
  std::uint64_t bytes = 0;
  bool refused = false;
};

// Oldest hour first, so hours that are over leave from the front, and when the table is full
// the hour nearest its end makes room.
std::list<Spent> gHours;
std::unordered_map<std::string, std::list<Spent>::iterator> gByAddress;

std::uint64_t budget() { return std::uint64_t{gCaps.propData} * 1024; }

Spent* hourOf(std::string_view address) {
  std::int64_t now = Now();
  while (!gHours.empty() && gHours.front().since + kHour <= now) {
    gByAddress.erase(gHours.front().address);
    gHours.pop_front();
  }
  auto it = gByAddress.find(std::string(address));
  return it == gByAddress.end() ? nullptr : &*it->second;
}

Spent& startHour(std::string_view address) {
  if (gByAddress.size() >= limits::kMaxPropDataAddresses) {
    gByAddress.erase(gHours.front().address);
    gHours.pop_front();
  }
  gHours.push_back(Spent{std::string(address), Now()});
  gByAddress.emplace(gHours.back().address, std::prev(gHours.end()));
  return gHours.back();
}

}  // namespace

bool PmAddressMayStore(std::string_view address, std::uint64_t bytes, std::uint32_t user) {
  std::string key = NwAddressKey(address);
  Spent* hour = hourOf(key);
  if (hour && hour->refused) return false;
  std::uint64_t spent = hour ? hour->bytes : 0;
  if (bytes == 0 ? spent < budget() : bytes <= budget() && spent <= budget() - bytes)
    return true;
  if (!hour) hour = &startHour(key);
  hour->refused = true;
  LogString(user, "Props", "Prop data from %.32s reached %u KiB this hour: no more is asked "
            "for or taken", hour->address.c_str(), gCaps.propData);
  return false;
}

void PmAddressStored(std::string_view address, std::uint64_t bytes) {
  std::string key = NwAddressKey(address);
  Spent* hour = hourOf(key);
  if (!hour) hour = &startHour(key);
  hour->bytes += bytes;
}

void PmResetBudgets() {
  gHours.clear();
  gByAddress.clear();
}
