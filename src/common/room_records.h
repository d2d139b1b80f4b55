// The wire records of rooms: room information, room lists, the room editing requests, lock
// and spot state notices and the loose prop list. Each layout is listed once, field by field
// at the offsets below, in room_records.cc, like the records of protocol.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/protocol.h"

using RmName = FixedText<65>;
using RmText = FixedText<512>;

// "RmIn": a room's id, picture size and name; flags is 1 for a nocyborg room.
struct PrSv_RmInfoRec {
  static constexpr std::size_t kRoomNum = 0, kWidth = 2, kHeight = 4, kName = 6, kFlags = 72,
                               kSize = 74;
  std::uint16_t roomNum = 0;
  std::int16_t width = 0, height = 0;
  RmName name;
  std::uint16_t flags = 0;
};

// One room in a room list ("Rmls", "RlUd", "RmNm"); locked is 1 when locked or private.
struct PrSv_RmLstInfoRec {
  static constexpr std::size_t kRoomNum = 0, kNumOccupants = 2, kLocked = 4, kName = 5,
                               kSize = 70;
  std::int16_t roomNum = 0;
  std::int16_t numOccupants = 0;
  std::uint8_t locked = 0;
  RmName name;
};

// "Rmls": numRooms, then the entries.
struct PrSv_RoomListRec {
  static constexpr std::size_t kNumRooms = 0, kRooms = 2;
  std::vector<PrSv_RmLstInfoRec> rooms;
};

// Client "CrRm" and "UpRm".
struct PrCl_CreateRmRec {
  static constexpr std::size_t kID = 0, kFlags = 4, kRoomName = 8, kFileName = 73,
                               kWidth = 586, kHeight = 588, kMaxOcc = 590, kSize = 592;
  std::uint16_t ID = 0;
  std::int32_t flags = 0;
  RmName roomName;
  RmText fileName;
  std::int16_t width = 0, height = 0, maxOcc = 0;
};

// "REIn" reply; fileName is never filled.
struct PrSv_EditInfoRec {
  static constexpr std::size_t kID = 0, kFlags = 4, kRoomName = 8, kFileName = 73, kSrc = 585,
                               kDesc = 1097, kWidth = 1610, kHeight = 1612, kMaxOcc = 1614,
                               kSize = 1616;
  std::uint16_t ID = 0;
  std::int32_t flags = 0;
  RmName roomName;
  RmText fileName;
  RmText src;
  RmText desc;
  std::int16_t width = 0, height = 0, maxOcc = 0;
};

// "RmLk" from the server: a room's lock state.
struct PrSv_LinkRmLockRec {
  static constexpr std::size_t kRoomID = 0, kLocked = 2, kSize = 4;
  std::uint16_t roomID = 0;
  std::uint8_t locked = 0;
};

// "SpSt" both ways.
struct PrSv_SpotStateRec {
  static constexpr std::size_t kToggle = 0, kState = 2, kSpotID = 4, kSize = 6;
  std::uint8_t toggle = 0;
  std::uint16_t state = 0;
  std::uint16_t spotID = 0;
};

// One loose prop with its cache information, 64 bytes.
struct PrSvLsPrpRec {
  static constexpr std::size_t kPropID = 0, kLastMod = 20, kFileName = 24, kHorz = 60,
                               kVert = 62, kSize = 64;
  PrPropID propID;
  std::uint32_t lastMod = 0;
  CStr32 fileName;
  std::int16_t horz = 0, vert = 0;
};

// "LpLs": numProps, 2 bytes padding, the props.
struct PrSv_LsPropLstRec {
  static constexpr std::size_t kNumProps = 0, kProps = 4;
  std::vector<PrSvLsPrpRec> props;
};

// Client "LPrp": a prop dropped at a position.
struct PrCl_LoosePropRec {
  static constexpr std::size_t kPropID = 0, kLastMod = 20, kHorz = 24, kVert = 26, kSize = 28;
  PrPropID propID;
  std::uint32_t lastMod = 0;
  std::int16_t horz = 0, vert = 0;
};

// Client "MLPr" (the room hears the same bytes): the propNum-th loose prop, which must have
// this id, moves.
struct PrCl_MvLoosePrpRec {
  static constexpr std::size_t kPropID = 0, kPropNum = 20, kHorz = 22, kVert = 24, kSize = 28;
  PrPropID propID;
  std::uint16_t propNum = 0;
  std::int16_t horz = 0, vert = 0;
};

// Client "DlPr" (the room hears the same bytes): the propNum-th loose prop, which must have
// this id, goes.
struct PrCl_DlLoosePrpRec {
  static constexpr std::size_t kPropID = 0, kPropNum = 20, kSize = 24;
  PrPropID propID;
  std::uint16_t propNum = 0;
};

// Client "RmLk": lock (non-zero) or unlock the sender's room from a spot, and maybe announce
// it in a linked room (0: none). `room` is not used.
struct PrCl_RmLockRec {
  static constexpr std::size_t kLock = 0, kRoom = 2, kSpot = 4, kLinkRoom = 6, kSize = 8;
  std::uint8_t lock = 0;
  std::uint16_t room = 0;
  std::uint16_t spot = 0;
  std::uint16_t linkRoom = 0;
};

// The records described in room_records.cc.
#define VORDAD_RM_RECORDS(X) \
  X(PrSv_RmInfoRec)          \
  X(PrSv_RmLstInfoRec)       \
  X(PrSv_RoomListRec)        \
  X(PrCl_CreateRmRec)        \
  X(PrSv_EditInfoRec)        \
  X(PrSv_LinkRmLockRec)      \
  X(PrSv_SpotStateRec)       \
  X(PrSvLsPrpRec)            \
  X(PrSv_LsPropLstRec)       \
  X(PrCl_LoosePropRec)       \
  X(PrCl_MvLoosePrpRec)      \
  X(PrCl_DlLoosePrpRec)      \
  X(PrCl_RmLockRec)
VORDAD_RM_RECORDS(VORDAD_FIELDS_DECLARE)
