/*
 * Checks the command runner with real child processes: small shell scripts are written to a
 * scratch directory, run, and judged by their status, the files they leave and the lines in a real
 * main log. The fixture opens that log for each test behind a silent console. Lines() rereads the
 * whole log at every call, so indexes and counts go on growing within a test. The splitting,
 * template and ComspecCommand checks start no child, and the last test points standard output at a
 * file to compare the exact bytes.
 */
#include "common/execprog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/logger.h"
#include "common/testing/test_support.h"

namespace tvx {
namespace {

const std::string kCall(1, static_cast<char>(254));

// Console hooks that do nothing, so that whatever the log echoes stays out of the test output.
void NoWrite(std::string_view) {}
bool AtColumn1() { return true; }
void NoAttr(std::uint8_t) {}
void NoClear() {}

// A main log in a scratch directory, read back as marker + "|" + text lines.
class ExecProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the log is opened, so that opening it already meets the silent hooks.
    SetLogConsole({&NoWrite, &AtColumn1, &NoAttr, &NoClear});
    OpenLog(MainLog, MainLogOpen, dir_.file("main.log"), "Test", false);
    ASSERT_TRUE(MainLogOpen);
  }
  void TearDown() override {
    // TearDown also runs when the assertion in SetUp failed, and then there may be no open log to
    // close.
    if (MainLog.mode != TextMode::Closed) IgnoreResult(TextClose(MainLog));
    MainLogOpen = false;
    ResetLogConsole();
  }

  // The lines written by the calls, without the header and the time.
  std::vector<std::string> Lines() {
    // The log is still open here, so this relies on each line having reached the file when Log
    // returns.
    const std::string text = testing::ReadText(dir_.file("main.log"));
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < text.size();) {
      std::size_t end = text.find("\r\n", from);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(from, end - from);
      // Steps over the two-byte line end. For a last line without one this goes past the size,
      // which ends the loop.
      from = end + 2;
      // The marker is at 0, the time at 2 to 9 and the text from 12. The size test comes first
      // because it keeps the index 4 in range; it also drops lines without text.
      if (line.size() > 12 && line.compare(1, 1, " ") == 0 && line[4] == ':')  // "m hh:mm:ss  text"
        lines.push_back(line.substr(0, 1) + "|" + line.substr(12));
    }
    return lines;
  }

  // An executable script in the scratch directory.
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = dir_.file(name);
    testing::WriteAll(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
  }

  testing::TempDir dir_;
};

TEST_F(ExecProgramTest, StatusAndErrorlevelLines) {
  const std::string three = Script("three", "exit 3\n");
  // The option 7 and the second flag are set to show that they change nothing. The errorlevel line
  // is expected twice, as the status is not 0 and report error is on.
  EXPECT_EQ(ExecProgram(three, "", 7, false, true, true), 3);
  const std::string level3 = "!|Msg  Errorlevel 3 from " + three;
  EXPECT_EQ(Lines(), (std::vector<std::string>{kCall + "|Call " + three + " ", level3, level3}));

  const std::string zero = Script("zero", "exit 0\n");
  EXPECT_EQ(ExecProgram(zero, "a b", 0, false, false, true), 0);
  const auto lines = Lines();
  // Three lines from the first run and two from this one: status 0 is not repeated even with
  // report error on.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], kCall + "|Call " + zero + " a b");
  EXPECT_EQ(lines[4], "!|Msg  Errorlevel 0 from " + zero);

  EXPECT_EQ(ExecProgram(three, "", 0, false, false, false), 3);
  EXPECT_EQ(Lines().size(), 7u);  // without report error one errorlevel line
}

TEST_F(ExecProgramTest, CaptureDrainsOutputAndGivesAnEmptyInput) {
  // One megabyte on each stream is more than a pipe normally holds, so the script would hang if
  // either were left unread. It then counts its own input: 0 bytes gives exit code 5, anything
  // else 6.
  const std::string p = Script("chatty",
                               "head -c 1048576 /dev/zero\n"
                               "head -c 1048576 /dev/zero >&2\n"
                               "n=$(wc -c)\n"
                               "[ \"$n\" -eq 0 ] && exit 5\n"
                               "exit 6\n");
  EXPECT_EQ(ExecProgram(p, "", 0, true, false, false), 5);
}

