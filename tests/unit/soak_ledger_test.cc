// The soak's ledger (tools/vordasoak): what it counts as lost, out of order or heard outside a
// stay, from the two sides of each stay and from the numbers of whispers.
#include "vordasoak/ledger.h"

#include <gtest/gtest.h>

#include <map>

namespace {

constexpr std::uint32_t kSpeaker = 1, kListener = 2;

SoakHeard heard(std::uint32_t first, std::uint32_t last, std::uint32_t count, bool cut = false,
                bool slow = false) {
  return {first, last, count, cut, slow};
}

// One stay in which the speaker's lines 5 to 9 were echoed to it, against what the listener
// heard; the side that tells first does not matter.
TEST(SoakLedger, OneStayComparedFromBothSides) {
  struct Case {
    const char* name;
    SoakHeard heard;
    std::uint64_t due, lost, shed, stray;
  } const cases[] = {
      {"all heard", heard(5, 9, 5), 5, 0, 0, 0},
      {"one missing inside", heard(5, 9, 4), 5, 1, 0, 0},
      {"the first missing", heard(6, 9, 4), 5, 1, 0, 0},
      {"the last missing", heard(5, 8, 4), 5, 1, 0, 0},
      {"none heard", heard(0, 0, 0), 5, 5, 0, 0},
      {"left after line 7", heard(5, 7, 3, true), 3, 0, 0, 0},
      {"left after line 7, line 6 missing", heard(5, 7, 2, true), 3, 1, 0, 0},
      {"left having heard nothing", heard(0, 0, 0, true), 0, 0, 0, 0},
      {"slow reader, copies left out", heard(5, 9, 3, false, true), 5, 0, 2, 0},
      {"slow reader that missed the room's events", heard(4, 9, 6, false, true), 0, 0, 6, 0},
      {"a line from before the stay", heard(4, 9, 6), 0, 0, 0, 6},
      {"a line from after the stay", heard(5, 10, 6), 0, 0, 0, 6},
  };
  for (const Case& c : cases) {
    for (bool speakerFirst : {true, false}) {
      SoakLedger ledger;
      if (speakerFirst) ledger.Said(kSpeaker, kListener, 5, 9);
      ledger.Heard(kSpeaker, kListener, c.heard);
      if (!speakerFirst) ledger.Said(kSpeaker, kListener, 5, 9);
      const SoakTally& t = ledger.tally();
      EXPECT_EQ(t.stays, 1u) << c.name;
      EXPECT_EQ(t.talksDue, c.due) << c.name;
      EXPECT_EQ(t.talksLost, c.lost) << c.name;
      EXPECT_EQ(t.talksShed, c.shed) << c.name;
      EXPECT_EQ(t.talksStray, c.stray) << c.name;
    }
  }
}

// Stays of one pair are paired in order, each pair of sides compared alone; a stay without a
// line is owed nothing, and anything heard in it is stray.
TEST(SoakLedger, StaysOfAPairArePairedInOrder) {
  SoakLedger ledger;
  ledger.Said(kSpeaker, kListener, 1, 3);
  ledger.Said(kSpeaker, kListener, 4, 3);  // a stay in which the speaker said nothing
  ledger.Said(kSpeaker, kListener, 7, 8);
  ledger.Heard(kSpeaker, kListener, heard(1, 3, 3));
  ledger.Heard(kSpeaker, kListener, heard(0, 0, 0));
  ledger.Heard(kSpeaker, kListener, heard(7, 8, 2));
  ledger.Said(kListener, kSpeaker, 1, 1);  // the other way round is a pair of its own
  ledger.Heard(kListener, kSpeaker, heard(1, 1, 1));
  ledger.Said(kSpeaker, 3, 9, 8);
  ledger.Heard(kSpeaker, 3, heard(5, 5, 1));
  const SoakTally& t = ledger.tally();
  EXPECT_EQ(t.stays, 5u);
  EXPECT_EQ(t.talksDue, 6u);
  EXPECT_EQ(t.talksLost, 0u);
  EXPECT_EQ(t.talksStray, 1u);
}

// At the end a stay told by one side only is a fault unless that side's partner is gone: a
// listener that left never saw the stays after it closed, a speaker that left in order can
// have been seen (silent) after it closed, and one that was dropped never told its stays. A
// slow reader may have missed the room events that begin and end stays.
TEST(SoakLedger, StaysLeftUntoldAtTheEnd) {
  std::map<std::uint32_t, SoakFate> fates = {{1, SoakFate::Present}, {2, SoakFate::Present},
                                             {3, SoakFate::Left},    {4, SoakFate::Left},
                                             {5, SoakFate::Dropped}, {6, SoakFate::Present}};
  SoakLedger ledger;
  ledger.Said(1, 2, 1, 2);                  // present listener never told it: unmatched
  ledger.Said(1, 3, 1, 2);                  // the listener left: fine
  ledger.Heard(4, 2, heard(0, 0, 0));       // speaker left, nothing heard: fine
  ledger.Heard(3, 1, heard(2, 2, 1));       // speaker left, a line heard: unmatched
  ledger.Heard(5, 1, heard(1, 4, 4));       // the speaker was dropped: fine
  ledger.Heard(2, 1, heard(0, 0, 0));       // present speaker never told it: unmatched
  ledger.Said(1, 6, 3, 4);                  // the listener reads slowly: fine
  ledger.Heard(1, 6, heard(5, 5, 1, false, true));
  ledger.Heard(1, 6, heard(9, 9, 1, false, true));
  ledger.Finish([&](std::uint32_t id) { return fates[id]; },
                [](std::uint32_t id) { return id == 6; });
  EXPECT_EQ(ledger.tally().unmatched, 3u);
  EXPECT_EQ(ledger.tally().stays, 1u);  // the slow reader's first, its line out of the stay
  EXPECT_EQ(ledger.tally().talksShed, 1u);
}

TEST(SoakLedger, WhispersAreNumberedPerSenderAndTarget) {
  std::map<std::uint32_t, SoakFate> fates = {{1, SoakFate::Present}, {2, SoakFate::Present},
                                             {3, SoakFate::Left}, {4, SoakFate::Present}};
  SoakLedger ledger;
  for (std::uint32_t n = 1; n <= 5; ++n) {
    EXPECT_EQ(ledger.Whispered(1, 2), n);
    ledger.WhisperEchoed(1, 2);
  }
  EXPECT_EQ(ledger.Whispered(1, 3), 1u);  // numbers start again for another target
  ledger.WhisperEchoed(1, 3);
  ledger.WhisperHeard(1, 2, 1, false);
  ledger.WhisperHeard(1, 2, 3, false);  // 2 lost
  ledger.WhisperHeard(1, 2, 2, false);  // after 3: out of order
  // 4 and 5 echoed, never heard by a target still there: lost at the end. Target 3 left
  // before its whisper came: owed nothing. Target 4 reads slowly: what it missed was shed.
  for (int i = 0; i < 3; ++i) {
    ledger.Whispered(1, 4);
    ledger.WhisperEchoed(1, 4);
  }
  ledger.WhisperHeard(1, 4, 2, true);
  ledger.Finish([&](std::uint32_t id) { return fates[id]; },
                [](std::uint32_t id) { return id == 4; });
  const SoakTally& t = ledger.tally();
  EXPECT_EQ(t.whispersLost, 3u);
  EXPECT_EQ(t.reordered, 1u);
  EXPECT_EQ(t.whispersShed, 2u);
  EXPECT_EQ(t.whispersDue, 5u + 0 + 3);
}

}  // namespace
