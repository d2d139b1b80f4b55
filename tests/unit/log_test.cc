// Log lines: format, tag column, error lines, the fatal line and rotation.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/log.h"
#include "core/settings.h"
#include "support/temp_dir.h"

namespace {

// Before each test the log is pointed into the temporary directory and opened. Afterwards it is
// closed and the global name is reset, so later tests do not write into a removed directory.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLogFileName = dir.file("vorda.log");
    OpenLog();
  }
  void TearDown() override {
    CloseLog();
    gLogFileName = "vorda.log";
  }
  std::string logText() { return dir.read("vorda.log"); }

  TempDir dir;
};

// Everything after the 19-character time stamp and its blank.
std::string afterStamp(const std::string& line) { return line.substr(20); }

// After the 19-character stamp and a blank come the "- - -" column and the tag right-aligned in
// eight columns, so "main" becomes four blanks then "main".
TEST_F(LogTest, LineHasStampUserColumnAndEightColumnTag) {
  LogString(0, "main", "Server Start");
  std::string text = logText();
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d .*\n)")));
  EXPECT_EQ(afterStamp(text), "- - -     main Server Start\n");
}

TEST_F(LogTest, TagsAreRightAlignedOrCut) {
  struct Case {
    const char* tag;
    const char* column;
  } cases[] = {{"dbhexdmp", "dbhexdmp"}, {"Error", "   Error"}, {"ninechars", "ninechar"}};
  for (const Case& c : cases) {
    // Close, empty and reopen, so each case's log holds just its one line.
    CloseLog();
    dir.write("vorda.log", "");
    OpenLog();
    LogString(0, c.tag, "x");
    EXPECT_EQ(afterStamp(logText()), std::string("- - - ") + c.column + " x\n") << c.tag;
  }
}

// Code 2 is printed with its system text in parentheses. The trailing carriage return becomes a
// line feed ahead of the line's own, giving two line feeds.
TEST_F(LogTest, ErrorLinesNameTheSystemErrorAndTurnCarriageReturnIntoLineFeed) {
  LogError(2, "opening %s", "x");
  LogError(0, "plain\r");
  std::string text = logText();
  auto second = text.find('\n') + 1;
  EXPECT_EQ(afterStamp(text.substr(0, second)), "- - -    Error 2 (No such file or directory) opening x\n");
  EXPECT_EQ(afterStamp(text.substr(second)), "- - -    Error plain\n\n");
}

// The whole line, stamp included, stops at 511 characters, and the cut drops the newline.
TEST_F(LogTest, LongLinesAreCutAt511Characters) {
  LogString(0, "main", "%s", std::string(2000, 'a').c_str());
  std::string text = logText();
  EXPECT_EQ(text.size(), 511u);
  EXPECT_NE(text.back(), '\n');
}

// With .1 and .2 taken, rotation uses .3. It happens only when the next line is written, and that
// line starts the fresh file.
TEST_F(LogTest, RotationTakesTheFirstFreeNumberBeforeTheNextLine) {
  dir.write("vorda.log.1", "one");
  dir.write("vorda.log.2", "two");
  LogString(0, "main", "before");
  LogRequestRotation();
  EXPECT_EQ(dir.read("vorda.log.3"), "");  // nothing happens until a line is written
  LogString(0, "main", "after");
  EXPECT_NE(dir.read("vorda.log.3").find("before"), std::string::npos);
  EXPECT_EQ(afterStamp(logText()), "- - -     main after\n");
  EXPECT_EQ(dir.read("vorda.log.1"), "one");
}

// The block runs in a child process; the parent reads the log after the child exits. The "%s"
// inside the argument is written as is, not expanded again.
TEST(LogDeathTest, ErrorExitWritesItsMessageLiterallyAndExitsWithOne) {
  TempDir dir;
  gLogFileName = dir.file("vorda.log");
  EXPECT_EXIT(
      {
        OpenLog();
        ErrorExit("%s", "100%s sure");
      },
      ::testing::ExitedWithCode(1), "");
  std::string text = dir.read("vorda.log");
  EXPECT_EQ(text.substr(20), "- - -   errext 100%s sure\n");
  gLogFileName = "vorda.log";
}

// The log cannot be opened, so the message goes to standard error. It ends with error number 2,
// and the process exits with 1.
TEST(LogDeathTest, UnopenableLogEndsTheProcessOnStandardError) {
  gLogFileName = "/nonexistent-folder/vorda.log";
  EXPECT_EXIT(OpenLog(), ::testing::ExitedWithCode(1),
              "errext Error opening log file /nonexistent-folder/vorda.log 2");
  gLogFileName = "vorda.log";
}

}  // namespace
