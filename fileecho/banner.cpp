/*
 * Runs outside programs on received files: an archiver that puts a banner into an archive, and the
 * commands configured for a file. For a banner, a template is expanded into a temporary text file,
 * the archiver's comment command is run on a staged copy of the archive, and the CRC, size and
 * time are then brought in line with the result. For a command, the line is cut at semicolons,
 * macros are replaced word by word, and each part is started as a program with an argument list.
 * The area data comes from CurFArea for banners and from a parameter for commands.
 */
#include "fileecho/banner.h"

#include <array>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/crc32.h"
#include "common/dates.h"
#include "common/exitproc.h"
#include "common/execprog.h"
#include "common/filehelpers.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/longtext.h"
#include "common/platform.h"
#include "common/strings.h"
#include "config/areacache.h"
#include "config/records/config.h"
#include "config/records/ticrec.h"
#include "fileecho/archive.h"
#include "fileecho/archivework.h"
#include "requests/template.h"

namespace tvx {

namespace {

// Fills the template engine's file record for the banner of directory + name.
void FillBannerRecord(ToBeRepRec& r, const std::string& name, std::int32_t size, std::uint32_t time) {
  r.FileName = name.substr(0, 255);
  r.FileSize = size;
  r.FileDate = time;
  const FileMGRrec& area = CurFArea;
  // Without a current TIC these fields are left as they were in the record, and only the file and
  // area values are filled in.
  if (CurTic) {
    const TICrec& t = *CurTic;
    // The long description is used when the area asks for it and the TIC has one; otherwise the
    // short one takes its place.
    const bool useLong = area.DescSource != 0 && TextLength(t.LDesc) > 0;
    TextSet(r.LongDesc, useLong ? std::string(TextView(t.LDesc)) : t.Desc.str());
    r.FromAddress = t.From;
    r.OriginAddress = t.Origin;
    r.Replaces = t.Replaces.str();
    r.MagicName = t.Magic.str();
    r.FileCrc = HexToLong(t.Crc.view());
  }
  r.Group = area.Group;
  r.AreaTag = area.Tag.str().substr(0, 80);
  r.AreaDesc = area.Description.str().substr(0, 50);
}

// Writes the banner text file from the template; its name, or "" when no banner
// could be made (the reason logged where the template failed to open).
std::string WriteBannerText(const std::string& templateName, const std::string& name, std::int32_t size,
                            std::uint32_t time) {
  if (templateName.empty()) return {};
  std::uint8_t aka = static_cast<std::uint8_t>(CurFArea.AreaAka);
  // The AKA becomes an index into Akas, so 255 and anything past the end fall back to the first
  // address.
  if (aka == 255 || !Cfg || aka >= Cfg->Akas.size()) aka = 0;
  const netaddress own = Cfg ? Cfg->Akas[aka] : netaddress{};
  const std::uint8_t rc = TemplateOpen(templateName, aka, own, "", "", "");
  if (rc != 0) {
    Log(4, Main, '!', TemplateErrorText(rc) + ": " + templateName);
    return {};
  }
  TemplateAreaValid = true;
  if (TemplateWorkRec) FillBannerRecord(*TemplateWorkRec, name, size, time);
  std::string text;
  std::string piece;
  while (TemplateNextLine(piece)) {
    text += piece;
    // The template ends its lines with a carriage return; the line feed makes CR LF pairs in the
    // banner file.
    if (!piece.empty() && piece.back() == '\r') text += '\n';
  }
  // Ctrl-Z is the DOS end-of-text mark.
  text += '\x1A';
  // The flag is copied before TemplateClose, so the decision does not depend on what closing does
  // to the template's state.
  const bool stopped = TemplateNoMsgOutput;  // the template asked for no output
  TemplateClose();
  if (stopped) return {};
  std::string file;
  const int fd = CreateTempFile(TemporaryDirectory() + "tvxbanner", file);
  if (fd < 0) return {};
  std::size_t done = 0;
  const bool written = WriteAllBytes(fd, text.data(), text.size(), done) == 0 && ::close(fd) == 0;
  if (!written) {
    IgnoreResult(EraseFile(file));
    return {};
  }
  return file;
}

// The comment step for archive type t: a kBanner* value or the command's exit code.
std::uint16_t RunComment(std::uint16_t t, const std::string& archive, const std::string& bannerFile,
                         const std::string& templateName) {
  if (t == kArcUnknown) return kBannerUnknownType;
  const bool prot = IsProtectedArchive(t);
  // A protected archive is left alone unless the area allows converting it, since a new comment
  // costs it the protection.
  if (prot && !(CurFArea.AreaFlags.get() & kAreaConvertProtected)) return kBannerProtected;
  // Archiver numbers are one-based: number 1 is Arc[0]. The range test below therefore has to come
  // before the index.
  const std::uint8_t n = ArchiverOf(t);
  if (!Archivers || n < kArcFirst || n > kArcLast) return kBannerUnknownType;
  const ArcRecord& arc = Archivers->Arc[n - 1];
  const std::string program = ResolveProgram(arc.AddProgram.view());
  std::string tmpl = arc.CommentSwitches.str();
  TrimBlanks(tmpl);
  if (!program.empty() && !tmpl.empty()) {
    Log(4, Main, '#', "Msg  Adding banner " + templateName + (prot ? " (loosing AV protection)" : ""));
    // This value remains when the staging step never reaches the command, so that case is not
    // taken for an exit code of 0.
    std::uint16_t status = 255;
    // The command works on the staged copy, and the return value reports whether it ended with 0.
    ReplaceThroughCopy(archive, true, [&](const std::string& staged) {
      const std::array<std::string, 2> values = {staged, bannerFile};
      CommandLine command = ExpandCommandTemplate(tmpl, values);
      const bool capture = static_cast<bool>(Cfg->ExecHidden);
      // A command whose output is not captured and that names no input gets /dev/null, so it
      // cannot wait for keyboard input.
      if (!capture && command.input.empty()) command.input = "/dev/null";
      status = ExecProgramArgs(program, command, Cfg->ExecMode, capture, false, false);
      return status == 0;
    });
    return static_cast<std::uint8_t>(status & 0xFF);
  }
  // When both the program and the switches are missing, the missing switches are reported.
  if (tmpl.empty()) return kBannerNoCommand;
  return kBannerNoProgram;
}

// The words of one command with the macros put in: every %X of a word replaced by
// its value in one pass (a value is not read again).
std::vector<std::string> ExpandMagicWords(const std::string& part, const std::array<std::string, 6>& values) {
  // The order of the letters is the order of the values array: P directory, N base name, E
  // extension, D day of the year, F full path, A area tag. A new macro needs a place in both, and
  // the 6 below has to follow.
  static constexpr char kMacros[] = "PNEDFA";
  std::vector<std::string> words;
  // The part is split before macros are replaced, so a value containing blanks stays inside one
  // argument.
  for (const std::string& w : SplitCommandLine(part)) {
    std::string out;
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (w[i] == '%' && i + 1 < w.size()) {
        // Clearing this bit turns a lower-case letter into its capital, so %p and %P are the same
        // macro. An unknown letter finds no match and its percent sign is copied as it stands.
        const char c = static_cast<char>(w[i + 1] & ~0x20);
        const char* at = std::char_traits<char>::find(kMacros, 6, c);
        if (at) {
          out += values[static_cast<std::size_t>(at - kMacros)];
          ++i;
          continue;
        }
      }
      out.push_back(w[i]);
    }
    if (!out.empty()) words.push_back(out);  // a macro without a value leaves no empty word
  }
  return words;
}

}  // namespace

