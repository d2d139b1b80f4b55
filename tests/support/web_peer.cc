/*
 * WebPeer keeps a non-blocking TCP socket, a queue of bytes to send and everything received so
 * far. Connect clears both and only starts the connection; Poll flushes the queue and drains the
 * socket; PollWait first waits in poll. The free functions work on bytes alone: ParseHttpReply
 * takes one reply off the front of received(), and its length tells how much to drop before the
 * next. HttpRequest and WsHandshake build requests, WsFrame builds one client frame and
 * WsReadFrames splits the server's frames.
 */
#include "support/web_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

WebPeer::~WebPeer() { Close(); }

int WebPeer::Connect(std::uint16_t port, const std::string& from) {
  // Closing first lets one peer be reconnected, with no bytes kept from the last connection.
  Close();
  closed_ = false;
  in_.clear();
  out_.clear();
  bool v6 = from == "::1";
  // SOCK_NONBLOCK makes connect return EINPROGRESS at once instead of waiting for the server to
  // accept.
  fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return errno;
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  int err = 0;
  if (v6) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(port);
    addr.sin6_addr = in6addr_loopback;
    err = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    // Binding a source address picks which loopback address the server sees the peer come from,
    // for example 127.0.0.2.
    if (!from.empty()) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_aton(from.c_str(), &local.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return errno;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    err = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  // EINPROGRESS counts as success: the connection completes later, and sends tried before then
  // fail and leave the bytes queued.
  return err != 0 && errno != EINPROGRESS ? errno : 0;
}

bool WebPeer::Poll() {
  if (fd_ < 0 || closed_) return false;
  while (!out_.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process.
    ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (n <= 0) break;  // not connected yet, or the socket is full
    out_.erase(0, static_cast<std::size_t>(n));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      in_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    // recv returns 0 on an orderly close; EAGAIN, EWOULDBLOCK and EINTR mean nothing more for now,
    // and ENOTCONN means the connect is still pending. Any other error counts as a close.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                   errno != ENOTCONN))
      closed_ = true;
    return !closed_;
  }
}

bool WebPeer::PollWait(int ms) {
  if (fd_ < 0 || closed_) return false;
  // POLLOUT is asked for only while bytes are queued, since an idle writable socket would end the
  // wait at once.
  pollfd p{fd_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
  ::poll(&p, 1, ms);
  return Poll();
}

void WebPeer::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<HttpReply> ParseHttpReply(std::string_view bytes, bool head, bool closed) {
  std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos || !bytes.starts_with("HTTP/1.")) return std::nullopt;
  HttpReply r;
  // The status is the three characters after "HTTP/1.x ": in "HTTP/1.1 200 OK", bytes 9 to 11 give
  // 200.
  r.status = std::atoi(std::string(bytes.substr(9, 3)).c_str());
  // Header lines start after the status line; the loop stops at end + 2, where the blank line that
  // closes the head begins.
  std::size_t at = bytes.find("\r\n") + 2;
  while (at < end + 2) {
    std::size_t eol = bytes.find("\r\n", at);
    std::string_view line = bytes.substr(at, eol - at);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name(line.substr(0, colon)), value(line.substr(colon + 1));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Leading blanks of a value are dropped; a repeated header keeps its last value.
      value.erase(0, value.find_first_not_of(' '));
      r.headers[name] = value;
    }
    at = eol + 2;
  }
  std::size_t bodyAt = end + 4;
  std::size_t length = 0;
  // A 101 answer is followed by WebSocket frames, not a body, so those bytes are left for
  // WsReadFrames.
  if (head || r.status == 304 || r.status == 101) {
    length = 0;
  } else if (auto it = r.headers.find("content-length"); it != r.headers.end()) {
    length = std::strtoul(it->second.c_str(), nullptr, 10);
  } else {
    if (!closed) return std::nullopt;  // runs to the close
    length = bytes.size() - bodyAt;
  }
  if (bytes.size() < bodyAt + length) return std::nullopt;
  r.body = std::string(bytes.substr(bodyAt, length));
  // length covers head and body, so a caller can cut this reply off and parse the next from what
  // is left.
  r.length = bodyAt + length;
  return r;
}

std::string HttpRequest(std::string_view method, std::string_view path, std::string_view headers) {
  std::string r(method);
  r += " ";
  r += path;
  r += " HTTP/1.1\r\nHost: localhost\r\n";
  r += headers;
  r += "\r\n";
  return r;
}

std::string WsFrame(std::uint8_t opcode, std::string_view payload, bool mask, bool fin,
                    std::optional<std::uint64_t> declared) {
  // declared lets the length field claim more or fewer bytes than the payload actually sent.
  std::uint64_t n = declared.value_or(payload.size());
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | (opcode & 0x0F));
  char m = mask ? static_cast<char>(0x80) : 0;
  // Lengths below 126 fit in the 7 bits beside the mask bit (5 masked gives 0x85); up to 65535,
  // 126 is followed by two big-endian bytes (300 gives 0x7E 0x01 0x2C); beyond that, 127 is
  // followed by eight.
  if (n < 126) {
    f += static_cast<char>(m | static_cast<char>(n));
  } else if (n < 65536) {
    f += static_cast<char>(m | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xFF);
  } else {
    f += static_cast<char>(m | 127);
    for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((n >> shift) & 0xFF);
  }
  // Every masked frame uses this one fixed key; payload byte i is XORed with key[i % 4].
  const char key[4] = {0x12, 0x34, 0x56, 0x78};
  if (mask) f.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i)
    f += mask ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
  return f;
}

std::string WsHandshake() {
  return HttpRequest("GET", "/ws",
                     "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n");
}

std::vector<WsFrameRec> WsReadFrames(std::string_view bytes, std::string* rest) {
  std::vector<WsFrameRec> frames;
  std::size_t at = 0;
  for (;;) {
    // A frame that has not fully arrived ends the loop and its bytes go to rest.
    if (bytes.size() - at < 2) break;
    auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
    std::uint64_t n = b(1) & 0x7F;
    std::size_t head = 2;
    // The extended length is read only when its bytes are present; otherwise the n >= 126 branch
    // below stops the loop.
    if (n == 126 && bytes.size() - at >= 4) {
      n = (std::uint64_t{b(2)} << 8) | b(3);
      head = 4;
    } else if (n == 127 && bytes.size() - at >= 10) {
      n = 0;
      for (int i = 0; i < 8; ++i) n = (n << 8) | b(2 + static_cast<std::size_t>(i));
      head = 10;
    } else if (n >= 126) {
      break;
    }
    // No mask key is read: the payload is taken to follow the length at once, as in unmasked
    // frames from a server.
    if (bytes.size() - at < head + n) break;
    frames.push_back({static_cast<std::uint8_t>(b(0) & 0x0F),
                      std::string(bytes.substr(at + head, static_cast<std::size_t>(n)))});
    at += head + static_cast<std::size_t>(n);
  }
  if (rest) *rest = std::string(bytes.substr(at));
  return frames;
}
