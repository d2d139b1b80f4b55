// The metrics page's pure pieces: the slots of message kinds, label values made safe for the
// text format, the page's shape with hostile text in it, and who may read it (allow lists).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <set>
#include <string>

#include "common/protocol.h"
#include "core/metrics.h"
#include "core/settings.h"
#include "net/allow_list.h"
#include "session/dispatch.h"
#include "support/metrics_page.h"
#include "wiring.h"

namespace {

// Every kind a client may send is counted under its own name; any other code shares "other".
TEST(Metrics, EveryHandledKindHasASlotOfItsOwn) {
  std::set<std::size_t> slots;
  for (std::uint32_t code : usDispatchCodes()) {
    std::size_t slot = MtKindSlot(code);
    EXPECT_NE(slot, kMtOtherKind) << PrCodeText(code);
    EXPECT_TRUE(slots.insert(slot).second) << PrCodeText(code) << " shares a slot";
  }
  for (std::uint32_t code : {PrCode("Zzzz"), 0u, 0xFFFFFFFFu, Msg_Talk + 1})
    EXPECT_EQ(MtKindSlot(code), kMtOtherKind) << std::hex << code;
}

TEST(Metrics, LabelValuesAreEscapedAndMadeUtf8) {
  const struct {
    std::string in, out;
  } kRows[] = {
      {"Plain Site", "Plain Site"},
      {"a\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"two\nlines", "two\\nlines"},
      {"tab\there\r", "tab\xEF\xBF\xBDhere\xEF\xBF\xBD"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},  // é and an emoji
      {"Latin-1 caf\xE9!", "Latin-1 caf\xEF\xBF\xBD!"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"past U+10FFFF \xF4\x90\x80\x80",
       "past U+10FFFF \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"stray \x80", "stray \xEF\xBF\xBD"},
  };
  for (const auto& row : kRows) EXPECT_EQ(MtLabelValue(row.in), row.out) << row.in;
}

// A site name with every troublesome byte still leaves a page that a strict reader takes, and
// reads back as the name with only its unusable bytes replaced.
TEST(Metrics, PageParsesWithAHostileSiteName) {
  SiteReset();
  gSiteName = "Evil\"} 1\nfake_total 99\n\\\xFF end";
  ++gMtCounters.received[MtKindSlot(Msg_Talk)];
  gMtCounters.received[kMtOtherKind] += 3;
  std::string why;
  std::optional<MetricsPage> page = ParseMetricsPage(MtPage(), &why);
  ASSERT_TRUE(page) << why;
  EXPECT_EQ(page->labelValues["vordad_info.site"], "Evil\"} 1\nfake_total 99\n\\\xEF\xBF\xBD end");
  EXPECT_EQ(page->samples.count("fake_total"), 0u);
  EXPECT_EQ(page->at("vordad_messages_received_total{kind=\"Talk\"}"), 1);
  EXPECT_EQ(page->at("vordad_messages_received_total{kind=\"other\"}"), 3);
  EXPECT_EQ(page->at("vordad_messages_sent_total{kind=\"Talk\"}"), 0);  // listed at zero
  EXPECT_EQ(page->types["vordad_users_logged_on"], "gauge");
  EXPECT_GT(page->at("process_resident_memory_bytes"), 0);
  EXPECT_GT(page->at("process_open_fds"), 2);  // the standard streams at least
  SiteReset();
}

sockaddr_in v4(const char* text) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, text, &a.sin_addr);
  return a;
}

sockaddr_in6 v6(const char* text) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  ::inet_pton(AF_INET6, text, &a.sin6_addr);
  return a;
}

TEST(AllowList, PeersAreMatchedByPrefixInEitherFamily) {
  const struct {
    const char* list;
    const char* peer;
    bool allowed;
  } kRows[] = {
      {"", "127.0.0.1", true},  // loopback by default
      {"", "127.200.3.4", true},
      {"", "::1", true},
      {"", "::ffff:127.0.0.1", true},  // an IPv4 peer on an IPv6 socket
      {"", "10.0.0.1", false},
      {"", "::2", false},
      {"", "::ffff:10.0.0.1", false},
      {"10.0.0.0/8", "10.255.1.2", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"10.0.0.0/8", "127.0.0.1", false},  // a list replaces loopback
      {"192.168.1.0/25", "192.168.1.127", true},
      {"192.168.1.0/25", "192.168.1.128", false},
      {"192.168.1.7", "192.168.1.7", true},
      {"192.168.1.7", "192.168.1.6", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "2001:db8::1", false},  // the other family
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/32", "2001:db9::1", false},
      {"::ffff:10.0.0.0/104", "10.1.2.3", true},
      {"10.0.0.0/8", "::ffff:10.1.2.3", true},
      {"10.0.0.1,2001:db8::1", "2001:db8::1", true},
  };
  for (const auto& row : kRows) {
    std::optional<NwAllowList> list = NwParseAllowList(row.list);
    ASSERT_TRUE(list) << row.list;
    bool six = std::string(row.peer).find(':') != std::string::npos;
    sockaddr_in a4 = v4(row.peer);
    sockaddr_in6 a6 = v6(row.peer);
    const sockaddr* peer = six ? reinterpret_cast<const sockaddr*>(&a6)
                               : reinterpret_cast<const sockaddr*>(&a4);
    EXPECT_EQ(NwAllowed(*list, peer), row.allowed) << row.list << " / " << row.peer;
  }
  EXPECT_FALSE(NwAllowed(*NwParseAllowList(""), nullptr));
}

// A list is read whole or not at all: a slip never lets in more than its writer meant.
TEST(AllowList, AListWithAnyFaultIsRefused) {
  for (const char* text :
       {"10.0.0.0/33", "::1/129", "10.0.0.1/", "10.0.0.1/-1", "10.0.0.1/8/8", "10.0.0.1/08x",
        "10.0.0.1/0008", "localhost", "10.1", "10.0.0.256", " 10.0.0.1", "10.0.0.1 ",
        "10.0.0.1,", ",10.0.0.1", "10.0.0.1,,::1", "[::1]", "10.0.0.1;10.0.0.2"})
    EXPECT_FALSE(NwParseAllowList(text)) << text;
}

}  // namespace
