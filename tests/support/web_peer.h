// A raw peer of the web listener for tests: it connects without blocking (from a chosen
// loopback address when asked), sends bytes exactly as given and keeps what comes back, so a
// test drives it between server passes in-process or against a real process; and the pieces
// to read an HTTP answer and to build WebSocket frames by hand, broken ones included.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class WebPeer {
 public:
  WebPeer() = default;
  ~WebPeer();
  WebPeer(const WebPeer&) = delete;
  WebPeer& operator=(const WebPeer&) = delete;

  // Starts connecting to 127.0.0.1:port from `from` (another loopback address, or any), or
  // to [::1]:port when `from` is "::1". Returns 0 or the system error number.
  int Connect(std::uint16_t port, const std::string& from = "");
  void Send(std::string_view bytes) { out_ += bytes; }
  // Writes what is queued and reads what came, never blocking; false once the server closed.
  bool Poll();
  // Waits up to ms for the socket, then polls.
  bool PollWait(int ms);
  const std::string& received() const { return in_; }
  bool closed() const { return closed_; }
  void Close();

 private:
  int fd_ = -1;
  bool closed_ = false;
  std::string out_, in_;
};

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::size_t length = 0;  // bytes of the reply, head and body
};

// The first whole reply in `bytes`, or nothing while it is still coming. A HEAD's reply has no
// body, whatever its Content-Length says; a reply without a length runs to the close.
std::optional<HttpReply> ParseHttpReply(std::string_view bytes, bool head = false,
                                        bool closed = false);

// A request of `method` for `path` with the given extra header lines ("Name: value\r\n"...).
std::string HttpRequest(std::string_view method, std::string_view path,
                        std::string_view headers = "");

// One WebSocket frame: fin, opcode, masked as a client's must be unless `mask` is false, and a
// payload length field that says `declared` bytes when given (the payload may be shorter).
std::string WsFrame(std::uint8_t opcode, std::string_view payload, bool mask = true,
                    bool fin = true, std::optional<std::uint64_t> declared = std::nullopt);

// The opening request for /ws with a valid key.
std::string WsHandshake();

// The frames in a server's bytes that follow its handshake answer: each frame's opcode and
// payload; `rest` gets the bytes of an unfinished frame.
struct WsFrameRec {
  std::uint8_t opcode;
  std::string payload;
};
std::vector<WsFrameRec> WsReadFrames(std::string_view bytes, std::string* rest = nullptr);
