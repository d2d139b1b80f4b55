#include "session/cgi.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/cgi_records.h"
#include "core/clock.h"
#include "core/limits.h"
#include "core/file_save.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/settings.h"
#include "net/net.h"
#include "users/send.h"
#include "users/users.h"

std::list<USCGIRec> gCgiList;

void UsCGIChannel::reset(int fd) {
  if (fd_ >= 0) {
    NwRmvReadChannel(fd_);
    ::close(fd_);
  }
  fd_ = fd;
}

namespace {

// The most bytes read from a pipe at once; each piece read is one "Post".
constexpr std::size_t kCGIChunk = 2048;

// ---- Replies ------------------------------------------------------------------------------

void sendPost(USUserRec* user, const std::uint8_t (&ident)[4], std::string_view text) {
  PrSv_PostRec post;
  std::copy(std::begin(ident), std::end(ident), post.ident);
  post.post.assign(text);
  UsSend(user, Msg_Post, PrEncode(post));
}

// The reply of a request that starts nothing: the failure text, then the end marker.
int cgiFailure(USUserRec* user, const PrCl_PostRec& req, const char* why = nullptr) {
  sendPost(user, req.ident, "error=\"CGI Failure\"");
  sendPost(user, req.ident, {});
  if (why)
    LogString(user->ref, "cgierr", "CGI Failure: %s", why);
  else
    LogString(user->ref, "cgierr", "CGI Failure");
  return 0;
}

// One "Post" to the program's user. A user found gone is forgotten, and so is everything
// the program writes after that.
void cgiSend(USCGIRec& rec, std::string_view text) {
  if (rec.user == 0) return;
  USUserRec* u = usIsUser(rec.user);
  if (!u || u->seq != rec.userSeq) {
    rec.user = 0;
    return;
  }
  sendPost(u, rec.ident, text);
}

// ---- What may run -------------------------------------------------------------------------

// A folder that is not set, missing or the filesystem root runs nothing.
bool cgiFolderUsable() { return FolderIsUsable(std::string(gCGIPath.view())); }

// A name from a client may only name a file of the folder itself.
bool cgiNameUsable(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos;
}

std::size_t cgiRunningFor(const USUserRec* user) {
  return static_cast<std::size_t>(std::count_if(
      gCgiList.begin(), gCgiList.end(),
      [&](const USCGIRec& r) { return r.user == user->ref && r.userSeq == user->seq; }));
}

// ---- The program's environment ------------------------------------------------------------

using CgiVariable = std::pair<const char*, std::optional<std::string>>;

// The search path a program gets: the system's usual folders, nothing of the server's own.
constexpr char kCgiPath[] = "/usr/local/bin:/usr/bin:/bin";

// The CGI/1.0 variables in the order they are set. One without a value is not set. An IPv6
// address stands bare in REMOTE_ADDR and in brackets in SERVER_NAME, which names a host.
std::vector<CgiVariable> cgiVariables(const USUserRec* user, const PrCl_PostRec& req) {
  std::string name(req.cgiName.view());
  auto authed = [&](std::string_view value) {
    return user->authName.empty() ? std::nullopt : std::optional<std::string>(value);
  };
  return {
      {"SERVER_SOFTWARE", "vordad/1.0"},
      {"GATEWAY_INTERFACE", "CGI/1.0"},
      {"REQUEST_METHOD", "POST"},
      {"PATH_INFO", std::string(gCGIPath.view()) + name},
      {"QUERY_STRING", ""},
      {"SERVER_PROTOCOL", "vorda/1.0"},
      {"REMOTE_ADDR", std::string(user->address.view())},
      {"SCRIPT_NAME", name},
      {"SERVER_NAME", gBindAddress.empty() ? "0.0.0.0" : NwShownAddress(gBindAddress.view())},
      {"VORDA_SERVER", "1.0"},
      {"SERVER_PORT", std::to_string(gBindPort)},
      {"AUTH_TYPE", authed("Basic")},
      {"REMOTE_USER", authed(user->authName.view())},
      {"CONTENT_LENGTH", std::to_string(req.post.size())},
      {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
      {"HTTP_ACCEPT", "*/*"},
  };
}

// The program's whole environment: the CGI variables and a search path, nothing inherited, so
// no secret or setting of the server's own environment reaches a program (and a REMOTE_USER
// there never passes for a user who did not authenticate). Built before the fork, so the
// child only executes.
std::vector<std::string> cgiEnvironment(const USUserRec* user, const PrCl_PostRec& req) {
  std::vector<std::string> env;
  for (auto& [name, value] : cgiVariables(user, req))
    if (value) env.push_back(std::string(name) + "=" + *value);
  env.push_back(std::string("PATH=") + kCgiPath);
  return env;
}

// ---- Starting -----------------------------------------------------------------------------

// The three pipes of one program, each made close-on-exec. The server's ends are taken into
// the record; what is left here is closed when it goes.
struct CgiPipes {
  int in[2] = {-1, -1};   // the program reads [0], the server writes [1]
  int out[2] = {-1, -1};  // the server reads [0], the program writes [1]
  int err[2] = {-1, -1};  // the same, for its error output
  CgiPipes() = default;
  CgiPipes(const CgiPipes&) = delete;
  CgiPipes& operator=(const CgiPipes&) = delete;
  ~CgiPipes() {
    for (int* p : {in, out, err})
      for (int i : {0, 1})
        if (p[i] >= 0) ::close(p[i]);
  }

  // The server's ends are non-blocking, so no pipe can hold up the loop.
  bool make() {
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0)
      return false;
    ::fcntl(in[1], F_SETPIPE_SZ, limits::kCGIInputPipe);  // a smaller pipe is only a hint
    for (int fd : {in[1], out[0], err[0]})
      if (::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) return false;
    return true;
  }

  static int take(int& fd) { return std::exchange(fd, -1); }
};

// Tells the server through the error pipe why the child did not become the program.
[[noreturn]] void cgiChildFails(int errFd, const char* line) {
  if (line[0] && ::write(errFd, line, std::strlen(line)) < 0) {
    // nobody left to tell
  }
  ::_exit(0);
}

[[noreturn]] void cgiChildFailsWith(int errFd, const char* what) {
  char line[256];
  std::snprintf(line, sizeof line, "%s %s", what, std::strerror(errno));
  cgiChildFails(errFd, line);
}

// The descriptor, or a copy of it at 3 or above when it is one of the standard three.
int cgiLift(int fd) { return fd > 2 ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

// The child: the pipes become its standard descriptors, nothing else of the server's
// survives the exec, and it runs "./NAME" in the CGI folder.
[[noreturn]] void cgiChild(const CgiPipes& p, const char* folder, const char* name,
                           const char* path, char* const argv[], char* const envp[]) {
  // Dispositions the server ignores would be inherited; a program expects the defaults
  // (with SIGCHLD ignored its own children's statuses are lost).
  for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGHUP, SIGTTIN, SIGTTOU}) std::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::setpgid(0, 0);  // its own group, so a runaway is killed with all it started
  int errFd = p.err[1];
  if (::close(p.in[1]) != 0 || ::close(p.out[0]) != 0 || ::close(p.err[0]) != 0)
    cgiChildFailsWith(errFd, "CGI Pipe failure");
  // All three lifted above 2 first: placing one on 0, 1 or 2 then never overwrites another.
  int in = cgiLift(p.in[0]), out = cgiLift(p.out[1]), err = cgiLift(p.err[1]);
  if (err >= 0) errFd = err;
  if (in < 0 || ::dup2(in, 0) < 0) cgiChildFailsWith(errFd, "CGI STDIN Pipe failure");
  if (out < 0 || ::dup2(out, 1) < 0) cgiChildFailsWith(errFd, "CGI STDOUT Pipe failure");
  if (err < 0 || ::dup2(err, 2) < 0) cgiChildFailsWith(errFd, "CGI STDERR Pipe failure");
  // Every server descriptor is close-on-exec already; this keeps it so for any added later.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  char line[700];
  if (::chdir(folder) != 0) {
    std::snprintf(line, sizeof line, "CGI directory %s (%s)", std::strerror(errno), folder);
    cgiChildFails(errFd, line);
  }
  ::execve(path, argv, envp);
  std::snprintf(line, sizeof line, "CGI Exec failure %s (%s)", std::strerror(errno), name);
  cgiChildFails(errFd, line);
}