std::uint16_t AddArchiveBanner(std::uint16_t type, const std::string& directory, const std::string& name,
                               std::int32_t& size, std::uint32_t time, std::string& crc,
                               const std::string& templateName) {
  if (!Cfg) return kBannerNotMade;
  // The text is made first; when there is none, the archive is not touched and size and crc keep
  // their values.
  const std::string bannerFile = WriteBannerText(templateName, name, size, time);
  if (bannerFile.empty()) return kBannerNotMade;
  std::string dir = directory;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  const std::string archive = dir + name;
  const std::uint16_t result = RunComment(type, archive, bannerFile, templateName);
  switch (result) {
    case kBannerAdded: {
      // The archive's content has changed, so the caller's CRC and size are replaced by those of
      // the new file.
      crc = HexLong(FileCRC32(archive));
      struct stat st {};
      if (::stat(archive.c_str(), &st) == 0) size = static_cast<std::int32_t>(st.st_size);
      // Rewriting the archive gave it a new time; the caller's time is put back.
      RestoreFileTime(archive, time);
      break;
    }
    case kBannerNoCommand:
      Log(4, Main, '!', "Msg  Unable to add banner; no options defined for compression program");
      break;
    case kBannerProtected:
      Log(4, Main, '!', "Msg  Not adding banner to AV protected file");
      break;
    case kBannerUnknownType:
      Log(4, Main, '!', "Msg  Unknown archive format; unable to add banner");
      break;
    // A missing program or another exit code is returned without a message from here.
    default:
      break;
  }
  // Reached for every result, so the temporary text does not outlive the call.
  IgnoreResult(EraseFile(bannerFile));
  return result;
}

