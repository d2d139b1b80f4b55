/*
 * Lists the prop records' fields in wire order for a generic Io, one function per record, and
 * instantiates them all through the macro at the end.
 */
#include "common/prop_records.h"

template <class Io>
void PrFields(Io& io, IoRec<Io, PrPropDescRec>& rec) {
  io.raw(rec.propID.bytes);
  io.u32(rec.lastMod);
  io.ends(PrPropDescRec::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrPropLstRec>& rec) {
  std::int16_t n = 0;
  io.count(n, rec.props);
  // Two filler bytes after the 16-bit count put the first 24-byte entry at offset 4.
  io.pad(2);
  io.list(n, rec.props);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSvPropDescRec>& rec) {
  io.raw(rec.propID.bytes);
  io.u32(rec.lastMod);
  io.text(rec.fileName);
  io.ends(PrSvPropDescRec::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_PropLstRec>& rec) {
  io.u32(rec.ID);
  std::int16_t n = 0;
  io.count(n, rec.props);
  io.pad(2);
  io.list(n, rec.props);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrCl_PropRec>& rec) {
  // The embedded descriptor takes its 24 bytes first, which puts dataLen at 24 and the data at 28.
  PrFields(io, rec.propDesc);
  std::uint32_t dataLen = 0;
  io.count(dataLen, rec.data);
  io.bytes(dataLen, rec.data);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_PropAvailRec>& rec) {
  io.raw(rec.ID.bytes);
  io.cstring(rec.fileName);
}

VORDAD_PROP_RECORDS(VORDAD_FIELDS_INSTANTIATE)
