/*
 * Field order of the client and server CGI "Post" records, each written once as a template over
 * the Io that reads or writes them.
 */
#include "common/cgi_records.h"

template <class Io>
void PrFields(Io& io, IoRec<Io, PrCl_PostRec>& rec) {
  io.text(rec.cgiName);
  io.raw(rec.ident);
  std::uint16_t postLength = 0;
  io.count(postLength, rec.post);
  io.bytes(postLength, rec.post);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_PostRec>& rec) {
  io.raw(rec.ident);
  std::uint16_t postLength = 0;
  io.count(postLength, rec.post);
  io.bytes(postLength, rec.post);
  io.pad(PrSv_PostRec::kTrailer);
}

VORDAD_CGI_RECORDS(VORDAD_FIELDS_INSTANTIATE)
