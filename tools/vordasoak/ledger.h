// The soak's account of what the server had to deliver and what arrived.
//
// Talk: the server relays a line to everyone in the speaker's room at the moment it handles
// it, and the speaker hears its own line too. So the speaker's own stream tells, in the
// server's order, who shared its room when each of its lines was handled: a listener who
// appears (RmOc, RmEn) before the echo of line n and leaves (RmLv, or the speaker's next room)
// after it had to get line n. Each side of a pair keeps its view of every stay together: the
// speaker the range of its lines echoed during the stay, the listener the lines it heard from
// the speaker during the same stay. Both see the same stays in the same order, so the ledger
// pairs them first with first and compares: nothing lost, nothing out of order, nothing heard
// outside a stay.
//
// Whispers reach a connected target wherever it is: each sender numbers its whispers to each
// target 1, 2, 3, ..., the target checks that they come in that order without a gap, and at
// the end that it heard every whisper its sender saw echoed.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

// How a session ended, for what the ledger may still expect of it at the end.
enum class SoakFate { Present, Left, Dropped };

// One stay as the listener saw it: the talks it heard from the speaker.
struct SoakHeard {
  std::uint32_t first = 0, last = 0, count = 0;  // sequence numbers; none heard when count is 0
  bool cut = false;   // the listener left the site before the stay ended
  bool slow = false;  // the listener reads slowly on purpose: copies may be left out for it
};

struct SoakTally {
  std::uint64_t stays = 0;        // stays compared
  std::uint64_t talksDue = 0;     // lines a listener had to get, as far as it stayed
  std::uint64_t talksLost = 0;    // ... and did not
  std::uint64_t talksShed = 0;    // lines a slow reader missed: the server may leave them out
  std::uint64_t talksStray = 0;   // lines heard outside a stay
  std::uint64_t reordered = 0;    // lines or whispers that came after a later one
  std::uint64_t whispersDue = 0;  // whispers a target had to get
  std::uint64_t whispersLost = 0;
  std::uint64_t whispersShed = 0;
  std::uint64_t unmatched = 0;  // stays one side saw and the other did not
};

class SoakLedger {
 public:
  // The speaker's side of a stay with `listener`: its lines from..to (none when to < from).
  void Said(std::uint32_t speaker, std::uint32_t listener, std::uint32_t from, std::uint32_t to);
  // The listener's side of a stay with `speaker`.
  void Heard(std::uint32_t speaker, std::uint32_t listener, const SoakHeard& heard);
  // A listener heard a line out of order (not after the last one of the stay).
  void Reordered() { ++tally_.reordered; }
  // A line from someone who was not in the listener's room. A slow reader past the point
  // where the server leaves out copies for it misses room events too, so what it believes
  // about its room is no longer the server's, and its strays are counted with what was shed.
  void Stray(bool slow) { ++(slow ? tally_.talksShed : tally_.talksStray); }

  // Whispers: the number a new whisper to `target` carries; its echo to the sender; its
  // arrival at the target, checked against the whispers before it.
  std::uint32_t Whispered(std::uint32_t sender, std::uint32_t target);
  void WhisperEchoed(std::uint32_t sender, std::uint32_t target);
  void WhisperHeard(std::uint32_t sender, std::uint32_t target, std::uint32_t number, bool slow);

  // At the end, once every stay of the present sessions has been told: stays left without
  // their other side (unless the listener is a slow reader, see Stray), and whispers echoed
  // to their senders that a present target never heard.
  void Finish(const std::function<SoakFate(std::uint32_t)>& fate,
              const std::function<bool(std::uint32_t)>& slow);

  const SoakTally& tally() const { return tally_; }

 private:
  struct Range {
    std::uint32_t from, to;
  };
  struct Pair {
    std::vector<Range> said;  // stays the speaker told and the listener not yet
    std::vector<SoakHeard> heard;
  };
  struct WhisperPair {
    std::uint32_t sent = 0, echoed = 0, lastHeard = 0;
  };
  static std::uint64_t key(std::uint32_t a, std::uint32_t b) {
    return std::uint64_t{a} << 32 | b;
  }
  void settle(std::uint64_t k, Pair& p);
  void compare(const Range& said, const SoakHeard& heard);

  std::unordered_map<std::uint64_t, Pair> pairs_;
  std::unordered_map<std::uint64_t, WhisperPair> whispers_;
  SoakTally tally_;
};
