// Peer addresses of both families: their one text form, how log lines show them, the key the
// per-address rules count by, loopback, reading a bind address, and the client programs'
// host[:port] argument.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "client/transport.h"
#include "net/connection.h"
#include "net/net.h"

namespace {

// Parses the text as IPv6 and records a test failure when inet_pton rejects it, so a mistyped case
// shows up as a parse error rather than as a wrong text.
in6_addr parsed(const char* text) {
  in6_addr a{};
  EXPECT_EQ(inet_pton(AF_INET6, text, &a), 1) << text;
  return a;
}

// nwAddrText writes a NUL-terminated string into a buffer of kNwAddrTextSize bytes, and the return
// converts it to std::string.
std::string textOf(const in6_addr& a) {
  char out[kNwAddrTextSize];
  nwAddrText(a, out);
  return out;
}

// Each row parses the input as IPv6 and prints it back. IPv4-mapped ::ffff: addresses print
// dotted, and the all-zero address prints as empty.
TEST(NetAddress, TextIsDottedForIPv4AndRfc5952ForIPv6) {
  struct Case {
    const char* in;
    const char* text;
  } cases[] = {
      {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},  // lower case, zeros dropped
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},               // the first of equal runs
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},            // one zero group stays
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},                           // the longest run
      {"1::", "1::"},
      {"::1", "::1"},
      {"::2:3", "::2:3"},  // not the old compatible form ::0.2.0.3
      {"fe80::ABCD:12", "fe80::abcd:12"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"::ffff:192.0.2.7", "192.0.2.7"},  // an IPv4 peer on a socket of both families
      {"::ffff:0:0", "0.0.0.0"},
      {"::", ""},  // no peer
  };
  for (const Case& k : cases) EXPECT_EQ(textOf(parsed(k.in)), k.text) << k.in;

  // nwPeerOf turns an AF_INET socket address into an in6_addr that prints dotted, the same way the
  // mapped rows above print.
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  inet_pton(AF_INET, "10.20.30.40", &v4.sin_addr);
  EXPECT_EQ(textOf(nwPeerOf(reinterpret_cast<sockaddr*>(&v4))), "10.20.30.40");
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_addr = parsed("2001:db8::7");
  EXPECT_EQ(textOf(nwPeerOf(reinterpret_cast<sockaddr*>(&v6))), "2001:db8::7");
  // A family that is neither IPv4 nor IPv6 yields an address that prints as empty, like "::" in
  // the table.
  sockaddr unknown{};
  unknown.sa_family = AF_UNIX;
  EXPECT_EQ(textOf(nwPeerOf(&unknown)), "");
}

