// The tag parser: lexical rules, reversed lists, skipped elements, the closing-tag quirks, and
// hostile text (cut short, binary, oversized) that must never be read past its end.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/markup.h"

namespace {

const XML_CmndTokens kCmnds[] = {{"sitename", 0}, {"room", 1}, {"prop", 0}, {"sound", 0}};
const char* const kParms[] = {"id", "gate", "name", "src", "horz", "vert", "desc"};
enum { kSiteName, kRoom, kProp, kSound };
enum { kId, kGate, kName, kSrc, kHorz, kVert, kDesc };

std::vector<std::string> gReports;
std::vector<const char*> gReportsAt;
void capture(const char* at, const char* format, ...) {
  gReportsAt.push_back(at);
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  gReports.push_back(buf);
}

struct Parsed {
  int err;
  std::unique_ptr<XML_CmndRec> cmd;
  std::size_t consumed;  // where the cursor stopped
};

Parsed parseAt(const std::string& text, std::size_t from = 0, XML_ErrorLog log = nullptr) {
  const char* p = text.c_str() + from;
  Parsed r;
  r.err = XML_ParseCommand(&p, &r.cmd, 4, kCmnds, 7, kParms, log);
  r.consumed = static_cast<std::size_t>(p - text.c_str());
  return r;
}

struct Parm {
  int token;
  std::string value;
  bool operator==(const Parm&) const = default;
};
std::vector<Parm> parmsOf(const XML_CmndRec& c) {
  std::vector<Parm> out;
  for (const XML_ParmRec* p = c.parms.get(); p; p = p->nextParm.get())
    out.push_back({p->parmToken, p->parm});
  return out;
}
std::vector<const XML_CmndRec*> childrenOf(const XML_CmndRec& c) {
  std::vector<const XML_CmndRec*> out;
  for (const XML_CmndRec* k = c.subCmnd.get(); k; k = k->nextCmnd.get()) out.push_back(k);
  return out;
}

// Drives the parser the way the configuration reader does; checks the cursor on every step.
// Returns the number of calls made.
int parseAll(const char* text, std::size_t len) {
  const char* p = text;
  const char* end = text + len;
  int calls = 0;
  while (*p) {
    const char* before = p;
    std::unique_ptr<XML_CmndRec> cmd;
    int err = XML_ParseCommand(&p, &cmd, 4, kCmnds, 7, kParms, capture);
    ++calls;
    EXPECT_GE(p, before);
    EXPECT_LE(p, end);
    if (err != 0) break;
    EXPECT_GT(p, before) << "no progress";
    if (p == before) break;
    while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') ++p;
  }
  return calls;
}

}  // namespace

TEST(Markup, TextOnlyElementWithBareAttribute) {
  std::string text = "<sound src=beep.wav>Beep</sound>\n";
  Parsed r = parseAt(text);
  ASSERT_EQ(r.err, 0);
  ASSERT_TRUE(r.cmd);
  EXPECT_EQ(r.cmd->cmndToken, kSound);
  EXPECT_EQ(r.cmd->data, "Beep");
  EXPECT_EQ(parmsOf(*r.cmd), (std::vector<Parm>{{kSrc, "beep.wav"}}));
  EXPECT_EQ(r.consumed, text.size() - 1);
  EXPECT_EQ(r.cmd->subCmnd, nullptr);
  EXPECT_EQ(r.cmd->nextCmnd, nullptr);
}

TEST(Markup, AttributesComeBackReversedWithQuotesKept) {
  Parsed r = parseAt("<room id=5 name=\"Main <Hall> = x\" gate junk=7>\n</room>");
  ASSERT_EQ(r.err, 0);
  EXPECT_EQ(parmsOf(*r.cmd), (std::vector<Parm>{{-1, "7"},
                                                 {kGate, ""},
                                                 {kName, "\"Main <Hall> = x\""},
                                                 {kId, "5"}}));
}

