#include "session/site_requests.h"

#include "common/directory_records.h"
#include "common/protocol.h"
#include "core/settings.h"
#include "directory/directory.h"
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

int usMsgDirInfoReq(USUserRec* user, const UsMessage&) {
  PrSv_DirInfoRec rec;
  rec.siteName = gSiteName.view();
  rec.siteURL = MaSiteURLInForce();
  rec.dirIcon = gImgURL.view();
  rec.description = gDescription.view();
  rec.hidden = (gDirFlags & kDirFlagHidden) ? 1 : 0;
  rec.reqPass = gPassworded ? 1 : 0;
  rec.memonly = gMembersOnly ? 1 : 0;
  return UsSend(user, Msg_DrIn, PrEncode(rec), true);
}

int usMsgDirInfo(USUserRec* user, const UsMessage& msg) {
  PrCl_DirInfoRec rec;
  if (!PrDecode(msg.payload, rec)) return -50;  // a record cut short changes nothing
  // Every text goes into the configuration file as an element's text, and is kept as it
  // will read back.
  std::string_view siteName = MaAsElementText(rec.siteName.view());
  std::string_view siteURL = MaAsElementText(rec.siteURL.view());
  std::string_view dirIcon = MaAsElementText(rec.dirIcon.view());
  std::string_view description = MaAsElementText(rec.description.view());
  for (std::string_view text : {siteName, siteURL, dirIcon, description})
    if (!MaFitsElementText(text))
      return UsSendMsg(0, user, "The directory information may not contain \"</\"");
  gSiteName = siteName;
  // A site that set no URL was shown the derived one: sent back unchanged (a console user
  // edited something else), it stays unset and goes on following the port.
  if (!gSiteURL.empty() || siteURL != MaSiteURLInForce()) gSiteURL = siteURL;
  gImgURL = dirIcon;
  gDescription = description;
  if (rec.hidden)
    gDirFlags |= kDirFlagHidden;
  else
    gDirFlags &= ~kDirFlagHidden;
  gPassworded = rec.reqPass ? 1 : 0;
  gMembersOnly = rec.memonly ? 1 : 0;
  usSendToAll(Msg_SNme, PrEncodeCString(gSiteName.view()));
  MaSaveConfig();
  DrUpdate();  // announced once even when hidden, so the directory learns it
  return 0;
}
