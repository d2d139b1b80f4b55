#include "session/site_requests.h"

#include "common/protocol.h"
#include "core/settings.h"
#include "site/config.h"
#include "users/send.h"

int usMsgRating(USUserRec*, const UsMessage& msg) {
  PrCl_RatingRec rating;
  PrDecode(msg.payload, rating);
  gRating.rated = rating.active ? 1 : 0;
  if (gRating.rated) {
    gRating.nudity = rating.nudity;
    gRating.sex = rating.sex;
    gRating.language = rating.language;
    gRating.violence = rating.violence;
  }
  MaSaveConfig();
  if (gRating.rated)
    usSendToAll(Msg_Rtng, PrEncode(PrSv_RatingRec{gRating.nudity, gRating.sex,
                                                  gRating.language, gRating.violence}));
  return 0;
}

// Will answer "DrIn" with the site's name, addresses, description and directory flags.
int usMsgDirInfoReq(USUserRec*, const UsMessage&) { return 0; }

// Will take the directory information, tell everyone the site name, save, announce the site.
int usMsgDirInfo(USUserRec*, const UsMessage&) { return 0; }
