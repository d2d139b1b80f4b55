// The CGI gateway's wire records: every field at its offset in network byte order, the tag's
// bytes untouched, and form data that runs past the message refused.
#include <gtest/gtest.h>

#include <string>

#include "common/cgi_records.h"

namespace {

std::string Name(const std::string& name) { return name + std::string(32 - name.size(), '\0'); }

}  // namespace

TEST(CgiRecordsTest, ClientPostReadsNameTagAndFormData) {
  std::string tag("\x80\x00\xFF\x01", 4);
  struct Case {
    const char* label;
    std::string bytes;
    bool ok;
    std::string name, post;
  } cases[] = {
      {"whole", Name("form") + tag + std::string("\x00\x03", 2) + "a=1", true, "form", "a=1"},
      {"message padding after the form data", Name("form") + tag + std::string("\x00\x01", 2) +
           "a" + std::string(9, '\0'), true, "form", "a"},
      {"a name without its zero is cut to 31", std::string(32, 'n') + tag + std::string(2, '\0'),
       true, std::string(31, 'n'), ""},
      {"a length beyond the bytes", Name("form") + tag + std::string("\xFF\xFF", 2) + "a=1",
       false, "form", "a=1"},
      {"cut before the length", Name("form") + tag, false, "form", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    PrCl_PostRec rec;
    EXPECT_EQ(PrDecode(k.bytes, rec), k.ok);
    EXPECT_EQ(rec.cgiName, k.name);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.ident), 4), tag);
    EXPECT_EQ(rec.post, k.post);
  }
}

TEST(CgiRecordsTest, ServerPostIsTagLengthTextAndTwoBytesOfPadding) {
  PrSv_PostRec rec{{0x80, 0x00, 0xFF, 0x01}, "out"};
  EXPECT_EQ(PrEncode(rec), std::string("\x80\x00\xFF\x01\x00\x03out\x00\x00", 11));
  rec.post.clear();  // the end marker: 8 bytes
  EXPECT_EQ(PrEncode(rec), std::string("\x80\x00\xFF\x01\x00\x00\x00\x00", 8));
}
