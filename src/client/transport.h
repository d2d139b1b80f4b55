// A client's end of a connection to the server. It connects without blocking and moves bytes
// only when polled, so one thread can drive clients and server passes in turn. What it sends
// is enciphered after one clear salt byte; what it receives begins with the server's salt and
// is deciphered block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/cipher.h"

class ClientTransport {
 public:
  ClientTransport() = default;
  ~ClientTransport() { Close(); }
  ClientTransport(const ClientTransport&) = delete;
  ClientTransport& operator=(const ClientTransport&) = delete;

  // Starts connecting to host (dotted IPv4 or a name) and port. Returns 0, -1 for an unknown
  // host, or the system error number.
  int Connect(const std::string& host, std::uint16_t port);

  // The sending salt; by default a random one. Only before the first Send.
  void SetSalt(std::uint8_t salt) { salt_ = salt; }

  // Enciphers and queues len bytes, a multiple of 16 (-50 otherwise); the first call queues
  // the salt before them. Nothing leaves until Poll.
  int Send(const void* data, std::size_t len);
  // Queues bytes exactly as given, outside the cipher: for a peer that misbehaves on purpose.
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
};
