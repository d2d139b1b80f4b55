// The wire records of the directory: the messages a site and its directory server exchange
// (header "KvDr", the site record "SvId", the id "UAre", "Dsct"), and the directory
// information console users read ("REDI" answered by "DrIn") and set ("DrIn"). Described once
// in directory_records.cc, like the records of protocol.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/protocol.h"

// The marker that starts every directory message, in place of the client protocol's "KvTx".
inline constexpr std::uint32_t kDrMarker = PrCode("KvDr");

// Directory message codes. "UAre" (Msg_UAre) carries the site's id from the directory.
inline constexpr std::uint32_t Msg_SvId = PrCode("SvId");
inline constexpr std::uint32_t Msg_Dsct = PrCode("Dsct");

// A directory message's header has the client protocol's layout: Ident, Length (the whole
// message, header included), Msg.
using PrDrHeaderRec = PrHeaderRec;

// The site record a site announces itself with ("SvId"): texts zero-filled to their size.
struct PrSvDr_InfoRec {
  static constexpr std::size_t kId = 0, kFlags = 36, kPopulation = 40, kURL = 42, kImgUrl = 554,
                               kSiteName = 1066, kRevision = 1578, kDescription = 1834,
                               kReserved = 2858, kProfileURL = 2898, kSize = 3412;
  FixedText<33> id;  // empty until the directory has given the site one
  std::uint32_t flags = 0;
  std::uint16_t population = 0;
  FixedText<512> URL;
  FixedText<512> ImgUrl;
  FixedText<512> siteName;
  FixedText<256> revision;
  FixedText<1024> description;
  FixedText<512> profileURL;
};

// The directory information of a site: "DrIn" from the server answering "REDI", and "DrIn"
// from a console user setting it.
struct PrSv_DirInfoRec {
  static constexpr std::size_t kSiteName = 0, kSiteURL = 65, kDirIcon = 577,
                               kDescription = 1089, kHidden = 2113, kReqPass = 2114,
                               kMemOnly = 2115, kSize = 2116;
  FixedText<65> siteName;
  FixedText<512> siteURL;
  FixedText<512> dirIcon;
  FixedText<1024> description;
  std::uint8_t hidden = 0;
  std::uint8_t reqPass = 0;
  std::uint8_t memonly = 0;
};
using PrCl_DirInfoRec = PrSv_DirInfoRec;

// One directory message as it goes on the wire: header with "KvDr", the payload, zeros up to
// a multiple of 16 (a message without payload is 16 bytes long).
std::string PrDrBuildMessage(std::uint32_t code, std::string_view payload);

#define VORDAD_DIRECTORY_RECORDS(X) \
  X(PrSvDr_InfoRec)                 \
  X(PrSv_DirInfoRec)
VORDAD_DIRECTORY_RECORDS(VORDAD_FIELDS_DECLARE)
