// The web listener's pure pieces: which folder and file a request names and which names are
// never served, content types, header tokens and dates, and the WebSocket handshake's keys.
#include <gtest/gtest.h>

#include <string>

#include "common/websocket.h"
#include "net/web_paths.h"

namespace {

// The path keeps its leading slash and gains a trailing one; query and fragment are dropped, a
// bare host gives "/", and empty input stays empty.
TEST(WebPaths, UrlPathOfTheMediaAndPropURLs) {
  EXPECT_EQ(NwUrlPath("http://localhost:12080/media/"), "/media/");
  EXPECT_EQ(NwUrlPath("http://example.com/site/media"), "/site/media/");
  EXPECT_EQ(NwUrlPath("http://example.com"), "/");
  EXPECT_EQ(NwUrlPath("/media/"), "/media/");
  EXPECT_EQ(NwUrlPath("media/props"), "/media/props/");
  EXPECT_EQ(NwUrlPath("http://example.com/m/?x#y"), "/m/");
  EXPECT_EQ(NwUrlPath(""), "");
}

// Each row gives a request path, whether it is served, and if so the mount and the name within it.
TEST(WebPaths, RequestsAreRoutedToTheirFolder) {
  const struct {
    const char* path;
    bool served;
    NwWebMount mount;
    const char* name;
  } kRows[] = {
      {"/", true, NwWebMount::Client, "index.html"},
      {"/js/app.js", true, NwWebMount::Client, "js/app.js"},
      {"/media/gate.png", true, NwWebMount::Media, "gate.png"},
      {"/media/props/00ab.prp", true, NwWebMount::Props, "00ab.prp"},  // the longer mount
      {"/media", true, NwWebMount::Client, "media"},
      {"/media/", false, NwWebMount::Media, ""},  // a folder is not listed
      {"/media/sub/", false, NwWebMount::Media, ""},
      {"/media/../vorda.conf", false, NwWebMount::Media, ""},
      {"/../vorda.conf", false, NwWebMount::Client, ""},
      {"/media/.htaccess", false, NwWebMount::Media, ""},
      {"/.git/config", false, NwWebMount::Client, ""},
      {"/media//gate.png", false, NwWebMount::Media, ""},
      {"/media/a\\b", false, NwWebMount::Media, ""},
      {"/media/a\nb", false, NwWebMount::Media, ""},
      {"relative", false, NwWebMount::Client, ""},
  };
  // The longest matching mount wins, so a props file is not taken as media; "/media" without its
  // slash is a client file, and folders, "..", hidden or empty parts, backslashes, control bytes
  // and paths not starting with "/" are refused.
  for (const auto& row : kRows) {
    auto r = NwRouteRequest(row.path, "/media/", "/media/props/");
    ASSERT_EQ(r.has_value(), row.served) << row.path;
    if (!r) continue;
    EXPECT_EQ(r->mount, row.mount) << row.path;
    EXPECT_EQ(r->name, row.name) << row.path;
  }
  // The root stays the client's even when a media URL names it.
  auto root = NwRouteRequest("/gate.png", "/", "");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->mount, NwWebMount::Client);
}

// A refusal is a non-null reason and acceptance is null; dots inside a part and UTF-8 bytes pass,
// while empty names or parts, a trailing slash, "." and ".." parts, parts starting with a dot,
// backslashes and controls do not.
TEST(WebPaths, NamesNeverServed) {
  for (const char* name : {"", "a//b", "a/", "./a", "a/..", "..", ".hidden", "a/.b/c", "a\\b",
                           "a\x7f", "a\tb"})
    EXPECT_NE(NwNameRefusal(name), nullptr) << name;
  for (const char* name : {"a", "a/b.c", "a..b", "x.y.z", "caf\xc3\xa9.png"})
    EXPECT_EQ(NwNameRefusal(name), nullptr) << name;
}

// The type follows the extension of the final path part, matched regardless of case; an extension
// only on a folder, none, or an unknown one gives application/octet-stream.
TEST(WebPaths, ContentTypes) {
  EXPECT_EQ(NwContentType("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(NwContentType("js/app.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(NwContentType("gate.jpg"), "image/jpeg");
  EXPECT_EQ(NwContentType("gate.PNG"), "image/png");
  EXPECT_EQ(NwContentType("bell.wav"), "audio/wav");
  EXPECT_EQ(NwContentType("gate.rmd"), "text/plain; charset=utf-8");
  EXPECT_EQ(NwContentType("0000abcd.prp"), "application/octet-stream");
  EXPECT_EQ(NwContentType("dir.png/file"), "application/octet-stream");
  EXPECT_EQ(NwContentType("noextension"), "application/octet-stream");
}

// Tokens match case-insensitively and by whole comma-separated item, so "upgrades" does not match
// "upgrade"; an empty header has none.
TEST(WebPaths, HeaderTokensAndDates) {
  EXPECT_TRUE(NwHeaderHasToken("keep-alive, Upgrade", "upgrade"));
  EXPECT_TRUE(NwHeaderHasToken("websocket", "websocket"));
  EXPECT_FALSE(NwHeaderHasToken("upgrades", "upgrade"));
  EXPECT_FALSE(NwHeaderHasToken("", "upgrade"));

  EXPECT_EQ(NwHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(NwParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  // Only the full form ending in GMT with nothing after it parses; a missing zone, unknown month,
  // trailing text, the hyphenated form and negative fields give no value.
  for (const char* bad : {"", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Foo 1994 08:49:37 GMT",
                          "Sun, 06 Nov 1994 08:49:37 GMT trailing", "Sunday, 06-Nov-94",
                          "Thu, 01 Jan 1970 -15:00:00 GMT", "Sun, 06 Nov 1994 08:-1:37 GMT",
                          "Sun, 06 Nov 1994 08:49:-7 GMT"})
    EXPECT_FALSE(NwParseHttpDate(bad)) << bad;
}

// The worked example of the WebSocket protocol's definition.
TEST(WebSocketKeys, AcceptKeyOfTheWorkedExample) {
  EXPECT_EQ(WsAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_TRUE(WsKeyIsValid("dGhlIHNhbXBsZSBub25jZQ=="));
  // A key is refused when empty, short, unpadded, holding a character outside base64, or otherwise
  // not in the encoded form the validator expects.
  for (const char* bad : {"", "short", "dGhlIHNhbXBsZSBub25jZQ", "dGhlIHNhbXBsZSBub25jZQ=!",
                          "dGhlIHNhbXBsZSBub25jZSE=", "!GhlIHNhbXBsZSBub25jZQ=="})
    EXPECT_FALSE(WsKeyIsValid(bad)) << bad;
  // A nonce with only its first three bytes set still yields a key the validator accepts.
  unsigned char nonce[16] = {1, 2, 3};
  EXPECT_TRUE(WsKeyIsValid(WsMakeKey(nonce)));
}

}  // namespace
