// Rows of the hostile-client table about the CGI gateway (the table itself is in
// hostile_test.cc).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "common/cgi_records.h"
#include "common/protocol.h"
#include "core/limits.h"
#include "support/hostile_site.h"

namespace {

void Post(VordaClient& c, const std::string& name) {
  PrCl_PostRec req;
  req.cgiName = name;
  c.SendRecord(Msg_Post, req);
}

// The "Post" replies the client holds, decoded.
std::vector<std::string> Replies(const VordaClient& c) {
  std::vector<std::string> out;
  for (const ClMessage& m : c.inbox()) {
    PrSv_PostRec r;
    if (m.code == Msg_Post && PrDecode(m.payload, r)) out.push_back(r.post);
  }
  return out;
}

long EndMarkers(const VordaClient& c) {
  std::vector<std::string> r = Replies(c);
  return std::count(r.begin(), r.end(), std::string());
}

// The process groups the site's program wrote down, one a line.
std::vector<pid_t> Groups(const HostileSite& site) {
  std::vector<pid_t> out;
  std::istringstream in(site.dir().read("cgi-bin/pids"));
  for (pid_t g; in >> g;) out.push_back(g);
  return out;
}

// A program of the site that closes its output and stays: the user's requests end, yet every
// one keeps its slot while its process group lives, so a user cannot pile up programs that run
// beyond the limits.
void lingeringPrograms(HostileSite& site) {
  site.dir().write("cgi-bin/linger", "#!/bin/sh\necho $$ >> pids\nexec >&- 2>&-\nexec sleep 60\n");
  ASSERT_EQ(::chmod(site.dir().file("cgi-bin/linger").c_str(), 0755), 0);
  VordaClient& a = site.LogOn("Lingerer");
  for (std::size_t i = 0; i < limits::kMaxCGIPerUser; ++i) Post(a, "linger");
  ASSERT_TRUE(WaitFor([&] {
    site.Pump(5);
    return EndMarkers(a) == static_cast<long>(limits::kMaxCGIPerUser) &&
           Groups(site).size() == limits::kMaxCGIPerUser;
  }));
  Post(a, "linger");
  ASSERT_TRUE(WaitFor([&] {
    site.Pump(5);
    return EndMarkers(a) > static_cast<long>(limits::kMaxCGIPerUser);
  }));
  std::vector<std::string> replies = Replies(a);
  EXPECT_EQ(std::count(replies.begin(), replies.end(), "error=\"CGI Failure\""), 1);
}

void slotsKept(HostileSite& site) {
  EXPECT_TRUE(site.LogHas("CGI Failure: too many programs running"));
  std::vector<pid_t> groups = Groups(site);
  for (pid_t g : groups) EXPECT_EQ(::kill(-g, 0), 0) << "group " << g << " ended early";
  for (pid_t g : groups) ::kill(-g, SIGKILL);  // the server that would kill them goes first
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Cgi, Hostile,
                         ::testing::Values(HostileCase{"LingeringPrograms", "", lingeringPrograms,
                                                       slotsKept}),
                         HostileCaseName);
