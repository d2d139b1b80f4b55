/*
 * Holds two harnesses. FzWebSocketInput drives one WebSocket connection over a socketpair, feeding
 * the client's bytes in pieces, and checks what it deciphers and what it answers against a frame
 * parser of its own. FzWebPathsInput splits its input into seven zero-separated fields and checks
 * URL paths, routing, content type, header tokens, HTTP dates and WebSocket keys against rules
 * restated here. WsRun holds the connection's ref, the client socket and the gathered output, and
 * its send and settle move data between them.
 */
#include "support/fuzz_web.h"

#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cipher.h"
#include "common/websocket.h"
#include "core/limits.h"
#include "net/connection.h"
#include "net/net.h"
#include "net/web_paths.h"
#include "support/fuzz_site.h"

namespace {

// ---- WebSocket frames ----

struct Frame {
  std::uint8_t opcode = 0;
  // `whole` is true only when the full stated payload was present in the stream.
  bool fin = false, rsv = false, masked = false, whole = false;
  std::string payload;  // unmasked; what has come of it
};

// The frames in a stream of bytes, read as the protocol lays them out whatever they say; the
// last may be cut short (then its payload is what came after a whole header).
std::vector<Frame> readFrames(std::string_view in) {
  std::vector<Frame> out;
  while (in.size() >= 2) {
    Frame f;
    auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(in[i]); };
    // The first byte holds FIN, three RSV bits and the opcode; the second holds the mask bit and a
    // 7-bit length, where 126 and 127 mean a 2- or 8-byte extended length follows.
    f.fin = b(0) & 0x80;
    f.rsv = b(0) & 0x70;
    f.opcode = b(0) & 0x0F;
    f.masked = b(1) & 0x80;
    std::uint64_t len = b(1) & 0x7F;
    std::size_t at = 2;
    std::size_t extra = len == 126 ? 2 : len == 127 ? 8 : 0;
    // A header cut short ends the parse with no frame for it.
    if (in.size() < at + extra + (f.masked ? 4 : 0)) break;
    if (extra) {
      len = 0;
      // The extended length is read big-endian.
      for (std::size_t i = 0; i < extra; ++i) len = len << 8 | b(at + i);
      at += extra;
    }
    std::uint8_t key[4] = {};
    if (f.masked) {
      for (int i = 0; i < 4; ++i) key[i] = b(at + i);
      at += 4;
    }
    // The payload is clamped to what remains; for example a stated length of 10 with 4 bytes left
    // gives 4 bytes and `whole` false.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, in.size() - at));
    f.payload.assign(in.substr(at, n));
    // XOR with the 4-byte key in turn; an unmasked frame has an all-zero key, so its bytes are
    // unchanged.
    for (std::size_t i = 0; i < n; ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ key[i % 4]);
    f.whole = n == len;
    out.push_back(std::move(f));
    if (!out.back().whole) break;
    in.remove_prefix(at + n);
  }
  return out;
}

// The client's stream deciphered as a connection does: the first byte is the salt, then
// whole blocks.
std::string decipher(std::string_view plain) {
  if (plain.empty()) return {};
  // Bytes past the last whole block after the salt are dropped, as the connection holds them back.
  std::string blocks(plain.substr(1, (plain.size() - 1) / kEnBlockSize * kEnBlockSize));
  EnStream s;
  s.Start(EnStream::Role::Receive, static_cast<std::uint8_t>(plain[0]));
  s.Decrypt(reinterpret_cast<std::uint8_t*>(blocks.data()), blocks.size());
  return blocks;
}

struct WsRun {
  NWCnctRef ref = 0;
  int client = -1;
  std::string delivered;  // what the connection deciphered, taken as the sessions layer would
  std::string answers;    // what the server sent

  NwCnctRec* rec() const { return nwFind(ref); }
  // Having no record for the ref counts as ended, as does a disconnect flag.
  bool ended() const { return !rec() || rec()->errDscnct; }

