#include "client/transport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

namespace {

int resolve(const std::string& host, in_addr* out) {
  if (inet_aton(host.c_str(), out)) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return -1;
  *out = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return 0;
}

}  // namespace

int ClientTransport::Connect(const std::string& host, std::uint16_t port) {
  Close();
  closed_ = false;
  error_ = 0;
  send_ = EnStream();
  recv_ = EnStream();
  out_.clear();
  in_.clear();
  ready_ = 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (resolve(host, &addr.sin_addr) != 0) return -1;
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return fail(errno);
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return 0;
  if (errno != EINPROGRESS) return fail(errno);
  connecting_ = true;
  return 0;
}

int ClientTransport::Send(const void* data, std::size_t len) {
  if (len % kEnBlockSize != 0 || (len && !data)) return -50;
  if (!send_.started()) {
    if (salt_ < 0) salt_ = static_cast<int>(std::random_device{}() % 256);
    send_.Start(EnStream::Role::Send, static_cast<std::uint8_t>(salt_));
    out_.push_back(static_cast<std::uint8_t>(salt_));
  }
  std::size_t at = out_.size();
  out_.resize(at + len);
  if (len) std::memcpy(&out_[at], data, len);
  send_.Encrypt(&out_[at], len);
  return 0;
}

void ClientTransport::SendRaw(const void* data, std::size_t len) {
  auto p = static_cast<const std::uint8_t*>(data);
  out_.insert(out_.end(), p, p + len);
}

int ClientTransport::fail(int err) {
  closed_ = true;
  if (!error_) error_ = err;
  return err;
}

int ClientTransport::finishConnect() {
  pollfd p{fd_, POLLOUT, 0};
  if (poll(&p, 1, 0) <= 0) return 0;  // still connecting
  int err = 0;
  socklen_t len = sizeof err;
  getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
  if (err) return fail(err);
  connecting_ = false;
  return 0;
}

int ClientTransport::flush() {
  while (!out_.empty()) {
    ssize_t n = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      if (errno == EINTR) continue;
      return fail(errno);
    }
    out_.erase(out_.begin(), out_.begin() + n);
  }
  return 0;
}

int ClientTransport::drain() {
  std::uint8_t buf[16384];
  for (;;) {
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n == 0) return fail(0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      if (errno == EINTR) continue;
      return fail(errno);
    }
    const std::uint8_t* p = buf;
    if (!recv_.started()) {
      recv_.Start(EnStream::Role::Receive, *p++);
      --n;
    }
    in_.insert(in_.end(), p, p + n);
    std::size_t whole = (in_.size() - ready_) / kEnBlockSize * kEnBlockSize;
    recv_.Decrypt(in_.data() + ready_, whole);
    ready_ += whole;
  }
}

int ClientTransport::Poll() {
  if (fd_ < 0 || closed_) return error_;
  if (connecting_ && (finishConnect() || connecting_)) return error_;
  if (flush()) return error_;
  drain();
  return error_;
}

int ClientTransport::PollWait(int ms) {
  if (fd_ < 0 || closed_) return error_;
  short want = POLLIN;
  if (connecting_ || !out_.empty()) want |= POLLOUT;
  pollfd p{fd_, want, 0};
  poll(&p, 1, ms);
  return Poll();
}

std::string ClientTransport::Take(std::size_t max) {
  std::size_t n = std::min(max, ready_);
  std::string s(reinterpret_cast<const char*>(in_.data()), n);
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
  ready_ -= n;
  return s;
}

void ClientTransport::Close(bool reset) {
  if (fd_ < 0) return;
  if (reset) {
    linger lin{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
  }
  ::close(fd_);
  fd_ = -1;
  connecting_ = false;
  closed_ = true;
}
