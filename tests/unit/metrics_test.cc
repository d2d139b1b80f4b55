// The metrics page's pure pieces: the slots of message kinds, label values made safe for the
// text format, and the page's shape with hostile text in it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/protocol.h"
#include "core/metrics.h"
#include "core/settings.h"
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

}  // namespace
