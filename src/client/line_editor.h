// The input line of the full-screen client: UTF-8 text with a cursor, the usual editing keys,
// a history of sent lines and Tab completion. It knows no keys and no terminal: the screen maps
// keys to these calls, and tests call them directly.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class ClLineEditor {
 public:
  static constexpr std::size_t kMaxHistory = 200;
  // Longer than any line one message carries, so a cut line still gets its notice.
  static constexpr std::size_t kMaxText = 1024;

  const std::string& text() const { return text_; }
  std::size_t cursor() const { return cursor_; }  // a byte offset at a character boundary

  // Inserts at the cursor, as far as kMaxText allows.
  void Insert(std::string_view s);
  void Left();
  void Right();
  void Home();
  void End();
  void Backspace();
  void Delete();
  void KillToStart();  // ctrl-u
  void KillToEnd();    // ctrl-k
  void KillWord();     // ctrl-w: the word before the cursor and the blanks after it

  // Steps back to older sent lines and forward again; the line being typed is kept below the
  // newest and comes back at the end.
  void Older();
  void Newer();

  // The line, now in the history (unless blank or the same as the newest); the editor empties.
  std::string Submit();

  // Completes the words before the cursor with the first of `candidates(textBeforeCursor)` they
  // begin (letter case aside), followed by a blank; the longest run of words that is the start
  // of a candidate wins, so "Bob S" completes to "Bob Smith". Each further call with nothing
  // edited in between puts the next candidate in its place.
  using Candidates = std::function<std::vector<std::string>(std::string_view)>;
  void Complete(const Candidates& candidates);

 private:
  void edited() { completing_ = false; }
  void replace(std::size_t from, std::size_t to, std::string_view with);

  std::string text_;
  std::size_t cursor_ = 0;

  std::vector<std::string> history_;
  std::size_t browsing_ = 0;  // history_.size() while on the line being typed
  std::string typing_;

  bool completing_ = false;
  std::size_t completeAt_ = 0;  // where the completed words begin
  std::vector<std::string> matches_;
  std::size_t match_ = 0;
};
