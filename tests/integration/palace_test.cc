// The Palace import as processes show it: the picture converter on real GIFs, the converter
// started by the import without the server's descriptors, and a working folder holding a
// Palace server's files that starts, imports, saves its configuration and serves.
#include <gtest/gtest.h>
#include <zlib.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/client.h"
#include "palace/pictures.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "core/settings.h"
#include "wiring.h"

namespace {

namespace fs = std::filesystem;

const std::string kServer = VORDAD_SERVER_BIN;
// Built beside the server, as an operator finds it.
const std::string kConverter = fs::path(VORDAD_SERVER_BIN).parent_path() / "gif2png";

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(VORDAD_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::uint32_t Be32(const std::string& b, std::size_t at) {
  auto u = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i]));
  };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}

// What a test needs of a PNG: its size, palette, transparency and the palette index of every
// pixel, read from the file's chunks without the library that wrote it.
struct Png {
  bool valid = false;
  std::uint32_t width = 0, height = 0;
  std::string palette, alpha;
  std::vector<std::string> rows;
};

Png ReadPng(const std::string& bytes) {
  Png p;
  if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return p;
  std::string data;
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    std::uint32_t n = Be32(bytes, at);
    if (at + 12 + n > bytes.size()) return p;
    std::string type = bytes.substr(at + 4, 4), body = bytes.substr(at + 8, n);
    if (type == "IHDR") {
      p.width = Be32(body, 0);
      p.height = Be32(body, 4);
      if (body[8] != 8 || body[9] != 3) return p;  // 8-bit palette
    }
    if (type == "PLTE") p.palette = body;
    if (type == "tRNS") p.alpha = body;
    if (type == "IDAT") data += body;
    at += 12 + n;
  }
  std::string raw((p.width + 1) * p.height, '\0');
  uLongf size = raw.size();
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &size,
                 reinterpret_cast<const Bytef*>(data.data()), data.size()) != Z_OK ||
      size != raw.size())
    return p;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    std::string row = raw.substr(y * (p.width + 1), p.width + 1);
    if (row[0] != 0) return p;  // unfiltered, as the converter writes them
    p.rows.push_back(row.substr(1));
  }
  p.valid = true;
  return p;
}

std::string Row(std::initializer_list<int> v) {
  std::string s;
  for (int i : v) s += static_cast<char>(i);
  return s;
}

}  // namespace

