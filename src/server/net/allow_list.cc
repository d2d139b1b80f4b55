/*
 * Turns the allow-list text into entries and tests a peer's address against them. Each entry holds
 * address bytes and a prefix length. readEntry and NwAllowed both turn an IPv4-mapped IPv6 address
 * into plain IPv4, so one entry covers a peer whether it came in on an IPv4 or an IPv6 socket. A
 * match compares the whole bytes of the prefix, then masks the leftover bits.
 */
#include "net/allow_list.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

namespace {

constexpr std::string_view kLoopback = "127.0.0.0/8,::1";

// ::ffff:a.b.c.d, the form an IPv4 peer takes on an IPv6 socket.
bool isMapped(const std::uint8_t* b) {
  static constexpr std::uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(b, kPrefix, sizeof kPrefix) == 0;
}

NwAllowEntry asIPv4(const std::uint8_t* b, int bits) {
  NwAllowEntry e;
  std::memcpy(e.bytes, b, 4);
  e.bits = bits;
  return e;
}

std::optional<int> readBits(std::string_view text, int most) {
  // Three digits at most, so the sum cannot overflow before it is checked against `most`.
  if (text.empty() || text.size() > 3) return std::nullopt;
  int bits = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  if (bits > most) return std::nullopt;
  return bits;
}

std::optional<NwAllowEntry> readEntry(std::string_view text) {
  std::size_t slash = text.find('/');
  std::string address(text.substr(0, slash));
  NwAllowEntry e;
  // IPv4 is tried first. The IPv6 parse fills all 16 bytes, so only one family's form is ever
  // stored.
  if (::inet_pton(AF_INET, address.c_str(), e.bytes) != 1) {
    if (::inet_pton(AF_INET6, address.c_str(), e.bytes) != 1) return std::nullopt;
    e.v6 = true;
  }
  int most = e.v6 ? 128 : 32;
  e.bits = most;
  if (slash != std::string_view::npos) {
    std::optional<int> bits = readBits(text.substr(slash + 1), most);
    if (!bits) return std::nullopt;
    e.bits = *bits;
  }
  if (e.v6 && e.bits >= 96 && isMapped(e.bytes)) return asIPv4(e.bytes + 12, e.bits - 96);
  return e;
}

bool matches(const NwAllowEntry& e, const NwAllowEntry& peer) {
  if (e.v6 != peer.v6) return false;
  int whole = e.bits / 8, rest = e.bits % 8;
  if (std::memcmp(e.bytes, peer.bytes, whole) != 0) return false;
  if (rest == 0) return true;
  // For example, bits 20 gives whole 2 and rest 4: the first two bytes must be equal, and then the
  // mask 0xF0 compares the high four bits of the third byte.
  auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (e.bytes[whole] & mask) == (peer.bytes[whole] & mask);
}

}  // namespace

std::optional<NwAllowList> NwParseAllowList(std::string_view text) {
  // Only wholly empty text means loopback. An empty entry, as in "a,,b" or after a trailing comma,
  // fails readEntry, so the whole list is refused.
  if (text.empty()) text = kLoopback;
  NwAllowList list;
  while (true) {
    std::size_t comma = text.find(',');
    std::optional<NwAllowEntry> e = readEntry(text.substr(0, comma));
    if (!e) return std::nullopt;
    list.push_back(*e);
    if (comma == std::string_view::npos) return list;
    text.remove_prefix(comma + 1);
  }
}

bool NwAllowed(const NwAllowList& list, const sockaddr* peer) {
  NwAllowEntry p;
  if (peer && peer->sa_family == AF_INET) {
    p = asIPv4(reinterpret_cast<const std::uint8_t*>(
                   &reinterpret_cast<const sockaddr_in*>(peer)->sin_addr),
               32);
  } else if (peer && peer->sa_family == AF_INET6) {
    const auto* b = reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr.s6_addr;
    if (isMapped(b)) {
      p = asIPv4(b + 12, 32);
    } else {
      p.v6 = true;
      std::memcpy(p.bytes, b, 16);
    }
  } else {
    return false;
  }
  for (const NwAllowEntry& e : list)
    if (matches(e, p)) return true;
  return false;
}
