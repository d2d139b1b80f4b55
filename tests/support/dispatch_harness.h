// The message-path harness shared by the libFuzzer targets (fuzz/dispatch_fuzz.cc) and the
// seed tests that run it in CI: a small site in-process (rooms with different flags, several
// logged-on users in different rooms and groups, one of them staff), built once and kept in
// memory (SiteKeepForTest), then put back for every input (SitePutBackForTest), in a working
// folder (on a tmpfs where there is one) that is emptied of what the input saved, so nothing
// an input creates or renames carries over to the next one.
//
// Users have connection references that name no connection: every reply is built and encoded
// as usual and then dropped by the network layer, so no socket is involved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DhResult {
  int dispatched = 0;  // messages handed to a handler path (mode 0) or framed bytes fed (mode 1)
  std::vector<std::string> names;  // names of the harness users still logged on at the end
  std::vector<std::uint16_t> rooms;  // and the ids of their rooms (0: none)
  int users = 0;                    // users on the site at the end, newcomers included
  const char* fault = nullptr;  // the first broken invariant of the site; null when sound
  // With DhOptions::trace: the input's log lines, every user's state, the site's configuration.
  std::string trace;
};

struct DhOptions {
  // Every file the site saves (configuration, groups, passwords, ban list, prop index) must
  // read back as the same site: that costs about as much as the rest, so the fuzzing target
  // checks it on a sample of inputs.
  bool readBack = true;
  // The site is built for this input rather than put back: a put-back site must behave the
  // same, which the tests and a sample of the fuzzing target's inputs check by the trace.
  bool afresh = false;
  bool trace = false;
};

// Bit 0 of the first byte picks the mode, bit 1 runs the input in debug mode; the rest of the
// input is the mode's.
//  Mode 0 (even first byte): records of [code index][sender][length lo][length hi][payload];
//    the code index picks among the dispatch table's codes, the sender among the users, bit
//    0x80 of the sender asks for the payload to go through the compressed framing instead of
//    straight to the row. Each record is run through the row's check and handler.
//  Mode 1 (odd first byte): [sender][piece size - 1] then raw bytes, headers included, fed
//    into that user's receive path in pieces of that size, one pass after each piece. A
//    sender of 6 (mod 7) is a new connection that has not identified yet.
// After every message the pass reaps removed users; at the end the site's invariants are
// checked (rooms and occupants agree, counts match, the users list is whole, prop usage counts
// agree with the uses), then what `options` asks.
DhResult DhRunInput(const std::uint8_t* data, std::size_t size, DhOptions options = {});
