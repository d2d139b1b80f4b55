// What an admin tool prints: rows under named columns, either as an aligned table of visible
// text (visible_text.h: nothing a server sends can steer the terminal) or as JSON, an array of
// objects keyed by the columns' keys. A single record prints as KEY VALUE lines, or as one
// JSON object. Cells hold texts as the server sent them; each form makes them safe its own way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ClCell {
  enum class Kind { Text, Number, Flag, List };
  Kind kind = Kind::Text;
  std::string text;                // Text; Number and Flag as the table shows them
  std::int64_t number = 0;         // Number
  bool flag = false;               // Flag: "yes" or "no", true or false
  std::vector<std::string> items;  // List: joined with "," in the table, an array in JSON

  static ClCell Text(std::string_view t) { return {Kind::Text, std::string(t), 0, false, {}}; }
  // A number; the table shows `shown` when it is given (a mask in hex, say).
  static ClCell Number(std::int64_t n, std::string_view shown = {});
  static ClCell Flag(bool f) { return {Kind::Flag, f ? "yes" : "no", 0, f, {}}; }
  static ClCell List(std::vector<std::string> items);
};

struct ClColumn {
  std::string header;  // the table's
  std::string key;     // JSON's
};

class ClTable {
 public:
  explicit ClTable(std::vector<ClColumn> columns) : columns_(std::move(columns)) {}
  void Add(std::vector<ClCell> row) { rows_.push_back(std::move(row)); }
  std::size_t size() const { return rows_.size(); }

  // Headers and rows, columns two blanks apart, numbers aligned right; "-" for an empty cell.
  std::string Text() const;
  // An array of objects, one per row.
  std::string Json() const;
  // The first row as KEY VALUE lines (headers as keys), and as one JSON object.
  std::string RecordText() const;
  std::string RecordJson() const;

 private:
  std::vector<ClColumn> columns_;
  std::vector<std::vector<ClCell>> rows_;
};
