// WebSocket users: connections whose client bytes travel in WebSocket frames. Reading takes
// the bytes out of their frames into the same receive buffer and decipher step as TCP; writing
// sends what is queued, already enciphered, as binary frames straight from the send queue. The
// frame parser is lent to a user only while a frame is part-way in or out, so an idle
// WebSocket user holds little more than a TCP user.
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <wslay/wslay.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/limits.h"
#include "core/log.h"
#include "net/connection.h"

struct NwWebSocketRec {
  explicit NwWebSocketRec(NwCnctRec* rec) : owner(rec) {}
  ~NwWebSocketRec() {
    if (frame) wslay_frame_context_free(frame);
  }

  NwCnctRec* owner;
  wslay_frame_context_ptr frame = nullptr;  // only while a frame is part-way in or out

  // Receiving. The parser asks for bytes; it gets those of the read at hand.
  const std::uint8_t* in = nullptr;
  std::size_t inLeft = 0;
  std::uint64_t fed = 0;     // bytes handed to the parser since it was lent
  std::uint64_t parsed = 0;  // bytes of the frames it returned, headers and payload
  bool inFrame = false;      // a frame's payload is part-way in
  bool inMessage = false;    // a binary message goes on in continuation frames
  std::uint8_t inOpcode = 0;
  std::uint64_t inPayloadOff = 0;
  std::string control;  // a control frame's payload as it comes

  // Sending: the frame part-way out, a data frame from the send queue or a control frame.
  bool outBusy = false;  // a frame is part-way out (a control frame may be empty)
  std::uint8_t outOpcode = 0;
  std::uint64_t outLen = 0, outLeft = 0;
  std::string outControl;
  bool pongDue = false;  // a pong with the last ping's payload waits
  std::string pong;
  bool closeSent = false;  // nothing follows a close frame
  bool peerClosed = false;  // the client closed: the connection ends at the next pass
  std::uint8_t header[14];  // a header that waits to go out with its payload
  std::uint8_t headerLen = 0;
  int sendErr = 0;
};

void NwWebSocketFree::operator()(NwWebSocketRec* ws) const { delete ws; }

