/*
 * Lists the upload records' fields in wire order, one function per record, and instantiates them
 * through the macro at the end.
 */
#include "common/media_records.h"

template <class Io>
void PrFields(Io& io, IoRec<Io, PrCl_FileSegmentRec>& rec) {
  io.text(rec.fileName);
  std::uint16_t segLength = 0;
  io.count(segLength, rec.data);
  // Two filler bytes after the 16-bit length at 32 put sequenceNum at 36.
  io.pad(2);
  io.u32(rec.sequenceNum);
  io.u8(rec.lastSeg);
  io.bytes(segLength, rec.data);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrCl_SndLstRec>& rec) {
  std::uint32_t n = 0, elmSize = PrSndRec::kSize;
  io.count(n, rec.snds);
  io.u32(elmSize);  // read and not used
  io.list(n, rec.snds);
}

VORDAD_MEDIA_RECORDS(VORDAD_FIELDS_INSTANTIATE)
