/*
 * Implements ClientTransport over a non-blocking socket. Connect resets the per-connection state
 * and starts the connect; each Poll then completes the connect, frames and writes what is queued,
 * and reads the socket dry. Send enciphers into out_ over TCP, or into stream_ over a WebSocket,
 * where frameStream later wraps it in frames. Incoming bytes reach absorb, which takes the first
 * byte as the server's salt and deciphers only whole blocks for Take. Over a WebSocket, reads go
 * to takeHandshake until the answer checks out, then to unwrap. fail marks the connection closed
 * and keeps the first error.
 */
#include "client/transport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wslay/wslay.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "common/websocket.h"

namespace {

// The first address of `family` that getaddrinfo gives for host, with port.
bool lookUp(const std::string& host, int family, int flags, std::uint16_t port,
            sockaddr_storage* out, socklen_t* len) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* found = nullptr;
  // The port is passed as a decimal string; only the first result is copied before the list is
  // freed.
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
    return false;
  std::memcpy(out, found->ai_addr, found->ai_addrlen);
  *len = found->ai_addrlen;
  freeaddrinfo(found);
  return true;
}

// A name is reached over IPv4 first: a server listens there by default, and a name such as
// "localhost" often lists its IPv6 address first.
int resolve(std::string host, std::uint16_t port, sockaddr_storage* out, socklen_t* len) {
  // Brackets are stripped, so "[::1]" and "::1" resolve alike.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  // Any colon marks an IPv6 literal, and AI_NUMERICHOST keeps it from a name lookup.
  if (host.find(':') != std::string::npos)
    return lookUp(host, AF_INET6, AI_NUMERICHOST, port, out, len) ? 0 : -1;
  in_addr v4{};
  // A dotted IPv4 address fills sockaddr_in directly, with the port in network byte order.
  if (inet_aton(host.c_str(), &v4)) {
    auto* a = reinterpret_cast<sockaddr_in*>(out);
    *a = {};
    a->sin_family = AF_INET;
    a->sin_addr = v4;
    a->sin_port = htons(port);
    *len = sizeof *a;
    return 0;
  }
  // The IPv6 lookup runs only when the name has no IPv4 address.
  bool found = lookUp(host, AF_INET, 0, port, out, len) ||
               lookUp(host, AF_INET6, 0, port, out, len);
  return found ? 0 : -1;
}

// A port of 1 to 65535 in plain digits.
bool readPort(std::string_view digits, std::uint16_t& port) {
  // Five digits at most keeps value from overflowing: "123456" fails here, and "65536" fails
  // below.
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// The frame parser reads what a read brought and writes frames behind what is queued.
ssize_t wsRead(std::uint8_t* buf, std::size_t len, int, void* user) {
  auto* io = static_cast<ClWsIo*>(user);
  // Copies at most what remains of the read that unwrap set in wsIo_, and advances past it, so
  // each received byte is parsed once.
  std::size_t n = std::min(len, io->left);
  if (n == 0) return 0;
  std::memcpy(buf, io->in, n);
  io->in += n;
  io->left -= n;
  return static_cast<ssize_t>(n);
}

ssize_t wsWrite(const std::uint8_t* data, std::size_t len, int, void* user) {
  auto* io = static_cast<ClWsIo*>(user);
  // Appends to the queue that frameOut set in wsIo_.out and reports every byte taken.
  io->out->insert(io->out->end(), data, data + len);
  return static_cast<ssize_t>(len);
}

int wsMask(std::uint8_t* buf, std::size_t len, void*) {
  // One generator, seeded once per process, supplies both the frame masks and the handshake nonce.
  static std::minstd_rand random{std::random_device{}()};
  for (std::size_t i = 0; i < len; ++i) buf[i] = static_cast<std::uint8_t>(random());
  return 0;
}

// A header's value in an HTTP head, by its name in any case; empty when absent.
std::string headerValue(const std::string& head, std::string name) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The name must follow a line break, so the status line never matches, nor does a header whose
  // name only ends in this one.
  std::size_t at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return {};
  // Skips the CRLF, the name and the colon; the value is then cut from the original, so its case
  // is kept.
  at += name.size() + 3;
  std::size_t end = head.find("\r\n", at);
  std::string v = head.substr(at, end - at);
  v.erase(0, v.find_first_not_of(" \t"));
  v.erase(v.find_last_not_of(" \t") + 1);
  return v;
}

}  // namespace

