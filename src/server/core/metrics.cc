/*
 * Counts what the server does and renders the metrics page. The layers above bump fields of
 * gMtCounters directly, indexing the per-kind arrays with MtKindSlot, which binary-searches a
 * compile-time sorted copy of the protocol's code table. MtPage builds the page in the Prometheus
 * text format, in one pass over three sources: the gauges fetched through the reader that start-up
 * registers, the counters, and /proc for the process. Every label value passes through
 * MtLabelValue. MtReset zeroes the counters and stamps the start time.
 */
#include "core/metrics.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <utility>

#include "common/protocol.h"
#include "core/clock.h"
#include "core/settings.h"

// Statically zeroed; startTime stays 0 until MtReset runs.
MtCountersRec gMtCounters;

namespace {

// Null until start-up registers it; until then the page reports every gauge as 0.
MtGaugeReader gGaugeReader = nullptr;

// Every code of the client protocol, in the order of its definitions.
constexpr std::uint32_t kKinds[] = {
    Msg_Idn2, Msg_Kill, Msg_Ping, Msg_UAre, Msg_Perm, Msg_Grup, Msg_PUrl, Msg_BUrl, Msg_SNme,
    Msg_SvCp, Msg_UsCt, Msg_Rtng, Msg_Ulls, Msg_UlSt, Msg_UlUd, Msg_Talk, Msg_xTlk, Msg_CrTk,
    Msg_RmMs, Msg_LMsg, Msg_UsMv, Msg_FNum, Msg_FRGB, Msg_FImg, Msg_Voic, Msg_Badg, Msg_Name,
    Msg_Data, Msg_RmRq, Msg_Rmls, Msg_RlSt, Msg_RlUd, Msg_RmNm, Msg_Room, Msg_RmOc, Msg_RmEn,
    Msg_RmLv, Msg_RmIn, Msg_ARmI, Msg_CrRm, Msg_UpRm, Msg_REIn, Msg_RmLk, Msg_SpSt, Msg_LpLs,
    Msg_LPrp, Msg_MLPr, Msg_DlPr, Msg_Plst, Msg_RPrp, Msg_PDta, Msg_PAvl, Msg_GPrp, Msg_auth,
    Msg_AuLs, Msg_GrLs, Msg_CmLs, Msg_PrLs, Msg_REAu, Msg_REGl, Msg_RECm, Msg_REPm, Msg_BnLs,
    Msg_REBl, Msg_SdLs, Msg_DrIn, Msg_REDI, Msg_Post, Msg_sUpl, Msg_fSeg, Msg_FAck, Msg_FChn,
};
// 72 codes plus the shared "other" slot make 73, so this fails to compile when the table and
// kMtKindSlots disagree.
static_assert(std::size(kKinds) + 1 == kMtKindSlots);

// The codes in order of value, each with its slot, for a binary search.
constexpr auto kSortedKinds = [] {
  // Pairs each code with its index in kKinds and sorts by code. The index is the slot, so slots
  // follow definition order while lookups search by value.
  std::array<std::pair<std::uint32_t, std::size_t>, std::size(kKinds)> sorted{};
  for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = {kKinds[i], i};
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}();

// Indexed by MtRefusal, so the names must stay in the enum's order.
constexpr const char* kRefusalNames[MtRf_Count] = {
    "banned",      "site_full",       "members_only", "no_password",
    "bad_password", "address_blocked", "no_identity",  "other",
};

// ---- Writing the page ----

void family(std::string& out, const char* name, const char* type, const char* help) {
  // Writes "# HELP name help" and "# TYPE name type"; help texts are written as given, unescaped.
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// One sample; `labels` is empty or the text between the braces, values already escaped.
void sample(std::string& out, const char* name, std::string_view labels, std::uint64_t value) {
  // Produces lines such as "vordad_rooms 3" or "vordad_users_connected{transport=\"tcp\"} 5".
  out += name;
  if (!labels.empty()) {
    out += '{';
    out += labels;
    out += '}';
  }
  out += ' ';
  out += std::to_string(value);
  out += '\n';
}

void single(std::string& out, const char* name, const char* type, const char* help,
            std::uint64_t value) {
  family(out, name, type, help);
  sample(out, name, {}, value);
}

std::string label(const char* name, std::string_view value) {
  // The value is escaped here, so callers pass raw text.
  return std::string(name) + "=\"" + MtLabelValue(value) + '"';
}

void byKind(std::string& out, const char* name, const char* help,
            const std::uint64_t (&counts)[kMtKindSlots]) {
  family(out, name, "counter", help);
  // Slot i belongs to kKinds[i], the same index MtKindSlot returns, so each code's count lands
  // under its own name.
  for (std::size_t i = 0; i < std::size(kKinds); ++i)
    sample(out, name, label("kind", PrCodeText(kKinds[i])), counts[i]);
  sample(out, name, label("kind", "other"), counts[kMtOtherKind]);
}

// ---- The process, as the system reports it ----

// Resident pages from /proc/self/statm; -1 when it cannot be read.
long long residentBytes() {
  // The second field of statm is the resident set in pages; the "e" mode flag opens the file
  // close-on-exec.
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (!f) return -1;
  long long size = 0, resident = -1;
  if (std::fscanf(f, "%lld %lld", &size, &resident) != 2) resident = -1;
  std::fclose(f);
  // Pages times page size: 1000 resident pages of 4096 bytes gives 4096000.
  return resident < 0 ? -1 : resident * ::sysconf(_SC_PAGESIZE);
}

// Entries of /proc/self/fd, less the one that reading it opens; -1 when it cannot be read.
long long openDescriptors() {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return -1;
  long long count = 0;
  // Skips "." and "..".
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++count;
  ::closedir(d);
  // The stream opened to read the directory has its own descriptor, listed among the entries: four
  // entries means three held otherwise.
  return count - 1;
}

void processLines(std::string& out) {
  // An unreadable value leaves the metric off the page instead of writing -1 into an unsigned
  // sample.
  if (long long rss = residentBytes(); rss >= 0)
    single(out, "process_resident_memory_bytes", "gauge", "Resident memory of the process.",
           static_cast<std::uint64_t>(rss));
  if (long long fds = openDescriptors(); fds >= 0)
    single(out, "process_open_fds", "gauge", "Descriptors the process holds open.",
           static_cast<std::uint64_t>(fds));
  std::int64_t start = gMtCounters.startTime;
  single(out, "process_start_time_seconds", "gauge",
         "When the server started, in seconds since 1970.", static_cast<std::uint64_t>(start));
  single(out, "vordad_uptime_seconds", "gauge", "Seconds since the server started.",
         static_cast<std::uint64_t>(std::max<std::int64_t>(Now() - start, 0)));
}

// ---- Label values ----

// The length of the UTF-8 sequence at the start of `s`, or 0 when it is not one (a stray
// continuation byte, a cut or overlong sequence, a surrogate or a code point past U+10FFFF).
std::size_t utf8Length(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(0);
  // A lead byte from 0xF0 needs 4 bytes, from 0xE0 3, from 0xC0 2; 0x80 to 0xBF is a stray
  // continuation byte and gives 0.
  std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  // 0xC0 and 0xC1 can only start overlong forms, and leads above 0xF4 pass U+10FFFF. The size
  // check comes before any byte past the first is read, so a sequence cut at the end gives 0.
  if (n == 0 || lead > 0xF4 || lead == 0xC0 || lead == 0xC1 || s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  unsigned char second = byte(1);
  // The second byte rules out the rest. After 0xE0 and 0xF0 a low second byte is overlong; after
  // 0xED a second byte from 0xA0 is a surrogate, so "\xED\xA0\x80" gives 0; after 0xF4 one from
  // 0x90 passes U+10FFFF.
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))
    return 0;
  return n;
}

}  // namespace

