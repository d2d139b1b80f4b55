/*
 * Acts as a scripted directory peer behind a non-blocking loopback listener. Poll accepts a new
 * connection only when none is held, resetting both cipher streams and all buffers for it. It then
 * flushes queued ciphertext and reads everything available, deciphering whole blocks in place.
 * parse cuts complete frames from the deciphered front of in_ into messages_, which Take hands
 * over. Frame and Queue build what goes out, and Hangup frees the slot so the next Poll may
 * accept.
 */
#include "support/directory_stub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Writes the bytes big-endian: 0x30 becomes 00 00 00 30.
void putU32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

std::uint32_t getU32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
  return v;
}

}  // namespace

DirectoryStub::DirectoryStub() {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 4) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;  // port() stays 0 and the test fails on it
  port_ = ntohs(addr.sin_port);
}

DirectoryStub::~DirectoryStub() {
  Hangup();
  if (listenFd_ >= 0) ::close(listenFd_);
}

void DirectoryStub::Poll() {
  // After Hangup, fd_ is -1, so the next waiting site is taken here.
  if (fd_ < 0) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    fd_ = fd;
    ++accepted_;
    peerClosed_ = false;
    send_ = EnStream();
    recv_ = EnStream();
    out_.clear();
    in_.clear();
    ready_ = 0;
    messages_.clear();
  }
  while (!out_.empty()) {
    ssize_t n = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    // On a full socket or an error, the rest stays in out_ for the next Poll.
    if (n <= 0) break;
    out_.erase(0, static_cast<std::size_t>(n));
  }
  char buf[16384];
  for (;;) {
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    // End of stream or a real error marks the peer closed; EAGAIN only ends this pass.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      peerClosed_ = true;
      break;
    }
    if (n < 0) break;
    const char* p = buf;
    // The connection's first byte is the clear salt and is consumed before any deciphering.
    if (!recv_.started()) {
      recv_.Start(EnStream::Role::Receive, static_cast<std::uint8_t>(*p++));
      --n;
    }
    in_.append(p, static_cast<std::size_t>(n));
    // Only whole blocks are deciphered: with 16-byte blocks, 40 pending bytes decipher 32 and
    // leave 8 for later.
    std::size_t whole = (in_.size() - ready_) / kEnBlockSize * kEnBlockSize;
    recv_.Decrypt(reinterpret_cast<std::uint8_t*>(in_.data()) + ready_, whole);
    ready_ += whole;
  }
  parse();
}

void DirectoryStub::parse() {
  while (ready_ >= 12) {
    std::uint32_t length = getU32(in_, 4);
    // A length under the 12-byte header or beyond the deciphered bytes stops parsing until more
    // arrive.
    if (length < 12 || length > ready_) return;
    // The length is read at offset 4 and the code at offset 8, and the first four bytes are not
    // checked.
    messages_.push_back({getU32(in_, 8), length, in_.substr(12, length - 12)});
    in_.erase(0, length);
    ready_ -= length;
  }
}

std::vector<DirectoryStub::Message> DirectoryStub::Take() {
  std::vector<Message> out;
  out.swap(messages_);
  return out;
}

std::string DirectoryStub::Frame(std::uint32_t code, std::string_view payload,
                                 std::optional<std::uint32_t> length) {
  // The size is rounded up to 16, so a 5-byte payload gives 12 + 5 = 17, then 32.
  std::size_t padded = (12 + payload.size() + 15) / 16 * 16;
  std::string m = "KvDr";
  // A given length goes into the header unchanged, while the padding still follows the real size.
  putU32(m, length.value_or(static_cast<std::uint32_t>(padded)));
  putU32(m, code);
  m.append(payload);
  m.resize(padded, '\0');
  return m;
}

void DirectoryStub::Queue(std::string_view plain) {
  if (!send_.started()) {
    // A fixed salt is sent in clear ahead of the first ciphertext.
    std::uint8_t salt = 77;
    send_.Start(EnStream::Role::Send, salt);
    out_.push_back(static_cast<char>(salt));
  }
  std::size_t at = out_.size();
  out_.append(plain);
  // Only the newly appended bytes are enciphered, in place.
  send_.Encrypt(reinterpret_cast<std::uint8_t*>(out_.data()) + at, plain.size());
}

void DirectoryStub::Hangup() {
  // peerClosed_ is left as is here; the next accept resets it.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}
