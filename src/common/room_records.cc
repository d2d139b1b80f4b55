#include "common/room_records.h"

#include "common/record_io.h"

#include <algorithm>

using namespace record_io;

void PrPut(WireWriter& w, const PrSv_RmInfoRec& rec) {
  std::size_t s = w.size();
  w.u16(rec.roomNum);
  w.s16(rec.width);
  w.s16(rec.height);
  putText(w, rec.name);
  at(w, s, PrSv_RmInfoRec::kFlags);
  w.u16(rec.flags);
}
bool PrGet(WireReader& r, PrSv_RmInfoRec& rec) {
  std::size_t s = r.pos();
  rec.roomNum = r.u16();
  rec.width = r.s16();
  rec.height = r.s16();
  r.text(rec.name, RmName::capacity() + 1);
  r.seek(s + PrSv_RmInfoRec::kFlags);
  rec.flags = r.u16();
  return finish(r, s, PrSv_RmInfoRec::kSize);
}

void PrPut(WireWriter& w, const PrSv_RmLstInfoRec& rec) {
  std::size_t s = w.size();
  w.s16(rec.roomNum);
  w.s16(rec.numOccupants);
  w.u8(rec.locked);
  putText(w, rec.name);
  at(w, s, PrSv_RmLstInfoRec::kSize);
}
bool PrGet(WireReader& r, PrSv_RmLstInfoRec& rec) {
  std::size_t s = r.pos();
  rec.roomNum = r.s16();
  rec.numOccupants = r.s16();
  rec.locked = r.u8();
  r.text(rec.name, RmName::capacity() + 1);
  return finish(r, s, PrSv_RmLstInfoRec::kSize);
}

void PrPut(WireWriter& w, const PrSv_RoomListRec& rec) {
  w.s16(static_cast<std::int16_t>(rec.rooms.size()));
  for (const PrSv_RmLstInfoRec& e : rec.rooms) PrPut(w, e);
}
bool PrGet(WireReader& r, PrSv_RoomListRec& rec) {
  std::int16_t n = r.s16();
  return getList(r, n, rec.rooms) && r.ok();
}

// "CrRm" and the "REIn" reply share their head (id, flags, name, file name) and their tail
// (picture size, occupancy); the reply carries the room's src and desc between them.
namespace {

template <typename R>
void putRoomHead(WireWriter& w, std::size_t s, const R& rec) {
  w.u16(rec.ID);
  at(w, s, R::kFlags);
  w.s32(rec.flags);
  putText(w, rec.roomName);
  putText(w, rec.fileName);
}
template <typename R>
void putRoomTail(WireWriter& w, std::size_t s, const R& rec) {
  at(w, s, R::kWidth);
  w.s16(rec.width);
  w.s16(rec.height);
  w.s16(rec.maxOcc);
}
template <typename R>
void getRoomHead(WireReader& r, std::size_t s, R& rec) {
  rec.ID = r.u16();
  r.seek(s + R::kFlags);
  rec.flags = r.s32();
  r.text(rec.roomName, R::kFileName - R::kRoomName);
  r.text(rec.fileName, RmText::capacity() + 1);
}
template <typename R>
bool getRoomTail(WireReader& r, std::size_t s, R& rec) {
  r.seek(s + R::kWidth);
  rec.width = r.s16();
  rec.height = r.s16();
  rec.maxOcc = r.s16();
  return finish(r, s, R::kSize);
}

}  // namespace

void PrPut(WireWriter& w, const PrCl_CreateRmRec& rec) {
  std::size_t s = w.size();
  putRoomHead(w, s, rec);
  putRoomTail(w, s, rec);
}
bool PrGet(WireReader& r, PrCl_CreateRmRec& rec) {
  std::size_t s = r.pos();
  getRoomHead(r, s, rec);
  return getRoomTail(r, s, rec);
}

void PrPut(WireWriter& w, const PrSv_EditInfoRec& rec) {
  std::size_t s = w.size();
  putRoomHead(w, s, rec);
  putText(w, rec.src);
  putText(w, rec.desc);
  putRoomTail(w, s, rec);
}
bool PrGet(WireReader& r, PrSv_EditInfoRec& rec) {
  std::size_t s = r.pos();
  getRoomHead(r, s, rec);
  r.text(rec.src, PrSv_EditInfoRec::kDesc - PrSv_EditInfoRec::kSrc);
  r.text(rec.desc, RmText::capacity() + 1);
  return getRoomTail(r, s, rec);
}

void PrPut(WireWriter& w, const PrSv_LinkRmLockRec& rec) {
  w.u16(rec.roomID);
  w.u8(rec.locked);
  w.zeros(1);
}
bool PrGet(WireReader& r, PrSv_LinkRmLockRec& rec) {
  std::size_t s = r.pos();
  rec.roomID = r.u16();
  rec.locked = r.u8();
  return finish(r, s, PrSv_LinkRmLockRec::kSize);
}

void PrPut(WireWriter& w, const PrSv_SpotStateRec& rec) {
  w.u8(rec.toggle);
  w.zeros(1);
  w.u16(rec.state);
  w.u16(rec.spotID);
}
bool PrGet(WireReader& r, PrSv_SpotStateRec& rec) {
  rec.toggle = r.u8();
  r.skip(1);
  rec.state = r.u16();
  rec.spotID = r.u16();
  return r.ok();
}

void PrPut(WireWriter& w, const PrSvLsPrpRec& rec) {
  std::size_t s = w.size();
  w.bytes(rec.propID.bytes, sizeof rec.propID.bytes);
  w.u32(rec.lastMod);
  putText(w, rec.fileName);
  at(w, s, PrSvLsPrpRec::kHorz);
  w.s16(rec.horz);
  w.s16(rec.vert);
}
bool PrGet(WireReader& r, PrSvLsPrpRec& rec) {
  std::size_t s = r.pos();
  r.bytes(rec.propID.bytes, sizeof rec.propID.bytes);
  rec.lastMod = r.u32();
  r.text(rec.fileName, kCStr32Size);
  r.seek(s + PrSvLsPrpRec::kHorz);
  rec.horz = r.s16();
  rec.vert = r.s16();
  return finish(r, s, PrSvLsPrpRec::kSize);
}

void PrPut(WireWriter& w, const PrSv_LsPropLstRec& rec) {
  w.u16(static_cast<std::uint16_t>(rec.props.size()));
  w.zeros(2);
  for (const PrSvLsPrpRec& p : rec.props) PrPut(w, p);
}
bool PrGet(WireReader& r, PrSv_LsPropLstRec& rec) {
  std::uint16_t n = r.u16();
  r.skip(2);
  return getList(r, n, rec.props) && r.ok();
}
