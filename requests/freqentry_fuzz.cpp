// Reads a file request of any bytes: an SRIF file and its request list (the input's
// two parts), and the same bytes as a request by mail.
#include <string>

#include "common/logger.h"
#include "common/platform.h"
#include "common/testing/fuzz_support.h"
#include "requests/freqentry.h"

namespace {

using namespace tvx;

void MakeSeeds(const std::string& dir) {
  fuzz::Put(dir + "srif.seed",
            fuzz::JoinParts({"Sysop John Doe\r\nAKA 2:280/100@fidonet\r\nBaud 33600\r\nTime -1\r\n"
                             "RequestList /x/req\r\nResponseList /x/resp\r\nRemoteStatus PROTECTED\r\n"
                             "SystemStatus LISTED\r\nPassword SECRET\r\n",
                             "FILES\r\nTOOL*.ZIP !pw\r\n!alone  NEWS.TXT\r\n"}));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LogEcho = false;
  SetupDir = fuzz::ScratchDir();
  return fuzz::SeedsOnRequest(MakeSeeds);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ClearScratch();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parts = fuzz::Parts(input, 2);
  const std::string srif = fuzz::ScratchDir() + "req.srf", list = fuzz::ScratchDir() + "req.lst";
  fuzz::Put(srif, parts[0]);
  fuzz::Put(list, parts[1]);
  try {
    RequestInfo info = BlankRequestInfo();
    ReadSrifFile("x " + srif, info);
    // The list the SRIF names is read and erased: here always our own copy.
    info.RequestList = list;
    RequestEntryList entries;
    (void)ReadRequestList(info, entries);
    const std::string work = fuzz::ScratchDir() + "TVRQ.$$$";
    fuzz::Put(work, input);
    RequestInfo mail = BlankRequestInfo();
    RequestEntryList mailEntries;
    ReadTvrqFile(work, mail, mailEntries);
  } catch (const std::exception&) {
    // A failure the reader reports is an answer, not a fault.
  }
  return 0;
}