TEST(Markup, ValueAndNameBoundaries) {
  struct Case {
    const char* text;
    std::vector<Parm> parms;
  } cases[] = {
      // An unquoted value stops at "=", which then starts a nameless attribute.
      {"<sound src=a=b></sound>", {{-1, "b"}, {kSrc, "a"}}},
      // Whitespace around "=" before the value is not skipped after it.
      {"<sound src =x></sound>", {{kSrc, "x"}}},
      {"<sound src= x></sound>", {{-1, ""}, {kSrc, ""}}},
      // An empty value before ">".
      {"<sound src=></sound>", {{kSrc, ""}}},
      // A tab separates attributes like a blank.
      {"<sound\tsrc=x></sound>", {}},
  };
  for (const Case& c : cases) {
    Parsed r = parseAt(c.text);
    SCOPED_TRACE(c.text);
    if (c.parms.empty()) {
      // "sound\tsrc=x" is one unknown element name: a tab does not end a name.
      EXPECT_EQ(r.err, 0);
      EXPECT_EQ(r.cmd, nullptr);
      continue;
    }
    ASSERT_EQ(r.err, 0);
    ASSERT_TRUE(r.cmd);
    EXPECT_EQ(parmsOf(*r.cmd), c.parms);
  }
}

TEST(Markup, RoomAsTheWriterWritesIt) {
  std::string text =
      "<room id=1 name=\"a\" desc= src=>\n\t<prop horz=1 vert=2 id=#00></prop>\n</room>\n<sound>";
  Parsed r = parseAt(text);
  ASSERT_EQ(r.err, 0);
  EXPECT_EQ(r.cmd->cmndToken, kRoom);
  EXPECT_EQ(r.cmd->data, "");
  auto kids = childrenOf(*r.cmd);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(kids[0]->cmndToken, kProp);
  EXPECT_EQ(parmsOf(*kids[0]), (std::vector<Parm>{{kId, "#00"}, {kVert, "2"}, {kHorz, "1"}}));
  EXPECT_EQ(text.substr(r.consumed), "\n<sound>");
  EXPECT_EQ(parmsOf(*r.cmd),
            (std::vector<Parm>{{kSrc, ""}, {kDesc, ""}, {kName, "\"a\""}, {kId, "1"}}));
}

TEST(Markup, ChildrenComeBackReversed) {
  Parsed r = parseAt("<room>\n<prop id=A></prop>\n<prop id=B></prop>\n<sound>x</sound></room>");
  ASSERT_EQ(r.err, 0);
  auto kids = childrenOf(*r.cmd);
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[0]->cmndToken, kSound);
  EXPECT_EQ(parmsOf(*kids[1]), (std::vector<Parm>{{kId, "B"}}));
  EXPECT_EQ(parmsOf(*kids[2]), (std::vector<Parm>{{kId, "A"}}));
}

TEST(Markup, ClosingTagFollowedDirectlyByAnElementMakesItAChild) {
  std::string text = "<room id=1></room><room id=2></room>\n<room id=3></room>";
  Parsed r = parseAt(text);
  ASSERT_EQ(r.err, 0);
  auto kids = childrenOf(*r.cmd);
  // Room 2 becomes a child; so does room 3, since the loop goes on after a child.
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(parmsOf(*kids[1]), (std::vector<Parm>{{kId, "2"}}));
  EXPECT_EQ(parmsOf(*kids[0]), (std::vector<Parm>{{kId, "3"}}));
  EXPECT_EQ(r.consumed, text.size());

  // With whitespace after the closing tag the next room stands alone.
  text = "<room id=1></room>\n<room id=2></room>";
  r = parseAt(text);
  ASSERT_EQ(r.err, 0);
  EXPECT_TRUE(childrenOf(*r.cmd).empty());
  EXPECT_EQ(text.substr(r.consumed), "\n<room id=2></room>");

  // A closing tag of any name ends the element.
  r = parseAt("<room id=1>\n</sitename>\nrest");
  ASSERT_EQ(r.err, 0);
  EXPECT_TRUE(childrenOf(*r.cmd).empty());
}

