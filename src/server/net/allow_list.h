// Who may reach a page meant for the operator (the metrics page): a list of addresses and
// prefixes of either family, as the configuration writes it.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

struct NwAllowEntry {
  bool v6 = false;
  std::uint8_t bytes[16] = {};  // the first 4 for IPv4
  int bits = 0;                 // leading bits that must match
};
using NwAllowList = std::vector<NwAllowEntry>;

// Reads "ADDRESS[/BITS]" entries parted by commas, with no blanks: numeric IPv4 or IPv6
// addresses (no host names), BITS up to 32 or 128 (the whole address when absent). Empty text
// is the loopback addresses, "127.0.0.0/8,::1". Nothing when any entry cannot be read, so a
// mistyped list never lets in more than its writer meant.
std::optional<NwAllowList> NwParseAllowList(std::string_view text);

// Whether the peer's address is on the list; an IPv4-mapped IPv6 address is taken as its IPv4
// address, on both sides. False for a peer of another family or none.
bool NwAllowed(const NwAllowList& list, const sockaddr* peer);
