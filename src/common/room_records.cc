/*
 * Lays out the byte format of each room record as one PrFields template, which FieldEncoder writes
 * from and FieldDecoder reads into. Fields follow one another in order. at() jumps to a declared
 * offset where a gap lies before it, and ends() fills or skips to the record's size. The create
 * request and the edit-info reply share the same head and tail helpers. The final instantiation
 * compiles every description for both directions and both byte orders, so the header holds only
 * declarations.
 */
#include "common/room_records.h"

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_RmInfoRec>& rec) {
  io.u16(rec.roomNum);
  io.s16(rec.width);
  io.s16(rec.height);
  io.text(rec.name);
  // The 65-byte name ends at offset 71, so one zero byte comes before flags at 72.
  io.at(PrSv_RmInfoRec::kFlags);
  io.u16(rec.flags);
  io.ends(PrSv_RmInfoRec::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_RmLstInfoRec>& rec) {
  io.s16(rec.roomNum);
  io.s16(rec.numOccupants);
  io.u8(rec.locked);
  io.text(rec.name);
  io.ends(PrSv_RmLstInfoRec::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_RoomListRec>& rec) {
  // On encode, count writes rooms.size() in n's 16-bit width. On decode, it reads n, and a
  // negative n makes list fail.
  std::int16_t n = 0;
  io.count(n, rec.rooms);
  io.list(n, rec.rooms);
}

// "CrRm" and the "REIn" reply share their head (id, flags, name, file name) and their tail
// (picture size, occupancy); the reply carries the room's src and desc between them.
namespace {

template <class Io, class R>
void roomHead(Io& io, R& rec) {
  io.u16(rec.ID);
  // Bytes 2 and 3 are padding before the 32-bit flags at offset 4.
  io.at(R::kFlags);
  io.s32(rec.flags);
  io.text(rec.roomName);
  io.text(rec.fileName);
}
template <class Io, class R>
void roomTail(Io& io, R& rec) {
  // The file name ends at 585. In the create request one padding byte follows it, and in the reply
  // desc ends at 1609, also one byte short of width.
  io.at(R::kWidth);
  io.s16(rec.width);
  io.s16(rec.height);
  io.s16(rec.maxOcc);
  io.ends(R::kSize);
}

}  // namespace

template <class Io>
void PrFields(Io& io, IoRec<Io, PrCl_CreateRmRec>& rec) {
  roomHead(io, rec);
  roomTail(io, rec);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_EditInfoRec>& rec) {
  roomHead(io, rec);
  io.text(rec.src);
  io.text(rec.desc);
  roomTail(io, rec);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_LinkRmLockRec>& rec) {
  io.u16(rec.roomID);
  io.u8(rec.locked);
  io.ends(PrSv_LinkRmLockRec::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_SpotStateRec>& rec) {
  io.u8(rec.toggle);
  // Byte 1 is padding, which keeps state at offset 2.
  io.pad(1);
  io.u16(rec.state);
  io.u16(rec.spotID);
  io.ends(PrSv_SpotStateRec::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSvLsPrpRec>& rec) {
  io.raw(rec.propID.bytes);
  io.u32(rec.lastMod);
  io.text(rec.fileName);
  io.at(PrSvLsPrpRec::kHorz);
  io.s16(rec.horz);
  io.s16(rec.vert);
  io.ends(PrSvLsPrpRec::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_LsPropLstRec>& rec) {
  std::uint16_t n = 0;
  io.count(n, rec.props);
  // Two padding bytes put the first prop at offset 4.
  io.pad(2);
  io.list(n, rec.props);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrCl_LoosePropRec>& rec) {
  io.raw(rec.propID.bytes);
  io.u32(rec.lastMod);
  io.s16(rec.horz);
  io.s16(rec.vert);
  io.ends(PrCl_LoosePropRec::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrCl_MvLoosePrpRec>& rec) {
  io.raw(rec.propID.bytes);
  io.u16(rec.propNum);
  io.s16(rec.horz);
  io.s16(rec.vert);
  io.ends(PrCl_MvLoosePrpRec::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrCl_DlLoosePrpRec>& rec) {
  io.raw(rec.propID.bytes);
  io.u16(rec.propNum);
  io.ends(PrCl_DlLoosePrpRec::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrCl_RmLockRec>& rec) {
  io.u8(rec.lock);
  // One padding byte lies between lock and room.
  io.at(PrCl_RmLockRec::kRoom);
  io.u16(rec.room);
  io.u16(rec.spot);
  io.u16(rec.linkRoom);
  io.ends(PrCl_RmLockRec::kSize);
}

VORDAD_RM_RECORDS(VORDAD_FIELDS_INSTANTIATE)