TEST(Markup, ElementWithChildrenEndsAtTextThatIsNotAnElement) {
  // No closing tag: following elements are children until something else follows.
  std::string text = "<room>\n<prop></prop>\n<prop></prop>\ntrailing words";
  Parsed r = parseAt(text);
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(childrenOf(*r.cmd).size(), 2u);
  EXPECT_EQ(text.substr(r.consumed), "trailing words");
}

TEST(Markup, UnknownElementIsSkippedAndReported) {
  gReports.clear();
  gReportsAt.clear();
  std::string text = "  <junk a=1>inner <b>x</b> tail</junk>\n<sound>S</sound>";
  Parsed r = parseAt(text, 0, capture);
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(r.cmd, nullptr);
  EXPECT_EQ(text.substr(r.consumed), "<sound>S</sound>");
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_EQ(gReports[0], "<junk a=1>inner ");  // up to the next "<"
  EXPECT_EQ(gReportsAt[0], text.c_str() + 2);   // where its "<" stands

  r = parseAt(text, r.consumed);
  ASSERT_EQ(r.err, 0);
  EXPECT_EQ(r.cmd->data, "S");

  // Without its closing tag it is skipped past its start tag; the report is cut to 499.
  gReports.clear();
  text = "<junk>" + std::string(800, 'x') + "<sound>S</sound>";
  r = parseAt(text, 0, capture);
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(text.substr(r.consumed), "<sound>S</sound>");
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_EQ(gReports[0].size(), 499u);

  // Skipping with no routine reports nothing and still moves on.
  gReports.clear();
  r = parseAt("<junk/>tail");
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(r.consumed, std::strlen("<junk/>tail"));
  EXPECT_TRUE(gReports.empty());
}

// Each element and attribute says where it stands in the text, so a reader can name the line
// of what it could not take in; an unknown child is reported at its own place.
TEST(Markup, RecordsPointIntoTheText) {
  gReportsAt.clear();
  std::string text = "<room id=7  odd>R\n\t<prop horz=1></prop>\n\t<junk></junk></room>";
  Parsed r = parseAt(text, 0, capture);
  ASSERT_EQ(r.err, 0);
  auto offset = [&](const char* at) {
    return at ? static_cast<std::size_t>(at - text.c_str()) : std::string::npos;
  };
  EXPECT_EQ(offset(r.cmd->at), 0u);
  EXPECT_EQ(offset(r.cmd->parms->at), text.find("odd"));  // newest first
  EXPECT_EQ(offset(r.cmd->parms->nextParm->at), text.find("id="));
  auto children = childrenOf(*r.cmd);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(offset(children[0]->at), text.find("<prop"));
  EXPECT_EQ(offset(children[0]->parms->at), text.find("horz"));
  ASSERT_EQ(gReportsAt.size(), 1u);
  EXPECT_EQ(offset(gReportsAt[0]), text.find("<junk"));
}

TEST(Markup, TextKeepsTrailingButNotLeadingWhitespace) {
  Parsed r = parseAt("<sitename>\n\t  My Site \t\n</sitename>");
  ASSERT_EQ(r.err, 0);
  EXPECT_EQ(r.cmd->data, "My Site \t\n");
  // A text-only element's text may hold "<" and other tags.
  r = parseAt("<sitename>a <b> c</sitename>");
  EXPECT_EQ(r.cmd->data, "a <b> c");
}

TEST(Markup, NoElementLeft) {
  for (const char* text : {"", "   \n", "plain words", ">>>"}) {
    Parsed r = parseAt(text);
    EXPECT_EQ(r.err, -1) << text;
    EXPECT_EQ(r.consumed, 0u) << text;
    EXPECT_EQ(r.cmd, nullptr);
  }
}

