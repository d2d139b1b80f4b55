// A directory server stand-in for tests: it listens on a free loopback port, takes one site's
// connection at a time, and speaks the directory protocol under the connection cipher as any
// peer must (its first byte each way is the clear salt). It never blocks, so a test pumps it
// between server passes. Messages are framed here on their own, not by the server's code, so
// a wrong layout on the server's side shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cipher.h"

class DirectoryStub {
 public:
  // One message a site sent: its code, its declared length and the bytes after the header.
  struct Message {
    std::uint32_t code = 0;
    std::uint32_t length = 0;
    std::string payload;
  };

  DirectoryStub();  // listening on 127.0.0.1, a port of the system's choice
  ~DirectoryStub();
  DirectoryStub(const DirectoryStub&) = delete;
  DirectoryStub& operator=(const DirectoryStub&) = delete;

  std::uint16_t port() const { return port_; }

  // Accepts a waiting site, writes what is queued, reads and deciphers what came.
  void Poll();

  int accepted() const { return accepted_; }          // connections taken so far
  bool connected() const { return fd_ >= 0 && !peerClosed_; }
  bool peerClosed() const { return peerClosed_; }     // the site closed the current one

  // The messages the site sent on the current connection, taken.
  std::vector<Message> Take();

  // A message as a directory frames it: "KvDr", Length (the padded size unless given), the
  // code, the payload and zeros to a multiple of 16.
  static std::string Frame(std::uint32_t code, std::string_view payload,
                           std::optional<std::uint32_t> length = std::nullopt);
  // Enciphers plain bytes (a multiple of 16) for the site; the first queue starts with the
  // salt. They leave at the next Poll.
  void Queue(std::string_view plain);
  // Closes the current connection, as a directory does when it is done.
  void Hangup();

 private:
  void parse();

  int listenFd_ = -1;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  int accepted_ = 0;
  bool peerClosed_ = false;
  EnStream send_, recv_;
  std::string out_;    // enciphered, not yet written
  std::string in_;     // received, the deciphered bytes first
  std::size_t ready_ = 0;  // deciphered bytes at the front of in_
  std::vector<Message> messages_;
};