TEST(Gif2png, ConvertsTheFirstImageBesideTheGif) {
  std::string huge = Fixture("gif2png/four.gif");
  huge[6] = huge[7] = '\xff';  // a screen 65535 pixels wide
  struct Case {
    const char* name;
    std::string gif;
    std::vector<std::string> options;
    int status;
    std::vector<std::string> rows;  // empty: no PNG
    std::string alpha;
  } cases[] = {
      {"four", Fixture("gif2png/four.gif"), {"-s"}, 0, {Row({0, 1, 2, 3}), Row({3, 2, 1, 0})}, ""},
      {"four -t", Fixture("gif2png/four.gif"), {"-t", "-s"}, 0,
       {Row({0, 1, 2, 3}), Row({3, 2, 1, 0})}, Row({255, 255, 255, 0})},
      {"interlaced", Fixture("gif2png/interlaced.gif"), {"-s"}, 0,
       {Row({0, 0}), Row({1, 1}), Row({2, 2}), Row({3, 3}), Row({4, 4}), Row({5, 5}),
        Row({6, 6}), Row({7, 7})}, ""},
      {"cut", Fixture("gif2png/cut.gif"), {"-s"}, 1, {}, ""},
      {"huge", huge, {"-r", "-s"}, 1, {}, ""},
      {"not a gif", "GIF? no, text\n", {"-r", "-s"}, 1, {}, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("Pic.GIF", c.gif);
    std::vector<std::string> args = c.options;
    args.push_back("Pic.GIF");
    ServerProcess p(kConverter, args, dir.path());
    EXPECT_EQ(p.wait(), c.status) << c.name << ": " << dir.read("stderr.txt");
    EXPECT_EQ(dir.read("stdout.txt"), "") << c.name;  // -s
    EXPECT_EQ(dir.exists("Pic.png"), !c.rows.empty()) << c.name;
    if (c.rows.empty()) continue;
    Png png = ReadPng(dir.read("Pic.png"));
    ASSERT_TRUE(png.valid) << c.name;
    EXPECT_EQ(png.rows, c.rows) << c.name;
    EXPECT_EQ(png.alpha, c.alpha) << c.name;
  }
}

// A GIF cut short keeps its rows with -r; the rest shows the background (colour 0).
TEST(Gif2png, RecoversTheRowsOfACutGif) {
  TempDir dir;
  dir.write("cut.gif", Fixture("gif2png/cut.gif"));
  dir.write("rows.gif", Fixture("gif2png/rows.gif"));
  ServerProcess p(kConverter, {"-r", "cut.gif", "rows.gif"}, dir.path());
  EXPECT_EQ(p.wait(), 0) << dir.read("stderr.txt");
  EXPECT_TRUE(Contains(dir.read("stderr.txt"), "cut.gif: pixels cut short or damaged"));
  EXPECT_TRUE(Contains(dir.read("stdout.txt"), "wrote rows.png"));
  Png whole = ReadPng(dir.read("rows.png")), cut = ReadPng(dir.read("cut.png"));
  ASSERT_TRUE(whole.valid && cut.valid);
  ASSERT_EQ(cut.rows.size(), 8u);
  EXPECT_EQ(cut.rows[0], whole.rows[0]);
  EXPECT_EQ(cut.rows[0], std::string(8, '\1'));
  EXPECT_EQ(cut.rows[7], std::string(8, '\0'));
  EXPECT_EQ(whole.rows[7], std::string(8, '\x08'));
}

TEST(Gif2png, LeavesAnExistingPngWithoutO) {
  TempDir dir;
  dir.write("a.gif", Fixture("gif2png/four.gif"));
  dir.write("a.png", "mine");
  ServerProcess keep(kConverter, {"-s", "a.gif"}, dir.path());
  EXPECT_EQ(keep.wait(), 0);
  EXPECT_EQ(dir.read("a.png"), "mine");
  ServerProcess replace(kConverter, {"-O", "-s", "a.gif"}, dir.path());
  EXPECT_EQ(replace.wait(), 0);
  EXPECT_TRUE(ReadPng(dir.read("a.png")).valid);
  ServerProcess bad(kConverter, {"-x", "a.gif"}, dir.path());
  EXPECT_EQ(bad.wait(), 2);
}

// The import starts "./gif2png -O -t -r -s PATH" and goes on: the child has none of the
// server's descriptors and reads nothing of its input.
TEST(PalaceConverter, StartedWithTheArgumentsAndNoDescriptorsOfTheServer) {
  SiteReset();
  TempDir dir;
  ScopedChdir cwd(dir.path());
  int leak[2];
  ASSERT_EQ(::pipe(leak), 0);  // as a server's socket would be: not closed on exec
  dir.write("gif2png", "#!/bin/sh\n"
                       "for fd in " + std::to_string(leak[0]) + " " + std::to_string(leak[1]) +
                       "; do [ -e /proc/$$/fd/$fd ] && echo $fd; done > leaked.txt\n"
                       "readlink /proc/$$/fd/0 > input.txt\n"
                       "echo \"$@\" > args.txt.tmp && mv args.txt.tmp args.txt\n");
  fs::permissions(dir.file("gif2png"), fs::perms::owner_all);
  fs::create_directory(dir.file("media"));
  dir.write("media/Quay.GIF", "picture");
  gBasePath = "media/";
  auto oldChild = std::signal(SIGCHLD, SIG_IGN);  // as start-up has it: reaped by the system
  PlSetConverter(nullptr);
  EXPECT_EQ(plPictRule("Quay.GIF"), "Quay.png");
  ASSERT_TRUE(WaitFor([&] { return dir.exists("args.txt"); }));
  EXPECT_EQ(dir.read("args.txt"), "-O -t -r -s media/Quay.GIF\n");
  EXPECT_EQ(dir.read("leaked.txt"), "");
  EXPECT_EQ(dir.read("input.txt"), "/dev/null\n");
  std::signal(SIGCHLD, oldChild);
  ::close(leak[0]);
  ::close(leak[1]);
  SiteReset();
}

// A working folder holding a Palace server's files and nothing of this server's: it imports,
// saves vorda.conf and the description files, converts its GIFs and serves the rooms.
TEST(PalaceProcess, AFolderOfPalaceFilesStartsImportsAndServes) {
  TempDir dir;
  fs::create_directories(dir.file("psdata"));
  fs::create_directories(dir.file("media"));
  dir.write("psdata/pserver.prefs", Fixture("palace/harbour.prefs"));
  dir.write("psdata/harbour.pat", Fixture("palace/harbour.pat"));
  dir.write("media/quay.gif", Fixture("gif2png/four.gif"));
  fs::copy_file(kConverter, dir.file("gif2png"));
  int port = FreeLoopbackPort();
  ServerProcess p(kServer, {"-f", "-p", std::to_string(port)}, dir.path());
  ASSERT_TRUE(WaitFor(
      [&] { return Contains(dir.read("vorda.log"), "Listening socket established"); }))
      << dir.read("vorda.log") << dir.read("stderr.txt");

  std::string log = dir.read("vorda.log");
  EXPECT_TRUE(Contains(log, "No config files, searching for Palace server files"));
  EXPECT_TRUE(Contains(log, "Loading rooms file psdata/harbour.pat"));
  EXPECT_FALSE(Contains(log, "first run setup"));
  std::string conf = dir.read("vorda.conf");
  EXPECT_TRUE(Contains(conf, ">Harbour Town</sitename>")) << conf;
  EXPECT_TRUE(Contains(conf, "<baseurl src=media/>http://harbour.example/palace/media/</baseurl>"));
  EXPECT_TRUE(Contains(conf, "<description>A quiet harbour town")) << conf;
  EXPECT_TRUE(
      Contains(conf, "<room id=10 name=\"Quay\" maxocc=30 gate desc=rm10.rmd src=rm10.rmd>"))
      << conf;
  EXPECT_TRUE(Contains(conf, "<room id=12 name=\"Back Room\" members nocyborg private "
                             "desc=rm12.rmd src=rm12.rmd>"))
      << conf;
  EXPECT_LT(conf.find("id=10 "), conf.find("id=13 "));
  for (const char* f : {"media/rm10.rmd", "media/rm11.rmd", "media/rm12.rmd", "media/rm13.rmd"})
    EXPECT_TRUE(dir.exists(f)) << f;
  EXPECT_TRUE(Contains(dir.read("media/rm10.rmd"), "<roomdesc background=quay.png>\r"));
  // The converter ran beside the server, which did not wait for it.
  ASSERT_TRUE(WaitFor([&] { return dir.exists("media/quay.png"); }));
  EXPECT_TRUE(ReadPng(dir.read("media/quay.png")).valid);

  VordaClient c;
  ASSERT_EQ(c.Connect("127.0.0.1", static_cast<std::uint16_t>(port)), 0);
  c.LogOn(VordaClient::Identity("Sailor", 9));
  c.Send(Msg_Rmls);
  ASSERT_TRUE(WaitFor([&] {
    c.PollWait(20);
    return c.rooms().size() >= 3 || c.closed();
  }));
  std::vector<std::pair<int, std::string>> rooms;
  for (const ClRoom& r : c.rooms()) rooms.emplace_back(r.id, r.name);
  // The Harbourmaster's office is hidden.
  EXPECT_EQ(rooms, (std::vector<std::pair<int, std::string>>{
                       {10, "Quay"}, {11, "Tavern"}, {12, "Back Room"}}));
  EXPECT_EQ(c.room().id, 10);  // the drop zone is the landing room
}