bool ClSplitHostPort(std::string_view arg, std::uint16_t defaultPort, std::string& host,
                     std::uint16_t& port) {
  // Set first, so each path that reads no port leaves the default.
  port = defaultPort;
  std::string_view rest;
  if (arg.starts_with('[')) {
    std::size_t close = arg.find(']');
    if (close == std::string_view::npos) return false;
    host = std::string(arg.substr(1, close - 1));
    rest = arg.substr(close + 1);
    // After the bracket only nothing or ":port" is accepted; "[::1]x" fails.
    if (!rest.empty() && !rest.starts_with(':')) return false;
  } else if (std::count(arg.begin(), arg.end(), ':') != 1) {
    // "example" and "::1" both land here and keep defaultPort.
    host = std::string(arg);  // no port, or a bare IPv6 address
  } else {
    host = std::string(arg.substr(0, arg.find(':')));
    // rest keeps the colon, which readPort's substr(1) drops: "h:80" gives host "h" and port 80.
    rest = arg.substr(arg.find(':'));
  }
  // "h:" fails, since readPort refuses empty digits.
  if (!rest.empty() && !readPort(rest.substr(1), port)) return false;
  return !host.empty();
}

std::string ClJoinHostPort(const std::string& host, std::uint16_t port) {
  // A bare IPv6 host is bracketed: "::1" and 12005 give "[::1]:12005".
  bool bare6 = host.find(':') != std::string::npos && !host.starts_with('[');
  return (bare6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

ClientTransport::~ClientTransport() {
  Close();
  // The frame context outlives Close and reconnects, so it is freed only here.
  if (frame_) wslay_frame_context_free(frame_);
}

int ClientTransport::Connect(const std::string& host, std::uint16_t port) {
  // Resetting every queue and both cipher streams lets one transport reconnect without old bytes
  // or cipher state.
  Close();
  ws_ = wsOpen_ = false;
  closed_ = false;
  error_ = 0;
  send_ = EnStream();
  recv_ = EnStream();
  out_.clear();
  in_.clear();
  ready_ = 0;
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (resolve(host, port, &addr, &len) != 0) return -1;
  fd_ = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return fail(errno);
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A connect that completes at once leaves connecting_ false; EINPROGRESS is the usual
  // non-blocking case, and Poll finishes it.
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0) return 0;
  if (errno != EINPROGRESS) return fail(errno);
  connecting_ = true;
  return 0;
}

int ClientTransport::ConnectWebSocket(const std::string& host, std::uint16_t port,
                                      const std::string& path, bool eager) {
  int err = Connect(host, port);
  if (err) return err;
  static const wslay_frame_callbacks kCallbacks = {wsWrite, wsRead, wsMask};
  // The frame context is made once and reused by later connects; it reads and writes through
  // wsIo_.
  if (!frame_ && wslay_frame_context_init(&frame_, &kCallbacks, &wsIo_) != 0) return fail(ENOMEM);
  ws_ = true;
  wsEager_ = eager;
  wsHead_.clear();
  httpStatus_ = 0;
  closeCode_ = 0;
  stream_.clear();
  streamPos_ = 0;
  inOpcode_ = -1;
  unsigned char nonce[16];
  wsMask(nonce, sizeof nonce, nullptr);
  std::string key = WsMakeKey(nonce);
  // The accept value expected for this key is kept for takeHandshake to check.
  wsAccept_ = WsAcceptKey(key);
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + ClJoinHostPort(host, port) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
                        key + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  // The request goes out raw, ahead of any frames; with eager, frames follow right behind it in
  // out_.
  SendRaw(request.data(), request.size());
  return 0;
}

int ClientTransport::Send(const void* data, std::size_t len) {
  if (len % kEnBlockSize != 0 || (len && !data)) return -50;
  // Over a WebSocket the enciphered bytes wait in stream_ for framing; over TCP they go straight
  // into out_.
  std::vector<std::uint8_t>& into = ws_ ? stream_ : out_;
  if (!send_.started()) {
    // A salt from SetSalt wins; otherwise one is drawn here. It keys the stream and leads the
    // queue in the clear.
    if (salt_ < 0) salt_ = static_cast<int>(std::random_device{}() % 256);
    send_.Start(EnStream::Role::Send, static_cast<std::uint8_t>(salt_));
    into.push_back(static_cast<std::uint8_t>(salt_));
  }
  std::size_t at = into.size();
  into.resize(at + len);
  if (len) std::memcpy(&into[at], data, len);
  // Enciphers the queued copy in place, not the caller's buffer.
  send_.Encrypt(&into[at], len);
  return 0;
}

void ClientTransport::frameOut(std::uint8_t opcode, const std::uint8_t* data, std::size_t len) {
  wslay_frame_iocb f{};
  f.fin = 1;
  f.opcode = opcode;
  f.mask = 1;
  f.payload_length = len;
  f.data = data;
  f.data_length = len;
  // Frames land in out_ behind whatever is queued, the raw request included.
  wsIo_.out = &out_;
  wslay_frame_send(frame_, &f);  // written whole: wsWrite takes everything
}

// The stream's bytes in binary frames, each ending at the next cut or at the end.
void ClientTransport::frameStream() {
  // Until the server agrees, or with eager, bytes stay in stream_.
  if (!ws_ || (!wsOpen_ && !wsEager_)) return;
  std::size_t at = 0;
  while (at < stream_.size()) {
    std::size_t end = stream_.size();
    // Cuts are stream offsets, made relative by streamPos_. With streamPos_ 17, 32 bytes held and
    // cuts {1, 20}: cut 1 is past, cut 20 ends a 3-byte frame, and a 29-byte frame follows.
    for (std::size_t cut : cuts_)
      if (cut > streamPos_ + at && cut - streamPos_ < end) end = cut - streamPos_;
    frameOut(WSLAY_BINARY_FRAME, stream_.data() + at, end - at);
    at = end;
  }
  streamPos_ += stream_.size();
  stream_.clear();
}

void ClientTransport::SendRaw(const void* data, std::size_t len) {
  auto p = static_cast<const std::uint8_t*>(data);
  out_.insert(out_.end(), p, p + len);
}

int ClientTransport::fail(int err) {
  closed_ = true;
  // Only the first error is kept; 0 marks an orderly close by the peer.
  if (!error_) error_ = err;
  return err;
}

int ClientTransport::finishConnect() {
  pollfd p{fd_, POLLOUT, 0};
  if (poll(&p, 1, 0) <= 0) return 0;  // still connecting
  int err = 0;
  socklen_t len = sizeof err;
  // SO_ERROR gives the pending connect's outcome: 0 on success.
  getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
  if (err) return fail(err);
  connecting_ = false;
  return 0;
}

int ClientTransport::flush() {
  while (!out_.empty()) {
    // With writeChunk_ set, one send of at most that many bytes per call; otherwise the loop runs
    // until the queue empties or the socket would block.
    std::size_t len = writeChunk_ ? std::min(writeChunk_, out_.size()) : out_.size();
    ssize_t n = send(fd_, out_.data(), len, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      if (errno == EINTR) continue;
      return fail(errno);
    }
    // Only the bytes sent leave the queue; the rest waits for the next poll.
    out_.erase(out_.begin(), out_.begin() + n);
    if (writeChunk_) break;
  }
  return 0;
}

int ClientTransport::drain() {
  std::uint8_t buf[16384];
  for (;;) {
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    // A read of 0 is the peer's orderly close: closed, error 0.
    if (n == 0) return fail(0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      if (errno == EINTR) continue;
      return fail(errno);
    }
    auto got = static_cast<std::size_t>(n);
    // Reads go to the decipher over TCP, to the handshake reader until the server agrees, then to
    // the frame parser; the loop ends when the socket would block.
    int err = !ws_ ? (absorb(buf, got), 0) : wsOpen_ ? unwrap(buf, got) : takeHandshake(buf, got);
    if (err) return err;
  }
}

void ClientTransport::absorb(const std::uint8_t* p, std::size_t n) {
  // The first byte received is the server's salt: it starts the decipher stream and is not kept.
  if (n > 0 && !recv_.started()) {
    recv_.Start(EnStream::Role::Receive, *p++);
    --n;
  }
  in_.insert(in_.end(), p, p + n);
  // Only whole blocks past ready_ are deciphered: with 16-byte blocks and 40 bytes held, 32 become
  // ready and 8 wait.
  std::size_t whole = (in_.size() - ready_) / kEnBlockSize * kEnBlockSize;
  recv_.Decrypt(in_.data() + ready_, whole);
  ready_ += whole;
}

// The server's answer to the request, up to its blank line; what follows it is frames.
int ClientTransport::takeHandshake(const std::uint8_t* p, std::size_t n) {
  wsHead_.append(reinterpret_cast<const char*>(p), n);
  std::size_t end = wsHead_.find("\r\n\r\n");
  // An answer still unfinished after 16384 bytes ends the connection.
  if (end == std::string::npos) return wsHead_.size() > 16384 ? fail(-1) : 0;
  // head keeps its last header's CRLF, which headerValue needs to find that value's end; rest
  // holds frames that came in the same read.
  std::string head = wsHead_.substr(0, end + 2), rest = wsHead_.substr(end + 4);
  httpStatus_ = head.starts_with("HTTP/1.1 ") ? std::atoi(head.c_str() + 9) : -1;
  // Any answer but 101 carrying the expected accept value ends the connection.
  if (httpStatus_ != 101 || headerValue(head, "Sec-WebSocket-Accept") != wsAccept_) return fail(-1);
  wsOpen_ = true;
  // Frames held in stream_ go out now that the server has agreed.
  frameStream();
  return unwrap(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
}

// Binary frames carry the server's bytes; a ping is answered, a close ends the connection.
int ClientTransport::unwrap(const std::uint8_t* p, std::size_t n) {
  wsIo_.in = p;
  wsIo_.left = n;
  for (;;) {
    wslay_frame_iocb f{};
    ssize_t r = wslay_frame_recv(frame_, &f);
    if (r == WSLAY_ERR_WANT_READ) return 0;
    // A masked frame or a text frame from the server ends the connection.
    if (r < 0 || f.mask || f.opcode == WSLAY_TEXT_FRAME) return fail(-1);
    // A frame's payload can span reads, so state resets only at its first piece.
    if (inOpcode_ < 0) {
      inOpcode_ = f.opcode;
      inGot_ = 0;
      control_.clear();
    }
    inGot_ += f.data_length;
    // Control payloads are gathered whole; data goes to absorb piece by piece.
    if (wslay_is_ctrl_frame(f.opcode))
      control_.append(reinterpret_cast<const char*>(f.data), f.data_length);
    else
      absorb(f.data, f.data_length);
    if (inGot_ < f.payload_length) continue;
    inOpcode_ = -1;
    if (f.opcode == WSLAY_PING) {
      frameOut(WSLAY_PONG, reinterpret_cast<const std::uint8_t*>(control_.data()),
               control_.size());
    } else if (f.opcode == WSLAY_CONNECTION_CLOSE) {
      // The code is the first two payload bytes, big-endian: 0x03 0xE8 gives 1000; a shorter
      // payload gives 1005.
      closeCode_ = control_.size() >= 2 ? static_cast<std::uint16_t>(
                                              static_cast<std::uint8_t>(control_[0]) << 8 |
                                              static_cast<std::uint8_t>(control_[1]))
                                        : 1005;
      return fail(0);
    }
  }
}

int ClientTransport::Poll() {
  if (fd_ < 0 || closed_) return error_;
  // While the connect is pending, nothing is written or read.
  if (connecting_ && (finishConnect() || connecting_)) return error_;
  frameStream();
  if (flush()) return error_;
  // drain records its failures in error_ through fail.
  drain();
  return error_;
}

int ClientTransport::PollWait(int ms) {
  if (fd_ < 0 || closed_) return error_;
  short want = POLLIN;
  frameStream();
  // Asking for writability too lets a finishing connect or a draining socket end the wait.
  if (connecting_ || !out_.empty()) want |= POLLOUT;
  pollfd p{fd_, want, 0};
  poll(&p, 1, ms);
  return Poll();
}

std::string ClientTransport::Take(std::size_t max) {
  // Only deciphered bytes are taken; the enciphered tail stays behind them.
  std::size_t n = std::min(max, ready_);
  std::string s(reinterpret_cast<const char*>(in_.data()), n);
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
  ready_ -= n;
  return s;
}

void ClientTransport::Close(bool reset) {
  if (fd_ < 0) return;
  if (reset) {
    // Lingering on with a zero timeout makes close send a reset.
    linger lin{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
  }
  ::close(fd_);
  fd_ = -1;
  connecting_ = false;
  // A later Poll returns at once; error_ keeps its value.
  closed_ = true;
}
