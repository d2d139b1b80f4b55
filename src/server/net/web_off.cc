// Stand-ins of the web listener for the statically linked server, which is built without it:
// Debian has no static wslay, and its static libmicrohttpd needs a static GnuTLS it cannot
// link either. There are no WebSocket users, so nothing here is ever asked to do anything.
#include <cerrno>

#include "net/connection.h"

struct NwWebSocketRec {};
void NwWebSocketFree::operator()(NwWebSocketRec* ws) const { delete ws; }

int NwWebListen(const char*, std::uint16_t) { return ENOSYS; }
int NwMetricsListen(const char*, std::uint16_t) { return ENOSYS; }
const char* NwWebClientFolder() { return ""; }
int nwWebWaitMs(int waitMs) { return waitMs; }
void nwWebRun(bool) {}
void nwWebShutdown() {}
NwCnctRec* nwAddWebSocket(int, const in6_addr&, const std::uint8_t*, std::size_t) {
  return nullptr;
}
int nwReadWeb(NwCnctRec*) { return 0; }
int nwWriteWeb(NwCnctRec*) { return 0; }
bool nwWebWantsWrite(const NwCnctRec*) { return false; }
void nwWebFarewell(NwCnctRec*) {}
