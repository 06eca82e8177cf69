// Reads a *.MSG file of any bytes (header, text, lines) and packs its folder.
#include <string>

#include "common/testing/fuzz_support.h"
#include "msgbase/msgfile.h"

namespace {

using namespace tvx;

// In the empty folder the first message gets number 1, so the seed bytes are read back from 1.MSG.
void MakeSeeds(const std::string& dir) {
  const std::string folder = dir + "folder/";
  ::mkdir(folder.c_str(), 0700);
  TMsgDir d(folder);
  TMsgMessage m;
  m.From = "Sysop";
  m.To = "All";
  m.Subject = "Hello";
  m.Date = "01 Jan 26  14:05:08";
  m.ReplyTo = 2;
  m.NextReply = 3;
  m.Attribute = 0x0104;
  // CR, CR LF and LF each end a line here, and the last line has no ending at all.
  m.Text = "\x01MSGID: 2:280/100 1\rLine one\r\nLine two\nLast";
  if (d.AddMessage(m) == 0) return;
  fuzz::Put(dir + "seed.msg", fuzz::Get(folder + "1.MSG"));
  ::unlink((folder + "1.MSG").c_str());
  ::rmdir(folder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::SeedsOnRequest(MakeSeeds); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ClearScratch();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  fuzz::Put(fuzz::ScratchDir() + "1.MSG", bytes);
  // Two files give the count limit of 1 something to do: the pack can purge 1.MSG and move 4.MSG
  // down to 1.
  fuzz::Put(fuzz::ScratchDir() + "4.MSG", bytes);
  try {
    {
      auto f = TMsgFile::OpenReadOnly(fuzz::ScratchDir() + "1.MSG");
      f->SeekText();
      std::string line;
      // The cap ends the loop even if ReadLine went on returning true for some input.
      for (int n = 0; n < 100000 && f->ReadLine(line); ++n) {
      }
    }
    TMsgDir dir(fuzz::ScratchDir());
    TMsgPackStats stats;
    dir.Pack(stats, 1768996800, 10, 10, 1, true, true);
  } catch (const std::exception&) {
    // A failure the reader reports is an answer, not a fault.
  }
  return 0;
}
