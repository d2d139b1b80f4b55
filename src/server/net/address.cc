// Peer and bind addresses of both families: their text, the key the per-address rules count
// by, and reading the bind address.
#include <arpa/inet.h>
#include <netdb.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net/connection.h"

namespace {

bool isMapped(const in6_addr& a) { return IN6_IS_ADDR_V4MAPPED(&a); }

// RFC 5952: groups in lower-case hexadecimal without leading zeros; the longest run of two or
// more zero groups (the first of equal runs) written "::".
std::string ipv6Text(const in6_addr& a) {
  std::uint16_t group[8];
  for (int i = 0; i < 8; ++i)
    group[i] = static_cast<std::uint16_t>(a.s6_addr[2 * i] << 8 | a.s6_addr[2 * i + 1]);
  // runLen starts at 1, so a run is taken only when it is longer than one group. The strict
  // comparison keeps the earlier of two equal runs. For example, 2001:db8:0:0:1:0:0:1 has runs at
  // groups 2 and 5, each two long, and is written 2001:db8::1:0:0:1.
  int runAt = -1, runLen = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && group[j] == 0) ++j;
    if (j - i > runLen) runAt = i, runLen = j - i;
    // Jump past a zero run, or move one group on past a nonzero group.
    i = j > i ? j : i + 1;
  }
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i == runAt) {
      text += "::";
      // Skip the rest of the run; the loop's ++i then lands on the group after it.
      i += runLen - 1;
      continue;
    }
    // No colon is added right after "::". So an all-zero address is written "::", and 1:0:…:0 is
    // written "1::".
    if (!text.empty() && text.back() != ':') text += ':';
    char hex[5];
    std::snprintf(hex, sizeof hex, "%x", group[i]);
    text += hex;
  }
  return text;
}

// An address text (no brackets) read back; false when it is no IPv6 address.
bool parseIPv6(std::string_view text, in6_addr* out) {
  char buf[kNwAddrTextSize];
  // One byte is kept for the terminator. Longer text cannot fit, so it is refused before copying.
  if (text.size() >= sizeof buf) return false;
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = 0;
  return inet_pton(AF_INET6, buf, out) == 1;
}

void setIPv4(sockaddr_storage* out, in_addr addr, std::uint16_t port) {
  *out = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(out);
  v4->sin_family = AF_INET;
  v4->sin_addr = addr;
  v4->sin_port = htons(port);
}

// A numeric IPv6 address, with a zone ("fe80::1%eth0") when it has one; one that maps an IPv4
// address becomes that IPv4 address.
int lookupIPv6(const std::string& text, std::uint16_t port, sockaddr_storage* out) {
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || !found) return -1;
  // Copied out before the result list is freed. The scope id that a zone sets comes along with it.
  sockaddr_in6 v6 = *reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
  freeaddrinfo(found);
  if (isMapped(v6.sin6_addr)) {
    in_addr v4;
    std::memcpy(&v4, &v6.sin6_addr.s6_addr[12], 4);
    setIPv4(out, v4, port);
    return 0;
  }
  *out = {};
  v6.sin6_port = htons(port);
  std::memcpy(out, &v6, sizeof v6);
  return 0;
}

}  // namespace

// An IPv4 peer is stored as ::ffff:a.b.c.d, so every peer is held in one 16-byte form. A null
// pointer or another family is left unspecified, and nwAddrText writes that as empty text.
in6_addr nwPeerOf(const sockaddr* sa) {
  in6_addr peer{};
  if (sa && sa->sa_family == AF_INET6) {
    peer = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
  } else if (sa && sa->sa_family == AF_INET) {
    peer.s6_addr[10] = peer.s6_addr[11] = 0xff;
    std::memcpy(&peer.s6_addr[12], &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
  }
  return peer;
}

void nwAddrText(const in6_addr& addr, char (&out)[kNwAddrTextSize]) {
  out[0] = 0;
  if (IN6_IS_ADDR_UNSPECIFIED(&addr)) return;
  if (isMapped(addr)) {
    const std::uint8_t* b = &addr.s6_addr[12];
    std::snprintf(out, sizeof out, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return;
  }
  std::snprintf(out, sizeof out, "%s", ipv6Text(addr).c_str());
}

std::string NwShownAddress(std::string_view address) {
  if (address.find(':') == std::string_view::npos || address.starts_with('['))
    return std::string(address);
  return "[" + std::string(address) + "]";
}

// IPv4 text, or text that is not IPv6, is returned unchanged, and a mapped address becomes dotted
// IPv4. Any other IPv6 address keeps only its first 64 bits. For example, 2001:db8::1 and
// 2001:db8::2 both give "2001:db8::/64", so one /64 counts as one address.
std::string NwAddressKey(std::string_view address) {
  in6_addr a;
  if (!parseIPv6(address, &a)) return std::string(address);
  if (isMapped(a)) {
    char text[kNwAddrTextSize];
    nwAddrText(a, text);
    return text;
  }
  std::memset(&a.s6_addr[8], 0, 8);
  return ipv6Text(a) + "/64";
}

bool NwIsLoopback(std::string_view address) {
  in6_addr a;
  if (parseIPv6(address, &a))
    return IN6_IS_ADDR_LOOPBACK(&a) || (isMapped(a) && a.s6_addr[12] == 127);
  // Text that does not parse as IPv6 counts as loopback only when it starts "127.". A host name
  // never does.
  return address.starts_with("127.");
}

std::optional<in6_addr> NwIPv6Of(std::string_view address) {
  in6_addr a;
  if (!parseIPv6(address, &a) || isMapped(a)) return std::nullopt;
  return a;
}

int nwLookupHostIPv4(const char* name, in_addr* out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return -1;
  *out = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return 0;
}

int nwLookupAddress(const char* text, std::uint16_t port, sockaddr_storage* out) {
  std::string_view t = text;
  bool bracketed = t.size() >= 2 && t.front() == '[' && t.back() == ']';
  if (bracketed) t = t.substr(1, t.size() - 2);
  // A colon marks IPv6, with or without brackets. Without a colon, bracketed or empty text is
  // refused.
  if (t.find(':') != std::string_view::npos) return lookupIPv6(std::string(t), port, out);
  if (bracketed || t.empty()) return -1;
  in_addr v4{};
  // A leading digit means a numeric IPv4 address. Anything else is resolved as a host name, and
  // the first IPv4 result is used.
  if (std::isdigit(static_cast<unsigned char>(t.front()))) {
    if (inet_aton(text, &v4) == 0) return -1;
  } else if (nwLookupHostIPv4(text, &v4) != 0) {
    return -1;
  }
  setIPv4(out, v4, port);
  return 0;
}

socklen_t nwAddrLen(const sockaddr_storage& addr) {
  return addr.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

int nwSetFamilies(int sock, const sockaddr_storage& addr) {
  if (addr.ss_family != AF_INET6) return 0;
  const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_addr;
  // IPV6_V6ONLY is cleared only for the unspecified address, so a socket bound to :: also takes
  // IPv4 peers as mapped addresses. A specific IPv6 address takes only IPv6. The return is errno
  // on failure, and 0 for an IPv4 address, which needs no option.
  int only = IN6_IS_ADDR_UNSPECIFIED(&a) ? 0 : 1;
  return setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) == 0 ? 0 : errno;
}