// Keys, shown forms and loopback, from the text a user record holds.
TEST(NetAddress, KeysCountAnIPv6PeerByItsSlash64) {
  // The key is what per-address rules count by, and an IPv6 peer is keyed by its /64. In the rows,
  // 2001:db8:1:2:3:4:5:6 and 2001:db8:1:2::9 share one count, while 2001:db8:1:3::9 has its own.
  // The shown form puts IPv6 in brackets.
  struct Case {
    const char* address;
    const char* key;
    const char* shown;
    bool loopback;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7", "192.0.2.7", false},
      {"127.0.0.1", "127.0.0.1", "127.0.0.1", true},
      {"127.200.3.4", "127.200.3.4", "127.200.3.4", true},
      {"128.0.0.1", "128.0.0.1", "128.0.0.1", false},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64", "[2001:db8:1:2:3:4:5:6]", false},
      {"2001:db8:1:2::9", "2001:db8:1:2::/64", "[2001:db8:1:2::9]", false},
      {"2001:db8:1:3::9", "2001:db8:1:3::/64", "[2001:db8:1:3::9]", false},
      {"2001:db8::1", "2001:db8::/64", "[2001:db8::1]", false},
      {"fe80::1", "fe80::/64", "[fe80::1]", false},
      {"::1", "::/64", "[::1]", true},
      {"::2", "::/64", "[::2]", false},
      {"::ffff:127.0.0.1", "127.0.0.1", "[::ffff:127.0.0.1]", true},  // never a stored form
      {"[::1]", "[::1]", "[::1]", false},  // not an address text: its own key
      {"", "", "", false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(NwAddressKey(k.address), k.key) << k.address;
    EXPECT_EQ(NwShownAddress(k.address), k.shown) << k.address;
    EXPECT_EQ(NwIsLoopback(k.address), k.loopback) << k.address;
  }
}

// Returns "none" with family -1 when the lookup fails, "any" for the all-zero IPv6 address, and
// otherwise the address text. Either way it checks that the port 4321 landed in the result.
std::string lookedUp(const char* text, int* family) {
  sockaddr_storage a{};
  *family = -1;
  if (nwLookupAddress(text, 4321, &a) != 0) return "none";
  *family = a.ss_family;
  const auto* sa = reinterpret_cast<const sockaddr*>(&a);
  // The port sits in a different place in each family's struct, and it is stored in network byte
  // order, hence ntohs.
  std::uint16_t port = a.ss_family == AF_INET6
                           ? ntohs(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_port)
                           : ntohs(reinterpret_cast<const sockaddr_in*>(sa)->sin_port);
  EXPECT_EQ(port, 4321) << text;
  in6_addr peer = nwPeerOf(sa);
  return IN6_IS_ADDR_UNSPECIFIED(&peer) ? "any" : textOf(peer);
}

TEST(NetAddress, BindAddressesOfBothFamiliesAreRead) {
  struct Case {
    const char* text;
    int family;
    const char* address;
  } cases[] = {
      {"::", AF_INET6, "any"},
      {"[::]", AF_INET6, "any"},
      {"::1", AF_INET6, "::1"},
      {"[::1]", AF_INET6, "::1"},
      {"2001:DB8::5", AF_INET6, "2001:db8::5"},
      {"::ffff:127.0.0.1", AF_INET, "127.0.0.1"},  // mapped: the IPv4 address itself
      {"0.0.0.0", AF_INET, "0.0.0.0"},
      {"127.0.0.1", AF_INET, "127.0.0.1"},
      {"localhost", AF_INET, "127.0.0.1"},  // a name: its IPv4 address, as ever
      {"[127.0.0.1]", -1, "none"},
      {"[::1", -1, "none"},
      {"::1]", -1, "none"},
      {"1::2::3", -1, "none"},
      {"::1 ", -1, "none"},
      {"", -1, "none"},
      {"no-such-host.invalid", -1, "none"},
  };
  for (const Case& k : cases) {
    // lookedUp overwrites this with -1 before it tries the lookup, so a failed lookup always
    // reports -1.
    int family = 0;
    EXPECT_EQ(lookedUp(k.text, &family), k.address) << k.text;
    EXPECT_EQ(family, k.family) << k.text;
  }
}

// The 7 passed to ClSplitHostPort is the port used when the argument names none. For example,
// "[::1]" and "::1" both give port 7.
TEST(ClientHostPort, IPv6AddressesStandBareOrInBrackets) {
  struct Case {
    const char* arg;
    bool ok;
    const char* host;
    std::uint16_t port;
  } cases[] = {
      {"[::1]:12005", true, "::1", 12005},
      {"[::1]", true, "::1", 7},
      {"::1", true, "::1", 7},
      {"2001:db8::1", true, "2001:db8::1", 7},
      {"[fe80::1%lo]:80", true, "fe80::1%lo", 80},
      {"example.org:7000", true, "example.org", 7000},
      {"127.0.0.1", true, "127.0.0.1", 7},
      {"localhost:65535", true, "localhost", 65535},
      {"127.0.0.1:99999", false, "", 0},
      {"host:0", false, "", 0},
      {"host:+1", false, "", 0},
      {"host:", false, "", 0},
      {":80", false, "", 0},
      {"[::1", false, "", 0},
      {"[::1]x", false, "", 0},
      {"[::1]:", false, "", 0},
      {"[]:80", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& k : cases) {
    std::string host;
    std::uint16_t port = 0;
    // ASSERT stops the test, so an argument that is wrongly accepted or refused does not go on to
    // the checks on host and port.
    ASSERT_EQ(ClSplitHostPort(k.arg, 7, host, port), k.ok) << k.arg;
    if (!k.ok) continue;
    EXPECT_EQ(host, k.host) << k.arg;
    EXPECT_EQ(port, k.port) << k.arg;
    // Written back as a program shows it, it reads the same.
    std::string again;
    std::uint16_t againPort = 0;
    // The round trip passes a different default port, 1, so a port that ClJoinHostPort dropped
    // would come back as 1 and fail the comparison.
    EXPECT_TRUE(ClSplitHostPort(ClJoinHostPort(host, port), 1, again, againPort)) << k.arg;
    EXPECT_EQ(again, host) << k.arg;
    EXPECT_EQ(againPort, port) << k.arg;
  }
  // A host holding ':' is joined in brackets, so its port stays separable; an IPv4 host is joined
  // bare.
  EXPECT_EQ(ClJoinHostPort("::1", 12005), "[::1]:12005");
  EXPECT_EQ(ClJoinHostPort("127.0.0.1", 12005), "127.0.0.1:12005");
}

}  // namespace
