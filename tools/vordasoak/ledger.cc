#include "ledger.h"

#include <algorithm>
#include <cstddef>

void SoakLedger::Said(std::uint32_t speaker, std::uint32_t listener, std::uint32_t from,
                      std::uint32_t to) {
  std::uint64_t k = key(speaker, listener);
  Pair& p = pairs_[k];
  p.said.push_back({from, to});
  settle(k, p);
}

void SoakLedger::Heard(std::uint32_t speaker, std::uint32_t listener, const SoakHeard& heard) {
  std::uint64_t k = key(speaker, listener);
  Pair& p = pairs_[k];
  p.heard.push_back(heard);
  settle(k, p);
}

// Both sides of a pair tell their stays in the same order, so the first untold of each belong
// together. A pair with nothing waiting is forgotten: memory follows the stays in flight.
void SoakLedger::settle(std::uint64_t k, Pair& p) {
  std::size_t n = std::min(p.said.size(), p.heard.size());
  for (std::size_t i = 0; i < n; ++i) compare(p.said[i], p.heard[i]);
  p.said.erase(p.said.begin(), p.said.begin() + static_cast<std::ptrdiff_t>(n));
  p.heard.erase(p.heard.begin(), p.heard.begin() + static_cast<std::ptrdiff_t>(n));
  if (p.said.empty() && p.heard.empty()) pairs_.erase(k);
}

// The listener's lines were checked in order as they came (each after the one before), so
// the range they span and their count say the rest: within the stay, and how many short.
void SoakLedger::compare(const Range& said, const SoakHeard& heard) {
  ++tally_.stays;
  std::uint32_t spoken = said.to >= said.from ? said.to - said.from + 1 : 0;
  if (heard.count > 0 && (spoken == 0 || heard.first < said.from || heard.last > said.to)) {
    (heard.slow ? tally_.talksShed : tally_.talksStray) += heard.count;
    return;
  }
  // A listener that left the site is held only to the lines before the last it heard: the
  // rest may have been on their way when it closed.
  std::uint32_t due = !heard.cut ? spoken : heard.count ? heard.last - said.from + 1 : 0;
  tally_.talksDue += due;
  (heard.slow ? tally_.talksShed : tally_.talksLost) += due - heard.count;
}

std::uint32_t SoakLedger::Whispered(std::uint32_t sender, std::uint32_t target) {
  return ++whispers_[key(sender, target)].sent;
}

void SoakLedger::WhisperEchoed(std::uint32_t sender, std::uint32_t target) {
  ++whispers_[key(sender, target)].echoed;
}

void SoakLedger::WhisperHeard(std::uint32_t sender, std::uint32_t target, std::uint32_t number,
                              bool slow) {
  WhisperPair& w = whispers_[key(sender, target)];
  if (number <= w.lastHeard) {
    ++tally_.reordered;
    return;
  }
  (slow ? tally_.whispersShed : tally_.whispersLost) += number - w.lastHeard - 1;
  w.lastHeard = number;
}

void SoakLedger::Finish(const std::function<SoakFate(std::uint32_t)>& fate,
                        const std::function<bool(std::uint32_t)>& slow) {
  for (auto& [k, p] : pairs_) {
    auto speaker = static_cast<std::uint32_t>(k >> 32), listener = static_cast<std::uint32_t>(k);
    // A listener that left never saw the stays that began after it closed; a speaker that
    // was dropped never told the stays it was in.
    // A speaker that left in order heard all its lines back first, so a listener can only
    // have seen it in a room it entered after the speaker closed, and heard nothing there.
    if (fate(listener) == SoakFate::Present && !slow(listener)) tally_.unmatched += p.said.size();
    for (const SoakHeard& h : p.heard)
      if (!h.slow &&
          (fate(speaker) == SoakFate::Present || (fate(speaker) == SoakFate::Left && h.count)))
        ++tally_.unmatched;
  }
  pairs_.clear();
  for (auto& [k, w] : whispers_) {
    auto sender = static_cast<std::uint32_t>(k >> 32), target = static_cast<std::uint32_t>(k);
    bool held = fate(target) == SoakFate::Present && fate(sender) != SoakFate::Dropped;
    std::uint32_t due = held ? w.echoed : w.lastHeard;
    tally_.whispersDue += due;
    if (held && w.lastHeard < w.echoed)
      (slow(target) ? tally_.whispersShed : tally_.whispersLost) += w.echoed - w.lastHeard;
  }
}
