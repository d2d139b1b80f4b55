// The site URL as a real process keeps it: one nobody set is derived at each start from the
// address and port in force and never written into the configuration, so it follows the port;
// one the operator set stays as it is.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

const std::string kServer = VORDAD_SERVER_BIN;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Derived(const std::string& address, int port) {
  std::string p = std::to_string(port);
  return "vorda://" + address + ":" + p + "/?" + p;
}

// Waits until the site serves and its profile page (written at the start of each announcement)
// links `url`.
bool ServesWithURL(const TempDir& site, const std::string& url) {
  return WaitFor([&] {
    return Contains(site.read("vorda.log"), "Listening socket established") &&
           Contains(site.read("media/index.html"), "<a href=\"" + url + "\">" + url + "</a>");
  });
}

TEST(SiteURL, AFirstRunLeavesItUnsetAndTheURLInForceFollowsThePort) {
  TempDir site;
  std::filesystem::create_directory(site.file("media"));
  int first = FreeLoopbackPort();
  {
    ServerProcess p(kServer, {"-f", "-p", std::to_string(first)}, site.path(),
                    "My Site\nmedia\nexample.com/media/\n\n\n");
    ASSERT_TRUE(ServesWithURL(site, Derived("0.0.0.0", first))) << site.read("media/index.html");
    EXPECT_TRUE(Contains(site.read("vorda.conf"), "\n<siteurl></siteurl>\n"))
        << site.read("vorda.conf");
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
  }
  int second = FreeLoopbackPort();
  ServerProcess p(kServer, {"-f", "-p", std::to_string(second)}, site.path());
  ASSERT_TRUE(ServesWithURL(site, Derived("0.0.0.0", second))) << site.read("media/index.html");
  std::string conf = site.read("vorda.conf");
  EXPECT_TRUE(Contains(conf, " port=" + std::to_string(second) + ">")) << conf;
  EXPECT_TRUE(Contains(conf, "\n<siteurl></siteurl>\n")) << conf;
}

// A URL in the file is the operator's, whatever its form: a start with another port keeps and
// announces it as it stands, and saves it back unchanged.
TEST(SiteURL, AURLInTheFileStaysAsSet) {
  int port = FreeLoopbackPort();
  for (const std::string& url : {std::string("vorda://chat.example.com:12005/"),
                                 Derived("127.0.0.1", 1)}) {
    TempDir site;
    std::filesystem::create_directory(site.file("media"));
    site.write("vorda.conf", "<sitename address=127.0.0.1 port=1>Site</sitename>\n"
                             "<baseurl src=media/>http://example.com/</baseurl>\n"
                             "<siteurl>" + url + "</siteurl>\n");
    ServerProcess p(kServer, {"-f", "-p", std::to_string(port)}, site.path());
    ASSERT_TRUE(ServesWithURL(site, url)) << url << "\n" << site.read("media/index.html");
    EXPECT_TRUE(Contains(site.read("vorda.conf"), " port=" + std::to_string(port) + ">"));
    EXPECT_TRUE(Contains(site.read("vorda.conf"), "\n<siteurl>" + url + "</siteurl>\n"))
        << url << "\n" << site.read("vorda.conf");
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
  }
}

}  // namespace