TEST_F(ExecProgramTest, ArgumentsArriveWholeAndValuesStayOneArgument) {
  const std::string args = dir_.file("args");
  const std::string p = Script("echoargs", "printf '%s\\n' \"$@\" > '" + args + "'\n");
  std::string params, expected;
  for (int i = 0; i < 30; ++i) {
    const std::string w = "word" + std::to_string(i) + "-abcdef";
    params += (i ? " " : "") + w;
    expected += w + "\n";
  }
  // Ten words of 12 characters, twenty of 13 and 29 blanks make 409, so a cut at 255 would show in
  // the arguments read back.
  ASSERT_GT(params.size(), 255u);
  EXPECT_EQ(ExecProgram(p, params + " \"two words\"", 0, false, false, false), 0);
  EXPECT_EQ(testing::ReadText(args), expected + "two words\n");

  const std::string sentinel = dir_.file("X");
  // Passed through a shell, the first value would run touch and create the file that is checked
  // for below. The second looks like an option and must also arrive unchanged.
  const std::vector<std::string> values = {"a b; touch " + sentinel + " | y", "-rf"};
  const CommandLine c = ExpandCommandTemplate("-v @1 @2 @3", values);
  EXPECT_TRUE(c.refused.empty());
  EXPECT_EQ(ExecProgramArgs(p, c, 0, true, false, false), 0);
  EXPECT_EQ(testing::ReadText(args), "-v\n" + values[0] + "\n-rf\n@3\n");
  EXPECT_FALSE(std::filesystem::exists(sentinel));
  // Index 2 is the second run's call line. The value is shown in quotes because it holds blanks;
  // the child received it without them.
  EXPECT_EQ(Lines()[2], kCall + "|Call " + p + " -v \"" + values[0] + "\" -rf @3");
}

TEST_F(ExecProgramTest, RedirectionByTheRunner) {
  // Prints each argument with a "|" after it and then copies its input, so one output file shows
  // both the arguments and the redirected input.
  const std::string p = Script("comment", "printf '%s|' \"$@\"\ncat\n");
  const std::string in = dir_.file("banner in"), out = dir_.file("out");
  testing::WriteAll(in, "banner text\n");
  const std::vector<std::string> values = {"ar chive.zip", in, out};
  EXPECT_EQ(ExecProgramArgs(p, ExpandCommandTemplate("-z @1 <@2 > @3", values), 0, false, false, false), 0);
  EXPECT_EQ(testing::ReadText(out), "-z|ar chive.zip|banner text\n");
  // Capture is on, yet both files are still used: an explicit redirection wins over the pipe. The
  // old line stays in front because of ">>".
  EXPECT_EQ(ExecProgramArgs(p, ExpandCommandTemplate("x >>@3 < @2", values), 0, true, false, false), 0);
  EXPECT_EQ(testing::ReadText(out), "-z|ar chive.zip|banner text\nx|banner text\n");
  // The text form redirects too; a redirected file that cannot be opened keeps the program from starting.
  EXPECT_EQ(ExecProgram(p, "y >" + out, 0, true, false, false), 0);
  // The ">" has emptied the file, and under capture cat meets end of file at once, so nothing
  // follows the argument.
  EXPECT_EQ(testing::ReadText(out), "y|");
  EXPECT_EQ(ExecProgram(p, "<" + dir_.file("missing"), 0, false, false, false), 255);
}

TEST_F(ExecProgramTest, InterpreterWordsAreRefusedAndNothingStarts) {
  const std::string sentinel = dir_.file("ran");
  const std::string p = Script("touchy", "touch '" + sentinel + "'\n");
  EXPECT_EQ(ExecProgram(p, "a | b", 0, false, false, true), 255);
  EXPECT_FALSE(std::filesystem::exists(sentinel));
  const auto lines = Lines();
  // The call, the reason, and the errorlevel twice, since 255 is not 0 and report error is on.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], kCall + "|Call " + p + " a | b");
  EXPECT_EQ(lines[1], "!|Err  Not run: " + p + ", the word | needs a command interpreter");
  EXPECT_EQ(lines[2], "!|Msg  Errorlevel 255 from " + p);

  struct Case {
    const char* tmpl;
    const char* refused;  // "" when it may run
  };
  // "@1" has a value and "@2" an empty one, which makes "<@2" a redirection without a file.
  const std::vector<std::string> values = {"v", ""};
  // Operators count only at the start of an unquoted word, so "a>b", "c|d" and "@1|" are plain
  // text. For "> |x" the refused word is ">", because "|x" is not accepted as its file.
  for (const Case& c : {Case{"|x", "|x"}, Case{"a & b", "&"}, Case{"a ;rm", ";rm"}, Case{"<<EOF", "<<EOF"},
                        Case{"<>f", "<>f"}, Case{">&2", ">&2"}, Case{"2>err", "2>err"}, Case{"2>&1", "2>&1"},
                        Case{"a >", ">"}, Case{"<@2", "<@2"}, Case{"> |x", ">"}, Case{"a>b c|d", ""},
                        Case{"\"|\" \">\"", ""}, Case{"@1|", ""}}) {
    const CommandLine cl = ExpandCommandTemplate(c.tmpl, values);
    EXPECT_EQ(cl.refused, c.refused) << c.tmpl;
  }
  // A value is never a redirection or an operator.
  const std::vector<std::string> hostile = {">x", "|", "<y"};
  const CommandLine cl = ExpandCommandTemplate("@1 @2 @3", hostile);
  EXPECT_TRUE(cl.refused.empty());
  EXPECT_TRUE(cl.input.empty() && cl.output.empty());
  EXPECT_EQ(cl.words, hostile);
}

