// The check of a site (vordad -t) as a real process: it reads every file a start reads, says
// what is wrong with each, where, and writes nothing at all, beside a running site or not.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

const std::string kServer = VORDAD_SERVER_BIN;

bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The site's folder and everything under it but the test's own stdout.txt and stderr.txt:
// kind, permissions, size, modification time and, for a file, its bytes. A check that creates,
// writes, renames, removes or touches anything, even a file it removes again, changes it.
std::map<std::string, std::string> Snapshot(const TempDir& site) {
  std::map<std::string, std::string> out;
  auto note = [&](const std::filesystem::path& path, const std::string& name) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    std::string& d = out[name];
    d = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) d += " " + site.read(name);
  };
  note(site.path(), ".");
  for (const auto& e : std::filesystem::recursive_directory_iterator(site.path())) {
    std::string name = std::filesystem::relative(e.path(), site.path()).string();
    if (name != "stdout.txt" && name != "stderr.txt") note(e.path(), name);
  }
  return out;
}

struct CheckRun {
  int status;
  std::string out, err;
};

// Runs `vordad -t` with `args` in the site's folder and makes sure it changed nothing there.
CheckRun Check(const TempDir& site, std::vector<std::string> args = {}) {
  site.write("stdout.txt", "");  // made now, so only the check could change the folder
  site.write("stderr.txt", "");
  auto before = Snapshot(site);
  args.insert(args.begin(), "-t");
  ServerProcess p(kServer, args, site.path());
  CheckRun r{p.wait(), site.read("stdout.txt"), site.read("stderr.txt")};
  EXPECT_EQ(Snapshot(site), before) << "the check changed the site's folder";
  return r;
}

// 80 bytes of a ban or password record with `text` at offset 4 (the name) and, for a password
// record, a hash at 37 and a group at 76.
std::string Record(const std::string& name, const std::string& hash = "", char group = 0) {
  std::string r(80, '\0');
  r.replace(4, name.size(), name);
  r.replace(37, hash.size(), hash);
  r[76] = group;
  return r;
}

// 44 bytes of a group record: its name, rank, permissions and commands, little-endian.
std::string Group(const std::string& name, char rank, char permissions, char commands) {
  std::string g(44, '\0');
  g.replace(0, name.size(), name);
  g[34] = rank;
  g[36] = permissions;
  g[40] = commands;
  return g;
}

// Four lines: the site, its prop and media folders, one room.
std::string BaseConfig(int port) {
  return "<sitename address=127.0.0.1 port=" + std::to_string(port) + ">Harbour</sitename>\n"
         "<propurl src=media/props/>http://example.com/props/</propurl>\n"
         "<baseurl src=media/>http://example.com/</baseurl>\n"
         "<room id=100 name=\"Gate\" gate desc=gate.rmd src=gate.rmd></room>\n";
}

void MakeSite(const TempDir& site, const std::string& config) {
  std::filesystem::create_directories(site.file("media/props"));
  site.write("vorda.conf", config);
}

// A site that served and still serves: the check runs beside it, finds nothing wrong, sums the
// site up, and leaves every file as it was, the configuration, the log, the groups, the prop
// index and an unfinished save it only notes among them. The port is held by the running site
// and the check does not mind.
TEST(SiteCheck, AGoodSitePassesBesideItsRunningServerAndNothingIsWritten) {
  TempDir site;
  int port = FreeLoopbackPort();
  std::string p = std::to_string(port);
  MakeSite(site, BaseConfig(port) +
                     "<profileurl src=media/index.html>http://example.com/index.html</profileurl>\n"
                     "<sound src=bell.wav>Bell</sound>\n"
                     "<room id=101 name=\"Hall\" desc=hall.rmd src=hall.rmd></room>\n");
  site.write("banlist", Record("Pest"));
  site.write("passwds", Record("Boss", "WqABCDEFGHIJK"));
  ServerProcess server(kServer, {"-f"}, site.path());
  // The last thing a start does: after it the running site writes nothing while it is idle.
  ASSERT_TRUE(WaitFor([&] {
    return site.read("vorda.log").find("No directory server configured") != std::string::npos;
  })) << site.read("vorda.log");
  site.write("vorda.conf.tmp999999999", "half a sav");  // no process has so large an id

  CheckRun r = Check(site);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "vorda.conf.tmp999999999: note: unfinished save of a server that stopped: a start "
            "removes it\n"
            "site: Harbour\nrooms: 2\nsounds: 1\ngroups: 4\nauthenticated users: 1\nbans: 1\n"
            "props: 0\n"
            "listening: 127.0.0.1 port " + p + " (TCP and UDP)\n"
            "web: off\n"
            "site URL: vorda://127.0.0.1:" + p + "/?" + p + " (derived from the address and port)\n"
            "no problems: a start would leave the site as it is\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ProcessAlive(server.pid()));
}

