// Answering FileFind requests: one walk over the BBS file base for all requests of
// the run, then one reply per request that found files.
//
// The areas read are the union of the requests' area bitmaps, made once; each area
// is read through the file-database handler registered for the list's BBS type, and
// each file is tested only against the requests that want its area. A request keeps
// at most its area's maximum of hits and never more than its hit index holds (100).
// A reply is rendered from the area's template (or "FILEFIND") over the request's
// hits and posted through the message posting; the counter and the "$" line follow
// only a posting that succeeded. The hit file is erased on every path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bbs/fileentry.h"
#include "config/records/cfgrecords.h"
#include "msgbase/posting.h"
#include "robots/filefind.h"

namespace tvx {

// The BBS file area being read.
struct FileFindFileArea {
  std::uint16_t Number = 0;
  std::string Path;  // ending in "/"
  std::string Name;
};

// Drops the requests that cannot be answered, parses, scans, replies and frees the
// collection.
void AnswerFileFindRequests();
// The single walk over the file base.
void ScanFileBaseForRequests();
// True when a request of the collection wants BBS file area n.
[[nodiscard]] bool FileAreaWanted(std::uint16_t n);
// Tests one file (its description upper-cased in upperDesc) of `area` against one
// request and records a hit.
void MatchFileForRequest(FileFindRequest& request, const filerecord& file, const FileFindFileArea& area,
                         std::string_view upperDesc);
// A backspace and the next character of "|/-\|/-\".
std::string NextSpinnerChar();

// What PrepareFileFindReply chose for one reply.
struct FileFindReply {
  PacketRecord Header{};
  MsgBaseType Kind = Null;
};

// Prepares, renders and posts the reply to one request.
void SendFileFindReply(FileFindRequest& request);
// Fills the header and chooses the output.
void PrepareFileFindReply(const FileFindRequest& request, FileFindReply& reply);
// Writes the reply's text from the template; false when none was made. noOutput
// tells whether the template asked for no message output. The hit file is gone
// afterwards (unless it could not be opened).
[[nodiscard]] bool RenderFileFindReply(FileFindRequest& request, const FileFindReply& reply,
                                       MessageText& text, bool& noOutput);
// Loads hit i (1-based, by the hit index) into the template's work record and
// "AREANR".
void LoadHitIntoTemplate(FileFindRequest& request, std::uint16_t i);
// The log text's part for the output: " JAM base : /path" and the like.
std::string FileFindOutputText(const FileFindReply& reply);

}  // namespace tvx
