// Rows of the hostile-client table about uploads and the media purge (the table itself is in
// hostile_test.cc). Uploading and purging are an author's and the staff's rights, so these
// attackers authenticate as the built-in Lord (the site has no passwds file yet): the rows show
// what a hostile author can no longer do to the site's own files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "common/media_records.h"
#include "common/protocol.h"
#include "support/hostile_site.h"

namespace {

namespace fs = std::filesystem;

VordaClient& Author(HostileSite& site, const std::string& name) {
  VordaClient& a = site.LogOn(name);
  a.Send(Msg_auth, PrEncodeCString("Lord") + PrEncodeCString("Keep*Tower"));
  EXPECT_GE(site.RoundTrip(a), 0);  // the answer to a later request: the log-in is done
  return a;
}

void Segment(VordaClient& a, const std::string& name, const std::string& data, bool last) {
  PrCl_FileSegmentRec seg;
  seg.fileName = name;
  seg.lastSeg = last ? 1 : 0;
  seg.data = data;
  a.SendRecord(Msg_fSeg, seg);
}

// How many messages with `code` the client holds.
long Count(const VordaClient& c, std::uint32_t code) {
  return std::count_if(c.inbox().begin(), c.inbox().end(),
                       [&](const ClMessage& m) { return m.code == code; });
}

// The temporary files of uploads left in the media folder.
long Temporaries(const HostileSite& site) {
  long n = 0;
  for (const auto& e : fs::directory_iterator(site.dir().file("media")))
    if (e.path().filename().string().starts_with(".upload.")) ++n;
  return n;
}

// The live file in the media folder, named by another spelling, is neither replaced by an
// upload nor purged; the operator's hidden file and an upload in progress survive too.
void purgeAmongSiteFiles(HostileSite& site) {
  VordaClient& a = Author(site, "Purger");
  ASSERT_TRUE(WaitFor([&] {
    site.Pump(5);
    return site.dir().exists("media/live.txt");
  }));
  site.dir().write("media/.htaccess", "Deny from all\n");
  site.dir().write("media/stray.jpg", "nobody uses me");
  a.Send(Msg_sUpl, PrEncodeCString("live.txt"));
  Segment(a, "live.txt", "replaced", true);
  a.Send(Msg_sUpl, PrEncodeCString("big.png"));
  Segment(a, "big.png", "half", false);
  ASSERT_TRUE(site.WaitForMessage(a, Msg_FAck));
  a.Talk("'purgemedia");
  ASSERT_TRUE(WaitFor([&] {
    site.Pump(5);
    return HostileSite::Told(a, "files purged");
  }));
  EXPECT_TRUE(HostileSite::Told(a, "1 files purged"));
  Segment(a, "big.png", ",all", true);
  ASSERT_TRUE(site.WaitForMessage(a, Msg_FChn));
  EXPECT_EQ(Count(a, Msg_FAck), 3);  // big.png's start and two segments; live.txt refused
}

void siteFilesKept(HostileSite& site) {
  EXPECT_NE(site.dir().read("media/live.txt"), "replaced");
  EXPECT_TRUE(site.dir().exists("media/.htaccess"));
  EXPECT_FALSE(site.dir().exists("media/stray.jpg"));
  EXPECT_EQ(site.dir().read("media/big.png"), "half,all");
  EXPECT_TRUE(site.LogHas("refused the file name \"live.txt\": a file of the site's own"));
}

// Two authors upload one name; the one who leaves takes only its own temporary file with it.
void twoUploadsOfOneName(HostileSite& site) {
  VordaClient& a = Author(site, "UploaderA");
  VordaClient& b = Author(site, "UploaderB");
  a.Send(Msg_sUpl, PrEncodeCString("pic.png"));
  Segment(a, "pic.png", "from a", false);
  b.Send(Msg_sUpl, PrEncodeCString("pic.png"));
  Segment(b, "pic.png", "from b,", false);
  ASSERT_GE(site.RoundTrip(a), 0);
  ASSERT_GE(site.RoundTrip(b), 0);
  EXPECT_EQ(Temporaries(site), 2);
  a.Close();
  site.PumpFor(300);
  Segment(b, "pic.png", " whole", true);
  ASSERT_TRUE(site.WaitForMessage(b, Msg_FChn));
}

void lastUploadStands(HostileSite& site) {
  EXPECT_EQ(site.dir().read("media/pic.png"), "from b, whole");
  EXPECT_EQ(Temporaries(site), 0);
}

// A media folder that is the working folder: no upload lands among the site's files and the
// purge deletes none of them (the table's own check sees vorda.conf, groups and the rest).
void workingFolderAsMedia(HostileSite& site) {
  VordaClient& a = Author(site, "Intruder");
  a.Send(Msg_sUpl, PrEncodeCString("passwds"));
  Segment(a, "passwds", "Intruder Lord", true);
  a.Talk("'purgemedia");
  ASSERT_TRUE(WaitFor([&] {
    site.Pump(5);
    return HostileSite::Told(a, "files purged");
  }));
  EXPECT_TRUE(HostileSite::Told(a, "0 files purged"));
  EXPECT_EQ(Count(a, Msg_FAck), 0);
}

void workingFolderRefused(HostileSite& site) {
  EXPECT_TRUE(site.LogHas("The media folder \"./\" is not used: it is the working folder"));
  EXPECT_FALSE(site.dir().exists("passwds"));
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Media, Hostile,
    ::testing::Values(
        HostileCase{"PurgeAmongSiteFiles", "<liveinfofile>./media//live.txt</liveinfofile>\n",
                    purgeAmongSiteFiles, siteFilesKept},
        HostileCase{"TwoUploadsOfOneName", "", twoUploadsOfOneName, lastUploadStands},
        HostileCase{"WorkingFolderAsMedia", "<baseurl src=.>http://127.0.0.1/</baseurl>\n",
                    workingFolderAsMedia, workingFolderRefused}),
    HostileCaseName);
