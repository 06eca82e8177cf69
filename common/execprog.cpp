/*
 * Turns a program name with a parameter text or template into one child process and the log lines
 * around it. The text is split into raw words first and values are put in afterwards, so operators
 * are recognised in the written text alone. ExpandCommandTemplate gives a CommandLine that holds
 * arguments and redirections or names a refused word. ExecProgram and the ExecProgramArgs forms
 * all end in Run, which logs the call, starts the child through RunProcess unless a word was
 * refused, and logs the errorlevel.
 */
#include "common/execprog.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "common/fileio.h"
#include "common/logger.h"
#include "common/process.h"
#include "common/strings.h"

namespace tvx {

namespace {

constexpr char kCallMarker = static_cast<char>(254);

// A word of a command line as written: its text without the quotes, and whether
// any part of it was quoted.
struct RawWord {
  std::string text;
  bool quoted = false;
};

// Walks the text once. A double quote toggles inQuote and also opens a word, which is how ""
// becomes an empty word. Quotes may sit in the middle: d"e f"g gives the one word "de fg", marked
// quoted as a whole. A quote that is never closed groups everything up to the end of the text.
std::vector<RawWord> SplitRaw(std::string_view text) {
  std::vector<RawWord> words;
  RawWord w;
  bool inWord = false, inQuote = false;
  for (char c : text) {
    if (c == '"') {
      inQuote = !inQuote;
      w.quoted = inWord = true;
    } else if ((c == ' ' || c == '\t') && !inQuote) {
      if (inWord) words.push_back(std::move(w));
      // Starts from a fresh word, so that neither text nor the quoted mark carries over to the
      // next one.
      w = RawWord{};
      inWord = false;
    } else {
      w.text.push_back(c);
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(w));
  return words;
}

// The text with every "@n" that has a value replaced by it; what is put in is not
// searched again.
std::string Substitute(std::string_view text, std::span<const std::string> values) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '@' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      // Zero-based: "@1" picks values[0]. A single digit is read, so "@12" is the value of "@1"
      // followed by "2".
      const auto n = static_cast<std::size_t>(text[i + 1] - '1');
      if (n < values.size()) {
        out += values[n];
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// True for a plain word that only a command interpreter could carry out: a pipe,
// a list or background operator, or a redirection form the runner does not make.
bool NeedsInterpreter(std::string_view t) {
  if (t.empty()) return false;
  if (t[0] == '|' || t[0] == '&' || t[0] == ';') return true;
  std::size_t digits = 0;
  while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
  // Digits count only directly before "<" or ">": "2>err" is refused, while "2" and "2x" are plain
  // arguments.
  if (digits > 0 && digits < t.size() && (t[digits] == '<' || t[digits] == '>')) return true;
  // False at the end of the word, so a bare "<", ">" or ">>" passes here and its file is looked
  // for in the next word.
  auto followedBy = [&t](std::size_t at, std::string_view set) {
    return at < t.size() && set.find(t[at]) != std::string_view::npos;
  };
  if (t[0] == '<') return followedBy(1, "<>&|");
  // Must be tested before the single ">", whose set has no ">" in it.
  if (t.starts_with(">>")) return followedBy(2, "<>&|");
  if (t[0] == '>') return followedBy(1, "<&|");
  return false;
}

bool IsRedirection(const RawWord& w) {
  return !w.quoted && !w.text.empty() && (w.text[0] == '<' || w.text[0] == '>');
}

// The word for the log: in double quotes when it holds a blank or is empty.
std::string ShowWord(const std::string& w) {
  return w.empty() || w.find_first_of(" \t") != std::string::npos ? "\"" + w + "\"" : w;
}

// For the log only and never split again. Redirections come after the words, input first, wherever
// the template had them.
std::string ShowCommand(const CommandLine& c) {
  std::string s;
  for (const std::string& w : c.words) s += (s.empty() ? "" : " ") + ShowWord(w);
  if (!c.input.empty()) s += (s.empty() ? "<" : " <") + ShowWord(c.input);
  if (!c.output.empty()) s += (s.empty() ? "" : " ") + std::string(c.append ? ">>" : ">") + ShowWord(c.output);
  return s;
}

std::uint16_t Run(std::string_view program, const std::string& callText, const CommandLine& command,
                  bool capture, bool reportError) {
  const std::string prog(program);
  Log(4, Main, kCallMarker, "Call " + callText);
  // Stands when the command is refused, so a refusal still gets its errorlevel line and a non-zero
  // result.
  int status = 255;
  if (!command.refused.empty()) {
    Log(4, Main, '!', "Err  Not run: " + prog + ", the word " + command.refused + " needs a command interpreter");
  } else {
    ProcessSpec spec;
    spec.program = prog;
    spec.args = command.words;
    // Comes before the two redirections, which then replace just their own stream: with capture
    // and ">file" the error output is still a pipe.
    if (capture) spec.in.kind = spec.out.kind = spec.err.kind = StreamKind::Pipe;
    if (!command.input.empty()) spec.in = ChildStream{StreamKind::File, command.input, false};
    if (!command.output.empty()) spec.out = ChildStream{StreamKind::File, command.output, command.append};
    spec.workDir = command.workDir;
    spec.stopWhen = command.stopWhen;
    const ProcessResult r = RunProcess(spec);
    if (!r.started) Log(4, Main, '!', "Err  Unable to run " + prog + ": " + r.reason);
    status = r.status();
  }
  const std::string line = "Msg  Errorlevel " + IntToStr(status) + " from " + prog;
  Log(4, Main, '!', line);
  if (status != 0 && reportError) Log(4, Main, '!', line);
  return static_cast<std::uint16_t>(status);
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> words;
  for (RawWord& w : SplitRaw(text)) words.push_back(std::move(w.text));
  return words;
}

CommandLine ExpandCommandTemplate(std::string_view tmpl, std::span<const std::string> values) {
  CommandLine c;
  const std::vector<RawWord> raw = SplitRaw(tmpl);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const RawWord& w = raw[i];
    if (!w.quoted && NeedsInterpreter(w.text)) {
      // Words collected so far stay in the result, so a caller must look at refused before using
      // them; Run does.
      c.refused = w.text;
      return c;
    }
    if (!IsRedirection(w)) {
      std::string word = Substitute(w.text, values);
      if (!word.empty() || w.quoted) c.words.push_back(std::move(word));
      continue;
    }
    const bool input = w.text[0] == '<';
    const bool append = !input && w.text.starts_with(">>");
    const std::size_t opLength = append ? 2 : 1;
    std::string file;
    // The joined form takes the rest of the word. Otherwise the next raw word is used up as the
    // file, unless it is itself a redirection or an unquoted operator: "> |x" leaves file empty
    // and refuses ">".
    if (w.text.size() > opLength) {
      file = Substitute(std::string_view(w.text).substr(opLength), values);
    } else if (i + 1 < raw.size() && !IsRedirection(raw[i + 1]) && (raw[i + 1].quoted || !NeedsInterpreter(raw[i + 1].text))) {
      file = Substitute(raw[++i].text, values);
    }
    // Also reached when a value is empty: "<@2" with an empty "@2" is refused instead of running
    // without its input.
    if (file.empty()) {  // a redirection without its file
      c.refused = w.text;
      return c;
    }
    if (input) {
      c.input = std::move(file);
    } else {
      // A later redirection of the same kind replaces the earlier one, file and mode together; the
      // earlier file is not opened.
      c.output = std::move(file);
      c.append = append;
    }
  }
  return c;
}

std::uint16_t ExecProgram(std::string_view program, std::string_view parameters, std::uint8_t option,
                          bool capture, bool secondFlag, bool reportError) {
  (void)option;
  (void)secondFlag;
  return Run(program, std::string(program) + " " + std::string(parameters), ExpandCommandTemplate(parameters, {}),
             capture, reportError);
}

std::uint16_t ExecProgramArgs(std::string_view program, const CommandLine& command, std::uint8_t option,
                              bool capture, bool secondFlag, bool reportError) {
  (void)option;
  (void)secondFlag;
  return Run(program, std::string(program) + " " + ShowCommand(command), command, capture, reportError);
}

std::uint16_t ExecProgramArgs(std::string_view program, const std::vector<std::string>& words,
                              std::uint8_t option, bool capture, bool secondFlag, bool reportError) {
  CommandLine command;
  command.words = words;
  return ExecProgramArgs(program, command, option, capture, secondFlag, reportError);
}

void ComspecCommand(std::string& program, std::string& parameters) {
  const bool batch = program.ends_with(".BAT") || program.ends_with(".BTM");
  // The endings are compared with case: "run.bat" alone is left as it is.
  if (!batch && parameters.find_first_of("><|") == std::string::npos) return;
  // Built before program is overwritten below, because it needs the old name.
  parameters = (" /C " + program + " " + parameters).substr(0, kMaxStr);
  const char* comspec = std::getenv("COMSPEC");
  program = std::string(comspec ? comspec : "").substr(0, kMaxStr);
}

void SetAnsiColor(std::uint8_t attribute) {
  const std::string text = "\x1b[" + IntToStr(attribute / 8) + ";" + IntToStr(30 + attribute % 8) + ";40m";
  // The bytes below go straight to the descriptor; text still buffered in stdout would otherwise
  // come out after them.
  std::fflush(stdout);
  std::size_t done = 0;
  (void)WriteAllBytes(STDOUT_FILENO, text.data(), text.size(), done);
}

std::uint16_t AlwaysOne() { return 1; }

}  // namespace tvx
