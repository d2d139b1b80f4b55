// A strict reader of the metrics page for tests, written from the text format's rules rather
// than from the server's writer: every family has its "# HELP" and then its "# TYPE" line
// before its samples and appears once, counters end in "_total", names and label names have
// their allowed characters, label values use only the three escapes, every sample is a number
// on a line of its own, no sample appears twice, the text is UTF-8 and ends with a line feed.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

struct MetricsPage {
  // Each sample by its name and its labels as written, "name{a=\"x\",b=\"y\"}" or "name".
  std::map<std::string, double> samples;
  std::map<std::string, std::string> types;  // family name -> "counter" or "gauge"
  std::map<std::string, std::string> helps;  // family name -> help text
  // Label values as read (escapes undone), in the order met, for checking what was escaped.
  std::map<std::string, std::string> labelValues;  // "name.label" -> the last value met

  // The sample's value; -1 when the page has no such sample.
  double at(const std::string& key) const {
    auto it = samples.find(key);
    return it == samples.end() ? -1 : it->second;
  }
};

// The page, or nothing with the first fault and its line in `why`.
std::optional<MetricsPage> ParseMetricsPage(std::string_view text, std::string* why);