void ExecMagicCommand(const std::string& directory, const std::string& name, const std::string& command,
                      const FileMGRrec& area) {
  std::string dir = directory;
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  // The last dot divides the name: A.TAR.GZ gives the base A.TAR and the extension GZ.
  const std::size_t dot = name.rfind('.');
  const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  const std::array<std::string, 6> values = {
      dir, base, ext, IntToStr(DayOfYear(PackedNow())), dir + "/" + base + (ext.empty() ? "" : "." + ext),
      area.Tag.str()};
  std::vector<std::vector<std::string>> parts;
  std::string shown;
  std::string rest = command;
  while (!rest.empty()) {
    // The line is cut before macros are replaced, so a semicolon inside a file name does not start
    // another command.
    const std::string part = TakeToken(rest, ';');
    std::vector<std::string> words = ExpandMagicWords(part, values);
    // Dropping parts without words guarantees that words.front() below has an element.
    if (words.empty()) continue;
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    shown += (shown.empty() ? "" : ";") + text;
    parts.push_back(std::move(words));
  }
  Log(1, Main, '#', "Msg  Executing command : " + shown);
  bool ran = false;
  for (const std::vector<std::string>& words : parts) {
    std::string upper;
    // All words are joined, so .BAT, .CMD or .BTM in an argument stops the part just as it does in
    // the program name. The other parts still run.
    for (const std::string& w : words) upper += UpStr(w) + " ";
    if (upper.find(".BAT") != std::string::npos || upper.find(".CMD") != std::string::npos ||
        upper.find(".BTM") != std::string::npos) {
      Log(1, Main, '!', "Msg  Not running a batch file: " + words.front());
      continue;
    }
    const std::string program = ResolveProgram(words.front());
    if (program.empty()) {
      Log(1, Main, '!', "Msg  Program not found: " + words.front());
      continue;
    }
    const std::vector<std::string> args(words.begin() + 1, words.end());
    ExecProgramArgs(program, args, Cfg ? Cfg->ExecMode : 0, Cfg && static_cast<bool>(Cfg->ExecHidden), false, false);
    ran = true;
  }
  // Counts the command line once, however many of its parts were started; "a;b" with both run adds
  // one.
  if (ran) ++RunCounters.RunMagicCmds;
}

}  // namespace tvx