// One damage per site; each is named with its file and place, the check fails, and nothing is
// written: no copy kept aside, no file replaced, no log.
TEST(SiteCheck, EachDamageIsNamedWithItsFileAndPlace) {
  int port = FreeLoopbackPort();
  std::string p = std::to_string(port);
  std::string base = BaseConfig(port);
  std::string index = std::string("\x01\0\0\0", 4) + std::string(92, '\0');
  index.replace(4 + 24, 9, "../escape");
  std::string guests = Group("Guest", 0, 1, 7);
  const struct {
    const char* what;
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {"a room whose id is taken",
       {{"vorda.conf", base + "<room id=100 name=\"Twin\" desc= src=></room>\n"}}, {},
       "vorda.conf:5:1: room 100 \"Twin\" is not read: an earlier room has its id"},
      {"an unknown attribute",
       {{"vorda.conf", base + "<caps colour=red></caps>\n"}}, {},
       "vorda.conf:5:7: the unknown attribute colour of <caps> is not read"},
      {"a flood rate of nothing", {{"vorda.conf", base + "<flood move=0/2></flood>\n"}}, {},
       "vorda.conf:5:8: move=0/2 of <flood> is taken as 1/2"},
      {"a metrics allow list that cannot be read",
       {{"vorda.conf", base + "<metrics allow=10.0.0.0/99></metrics>\n"}}, {},
       "vorda.conf:5:10: the metrics allow list 10.0.0.0/99 is not read"},
      {"a loose prop where none may lie",
       {{"vorda.conf", base + "<room id=101 name=\"Bare\" nolooseprops desc= src=>\n"
                              "\t<prop horz=1 vert=2 id=#7B3D15C97B3D15C97B3D15C97B3D15C97B3D15C9>"
                              "</prop>\n</room>\n"}}, {},
       "vorda.conf:6:2: a loose prop in room 101, which takes none, is not read"},
      {"a configuration cut short",
       {{"vorda.conf", base + "<room id=101 name=\"Cut\""}}, {},
       "vorda.conf:5:1: <room> is cut short or never closed: the file cannot be read from here on"},
      {"a configuration that is no text",
       {{"vorda.conf", base + std::string(1, '\0')}}, {},
       "vorda.conf: offset " + std::to_string(base.size()) + ": a zero byte: this is no text file"},
      {"an unusable folder", {{"vorda.conf", base + "<cgipath>./</cgipath>\n"}}, {},
       "vorda.conf:5:1: the CGI folder \"./\" is not used: it is the working folder, where the "
       "site's own files are"},
      {"a pid file that cannot be written",
       {{"vorda.conf", base + "<pidfile>no/such/run.pid</pidfile>\n"}}, {},
       "vorda.conf:5:1: the pid file no/such/run.pid cannot be written (No such file or "
       "directory): a start goes on without it"},
      {"an address of another machine",
       {{"vorda.conf", "<sitename address=192.0.2.1 port=" + p + ">H</sitename>\n"}}, {},
       "vorda.conf:1:1: cannot listen on address \"192.0.2.1\" here (Cannot assign requested "
       "address): a start stops"},
      {"an IPv6 address of another machine",
       {{"vorda.conf", "<sitename address=[2001:db8::1] port=" + p + ">H</sitename>\n"}}, {},
       "vorda.conf:1:1: cannot listen on address \"[2001:db8::1]\" here (Cannot assign "
       "requested address): a start stops"},
      {"a web port that is the TCP port",
       {{"vorda.conf", base + "<web port=" + p + "></web>\n"}}, {},
       "vorda.conf:5:1: the web port " + p + " is the port of the site's TCP listener: a start "
       "stops"},
      {"a log that cannot be opened", {{"vorda.conf", base}}, {"-l", "no/such/vorda.log"},
       "no/such/vorda.log: cannot be opened for appending (No such file or directory): a start "
       "stops"},
      {"a ban list cut short", {{"vorda.conf", base}, {"banlist", "abc"}}, {},
       "banlist: offset 0: a record cut short (3 of 80 bytes): a start keeps the file as "
       "banlist.bad and no bans are in force"},
      {"a password file with a name that is no text",
       {{"vorda.conf", base}, {"passwds", Record("Bo\x01ss", "WqABCDEFGHIJK")}}, {},
       "passwds: offset 4: user 1's name is not text: a start keeps the file as passwds.bad and "
       "no authenticated user serves"},
      {"a number its field cannot hold",
       {{"vorda.conf", base + "<room id=101 name=\"Wide\" width=99999 desc= src=></room>\n"}}, {},
       "vorda.conf:5:26: width=99999 of <room> is taken as -31073"},
      {"a text longer than its field",
       {{"vorda.conf", base + "<sound src=bell.wav>" + std::string(40, 'b') + "</sound>\n"}}, {},
       "vorda.conf:5:1: the text of <sound> is taken as its first 32 of 40 characters"},
      {"an element given twice", {{"vorda.conf", base + "<sitename>Again</sitename>\n"}}, {},
       "vorda.conf:5:1: <sitename> again, after the one at line 1: a start keeps one, with this "
       "one's values over the other's"},
      {"a groups file short of its count",
       {{"vorda.conf", base}, {"groups", std::string("\x05\0", 2) + guests}}, {},
       "groups: offset 46: the count says 5 groups, the file holds 1: a start keeps the file as "
       "groups.bad and saves the default groups"},
      {"a group of rank 0",
       {{"vorda.conf", base},
        {"groups", std::string("\x02\0", 2) + guests + Group("Crew", 0, 3, 7)}},
       {}, "groups: offset 80: group 1 (\"Crew\") of rank 0 is taken as rank 1, above the guests"},
      {"an authenticated user of a group the site does not have",
       {{"vorda.conf", base}, {"passwds", Record("Boss", "WqABCDEFGHIJK", 9)}}, {},
       "passwds: offset 76: user \"Boss\" is of group 9, which the site does not have: a start "
       "lets it log on as a guest"},
      {"a prop index naming a file outside the prop folder",
       {{"vorda.conf", base}, {"propcache.idx", index}}, {},
       "propcache.idx: offset 28: an entry names the file \"../escape\", which is no prop file "
       "of this cache: a start drops it and writes the index again"},
  };
  for (const auto& c : cases) {
    TempDir site;
    MakeSite(site, "");
    for (const auto& [name, bytes] : c.files) site.write(name, bytes);
    CheckRun r = Check(site, c.args);
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
    EXPECT_TRUE(HasLine(r.out, c.line)) << c.what << "\n" << r.out;
    EXPECT_TRUE(HasLine(r.out, "1 problem: a start would not leave the site as it is"))
        << c.what << "\n" << r.out;
  }
}

