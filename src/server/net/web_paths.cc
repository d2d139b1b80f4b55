/*
 * Routes a request: NwUrlPath turns a URL into a slash-ended path, and NwRouteRequest picks the
 * folder and in-folder name for that path. Every name NwRouteRequest returns has passed
 * NwNameRefusal. The remaining helpers serve HTTP headers: content types by extension, case-blind
 * token lookup, and dates in both directions. The date formatter and the parser share kMonths.
 */
#include "net/web_paths.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// The size check comes first, so std::equal never reads past b. The chars are cast to unsigned
// char because std::tolower on a negative char is undefined.
bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Only spaces and tabs are stripped; an all-blank value gives an empty view.
std::string_view trim(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// A mount path that may be served: not empty and not the root, which is the client's.
bool servable(std::string_view mount) { return mount.size() > 1 && mount.front() == '/'; }

struct TypeRow {
  const char* extension;
  const char* type;
};
// Searched in order and the first row whose extension matches (ignoring case) wins, so each
// extension needs only one row.
constexpr TypeRow kTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"rmd", "text/plain; charset=utf-8"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"wav", "audio/wav"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"mid", "audio/midi"},
    {"midi", "audio/midi"},
    {"woff2", "font/woff2"},
    {"wasm", "application/wasm"},
};

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

}  // namespace

std::string NwUrlPath(std::string_view url) {
  if (url.empty()) return {};
  if (std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    std::size_t slash = url.find('/', scheme + 3);
    url = slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
  }
  url = url.substr(0, url.find_first_of("?#"));
  std::string path(url);
  if (path.empty() || path.front() != '/') path.insert(0, "/");
  if (path.back() != '/') path += '/';
  return path;
}

std::optional<NwWebRoute> NwRouteRequest(std::string_view path, std::string_view mediaPath,
                                         std::string_view propPath) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  NwWebRoute route{NwWebMount::Client, std::string(path.substr(1))};
  std::size_t matched = 0;
  // The longest matching mount wins. With media "/media/" and props "/media/props/", the path
  // "/media/props/a.png" matches both; props is longer (13 > 7), so the name is "a.png". On equal
  // lengths the strict ">" keeps media, which is tried first.
  for (auto [mount, kind] : {std::pair{mediaPath, NwWebMount::Media},
                             std::pair{propPath, NwWebMount::Props}}) {
    if (servable(mount) && path.starts_with(mount) && mount.size() > matched) {
      matched = mount.size();
      route = {kind, std::string(path.substr(mount.size()))};
    }
  }
  // Only the client's root gets index.html. A path that equals a mount exactly leaves an empty
  // name, which NwNameRefusal then turns down.
  if (route.mount == NwWebMount::Client && route.name.empty()) route.name = "index.html";
  if (NwNameRefusal(route.name)) return std::nullopt;
  return route;
}

const char* NwNameRefusal(std::string_view name) {
  if (name.empty()) return "no file named (a folder is not listed)";
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\')
      return "a control character or a backslash";
  // Running to size() (inclusive) checks the part after the last "/" too. "a/" gives an empty last
  // part and is refused; the loop ends once at reaches size() + 1.
  for (std::size_t at = 0; at <= name.size();) {
    std::size_t end = std::min(name.find('/', at), name.size());
    std::string_view part = name.substr(at, end - at);
    if (part.empty()) return "an empty component";
    if (part.front() == '.') return "a component starting with \".\"";
    at = end + 1;
  }
  return nullptr;
}

std::string_view NwContentType(std::string_view name) {
  // The extension comes from the last component only: "x.d/readme" has none, "a.tar.gz" gives
  // "gz", and "name." gives an empty one, which matches no row.
  std::size_t slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  std::size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view ext = last.substr(dot + 1);
    for (const TypeRow& row : kTypes)
      if (equalNoCase(ext, row.extension)) return row.type;
  }
  return "application/octet-stream";
}

bool NwHeaderHasToken(std::string_view value, std::string_view token) {
  // An empty value holds no token. In "a,,b" the empty piece between the commas is still compared.
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    if (equalNoCase(trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

std::string NwHttpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[40];
  // The modulo keeps the table indices in range whatever gmtime_r leaves in tm.
  std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7],
                tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return out;
}

std::optional<std::time_t> NwParseHttpDate(std::string_view text) {
  char day[4] = {}, month[4] = {}, zone[4] = {};
  std::tm tm{};
  std::string s(text.substr(0, 64));
  int used = 0;
  // %n does not count toward sscanf's result, so a full parse returns 8. used == s.size() then
  // refuses trailing text. The day name is read but not checked.
  if (std::sscanf(s.c_str(), "%3s, %d %3s %d %d:%d:%d %3s%n", day, &tm.tm_mday, month,
                  &tm.tm_year, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, zone, &used) != 8 ||
      static_cast<std::size_t>(used) != s.size() || std::strcmp(zone, "GMT") != 0)
    return std::nullopt;
  auto m = std::find_if(std::begin(kMonths), std::end(kMonths),
                        [&](const char* name) { return std::strcmp(name, month) == 0; });
  if (m == std::end(kMonths) || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour < 0 ||
      tm.tm_hour > 23 || tm.tm_min < 0 || tm.tm_min > 59 || tm.tm_sec < 0 || tm.tm_sec > 60 ||
      tm.tm_year < 1970)
    return std::nullopt;
  // The month's position in kMonths is already the 0-based tm_mon.
  tm.tm_mon = static_cast<int>(m - std::begin(kMonths));
  tm.tm_year -= 1900;
  return timegm(&tm);
}