std::size_t MtKindSlot(std::uint32_t code) {
  auto it = std::lower_bound(kSortedKinds.begin(), kSortedKinds.end(), code,
                             [](const auto& row, std::uint32_t c) { return row.first < c; });
  // A code absent from the table lands on a different code or at the end, so it falls to the
  // shared slot.
  return it != kSortedKinds.end() && it->first == code ? it->second : kMtOtherKind;
}

void MtSetGaugeReader(MtGaugeReader reader) { gGaugeReader = reader; }

std::string MtLabelValue(std::string_view text) {
  // U+FFFD encoded in UTF-8.
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    auto c = static_cast<unsigned char>(text[0]);
    // ASCII bytes take one byte; utf8Length only ever sees a lead of 0x80 or more.
    std::size_t used = c < 0x80 ? 1 : utf8Length(text);
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else if (c < 0x20 || c == 0x7F || used == 0)
      out += kReplacement;
    else
      out += text.substr(0, used);
    // At least one byte is consumed, so a length of 0 cannot stall the loop.
    text.remove_prefix(std::max<std::size_t>(used, 1));
  }
  return out;
}

std::string MtPage() {
  MtGaugesRec g;
  // Gauges left at their zero defaults when no reader is set.
  if (gGaugeReader) gGaugeReader(&g);
  const MtCountersRec& c = gMtCounters;
  std::string out;
  out.reserve(16 * 1024);

  family(out, "vordad_info", "gauge", "The server's revision and the site's name.");
  // The conventional info metric: a constant 1 that carries the revision and site name as labels.
  sample(out, "vordad_info",
         label("version", gSrvRev.view()) + "," + label("site", gSiteName.view()), 1);
  family(out, "vordad_users_connected", "gauge",
         "User connections, logged on or not, by transport.");
  sample(out, "vordad_users_connected", label("transport", "tcp"), g.tcpUsers);
  sample(out, "vordad_users_connected", label("transport", "websocket"), g.webUsers);
  single(out, "vordad_users_logged_on", "gauge", "Users logged on.", g.loggedOn);
  single(out, "vordad_rooms", "gauge", "Rooms of the site.", g.rooms);
  single(out, "vordad_bans", "gauge", "Ban records that refuse a log-on.", g.bans);

  byKind(out, "vordad_messages_received_total",
         "Client messages received, by kind; codes the protocol does not have count as other.",
         c.received);
  byKind(out, "vordad_messages_sent_total", "Messages queued for users, by kind.", c.sent);
  single(out, "vordad_received_bytes_total", "counter",
         "Bytes of the client protocol read from TCP and WebSocket connections.", c.bytesIn);
  single(out, "vordad_sent_bytes_total", "counter",
         "Bytes of the client protocol written to TCP and WebSocket connections.", c.bytesOut);
  single(out, "vordad_deliveries_total", "counter",
         "Copies of a user's message queued for other users.", c.deliveries);
  single(out, "vordad_queue_cap_drops_total", "counter",
         "Connections dropped because their send queue passed its cap.", c.queueCapDrops);
  family(out, "vordad_logons_refused_total", "counter", "Log-ons refused, by reason.");
  // Every reason is written, even at zero, so each series exists from the first scrape.
  for (int r = 0; r < MtRf_Count; ++r)
    sample(out, "vordad_logons_refused_total", label("reason", kRefusalNames[r]),
           c.logOnsRefused[r]);
  single(out, "vordad_uploads_total", "counter", "Files uploaded whole into the media folder.",
         c.uploads);
  single(out, "vordad_cgi_runs_total", "counter", "CGI programs started.", c.cgiRuns);
  single(out, "vordad_directory_announcements_total", "counter",
         "Site records sent to the directory service.", c.announcements);
  processLines(out);
  return out;
}

void MtReset() {
  // Assigning a value-initialized record zeroes every array as well; the start time is taken
  // after, so it survives.
  gMtCounters = MtCountersRec{};
  gMtCounters.startTime = Now();
}