TEST_F(ExecProgramTest, ProgramsThatCannotStartOrDie) {
  const std::string sentinel = dir_.file("shell-ran");
  // Some exec functions hand a file without a "#!" line to the shell. The status 255 and the
  // absent sentinel show that this does not happen here.
  const std::string noShebang = dir_.file("plain");
  testing::WriteAll(noShebang, "touch '" + sentinel + "'\n");
  ::chmod(noShebang.c_str(), 0755);
  const std::string notExecutable = Script("noexec", "exit 0\n");
  ::chmod(notExecutable.c_str(), 0644);
  struct Case {
    std::string program;
    int status;
  };
  // The killed scripts give 128 + 9 = 137 and 128 + 15 = 143.
  for (const Case& c : {Case{dir_.file("missing"), 255}, Case{"tvx-no-such-program-here", 255}, Case{noShebang, 255},
                        Case{notExecutable, 255}, Case{Script("killed", "kill -9 $$\n"), 137},
                        Case{Script("termed", "kill -TERM $$\n"), 143}})
    EXPECT_EQ(ExecProgram(c.program, "", 0, false, false, false), c.status) << c.program;
  EXPECT_FALSE(std::filesystem::exists(sentinel));
  const auto lines = Lines();
  // Indexes 1 and 2 belong to the first case, after its call line at 0.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "!|Err  Unable to run " + dir_.file("missing") + ": No such file or directory");
  EXPECT_EQ(lines[2], "!|Msg  Errorlevel 255 from " + dir_.file("missing"));
}

TEST_F(ExecProgramTest, SplitCommandLine) {
  EXPECT_EQ(SplitCommandLine("  a  \"b c\"\td\"e f\"g \"\" "),
            (std::vector<std::string>{"a", "b c", "de fg", ""}));
  EXPECT_TRUE(SplitCommandLine("   ").empty());
  // A word that substitution leaves empty goes unless it was quoted.
  const std::vector<std::string> values = {""};
  EXPECT_EQ(ExpandCommandTemplate("a @1 \"@1\" b", values).words, (std::vector<std::string>{"a", "", "b"}));
  // What is put in is not searched again.
  const std::vector<std::string> self = {"@1@2", "x"};
  EXPECT_EQ(ExpandCommandTemplate("@1-@2", self).words, (std::vector<std::string>{"@1@2-x"}));
}

TEST(ComspecCommandTest, RewritesOnlyInterpreterCalls) {
  const char* old = std::getenv("COMSPEC");
  // Copied before setenv, which may invalidate the pointer; afterwards old serves only to tell
  // whether the variable was set.
  const std::string saved = old ? old : "";
  ::setenv("COMSPEC", "/bin/tcsh", 1);
  struct Case {
    const char* program;
    const char* params;
    const char* newProgram;
    const char* newParams;
  };
  for (const Case& c : {Case{"ARJ", "a x", "ARJ", "a x"}, Case{"RUN.BAT", "X", "/bin/tcsh", " /C RUN.BAT X"},
                        Case{"GO.BTM", "", "/bin/tcsh", " /C GO.BTM "}, Case{"run.bat", "X", "run.bat", "X"},
                        Case{"ARJ", "l x >list", "/bin/tcsh", " /C ARJ l x >list"}}) {
    std::string program = c.program, params = c.params;
    ComspecCommand(program, params);
    EXPECT_EQ(program, c.newProgram);
    EXPECT_EQ(params, c.newParams);
  }
  // Uncut, the result would be 4 + 5 + 1 + 300 = 310 characters.
  std::string program = "A.BAT", params(300, 'p');
  ComspecCommand(program, params);
  EXPECT_EQ(params.size(), 255u);
  if (old) ::setenv("COMSPEC", saved.c_str(), 1);
  else ::unsetenv("COMSPEC");
  EXPECT_EQ(AlwaysOne(), 1);
}

TEST(SetAnsiColorTest, WritesTheEscapeToStandardOutput) {
  testing::TempDir dir;
  const std::string file = dir.file("stdout");
  // Sends pending test output to the real standard output before the descriptor is switched, or it
  // would land in the file.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ::dup2(fd, STDOUT_FILENO);
  // 0x1E is 30: 30 / 8 = 3 and 30 + 30 % 8 = 36. 0x8F is 143, which gives 17 and 37.
  SetAnsiColor(0x1E);
  SetAnsiColor(0x07);
  SetAnsiColor(0x8F);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(fd);
  // Compared after standard output is back, so a failure message reaches the real output.
  EXPECT_EQ(testing::ReadText(file), "\x1b[3;36;40m\x1b[0;37;40m\x1b[17;37;40m");
}

}  // namespace
}  // namespace tvx
