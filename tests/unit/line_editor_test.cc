// The full-screen client's input line: editing keys, history and Tab completion, on UTF-8 text.
#include "client/line_editor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Step = std::function<void(ClLineEditor&)>;

// The text with the cursor shown as "|".
std::string Shown(const ClLineEditor& e) {
  // The cursor is a byte offset into text(), so for "a" followed by the two bytes of é after one
  // Left, the cursor is 1 and both bytes follow the bar.
  return e.text().substr(0, e.cursor()) + "|" + e.text().substr(e.cursor());
}

Step Type(std::string s) {
  // The string is captured by value, so the step still holds it after Type returns.
  return [s](ClLineEditor& e) { e.Insert(s); };
}
const Step kLeft = [](ClLineEditor& e) { e.Left(); };
const Step kRight = [](ClLineEditor& e) { e.Right(); };
const Step kHome = [](ClLineEditor& e) { e.Home(); };
const Step kEnd = [](ClLineEditor& e) { e.End(); };
const Step kBackspace = [](ClLineEditor& e) { e.Backspace(); };
const Step kDelete = [](ClLineEditor& e) { e.Delete(); };
const Step kKillToStart = [](ClLineEditor& e) { e.KillToStart(); };
const Step kKillToEnd = [](ClLineEditor& e) { e.KillToEnd(); };
const Step kKillWord = [](ClLineEditor& e) { e.KillWord(); };
const Step kOlder = [](ClLineEditor& e) { e.Older(); };
const Step kNewer = [](ClLineEditor& e) { e.Newer(); };
const Step kSubmit = [](ClLineEditor& e) { e.Submit(); };
// The completer receives the text before the word being completed. For "/go ro" that is "/go ",
// which selects room names; any other text gets the people names.
const Step kTab = [](ClLineEditor& e) {
  e.Complete([](std::string_view before) {
    if (before.substr(0, 4) == "/go ") return std::vector<std::string>{"Rose Garden", "Lobby"};
    return std::vector<std::string>{"Bob", "Bob Smith", "ann"};
  });
};

// Each case uses a fresh editor, so history never carries over. For example, "hello world" leaves
// the cursor at 11; two Lefts bring it to 9; KillToStart leaves "ld" with the cursor at 0. In the
// last case, "x" typed after a completion ends the cycle, and Tab on "x" finds no match.
TEST(LineEditor, KeysEditHistoryAndCompletion) {
  // A two-byte character checks that Left, Backspace and Delete move over whole UTF-8 characters,
  // never half of one.
  const std::string e = "\xC3\xA9";  // two bytes, one character
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string shown;
  } const cases[] = {
      {"typing", {Type("hello")}, "hello|"},
      {"insert in the middle", {Type("hllo"), kHome, kRight, Type("e")}, "he|llo"},
      {"left over a two-byte character", {Type("a" + e), kLeft}, "a|" + e},
      {"backspace a two-byte character", {Type("a" + e), kBackspace}, "a|"},
      {"delete under the cursor", {Type("a" + e + "b"), kHome, kRight, kDelete}, "a|b"},
      {"end", {Type("ab"), kHome, kEnd}, "ab|"},
      {"left and right stop at the ends", {Type("a"), kRight, kLeft, kLeft}, "|a"},
      {"ctrl-u", {Type("hello world"), kLeft, kLeft, kKillToStart}, "|ld"},
      {"ctrl-k", {Type("hello world"), kHome, kRight, kKillToEnd}, "h|"},
      {"ctrl-w", {Type("say hello  "), kKillWord}, "say |"},
      {"submit empties", {Type("hi"), kSubmit}, "|"},
      {"up brings the last line", {Type("one"), kSubmit, Type("two"), kSubmit, kOlder}, "two|"},
      {"up twice", {Type("one"), kSubmit, Type("two"), kSubmit, kOlder, kOlder}, "one|"},
      {"up stops at the oldest", {Type("one"), kSubmit, kOlder, kOlder}, "one|"},
      {"down returns to what was typed",
       {Type("one"), kSubmit, Type("draft"), kOlder, kNewer}, "draft|"},
      {"tab completes a name", {Type("hi Bo"), kTab}, "hi Bob |"},
      {"tab again takes the next", {Type("hi Bo"), kTab, kTab}, "hi Bob Smith |"},
      {"tab cycles round", {Type("hi Bo"), kTab, kTab, kTab}, "hi Bob |"},
      {"words with blanks", {Type("/w Bob S"), kTab}, "/w Bob Smith |"},
      {"letter case aside", {Type("AN"), kTab}, "ann |"},
      {"rooms after /go", {Type("/go ro"), kTab}, "/go Rose Garden |"},
      {"nothing to complete", {Type("xyz"), kTab}, "xyz|"},
      {"an edit ends the cycle", {Type("Bo"), kTab, Type("x"), kTab}, "Bob x|"},
  };
  for (const Case& c : cases) {
    ClLineEditor editor;
    for (const Step& s : c.steps) s(editor);
    EXPECT_EQ(Shown(editor), c.shown) << c.what;
  }
}

// Submit returns each line, even the blank one. History skips the blank and the repeated "two", so
// two Older steps reach "one" and a third stays there.
TEST(LineEditor, HistoryKeepsNoBlankOrRepeatedLines) {
  ClLineEditor editor;
  for (const char* line : {"one", "   ", "two", "two"}) {
    editor.Insert(line);
    EXPECT_EQ(editor.Submit(), line);
  }
  editor.Older();
  editor.Older();
  EXPECT_EQ(editor.text(), "one");
  editor.Older();
  EXPECT_EQ(editor.text(), "one");
}

// At kMaxText − 1 bytes, é would make kMaxText + 1, so it is refused whole. From "bc" only "b"
// fits, bringing the text to exactly kMaxText.
TEST(LineEditor, InputStopsAtItsCap) {
  ClLineEditor editor;
  editor.Insert(std::string(ClLineEditor::kMaxText - 1, 'a'));
  editor.Insert("\xC3\xA9");  // would pass the cap: not half of it
  EXPECT_EQ(editor.text().size(), ClLineEditor::kMaxText - 1);
  editor.Insert("bc");
  EXPECT_EQ(editor.text().size(), ClLineEditor::kMaxText);
}

}  // namespace