namespace {

// A WebSocket user's bytes come in here before their frames are taken off.
std::uint8_t gRaw[limits::kConnRecvBuffer];
// What the client sent, out of its frames: never more than the raw bytes read.
std::uint8_t gPayload[limits::kConnRecvBuffer];

// A parser between frames holds nothing of the user it served (its callbacks find the user in
// gActive), so parsers at rest wait here for the next user that needs one: busy users take one
// a pass without making it anew.
// Never destroyed: the parsers in it live as long as the process.
std::vector<wslay_frame_context_ptr>& gSpareParsers = *new std::vector<wslay_frame_context_ptr>;
constexpr std::size_t kMaxSpareParsers = 64;
NwWebSocketRec* gActive = nullptr;  // the user whose frames are being read or written

ssize_t recvFromRead(std::uint8_t* buf, std::size_t len, int, void*) {
  NwWebSocketRec* ws = gActive;
  std::size_t n = std::min(len, ws->inLeft);
  if (n == 0) return 0;  // the parser then waits for the next read
  std::memcpy(buf, ws->in, n);
  ws->in += n;
  ws->inLeft -= n;
  ws->fed += n;
  return static_cast<ssize_t>(n);
}

// A header whose payload follows is held and written with it, in one call; what the socket
// does not take of the header goes before the payload next time.
ssize_t sendToSocket(const std::uint8_t* data, std::size_t len, int flags, void*) {
  NwWebSocketRec* ws = gActive;
  if ((flags & WSLAY_MSG_MORE) && len <= sizeof ws->header) {
    std::memcpy(ws->header, data, len);
    ws->headerLen = static_cast<std::uint8_t>(len);
    return static_cast<ssize_t>(len);
  }
  iovec parts[2] = {{ws->header, ws->headerLen}, {const_cast<std::uint8_t*>(data), len}};
  msghdr m{};
  m.msg_iov = ws->headerLen ? parts : parts + 1;
  m.msg_iovlen = ws->headerLen ? 2 : 1;
  ssize_t n = ::sendmsg(ws->owner->cnct_socket, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ws->sendErr = errno;
    return -1;
  }
  auto sent = static_cast<std::size_t>(n);
  if (sent < ws->headerLen) {
    std::memmove(ws->header, ws->header + sent, ws->headerLen - sent);
    ws->headerLen = static_cast<std::uint8_t>(ws->headerLen - sent);
    return -1;
  }
  sent -= ws->headerLen;
  ws->headerLen = 0;
  return sent > 0 ? static_cast<ssize_t>(sent) : -1;
}

// Server frames are never masked.
int noMask(std::uint8_t*, std::size_t, void*) { return -1; }

bool haveParser(NwWebSocketRec* ws) {
  if (ws->frame) return true;
  static const wslay_frame_callbacks kCallbacks = {sendToSocket, recvFromRead, noMask};
  ws->fed = ws->parsed = 0;
  if (gSpareParsers.empty()) return wslay_frame_context_init(&ws->frame, &kCallbacks, nullptr) == 0;
  ws->frame = gSpareParsers.back();
  gSpareParsers.pop_back();
  return true;
}

// With nothing part-way in or out, the user gives its parser back.
void restIfIdle(NwWebSocketRec* ws) {
  if (!ws->frame || ws->inFrame || ws->fed != ws->parsed || ws->outBusy || ws->pongDue)
    return;
  if (gSpareParsers.size() < kMaxSpareParsers)
    gSpareParsers.push_back(ws->frame);
  else
    wslay_frame_context_free(ws->frame);
  ws->frame = nullptr;
}

// A frame's header as the parser took it: the minimal length encoding (which it requires) and
// the mask key.
std::uint64_t headerLength(const wslay_frame_iocb& f) {
  std::uint64_t n = 2;
  if (f.payload_length >= 65536)
    n += 8;
  else if (f.payload_length >= 126)
    n += 2;
  return n + (f.mask ? 4 : 0);
}

// The next frame out is a control frame; only when nothing is part-way out.
void startControl(NwWebSocketRec* ws, std::uint8_t opcode, std::string payload) {
  ws->outOpcode = opcode;
  ws->outControl = std::move(payload);
  ws->outLen = ws->outLeft = ws->outControl.size();
  ws->outBusy = true;
  if (opcode == WSLAY_CONNECTION_CLOSE) ws->closeSent = true;
}

std::string closePayload(std::uint16_t code) {
  return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

int sendFrames(NwCnctRec* rec);

// Closes with `code` (a close frame, when nothing is part-way out) and drops the connection.
int refuse(NwCnctRec* rec, std::uint16_t code, const char* why) {
  char ip[kNwAddrTextSize];
  NwGetIPAddress(rec->self, ip);
  LogString(0, "WebSock", "%s sent %s, closed with %u", NwShownAddress(ip).c_str(), why, code);
  NwWebSocketRec* ws = rec->ws.get();
  if (!ws->outBusy && !ws->closeSent && haveParser(ws)) {
    startControl(ws, WSLAY_CONNECTION_CLOSE, closePayload(code));
    sendFrames(rec);
  }
  nwMarkFailed(rec);
  nwCallKill(rec);
  return -1;
}

// Why a client frame that begins is refused: its close code and the reason, or code 0.
std::pair<std::uint16_t, const char*> frameRefusal(const NwWebSocketRec& ws,
                                                   const wslay_frame_iocb& f) {
  if (!f.mask) return {WSLAY_CODE_PROTOCOL_ERROR, "an unmasked frame"};
  if (f.rsv != 0) return {WSLAY_CODE_PROTOCOL_ERROR, "a frame with reserved bits"};
  switch (f.opcode) {
    case WSLAY_TEXT_FRAME: return {WSLAY_CODE_UNSUPPORTED_DATA, "a text frame"};
    case WSLAY_BINARY_FRAME:
      if (ws.inMessage) return {WSLAY_CODE_PROTOCOL_ERROR, "a message inside a message"};
      break;
    case WSLAY_CONTINUATION_FRAME:
      if (!ws.inMessage) return {WSLAY_CODE_PROTOCOL_ERROR, "a continuation of nothing"};
      break;
    case WSLAY_CONNECTION_CLOSE: case WSLAY_PING: case WSLAY_PONG: return {0, nullptr};
    default: return {WSLAY_CODE_PROTOCOL_ERROR, "an unknown opcode"};
  }
  if (f.payload_length > limits::kMaxWebSocketFrame)
    return {WSLAY_CODE_MESSAGE_TOO_BIG, "a frame over the cap"};
  return {0, nullptr};
}

void writeNextPass(NwCnctRec* rec) {
  if (rec->listedForWrite) return;
  rec->listedForWrite = true;
  gNwWritePending.push_back(rec->self);
}

// A whole control frame arrived. A ping is answered with a pong (the last ping's, when several
// come before the answer leaves). A close is answered with a close; the connection ends at the
// next pass, so what the client sent before it is still read, as a TCP user's bytes before its
// end are. 1 after a close.
int onControl(NwCnctRec* rec) {
  NwWebSocketRec* ws = rec->ws.get();
  if (ws->inOpcode == WSLAY_PING) {
    ws->pongDue = true;
    ws->pong = ws->control;
    writeNextPass(rec);
  } else if (ws->inOpcode == WSLAY_CONNECTION_CLOSE) {
    if (!ws->outBusy && !ws->closeSent) {
      bool coded = ws->control.size() >= 2;
      startControl(ws, WSLAY_CONNECTION_CLOSE,
                   coded ? ws->control.substr(0, 2) : closePayload(WSLAY_CODE_NORMAL_CLOSURE));
      sendFrames(rec);
    }
    ws->peerClosed = true;
    writeNextPass(rec);
    return 1;
  }
  return 0;
}

// Takes n bytes off their frames: the client's bytes into gPayload (*got of them), control
// frames answered. -1 when the connection was closed for what came, 1 when the client closed
// it (what came before stands).
int unwrap(NwCnctRec* rec, const std::uint8_t* data, std::size_t n, std::size_t* got) {
  NwWebSocketRec* ws = rec->ws.get();
  gActive = ws;
  *got = 0;
  if (!haveParser(ws)) {
    nwFailRead(rec, ENOMEM);
    return -1;
  }
  ws->in = data;
  ws->inLeft = n;
  for (;;) {
    wslay_frame_iocb f{};
    ssize_t r = wslay_frame_recv(ws->frame, &f);
    if (r == WSLAY_ERR_WANT_READ) return 0;
    if (r < 0) return refuse(rec, WSLAY_CODE_PROTOCOL_ERROR, "a malformed frame");
    if (!ws->inFrame) {
      if (auto [code, why] = frameRefusal(*ws, f); code != 0) return refuse(rec, code, why);
      ws->inFrame = true;
      ws->inOpcode = f.opcode;
      ws->inPayloadOff = 0;
      ws->parsed += headerLength(f);
      ws->control.clear();
      if (!wslay_is_ctrl_frame(f.opcode)) ws->inMessage = !f.fin;
    }
    ws->parsed += f.data_length;
    ws->inPayloadOff += f.data_length;
    if (wslay_is_ctrl_frame(ws->inOpcode)) {
      ws->control.append(reinterpret_cast<const char*>(f.data), f.data_length);
    } else {
      std::memcpy(gPayload + *got, f.data, f.data_length);
      *got += f.data_length;
    }
    if (ws->inPayloadOff < f.payload_length) continue;
    ws->inFrame = false;
    if (wslay_is_ctrl_frame(ws->inOpcode))
      if (int closed = onControl(rec)) return closed;
  }
}

// Writes the frame part-way out, then a pong that waits, then the send queue as one frame,
// until the socket takes no more or a close frame has gone. 0, or the write's error.
int sendFrames(NwCnctRec* rec) {
  NwWebSocketRec* ws = rec->ws.get();
  gActive = ws;
  for (;;) {
    if (!ws->outBusy) {
      if (ws->closeSent) {
        return 0;
      } else if (ws->pongDue) {
        ws->pongDue = false;
        startControl(ws, WSLAY_PONG, std::move(ws->pong));
      } else if (nwQueued(rec) > 0 && !rec->errDscnct) {
        ws->outOpcode = WSLAY_BINARY_FRAME;
        ws->outLen = ws->outLeft = nwQueued(rec);
        ws->outBusy = true;
      } else {
        return 0;
      }
    }
    bool data = ws->outOpcode == WSLAY_BINARY_FRAME;
    wslay_frame_iocb f{};
    f.fin = 1;
    f.opcode = ws->outOpcode;
    f.payload_length = ws->outLen;
    f.data = data ? rec->sendBuffer.data() + rec->sndHead
                  : reinterpret_cast<const std::uint8_t*>(ws->outControl.data()) +
                        (ws->outLen - ws->outLeft);
    f.data_length = ws->outLeft;
    ssize_t r = wslay_frame_send(ws->frame, &f);
    if (r < 0) return ws->sendErr ? ws->sendErr : (r == WSLAY_ERR_WANT_WRITE ? 0 : EIO);
    if (data) nwConsumeSent(rec, static_cast<std::uint32_t>(r));
    ws->outLeft -= static_cast<std::uint64_t>(r);
    if (ws->outLeft > 0) return ws->sendErr;
    ws->outBusy = false;
  }
}

// The client's bytes of n raw bytes, deciphered into the receive buffer.
int takeIn(NwCnctRec* rec, const std::uint8_t* raw, std::size_t n) {
  std::size_t got = 0;
  if (unwrap(rec, raw, n, &got) < 0) return 0;
  int err = got > 0 ? nwDecipherReceived(rec, gPayload, static_cast<std::uint32_t>(got)) : 0;
  restIfIdle(rec->ws.get());
  return err;
}

}  // namespace

NwCnctRec* nwAddWebSocket(int sock, const in6_addr& peerAddr, const std::uint8_t* early,
                          std::size_t earlyLen) {
  NwCnctRec* rec = nwAddConnection(sock, NWWebSocket);
  if (!rec) {
    ::close(sock);
    return nullptr;
  }
  rec->ws.reset(new (std::nothrow) NwWebSocketRec(rec));
  rec->peerAddr = peerAddr;
  if (!rec->ws || nwCallNewUser(rec) != 0) {
    nwRemoveConnection(rec);
    return nullptr;
  }
  if (earlyLen > sizeof gPayload)
    refuse(rec, WSLAY_CODE_MESSAGE_TOO_BIG, "too much behind its handshake");
  else if (earlyLen > 0)
    takeIn(rec, early, earlyLen);
  return rec;
}

int nwReadWeb(NwCnctRec* rec) {
  if (rec->rcvRawBufferLvl >= limits::kConnRecvBuffer || rec->ws->peerClosed) return 0;
  // No more raw bytes than the receive buffer takes: their payload is never more.
  ssize_t n = ::recv(rec->cnct_socket, gRaw, limits::kConnRecvBuffer - rec->rcvRawBufferLvl, 0);
  if (n == 0) return nwFailRead(rec, 0);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return nwFailRead(rec, errno);
  }
  return takeIn(rec, gRaw, static_cast<std::size_t>(n));
}