  // Takes what the connection made ready, has it write what it wants to, reads its answers.
  void settle() {
    std::uint8_t buf[4096];
    // `n` is set back to the buffer size each pass because NwGetReceivedData overwrites it with
    // the count taken.
    for (std::uint32_t n = sizeof buf; NwCheckDataWaiting(ref) > 0; n = sizeof buf) {
      NwGetReceivedData(ref, buf, &n);
      delivered.append(reinterpret_cast<const char*>(buf), n);
    }
    if (NwCnctRec* r = rec(); r && !r->errDscnct && nwWebWantsWrite(r)) nwWriteWeb(r);
    // A nonblocking recv gathers whatever the server has sent so far.
    for (ssize_t n; (n = ::recv(client, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
      answers.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }

  // Sends a piece and has the connection read it, as passes would, until the socket is empty
  // or the connection stops reading (it ends once a close has come).
  void send(std::string_view piece) {
    while (!piece.empty()) {
      // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a failed or zero send stops the
      // piece.
      ssize_t n = ::send(client, piece.data(), piece.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n <= 0) return;
      piece.remove_prefix(static_cast<std::size_t>(n));
      while (!ended()) {
        int before = 0, after = 0;
        // FIONREAD gives the unread byte count. The loop stops when none is left, or when a read
        // leaves the count unchanged, meaning the connection stopped reading.
        if (::ioctl(rec()->cnct_socket, FIONREAD, &before) != 0 || before == 0) break;
        nwReadWeb(rec());
        settle();
        if (!ended() && ::ioctl(rec()->cnct_socket, FIONREAD, &after) == 0 && after == before)
          break;
      }
    }
  }
};

// Every server frame must be whole, final, unmasked, with no RSV bits and at most 125 bytes. It
// must be a pong echoing some whole ping's payload or a close with a 2-byte code, and nothing may
// follow the close.
const char* answersFault(const WsRun& run, const std::vector<Frame>& sent) {
  std::vector<Frame> answers = readFrames(run.answers);
  bool closed = false;
  for (const Frame& f : answers) {
    if (!f.whole) return "the server sent a frame cut short";
    if (closed) return "the server sent a frame after its close";
    if (!f.fin || f.rsv || f.masked) return "the server sent a frame that is not final and plain";
    if (f.payload.size() > 125) return "the server sent a control frame over 125 bytes";
    if (f.opcode == 0xA) {
      bool pinged = std::any_of(sent.begin(), sent.end(), [&](const Frame& s) {
        return s.opcode == 0x9 && s.whole && s.payload == f.payload;
      });
      if (!pinged) return "a pong carries no ping's payload";
    } else if (f.opcode == 0x8) {
      if (f.payload.size() != 2) return "a close does not carry a two-byte code";
      closed = true;
    } else {
      return "the server sent a frame other than a pong or a close";
    }
  }
  return nullptr;
}

}  // namespace

const char* FzWebSocketInput(const std::uint8_t* data, std::size_t size) {
  // The first byte is how many stream bytes go in as early data at creation; the second plus 1 is
  // the piece size, from 1 to 256.
  if (size < 2) return nullptr;
  FzEnterWorkFolder({"vorda.log"});
  FzStartLog();
  NwShutdownForTest();  // the connection alone, with no sessions layer above it
  std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);
  std::size_t early = std::min<std::size_t>(data[0], stream.size());
  std::size_t piece = std::size_t{data[1]} + 1;

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
    return nullptr;
  WsRun run;
  run.client = fds[1];
  // The early bytes are handed over at creation, as if read before the upgrade.
  NwCnctRec* rec = nwAddWebSocket(fds[0], in6addr_loopback,
                                  reinterpret_cast<const std::uint8_t*>(stream.data()), early);
  const char* fault = nullptr;
  if (!rec) {
    fault = "no WebSocket connection could be made";
  } else {
    run.ref = rec->self;
    run.settle();
    // The remaining bytes go in pieces of `piece` bytes until the connection ends.
    for (std::size_t at = early; at < stream.size() && !run.ended(); at += piece)
      run.send(stream.substr(at, piece));
    run.settle();

    // Continuation (0) and binary (2) payloads together are the enciphered stream the connection
    // should decipher.
    std::vector<Frame> sent = readFrames(stream);
    std::string plain;
    for (const Frame& f : sent)
      if (f.opcode == 0x0 || f.opcode == 0x2) plain += f.payload;
    std::string expected = decipher(plain);
    bool ended = run.ended();
    // Delivered data must be whole blocks. An ended connection may have delivered only a prefix;
    // an open one must have delivered exactly what was expected.
    if (run.delivered.size() % kEnBlockSize != 0)
      fault = "the connection made part of a block ready";
    else if (ended ? !std::string_view(expected).starts_with(run.delivered)
                   : run.delivered != expected)
      fault = ended ? "the connection deciphered bytes that no frame carried"
                    : "the connection did not decipher exactly the bytes its frames carried";
    else if (NwCnctRec* r = run.rec(); r && (r->rcvRawBufferLvl > limits::kConnRecvBuffer ||
                                             r->rcvBufferLvl > r->rcvRawBufferLvl))
      fault = "the receive buffer's levels are out of order";
    else if (!ended && !plain.empty() &&
             run.rec()->rcvRawBufferLvl != (plain.size() - 1) % kEnBlockSize)
      fault = "the connection holds other than the bytes of a part block";
    else
      fault = answersFault(run, sent);
    // Closing the connection also closes fds[0], its end of the pair.
    NwClose(run.ref);
  }
  ::close(fds[1]);  // the connection's end is closed with it, or was when it could not be made
  return fault;
}

// ---- Paths, headers, dates and keys ----

namespace {

bool isFolderPath(std::string_view p) {
  // A folder path starts and ends with "/" and has no query or fragment.
  return !p.empty() && p.front() == '/' && p.back() == '/' &&
         p.find_first_of("?#") == std::string_view::npos;
}

// "/" alone is not servable, so an empty or root mount never claims a path.
bool servable(std::string_view mount) { return mount.size() > 1 && mount.front() == '/'; }

// Whether a name may be served, by the rule itself: no empty component, none starting with
// ".", no control character and no backslash.
bool plainName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\') return false;
  // Each component is checked, including the last: "a//b" and "a/" have an empty part, and "a/.x"
  // a dot part.
  for (std::size_t at = 0; at <= name.size();) {
    std::size_t end = std::min(name.find('/', at), name.size());
    std::string_view part = name.substr(at, end - at);
    if (part.empty() || part.front() == '.') return false;
    at = end + 1;
  }
  return true;
}

const char* routeFault(std::string_view path, const std::string& media, const std::string& props) {
  std::optional<NwWebRoute> route = NwRouteRequest(path, media, props);
  // No route means the request was refused, which is always allowed.
  if (!route) return nullptr;
  if (path.empty() || path.front() != '/') return "a path that does not start with \"/\" was routed";
  if (!plainName(route->name) || NwNameRefusal(route->name))
    return "a request was routed to a name that may not be served";
  // The longest servable mount prefixing the path. For example, media "/m/" and props "/m/p/" with
  // path "/m/p/x.png" give 5, so the route must be props with name "x.png".
  std::size_t longest = 0;
  for (const std::string* m : {&media, &props})
    if (servable(*m) && path.starts_with(*m)) longest = std::max(longest, m->size());
  if (route->mount == NwWebMount::Client) {
    if (longest != 0) return "a path under a mount was routed to the client";
    // "/" maps to "index.html"; any other path maps to itself without its leading slash.
    if (route->name != (path == "/" ? std::string_view("index.html") : path.substr(1)))
      return "a client route names other than its path";
    return nullptr;
  }
  const std::string& mount = route->mount == NwWebMount::Media ? media : props;
  if (!servable(mount) || !path.starts_with(mount) || mount.size() != longest)
    return "a request was routed to a mount that is not its longest servable one";
  if (route->name != path.substr(mount.size())) return "a mount route names other than its path";
  return nullptr;
}

const char* headerFault(std::string_view value, std::string_view token) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  // A token holding a comma or with blanks at its ends cannot be one list item, so it is skipped.
  if (token.empty() || token.find(',') != std::string_view::npos || blank(token.front()) ||
      blank(token.back()))
    return nullptr;
  // Appending the token puts it in the list for certain, so it must be found, and its uppercase
  // form too.
  std::string listed = std::string(value) + ", " + std::string(token);
  if (!NwHeaderHasToken(listed, token)) return "a token listed in a header is not found";
  std::string upper(token);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!NwHeaderHasToken(listed, upper)) return "a token is found only in one case";
  return nullptr;
}

