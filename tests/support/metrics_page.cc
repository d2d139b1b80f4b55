/*
 * Parses a metrics page one line at a time and fills a MetricsPage, stopping at the first rule
 * broken. ParseMetricsPage first checks the whole text: it must end with a line feed and be UTF-8.
 * Each line then goes to Reader, "#" lines to comment and others to sample. Reader's family and
 * typed fields carry over from line to line, so a sample is accepted only after its own family's
 * HELP and TYPE. Each Reader method returns an empty string on success or a fault's description,
 * which ParseMetricsPage joins with the line into `why`.
 */
#include "support/metrics_page.h"

#include <cstdlib>
#include <set>

namespace {

bool nameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool nameChar(char c) { return nameStart(c) || (c >= '0' && c <= '9'); }

// A metric or label name at the start of `s`, taken off it; empty when there is none.
std::string takeName(std::string_view& s, bool colons) {
  std::size_t n = 0;
  // The first character may be a letter or underscore, later ones also digits; colons are allowed
  // only when `colons` is set (metric names, not label names). "a_1:b{" gives "a_1:b" with colons
  // and leaves "{", whereas "9x" gives an empty name.
  while (n < s.size() && (n == 0 ? nameStart(s[n]) || (colons && s[n] == ':')
                                 : nameChar(s[n]) || (colons && s[n] == ':')))
    ++n;
  std::string name(s.substr(0, n));
  s.remove_prefix(n);
  return name;
}

// A quoted label value at the start of `s` with its escapes undone, taken off it.
std::optional<std::string> takeValue(std::string_view& s) {
  // On failure `s` is left as it was; on success everything through the closing quote is removed.
  // Only \\, \" and \n are undone, and a raw line feed or a missing closing quote fails. For
  // example `"a\"b",` yields a"b and leaves ",".
  if (s.empty() || s[0] != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == s.size()) return std::nullopt;
    if (s[i] == '\\' || s[i] == '"')
      out += s[i];
    else if (s[i] == 'n')
      out += '\n';
    else
      return std::nullopt;
  }
  return std::nullopt;
}

// Whether the text is well-formed UTF-8: no stray continuation byte, no cut, overlong or
// surrogate sequence, nothing past U+10FFFF.
bool wellFormed(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned lead = b(i);
    // The length comes from the lead byte's high bits: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3,
    // 11110xxx 4. A stray continuation byte (10xxxxxx) or a lead of 0xF8 or above gives 0 and
    // fails.
    std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3
                                  : (lead >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    // 0x7F >> n keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    unsigned cp = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      if ((b(i + k) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    static constexpr unsigned kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // kLeast is the smallest code point that needs n bytes, so overlong forms fail; C0 80 decodes
    // to 0, below 0x80.
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// Carries state across lines; samples and TYPE checks depend on the last HELP read.
struct Reader {
  MetricsPage page;
  std::string family;      // the family whose samples may follow
  bool typed = false;      // its TYPE line was read
  std::set<std::string> seen;  // families met so far

  std::string comment(std::string_view line) {
    bool help = line.starts_with("# HELP ");
    if (!help && !line.starts_with("# TYPE ")) return "a comment that is neither HELP nor TYPE";
    line.remove_prefix(7);
    std::string name = takeName(line, true);
    if (name.empty() || line.empty() || line[0] != ' ') return "no name";
    line.remove_prefix(1);
    if (help) {
      // A HELP opens a family and resets typed; a name already in `seen` cannot open again, even
      // after other families.
      if (!seen.insert(name).second) return "a family met twice";
      family = name;
      typed = false;
      page.helps[name] = std::string(line);
      return {};
    }
    // A TYPE must name the family just opened by HELP and may come only once for it.
    if (name != family || typed) return "a TYPE that does not follow its HELP";
    if (line != "counter" && line != "gauge") return "a type other than counter or gauge";
    if (line == "counter" && !name.ends_with("_total")) return "a counter not named _total";
    typed = true;
    page.types[name] = std::string(line);
    return {};
  }

  // The key keeps each label's value as written, quotes and escapes included, so it matches the
  // form of the keys in MetricsPage::samples.
  std::string sample(std::string_view line) {
    std::string name = takeName(line, true);
    if (name.empty() || name != family || !typed) return "a sample outside its family";
    std::string key = name;
    if (!line.empty() && line[0] == '{') {
      line.remove_prefix(1);
      key += '{';
      while (true) {
        std::string label = takeName(line, false);
        if (label.empty() || line.empty() || line[0] != '=') return "a bad label";
        line.remove_prefix(1);
        std::string_view raw = line;
        std::optional<std::string> value = takeValue(line);
        if (!value) return "a bad label value";
        page.labelValues[name + "." + label] = *value;
        // The written text is recovered by length: raw.size() - line.size() is how much takeValue
        // consumed.
        key += label + "=" + std::string(raw.substr(0, raw.size() - line.size()));
        if (!line.empty() && line[0] == ',') {
          line.remove_prefix(1);
          key += ',';
          continue;
        }
        if (line.empty() || line[0] != '}') return "labels not closed";
        line.remove_prefix(1);
        key += '}';
        break;
      }
    }
    // One space and at least one character must follow the name or labels.
    if (line.size() < 2 || line[0] != ' ') return "no value";
    std::string number(line.substr(1));
    char* end = nullptr;
    double v = std::strtod(number.c_str(), &end);
    // strtod must consume the whole rest of the line; trailing text fails.
    if (end != number.c_str() + number.size()) return "a value that is not a number";
    // Samples count as the same only when their label text matches exactly, order included.
    if (!page.samples.emplace(key, v).second) return "a sample met twice";
    return {};
  }
};

}  // namespace

std::optional<MetricsPage> ParseMetricsPage(std::string_view text, std::string* why) {
  Reader r;
  // Every fault path writes through `why`, so callers must pass a non-null pointer.
  if (text.empty() || text.back() != '\n') {
    *why = "the text does not end with a line feed";
    return std::nullopt;
  }
  if (!wellFormed(text)) {
    *why = "the text is not UTF-8";
    return std::nullopt;
  }
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Since the text ends with a line feed, find always succeeds here and end + 1 stays in range.
    text.remove_prefix(end + 1);
    std::string fault = line.starts_with("#") ? r.comment(line) : r.sample(line);
    if (!fault.empty()) {
      *why = fault + ": " + std::string(line);
      return std::nullopt;
    }
  }
  // A family with HELP and TYPE but no samples is accepted.
  return r.page;
}