// Writes what the program's input takes now. Once everything is written, or the program
// closed its input, the input is closed: a program that reads to the end sees the end.
void cgiFeed(USCGIRec& rec) {
  if (!rec.PostChan.open()) return;
  while (!rec.pending.empty()) {
    ssize_t n = ::write(rec.PostChan.fd(), rec.pending.data(), rec.pending.size());
    if (n > 0) {
      rec.pending.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      return;  // the rest when the program has read
    } else if (!(n < 0 && errno == EINTR)) {
      break;
    }
  }
  std::string().swap(rec.pending);
  rec.PostChan.reset();
}

int cgiStart(USUserRec* user, PrCl_PostRec& req) {
  // Everything that allocates happens before the fork, so nothing after it can fail halfway.
  std::list<USCGIRec> made(1);
  USCGIRec& rec = made.front();
  rec.cgiName = req.cgiName;
  rec.user = user->ref;
  rec.userSeq = user->seq;
  std::copy(std::begin(req.ident), std::end(req.ident), rec.ident);
  std::vector<std::string> env = cgiEnvironment(user, req);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string name(req.cgiName.view()), path = "./" + name, folder(gCGIPath.view());
  char* argv[] = {name.data(), nullptr};
  rec.pending = std::move(req.post);

  CgiPipes pipes;
  if (!pipes.make()) return cgiFailure(user, req);
  pid_t pid = ::fork();
  if (pid < 0) return cgiFailure(user, req);
  if (pid == 0) cgiChild(pipes, folder.c_str(), name.c_str(), path.c_str(), argv, envp.data());

  ::setpgid(pid, pid);  // here too, so the group exists before the server could signal it
  ++gMtCounters.cgiRuns;
  rec.pid = pid;
  rec.deadline = Now() + limits::kMaxCGISeconds;
  rec.RespChan.reset(CgiPipes::take(pipes.out[0]));
  rec.PostChan.reset(CgiPipes::take(pipes.in[1]));
  rec.ErrChan.reset(CgiPipes::take(pipes.err[0]));
  NwAddReadChannel(rec.ErrChan.fd());
  NwAddReadChannel(rec.RespChan.fd());
  gCgiList.splice(gCgiList.begin(), made);
  cgiFeed(rec);
  if (rec.PostChan.open()) NwAddWriteChannel(rec.PostChan.fd());  // wakes when it drains
  return 0;
}