const char* dateFault(std::string_view text, std::uint64_t seconds) {
  // Any second from 1970 to the end of 9999 is written and read back, and a date of those
  // years that reads, reads back. (Later years read too, as no client's cache is harmed by
  // them; an HTTP date has four digits for its year.)
  constexpr std::time_t kYear10000 = 253402300800;
  if (std::optional<std::time_t> t = NwParseHttpDate(text); t && *t < kYear10000) {
    std::string again = NwHttpDate(*t);
    if (again.size() != 29 || NwParseHttpDate(again) != t) return "a date read does not read back";
  }
  // The seconds are reduced below the year-10000 bound so every value is a writable date.
  auto t = static_cast<std::time_t>(seconds % kYear10000);
  if (NwParseHttpDate(NwHttpDate(t)) != t) return "a date written does not read back";
  return nullptr;
}

}  // namespace

const char* FzWebPathsInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::uint64_t seconds = 0;
  // Up to the first 8 bytes, read big-endian, give the seconds; these are the same bytes that
  // begin the path field.
  for (std::size_t i = 0; i < std::min<std::size_t>(8, size); ++i) seconds = seconds << 8 | data[i];
  std::string_view field[7];
  for (std::string_view& f : field) {
    // Fields are split at zero bytes, and fields past the end of the input are empty; for example
    // "a\0b" gives path "a", mediaUrl "b" and the rest empty.
    std::size_t cut = in.find('\0');
    f = in.substr(0, cut);
    in = cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1);
  }
  const auto& [path, mediaUrl, propUrl, value, token, date, key] = field;

  std::string media = NwUrlPath(mediaUrl), props = NwUrlPath(propUrl);
  for (const auto& [url, folder] : {std::pair{mediaUrl, media}, std::pair{propUrl, props}}) {
    // A URL and its path must be empty or non-empty together, and a non-empty path must be a
    // folder's.
    if (url.empty() != folder.empty()) return "a URL's path is empty for a URL that is not";
    if (!url.empty() && !isFolderPath(folder)) return "a URL's path is not a folder's path";
  }
  if (const char* fault = routeFault(path, media, props)) return fault;
  std::string_view type = NwContentType(path);
  if (type.empty() || type.find_first_of("\r\n") != std::string_view::npos)
    return "a content type is empty or breaks its header";
  if (const char* fault = headerFault(value, token)) return fault;
  if (const char* fault = dateFault(date, seconds)) return fault;
  // Any key accepted as valid must be 24 characters and yield a 28-character accept key.
  if (WsKeyIsValid(key) && (key.size() != 24 || WsAcceptKey(key).size() != 28))
    return "a valid key is not one an accept key is made of";
  return nullptr;
}
