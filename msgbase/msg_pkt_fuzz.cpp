// Reads a packet of any bytes: header and every message, then appends one.
#include <string>

#include "common/testing/fuzz_support.h"
#include "msgbase/msg_pkt.h"

namespace {

using namespace tvx;

// Writes two seed packets with fixed contents: a 2+ packet holding two messages, the first with an
// AREA line, a kludge and an origin line, and a 2.2 packet with no message, so both header kinds
// have a starting point.
void MakeSeeds(const std::string& dir) {
  TPktHeaderInfo info;
  TPktFile::MakeHeader2Plus(info, 2, 280, 100, 5, 2, 280, 200, 0, "SECRET");
  {
    auto f = TPktFile::Create(dir + "plus.pkt", info);
    TPktMessage m;
    m.OrigNet = m.DestNet = 280;
    m.OrigNode = 100;
    m.DestNode = 200;
    m.DateTime = "01 Jan 26  14:05:08";
    m.ToName = "All";
    m.FromName = "Sysop";
    m.Subject = "Hello";
    m.Text = "AREA:TEST\r\x01MSGID: 2:280/100 1\rBody\r--- \r * Origin: here (2:280/100)\r";
    f->WriteMessage(m);
    m.Text = "Second\r";
    f->WriteMessage(m);
    f->WriteEnd();
  }
  TPktFile::MakeHeader22(info, 2, 280, 100, 0, 2, 280, 200, 0, "PW", "fidonet", "fidonet");
  auto f = TPktFile::Create(dir + "type22.pkt", info);
  f->WriteEnd();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::SeedsOnRequest(MakeSeeds); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name = fuzz::ScratchDir() + "in.pkt";
  fuzz::Put(name, std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    {
      auto f = TPktFile::OpenReadOnly(name);
      TPktMessage m;
      // The cap on n bounds the reads from one input; the loop ends earlier when ReadMessage finds
      // no further message.
      for (int n = 0; n < 100000 && f->ReadMessage(m); ++n) {
      }
    }
    // The reader has gone out of scope before the same file is opened for writing. An exception
    // while reading skips the append.
    auto f = TPktFile::OpenAppend(name);
    TPktMessage m;
    m.Text = "appended";
    f->WriteMessage(m);
    f->WriteEnd();
  } catch (const std::exception&) {
    // A failure the reader reports is an answer, not a fault.
  }
  return 0;
}
