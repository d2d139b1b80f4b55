/*
 * Field order of the site record and the directory information record, as templates over the
 * reading or writing Io, and PrDrBuildMessage, which frames a directory payload.
 */
#include "common/directory_records.h"

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSvDr_InfoRec>& rec) {
  using R = PrSvDr_InfoRec;
  io.text(rec.id);
  // id takes 33 bytes, so three bytes lie between it and the flags at offset 36.
  io.at(R::kFlags);
  io.u32(rec.flags);
  io.u16(rec.population);
  io.text(rec.URL);
  io.text(rec.ImgUrl);
  io.text(rec.siteName);
  io.text(rec.revision);
  io.text(rec.description);
  io.at(R::kProfileURL);  // 40 reserved bytes before it
  io.text(rec.profileURL);
  io.ends(R::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_DirInfoRec>& rec) {
  io.text(rec.siteName);
  io.text(rec.siteURL);
  io.text(rec.dirIcon);
  io.text(rec.description);
  io.u8(rec.hidden);
  io.u8(rec.reqPass);
  io.u8(rec.memonly);
  io.ends(PrSv_DirInfoRec::kSize);
}

VORDAD_DIRECTORY_RECORDS(VORDAD_FIELDS_INSTANTIATE)

std::string PrDrBuildMessage(std::uint32_t code, std::string_view payload) {
  std::size_t total = PrDrHeaderRec::kSize + payload.size();
  // Rounds up to a multiple of kPrPadding: with 16, a total of 40 becomes 48, and eight zero bytes
  // follow the payload.
  std::size_t rounded = (total + kPrPadding - 1) / kPrPadding * kPrPadding;
  WireWriter w;
  PrPut(w, PrDrHeaderRec{kDrMarker, static_cast<std::uint32_t>(rounded), code});
  if (!payload.empty()) w.bytes(payload.data(), payload.size());
  w.zeros(rounded - total);
  return w.take();
}