// ---- Polling ------------------------------------------------------------------------------

// Reads up to a chunk: the count, 0 at the end (or on an error, which ends it too), -1 when
// nothing is there yet.
ssize_t cgiRead(const UsCGIChannel& ch, char* buf) {
  ssize_t n = ::read(ch.fd(), buf, kCGIChunk);
  if (n < 0) return (errno == EAGAIN || errno == EINTR) ? -1 : 0;
  return n;
}

// A piece of error output is logged and relayed as error="TEXT", TEXT up to a zero byte.
void cgiRelayError(USCGIRec& rec, std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::string_view line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  LogString(rec.user, "CGIERR", "%.*s", static_cast<int>(line.size()), line.data());
  cgiSend(rec, "error=\"" + std::string(text) + "\"");
}

// Reads one piece of error output; closes the error pipe at its end, which would otherwise
// wake the loop on every pass. Whether a piece came.
bool cgiPollError(USCGIRec& rec) {
  if (!rec.ErrChan.open()) return false;
  char buf[kCGIChunk];
  ssize_t n = cgiRead(rec.ErrChan, buf);
  if (n == 0) rec.ErrChan.reset();
  if (n <= 0) return false;
  rec.relayed += static_cast<std::size_t>(n);
  cgiRelayError(rec, std::string_view(buf, static_cast<std::size_t>(n)));
  return true;
}

// The request's end: the end marker to the user and the pipes closed. The record stays, with
// its slot, until the program's process group is gone.
void cgiEnd(USCGIRec& rec, std::int64_t now) {
  cgiSend(rec, {});
  rec.RespChan.reset();
  rec.PostChan.reset();
  rec.ErrChan.reset();
  std::string().swap(rec.pending);
  rec.endedAt = now;
}