int nwWriteWeb(NwCnctRec* rec) {
  NwWebSocketRec* ws = rec->ws.get();
  if (ws->peerClosed) return nwFailRead(rec, 0);
  if (!haveParser(ws)) {
    LogError(ENOMEM, "Connection lost, closing route");
    nwMarkFailed(rec);
    return nwCallKill(rec);
  }
  int err = sendFrames(rec);
  if (err == 0) {
    restIfIdle(ws);
    return 0;
  }
  if (err != ECONNRESET && err != EPIPE) LogError(err, "Connection lost, closing route");
  nwMarkFailed(rec);
  return nwCallKill(rec);
}

bool nwWebWantsWrite(const NwCnctRec* rec) {
  return rec->ws && (rec->ws->pongDue || rec->ws->outBusy || rec->ws->peerClosed);
}

// What the socket takes of the queue goes first, so a last refusal ("Kill") is read before
// the close.
void nwWebFarewell(NwCnctRec* rec) {
  NwWebSocketRec* ws = rec->ws.get();
  if (rec->errDscnct || ws->closeSent || !haveParser(ws)) return;
  ws->pongDue = false;
  if (sendFrames(rec) != 0 || ws->outBusy || nwQueued(rec) > 0) return;
  startControl(ws, WSLAY_CONNECTION_CLOSE, closePayload(WSLAY_CODE_NORMAL_CLOSURE));
  sendFrames(rec);
}