// -c names the file checked: a broken vorda.conf beside it is not looked at, and a missing one
// is named as missing.
TEST(SiteCheck, TheConfigurationNamedByC) {
  TempDir site;
  MakeSite(site, "<room id=1");
  site.write("other.conf", "<sitename address=127.0.0.1 port=1>Other</sitename>\n");
  CheckRun r = Check(site, {"-c", "other.conf"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(HasLine(r.out, "site: Other")) << r.out;
  EXPECT_EQ(r.out.find("vorda.conf"), std::string::npos) << r.out;
  // The overrides of the command line are what the start would save.
  r = Check(site, {"-c", "other.conf", "-p", "2"});
  EXPECT_TRUE(HasLine(r.out, "other.conf:1:1: note: a start writes <sitename address=127.0.0.1 "
                             "port=2>Other</sitename>"))
      << r.out;
  EXPECT_TRUE(HasLine(r.out, "listening: 127.0.0.1 port 2 (TCP and UDP)")) << r.out;

  r = Check(site, {"-c", "missing.conf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(HasLine(r.out, "missing.conf: no such file: a start asks the first-run questions "
                             "and saves a new configuration"))
      << r.out;
}

// A site URL of the form the site derives, as older starts saved it, stays as set: the check
// passes, and points at the port it names when another is in force.
TEST(SiteCheck, ASiteURLInTheDerivedFormIsPointedAt) {
  TempDir site;
  MakeSite(site, BaseConfig(5) + "<siteurl>vorda://127.0.0.1:5/?5</siteurl>\n");
  CheckRun r = Check(site, {"-p", "6"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(HasLine(r.out, "vorda.conf:5:1: note: siteurl vorda://127.0.0.1:5/?5 names port 5, "
                             "but the site listens on port 6: it stays as set; empty, the URL "
                             "follows the port"))
      << r.out;
  EXPECT_TRUE(HasLine(r.out, "site URL: vorda://127.0.0.1:5/?5")) << r.out;
}

// A site on an IPv6 address of this machine passes; the address is shown in brackets, in the URL
// the site derives too.
TEST(SiteCheck, ASiteOnAnIPv6Address) {
  if (!HaveIPv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address (::1)";
  TempDir site;
  std::string config = BaseConfig(5);
  config.replace(config.find("127.0.0.1"), 9, "::1");
  MakeSite(site, config);
  CheckRun r = Check(site);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(HasLine(r.out, "listening: [::1] port 5 (TCP and UDP)")) << r.out;
  EXPECT_TRUE(HasLine(r.out, "site URL: vorda://[::1]:5/?5 (derived from the address and port)"))
      << r.out;
}

// Without a configuration a start would set up a new site: the check says how, asks nothing and
// makes nothing, not even the prop index, the groups or the log a start makes first.
TEST(SiteCheck, AFolderWithoutAConfiguration) {
  TempDir site;
  CheckRun r = Check(site);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(HasLine(r.out, "vorda.conf: no such file: a start asks the first-run questions and "
                             "saves a new configuration"))
      << r.out;
  EXPECT_TRUE(HasLine(r.out, "propcache.idx: note: no such file: a start writes it holding no "
                             "props"))
      << r.out;
  EXPECT_EQ(r.out.find("Site name:"), std::string::npos);

  std::filesystem::create_directory(site.file("psdata"));
  std::filesystem::copy_file(std::string(VORDAD_FIXTURES) + "/palace/harbour.prefs",
                             site.file("psdata/pserver.prefs"));
  r = Check(site);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(HasLine(r.out, "vorda.conf: no such file: a start imports the Palace server's "
                             "psdata/pserver.prefs and saves a new configuration"))
      << r.out;
}

}  // namespace