// Whether any process of the program's group is still there. SIGCHLD is ignored, so nothing
// tells the server when one ends: it asks the system, whose kill with signal 0 finds no such
// group once the last member is reaped (which happens at once for the server's children and,
// the server being their subreaper, for their orphans).
bool cgiGroupLives(const USCGIRec& rec) { return !(::kill(-rec.pid, 0) != 0 && errno == ESRCH); }

// Kills the program's process group, once. Its id names no other group: the group lives (its
// output is open, or it was just looked for), and the id of a group is not given out again
// while one of its processes lives.
void cgiKill(USCGIRec& rec, const char* why, std::int64_t now) {
  if (rec.killed) return;
  rec.killed = true;
  rec.endedAt = now;  // looked for on every pass of this second again
  ::kill(-rec.pid, SIGKILL);
  LogString(rec.user, "cgierr", "CGI %s killed: %s", rec.cgiName.c_str(), why);
}

// Whether the group is gone, looked for on every pass in the second the output ended or the
// group was killed (a program that simply finished is found gone then), and after that once a
// second, so a lingering group costs a system call a second, not one a pass.
bool cgiGroupGone(USCGIRec& rec, std::int64_t now) {
  if (now > rec.endedAt && now < rec.nextLook) return false;
  rec.nextLook = now + 1;
  return !cgiGroupLives(rec);
}

// Reads what the program wrote: a piece of each output relayed, and at the end of its output
// the end of the request.
void cgiRelay(USCGIRec& rec, std::int64_t now) {
  cgiFeed(rec);
  cgiPollError(rec);
  char buf[kCGIChunk];
  ssize_t n = cgiRead(rec.RespChan, buf);
  if (n == 0) {
    // What it wrote to its error output before its end is not lost.
    while (rec.relayed <= limits::kMaxCGIOutput && cgiPollError(rec)) {
    }
    cgiEnd(rec, now);
  } else if (n > 0) {
    rec.relayed += static_cast<std::size_t>(n);
    cgiSend(rec, std::string_view(buf, static_cast<std::size_t>(n)));
  }
}

// One program's turn: its output relayed and its limits applied, also after its output ended,
// until its process group is gone. False then, when its record goes.
bool cgiPoll(USCGIRec& rec, std::int64_t now) {
  if (rec.RespChan.open()) {
    cgiRelay(rec, now);
    if (rec.RespChan.open() && rec.relayed > limits::kMaxCGIOutput) {
      cgiKill(rec, "wrote too much", now);
      cgiEnd(rec, now);
    }
  }
  if (now >= rec.deadline && !rec.killed) {
    if (!rec.RespChan.open() && !cgiGroupLives(rec)) return false;
    cgiKill(rec, "ran too long", now);
    if (rec.RespChan.open()) cgiEnd(rec, now);
  }
  return rec.RespChan.open() || !cgiGroupGone(rec, now);
}

}  // namespace

int usMsgPost(USUserRec* user, const UsMessage& msg) {
  PrCl_PostRec req;
  if (!PrDecode(msg.payload, req)) return 0;  // form data past the end of the message
  LogString(user->ref, "POST", "%s", req.cgiName.c_str());
  if (!cgiFolderUsable()) return cgiFailure(user, req, "no usable CGI folder");
  if (!cgiNameUsable(req.cgiName.view())) return cgiFailure(user, req, "program name refused");
  if (gCgiList.size() >= limits::kMaxCGIPrograms || cgiRunningFor(user) >= limits::kMaxCGIPerUser)
    return cgiFailure(user, req, "too many programs running");
  try {
    return cgiStart(user, req);
  } catch (const std::bad_alloc&) {
    return cgiFailure(user, req);
  }
}

void usCGIIdle() {
  std::int64_t now = Now();
  for (auto it = gCgiList.begin(); it != gCgiList.end();)
    it = cgiPoll(*it, now) ? std::next(it) : gCgiList.erase(it);
}

void usResetCGI() {
  for (const USCGIRec& rec : gCgiList) ::kill(-rec.pid, SIGKILL);
  gCgiList.clear();
}
