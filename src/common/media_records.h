// The wire records of uploads into the media folder: "sUpl" names the file, "fSeg" carries
// one segment of it, and "FAck" and "FChn" (a zero-terminated name each) answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol.h"

// Client "fSeg": one segment of the upload of fileName.
struct PrCl_FileSegmentRec {
  static constexpr std::size_t kFileName = 0, kSegLength = 32, kSequenceNum = 36, kLastSeg = 40,
                               kData = 41;
  FixedText<32> fileName;
  std::uint32_t sequenceNum = 0;  // not checked: segments are written as they arrive
  std::uint8_t lastSeg = 0;       // non-zero on the last one
  std::string data;               // segLength = data.size(); fails when fewer bytes came
};

// Client "SdLs": the new sound list. Entries are taken 66 bytes apart whatever the element
// size says.
struct PrCl_SndLstRec {
  static constexpr std::size_t kNumSnds = 0, kElmSize = 4, kSnds = 8;
  std::vector<PrSndRec> snds;
};

#define VORDAD_MEDIA_RECORDS(X) \
  X(PrCl_FileSegmentRec)        \
  X(PrCl_SndLstRec)
VORDAD_MEDIA_RECORDS(VORDAD_FIELDS_DECLARE)
