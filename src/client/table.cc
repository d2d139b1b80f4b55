/*
 * Renders a ClTable as an aligned grid, a JSON array, or its first row alone as lines or one
 * object. Text builds a grid of display strings with the header row first, measures each column's
 * widest cell in terminal columns, then pads every cell to that width. Json writes one object per
 * row, keyed by ClColumn::key. For the grid, cells pass through ClVisible; for JSON, they pass
 * through ClJsonString, and numbers and flags are written as their values rather than their shown
 * text.
 */
#include "client/table.h"

#include <algorithm>

#include "client/visible_text.h"

namespace {

std::string shown(const ClCell& c) {
  std::string v = ClVisible(c.text);
  // A cell whose visible form is empty shows as "-", so no column has a blank gap.
  return v.empty() ? "-" : v;
}

std::string json(const ClCell& c) {
  switch (c.kind) {
    case ClCell::Kind::Number:
      // JSON gets the value, not the shown text: a mask shown as "0x1f" is written as 31.
      return std::to_string(c.number);
    case ClCell::Kind::Flag:
      return c.flag ? "true" : "false";
    case ClCell::Kind::List: {
      std::string out = "[";
      for (std::size_t i = 0; i < c.items.size(); ++i)
        out += (i ? ", " : "") + ClJsonString(c.items[i]);
      return out + "]";
    }
    case ClCell::Kind::Text:
      break;
  }
  // Text cells reach here by the break; the other kinds have returned already.
  return ClJsonString(c.text);
}

std::string padded(const std::string& text, int width, bool right) {
  // The gap is the width less the text's screen columns, never negative: "ab" padded to 5 gets
  // three blanks, and text already wider gets none.
  std::string gap(static_cast<std::size_t>(std::max(0, width - ClColumns(text))), ' ');
  return right ? gap + text : text + gap;
}

}  // namespace

ClCell ClCell::Number(std::int64_t n, std::string_view shown) {
  // With no shown text, the decimal form is shown: -7 shows as "-7".
  return {Kind::Number, shown.empty() ? std::to_string(n) : std::string(shown), n, false, {}};
}

ClCell ClCell::List(std::vector<std::string> items) {
  std::string joined;
  // Joins with a comma and no blank: {"a", "b"} shows as "a,b".
  for (const std::string& i : items) joined += (joined.empty() ? "" : ",") + i;
  return {Kind::List, joined, 0, false, std::move(items)};
}

std::string ClTable::Text() const {
  std::vector<std::vector<std::string>> cells;
  std::vector<int> width(columns_.size(), 0);
  std::vector<bool> right(columns_.size(), false);
  std::vector<std::string> header;
  for (const ClColumn& c : columns_) header.push_back(c.header);
  cells.push_back(header);
  for (const auto& row : rows_) {
    std::vector<std::string> line;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      line.push_back(i < row.size() ? shown(row[i]) : "-");
      // A column aligns right once any row holds a Number in it, and its header is aligned the
      // same way.
      if (i < row.size() && row[i].kind == ClCell::Kind::Number) right[i] = true;
    }
    cells.push_back(std::move(line));
  }
  // The header row counts toward the widths, so a long header widens its column.
  for (const auto& line : cells)
    for (std::size_t i = 0; i < line.size(); ++i) width[i] = std::max(width[i], ClColumns(line[i]));
  std::string out;
  for (const auto& line : cells) {
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
      bool last = i + 1 == line.size();
      // A left-aligned last column gets no padding, so lines carry no trailing blanks; a
      // right-aligned one is still padded.
      text += padded(line[i], last && !right[i] ? 0 : width[i], right[i]);
      if (!last) text += "  ";
    }
    out += text + "\n";
  }
  return out;
}

std::string ClTable::Json() const {
  std::string out = "[";
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    out += r ? ",\n  {" : "\n  {";
    // Cells beyond the columns are dropped, and a short row gives an object with fewer keys.
    for (std::size_t i = 0; i < columns_.size() && i < rows_[r].size(); ++i)
      out += (i ? ", " : "") + ClJsonString(columns_[i].key) + ": " + json(rows_[r][i]);
    out += "}";
  }
  // An empty table prints "[]"; otherwise each object sits on its own indented line and the
  // bracket closes on a line of its own.
  return out + (rows_.empty() ? "]\n" : "\n]\n");
}

std::string ClTable::RecordText() const {
  int width = 0;
  // Every header sets the key width, even for columns that the first row lacks.
  for (const ClColumn& c : columns_) width = std::max(width, ClColumns(c.header));
  std::string out;
  // With no rows the loop never runs, and the output is empty.
  for (std::size_t i = 0; !rows_.empty() && i < columns_.size() && i < rows_[0].size(); ++i)
    out += padded(columns_[i].header, width, false) + "  " + shown(rows_[0][i]) + "\n";
  return out;
}

std::string ClTable::RecordJson() const {
  std::string out = "{";
  for (std::size_t i = 0; !rows_.empty() && i < columns_.size() && i < rows_[0].size(); ++i)
    out += (i ? ",\n  " : "\n  ") + ClJsonString(columns_[i].key) + ": " + json(rows_[0][i]);
  // With no rows this still prints an empty object, its braces on two lines.
  return out + "\n}\n";
}
