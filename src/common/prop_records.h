// The wire records of worn props: the list a user wears ("Plst" both ways, "GPrp"), prop data
// uploaded to the server ("PDta"), and the notice that a prop's data is available ("PAvl").
// Described once in prop_records.cc, like the records of protocol.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol.h"

// One worn prop as a client names it: its id and the client's modification stamp.
struct PrPropDescRec {
  static constexpr std::size_t kPropID = 0, kLastMod = 20, kSize = 24;
  PrPropID propID;
  std::uint32_t lastMod = 0;
};

// Client "Plst": the props the sender wears, in order.
struct PrPropLstRec {
  static constexpr std::size_t kPropCount = 0, kProps = 4;
  std::vector<PrPropDescRec> props;
};

// One worn prop as the server tells it, with its file name in the prop folder (empty when
// the server does not hold the prop).
struct PrSvPropDescRec {
  static constexpr std::size_t kPropID = 0, kLastMod = 20, kFileName = 24, kSize = 60;
  PrPropID propID;
  std::uint32_t lastMod = 0;
  CStr32 fileName;
};

// Server "Plst" and "GPrp": whose list, then the props.
struct PrSv_PropLstRec {
  static constexpr std::size_t kID = 0, kPropCount = 4, kProps = 8;
  std::uint32_t ID = 0;
  std::vector<PrSvPropDescRec> props;
};

// Client "PDta": a prop's data.
struct PrCl_PropRec {
  static constexpr std::size_t kPropDesc = 0, kDataLen = 24, kData = 28;
  PrPropDescRec propDesc;
  std::string data;  // dataLen = data.size()
};

// Server "PAvl": the prop's id and its file name, zero-terminated.
struct PrSv_PropAvailRec {
  static constexpr std::size_t kID = 0, kFileName = 20;
  PrPropID ID;
  std::string fileName;
};

#define VORDAD_PROP_RECORDS(X) \
  X(PrPropDescRec)             \
  X(PrPropLstRec)              \
  X(PrSvPropDescRec)           \
  X(PrSv_PropLstRec)           \
  X(PrCl_PropRec)              \
  X(PrSv_PropAvailRec)
VORDAD_PROP_RECORDS(VORDAD_FIELDS_DECLARE)