TEST(Markup, NamesAndValuesAreCut) {
  std::string longName(5000, 'n');
  std::string longValue(5000, 'v');
  // A name is cut to 32 characters before it is looked up, so a 33rd character cannot match.
  Parsed r = parseAt("<sound " + longName + "=" + longValue + " src=\"" + longValue +
                     "\"></sound>");
  ASSERT_EQ(r.err, 0);
  auto parms = parmsOf(*r.cmd);
  ASSERT_EQ(parms.size(), 2u);
  EXPECT_EQ(parms[0].token, kSrc);
  EXPECT_EQ(parms[0].value.size(), 1023u);
  EXPECT_EQ(parms[0].value.front(), '"');
  EXPECT_EQ(parms[1].token, -1);
  EXPECT_EQ(parms[1].value, std::string(1023, 'v'));

  r = parseAt("<sound" + std::string(40, 'x') + ">t</sound" + std::string(40, 'x') + ">");
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(r.cmd, nullptr);  // unknown: "soundxxx..." cut to 32 is not "sound"
}

TEST(Markup, TextCutShortIsAnError) {
  // Every way the text can end early: inside the name, the attributes, a quoted value, a
  // text-only element's text, or an element with children before any closing tag.
  const char* cases[] = {
      "<sound",         "<sound src=a",           "<sound src=\"a b>",
      "<sound>text",    "<sound>text</soun",      "<room id=1",
      "<room id=1>",    "<room>\n<prop></prop>",  "<room>\n<prop>x",
      "<room>\n<",      "<room></",               "<junk a=1",
  };
  for (const char* text : cases) {
    Parsed r = parseAt(text);
    EXPECT_EQ(r.err, -1) << text;
    EXPECT_LE(r.consumed, std::strlen(text)) << text;
  }
}

TEST(Markup, EveryPrefixOfASiteStaysInBounds) {
  const std::string site =
      "<sitename address=0.0.0.0 port=12005 hidden>My Site</sitename>\n"
      "<sound src=a.wav>A</sound>\n"
      "<room id=100 name=\"gate room\" gate desc=g.rmd src=g.rmd>\n"
      "\t<prop horz=10 vert=20 id=#7B3D15C97B3D15C97B3D15C97B3D15C97B3D15C9></prop>\n"
      "</room>\n<junk>x</junk><room id=101 name=\"b\" desc= src=></room>\n";
  for (std::size_t len = 0; len <= site.size(); ++len) {
    // An exact-size copy, so a read past the end is caught by the address sanitizer.
    std::unique_ptr<char[]> text(new char[len + 1]);
    std::memcpy(text.get(), site.data(), len);
    text[len] = 0;
    parseAll(text.get(), len);
  }
}

TEST(Markup, BinaryTextStaysInBounds) {
  std::mt19937 rng(12005);
  const char alphabet[] = "<>/=\" \t\nabroomsitenameprop";
  for (int round = 0; round < 300; ++round) {
    std::size_t len = rng() % 400;
    std::unique_ptr<char[]> text(new char[len + 1]);
    for (std::size_t i = 0; i < len; ++i) {
      // Half the rounds favour markup characters, half are raw bytes.
      text[i] = (round % 2) ? static_cast<char>(rng() % 255 + 1)
                            : alphabet[rng() % (sizeof alphabet - 1)];
    }
    text[len] = 0;
    parseAll(text.get(), len);
  }
}

TEST(Markup, NestingAndAttributeCapsEndTheParse) {
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "<room>";
  Parsed r = parseAt(deep);
  EXPECT_EQ(r.err, -1);

  std::string flags = "<sound";
  for (int i = 0; i < XML_MaxParms + 1; ++i) flags += " gate";
  r = parseAt(flags + "></sound>");
  EXPECT_EQ(r.err, -1);
  EXPECT_EQ(r.cmd, nullptr);

  flags = "<sound";
  for (int i = 0; i < XML_MaxParms; ++i) flags += " gate";
  r = parseAt(flags + "></sound>");
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(parmsOf(*r.cmd).size(), static_cast<std::size_t>(XML_MaxParms));
}

TEST(Markup, LongChildListIsReleasedWithoutRecursion) {
  std::string text = "<room>";
  for (int i = 0; i < 200000; ++i) text += "<prop></prop>";
  text += "</room>";
  Parsed r = parseAt(text);
  ASSERT_EQ(r.err, 0);
  EXPECT_EQ(r.consumed, text.size());
  r.cmd.reset();  // would overflow the stack if each record freed the next
}
