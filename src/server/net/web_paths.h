// The pure pieces of the web listener: which folder a request's path names and the path
// inside it, which names are never served, content types, and the texts of HTTP headers.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// The folders the web listener serves from.
enum class NwWebMount { Client, Media, Props };

struct NwWebRoute {
  NwWebMount mount;
  std::string name;  // the file's path inside the folder, without a leading "/"
};

// The path of a URL, ending in "/": "http://host:port/media/" and "/media" give "/media/",
// "media/" gives "/media/"; "" for an empty URL.
std::string NwUrlPath(std::string_view url);

// The folder and file a request's path (decoded, without its query) names. The media URL's path
// and the prop URL's path are served from their folders (the longer one that is a prefix wins);
// everything else is the browser client's, whose "/" is its index.html. A mount path of "/" or
// "" is not served: the client keeps the root. Nothing for a name that is refused
// (NwNameRefusal) or a folder (no listing).
std::optional<NwWebRoute> NwRouteRequest(std::string_view path, std::string_view mediaPath,
                                         std::string_view propPath);

// Why a path inside a folder is never served, or null when it may be: an empty name, an empty
// component ("a//b", a trailing "/"), a component starting with "." (dot-files, "." and ".."),
// a control character or a backslash.
const char* NwNameRefusal(std::string_view name);

// The content type of a file by its extension (any case); "application/octet-stream" for
// others. Text types name UTF-8.
std::string_view NwContentType(std::string_view name);

// Whether a comma-separated header value holds `token`, compared without case ("keep-alive,
// Upgrade" holds "upgrade").
bool NwHeaderHasToken(std::string_view value, std::string_view token);

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") and back; nothing for text that is not one.
std::string NwHttpDate(std::time_t t);
std::optional<std::time_t> NwParseHttpDate(std::string_view text);
