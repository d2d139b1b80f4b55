// The wire records of the CGI gateway: the client's "Post" naming a program of the site with
// its form data, and the server's "Post" carrying what the program wrote back. Described once
// in cgi_records.cc, like the records of protocol.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/protocol.h"

// Client "Post": the program's name (at most 31 characters), the request's tag, form data.
struct PrCl_PostRec {
  static constexpr std::size_t kCgiName = 0, kIdent = 32, kPostLength = 36, kPost = 38;
  FixedText<32> cgiName;
  std::uint8_t ident[4] = {};  // raw bytes, echoed in every reply as they came
  std::string post;            // postLength = post.size()
};

// Server "Post": the request's tag, then a piece of output (none: the end of the request),
// then two bytes of padding.
struct PrSv_PostRec {
  static constexpr std::size_t kIdent = 0, kPostLength = 4, kPost = 6, kTrailer = 2;
  std::uint8_t ident[4] = {};
  std::string post;  // postLength = post.size()
};

#define VORDAD_CGI_RECORDS(X) \
  X(PrCl_PostRec)             \
  X(PrSv_PostRec)
VORDAD_CGI_RECORDS(VORDAD_FIELDS_DECLARE)
