// A client's end of a connection to the server. It connects without blocking and moves bytes
// only when polled, so one thread can drive clients and server passes in turn. What it sends
// is enciphered after one clear salt byte; what it receives begins with the server's salt and
// is deciphered block by block. Over TCP, or as a browser connects: through the web listener's
// WebSocket, where the same bytes travel in frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/cipher.h"

struct wslay_frame_context;

// What a WebSocket's frame parser reads from, and where frames are written.
struct ClWsIo {
  const std::uint8_t* in = nullptr;
  std::size_t left = 0;
  std::vector<std::uint8_t>* out = nullptr;
};

// Reads "host[:port]" as the client programs take it: "[v6]:port" or "[v6]" for an IPv6
// address with or without a port, a bare IPv6 address (two colons or more) with none. The host
// comes without brackets; the port is defaultPort when none is given, else 1 to 65535. False
// for an empty host, an unclosed bracket or a bad port.
bool ClSplitHostPort(std::string_view arg, std::uint16_t defaultPort, std::string& host,
                     std::uint16_t& port);
// The other way: "host:port", an IPv6 address in brackets ("[::1]:12005").
std::string ClJoinHostPort(const std::string& host, std::uint16_t port);

class ClientTransport {
 public:
  ClientTransport() = default;
  ~ClientTransport();
  ClientTransport(const ClientTransport&) = delete;
  ClientTransport& operator=(const ClientTransport&) = delete;

  // Starts connecting to host and port: the host is an IPv6 address (bare or in brackets), a
  // dotted IPv4 address, or a name (its IPv4 address; its IPv6 address when it has none).
  // Returns 0, -1 for an unknown host, or the system error number.
  int Connect(const std::string& host, std::uint16_t port);
  // Connects to the web listener at host:port and asks for a WebSocket at `path`. What Send
  // queues leaves in masked binary frames once the server has agreed (with `eager`, at once
  // behind the request, as a client that does not wait would send it); what arrives is taken
  // out of the server's frames, and pings are answered. Returns as Connect.
  int ConnectWebSocket(const std::string& host, std::uint16_t port,
                       const std::string& path = "/ws", bool eager = false);
  // WebSocket: frames also end at these offsets of the outgoing byte stream (the salt is byte
  // 0), so the bytes can be cut anywhere.
  void SetFrameCuts(std::vector<std::size_t> cuts) { cuts_ = std::move(cuts); }
  // WebSocket: the status of the server's answer to the request (101 when it agreed, 0 before
  // one came), and the code of the close frame it sent (0 before one came).
  int httpStatus() const { return httpStatus_; }
  std::uint16_t closeCode() const { return closeCode_; }

  // The sending salt; by default a random one. Only before the first Send.
  void SetSalt(std::uint8_t salt) { salt_ = salt; }

  // Enciphers and queues len bytes, a multiple of 16 (-50 otherwise); the first call queues
  // the salt before them. Nothing leaves until Poll.
  int Send(const void* data, std::size_t len);
  // Writes at most this many bytes a poll (0: all that the socket takes), so a test can
  // dribble a stream to the server a piece at a time.
  void SetWriteChunk(std::size_t max) { writeChunk_ = max; }
  // Queues bytes exactly as given, outside the cipher (and, over a WebSocket, outside any
  // frame): for a peer that misbehaves on purpose.
  void SendRaw(const void* data, std::size_t len);

  // One step, never blocking: completes the connect, writes what is queued, reads what has
  // arrived. Returns 0, or the error that ended the connection (also kept in error()).
  int Poll();
  // Waits up to ms milliseconds for the socket to be ready, then polls.
  int PollWait(int ms);

  bool connected() const { return fd_ >= 0 && !connecting_ && !closed_; }
  // The server closed the connection or it failed.
  bool closed() const { return closed_; }
  int error() const { return error_; }
  int fd() const { return fd_; }

  // Deciphered bytes ready, and taking them.
  std::size_t Available() const { return ready_; }
  std::string Take(std::size_t max = static_cast<std::size_t>(-1));

  // Closes the socket now; with reset, the server sees a reset instead of an orderly close.
  void Close(bool reset = false);

 private:
  int fail(int err);
  int finishConnect();
  int flush();
  int drain();
  void absorb(const std::uint8_t* p, std::size_t n);
  int takeHandshake(const std::uint8_t* p, std::size_t n);
  int unwrap(const std::uint8_t* p, std::size_t n);
  void frameOut(std::uint8_t opcode, const std::uint8_t* data, std::size_t len);
  void frameStream();

  int fd_ = -1;
  bool connecting_ = false;
  bool closed_ = false;
  int error_ = 0;
  int salt_ = -1;  // -1: pick at the first Send
  EnStream send_;
  EnStream recv_;
  std::vector<std::uint8_t> out_;
  std::vector<std::uint8_t> in_;  // deciphered bytes first, then a partial block
  std::size_t ready_ = 0;
  std::size_t writeChunk_ = 0;

  // WebSocket
  bool ws_ = false;
  bool wsOpen_ = false;   // the server agreed
  bool wsEager_ = false;  // frames go out before it has
  std::string wsAccept_;  // the Sec-WebSocket-Accept its answer must carry
  std::string wsHead_;    // its answer, until the blank line
  int httpStatus_ = 0;
  std::uint16_t closeCode_ = 0;
  wslay_frame_context* frame_ = nullptr;
  std::vector<std::uint8_t> stream_;  // enciphered bytes not framed yet
  std::size_t streamPos_ = 0;         // their offset in the outgoing stream
  std::vector<std::size_t> cuts_;
  ClWsIo wsIo_;
  std::string control_;  // a control frame's payload as it comes
  int inOpcode_ = -1;    // the frame coming in; -1 between frames
  std::uint64_t inGot_ = 0;
};
