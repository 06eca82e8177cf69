// FileFind replies: the header, the text from the template over the hits, the posting.
#include <algorithm>
#include <cstring>

#include "common/address.h"
#include "common/exitproc.h"
#include "common/fileio.h"
#include "common/logger.h"
#include "common/strings.h"
#include "config/nodecache.h"
#include "config/records/config.h"
#include "requests/reports.h"
#include "requests/template.h"
#include "robots/filefindanswer.h"

namespace tvx {

namespace {

void LogFileFind(char marker, std::string_view text) { Log(512, Main, marker, text); }

// Without a configuration, or with an index past the table, the result is an all-zero address.
netaddress Aka(std::uint8_t index) {
  if (!Cfg || index >= Cfg->Akas.size()) return {};
  return Cfg->Akas[index];
}

// Kinds whose target is a board number. The kinds of PathKind are addressed by a base path
// instead, and the two groups do not overlap.
bool BoardKind(std::uint8_t kind) {
  return kind == Hudson || kind == EzyCom || kind == GoldBase || kind == WildCat;
}
bool PathKind(std::uint8_t kind) { return kind == Msg || kind == Squish || kind == Jam || kind == PCBoard; }

}  // namespace

// Fills the header from the area's reply settings, and from its input settings when the needed
// reply field is empty. For an unknown area the reply stays blank.
void PrepareFileFindReply(const FileFindRequest& request, FileFindReply& reply) {
  reply = FileFindReply{};
  const AreaMGRRec* a = FileFindArea(request.AreaIndex);
  if (!a) return;
  PacketRecord& h = reply.Header;
  const netaddress own = Aka(a->Aka);
  // A packet reply with a path of its own is addressed to the area's own address; any other goes
  // to the requester.
  const netaddress destination = a->ReplyType == Pkt && !a->ReplyPath.empty() ? own : request.Origin;
  // The name starts with TORVEX, which ScanOnePacket refuses as a sender, so a reply read back
  // from a packet is not answered again.
  const std::string from = "TORVEX" + ProgramVariant + " " + AddrToStr(own);
  InitMessageHeader(h, own, destination, request.Subject, request.FromName, from);

  const std::uint8_t kind = a->ReplyType;
  bool filled = true;  // the field the reply kind needs is there
  if (BoardKind(kind)) {
    // Board 0 means not set and leads to the fallback below.
    filled = a->ReplyBoard != 0;
    if (filled) h.Board = a->ReplyBoard;
  } else if (kind == Pkt) {
    filled = !a->ReplyTag.empty();
    if (filled) h.AreaTag = a->ReplyTag.view();
  } else if (PathKind(kind)) {
    filled = !a->ReplyPath.empty();
    if (filled) {
      h.TargetPath = a->ReplyPath.view();
      // Only the path decides whether the setting is complete; the tag may be empty.
      h.AreaTag = a->ReplyTag.view();
    }
  } else if (kind == _Internet) {
    filled = !a->ReplyPath.empty();
    if (filled) h.EmailAddress = a->ReplyPath.view();
  }
  // Provisional: the fallback replaces it when the reply field is missing. A kind outside the
  // branches above needs no field and stays as configured.
  reply.Kind = static_cast<MsgBaseType>(kind);
  if (!filled) {
    // Back to where the request came from.
    const std::uint8_t input = a->BaseType;
    if (BoardKind(input)) {
      h.Board = a->Board;
    } else if (input == Pkt) {
      std::string dir = Cfg ? Cfg->OutboundPath.str() : std::string();
      AddSlash(dir, '/');
      // The first address with the configured point number names the file, which goes into the
      // outbound directory with the extension QQQ.
      netaddress point = Aka(0);
      point.point = Cfg ? std::uint16_t{Cfg->PointNet} : std::uint16_t{0};
      h.TargetPath = dir + NodeFileStem(point) + ".QQQ";
      h.AreaTag = a->EchoTag.view();
    } else if (PathKind(input)) {
      h.TargetPath = a->BasePath.view();
      h.AreaTag = a->EchoTag.view();
    } else if (input == _Internet) {
      h.EmailAddress = a->BasePath.view();
    }
    reply.Kind = static_cast<MsgBaseType>(input);
  }
  // Starts from an empty set, so these two flags are the only ones the header leaves with.
  h.Flavours = FlavourTypeSet{};
  h.Flavours.include(Pvt);
  h.Flavours.include(Lcl);
  h.ReplyId = request.MsgId;
  if (reply.Kind == _Netmail) {
    // FindNode has to run first, because the record used next is the current one of the node
    // cache.
    FindNode(destination);
    const NodeMGRrec& node = NodeCache.CurNode;
    if (node.InetSend == 1 || node.InetSend == 3 || node.InetSend == 4)
      h.EmailAddress = node.EmailAddress.view();
    if (node.InetGateway == 1 || node.InetGateway == 3) h.ExchangeFormat = true;
  }
}

// Copies one hit into the record the template reads its fields from. Hits are numbered from 1
// here.
void LoadHitIntoTemplate(FileFindRequest& request, std::uint16_t i) {
  FileFindHit hit{};
  if (!request.ReadHit(hit, i) || !TemplateWorkRec) return;
  const AreaMGRRec* a = FileFindArea(request.AreaIndex);
  TemplateSetVariable("AREANR", std::to_string(hit.Area));
  ToBeRepRec& w = *TemplateWorkRec;
  w.FileName = hit.Name.view();
  w.FileSize = hit.Size;
  w.FileDate = DosPackedTime(hit.Date);
  w.AreaTag = hit.AreaName.view();
  w.AreaDesc = a ? a->Name.view().substr(0, 50) : std::string_view();
  // The description is copied as raw bytes over the whole field, so a change to one size must stop
  // the build.
  static_assert(sizeof w.LongDesc == sizeof hit.Description);
  std::memcpy(w.LongDesc.chars, hit.Description.data(), sizeof w.LongDesc);
}

// Renders the area's template over all hits into the text. False means that the hit file or the
// template could not be opened, and the reason has been logged.
bool RenderFileFindReply(FileFindRequest& request, const FileFindReply& reply, MessageText& text,
                         bool& noOutput) {
  noOutput = false;
  const AreaMGRRec* a = FileFindArea(request.AreaIndex);
  if (!a) return false;
  // An area that names no template uses the one called FILEFIND.
  const std::string name = a->ReplyTemplate.empty() ? std::string("FILEFIND") : a->ReplyTemplate.str();
  if (!request.OpenHits()) {
    LogFileFind('?', "Unable to open temporary file for " + ConsoleSafeText(request.FromName) +
                         " error:" + std::to_string(request.HitFileResult()));
    return false;
  }
  // The hit file goes whatever happens from here on.
  struct EraseHits {
    FileFindRequest& r;
    ~EraseHits() { r.CloseHits(); }
  } eraseHits{request};
  const PacketRecord& h = reply.Header;
  const std::uint8_t rc =
      TemplateOpen(name, a->Aka, DestAddress(h), h.ToName.str(), h.FromName.str(), h.Subject.str());
  if (rc != 0) {
    LogFileFind('!', TemplateErrorText(rc) + ": " + name);
    return false;
  }
  struct CloseTemplate {
    // Declared only after a successful open, so nothing unopened is closed. It is destroyed before
    // the hit guard, which closes the template ahead of the hits.
    ~CloseTemplate() { TemplateClose(); }
  } closeTemplate;
  OpenMessageText(text);
  // The callbacks count from 0 while ReadHit counts from 1. With three hits, indexes 0 to 2 load
  // hits 1 to 3, but HitIndex is used with the index as it is.
  RenderTemplateBlocks(
      text, 0, request.HitIndexCount,
      [&request](std::size_t i) { LoadHitIntoTemplate(request, static_cast<std::uint16_t>(i + 1)); },
      [&request](std::size_t i) { return std::to_string(request.HitIndex[i].Area); });
  // Taken while the template is still open; the guard closes it on return.
  noOutput = TemplateNoMsgOutput;
  return true;
}

// Gives the part of the log line that tells where the reply goes. Kinds not listed add nothing.
std::string FileFindOutputText(const FileFindReply& reply) {
  const PacketRecord& h = reply.Header;
  const std::string board = std::to_string(std::uint16_t{h.Board});
  switch (reply.Kind) {
    case Hudson: return " HMB board  : " + board;
    case Pkt: return " EchoTag : " + h.AreaTag.str();
    case Msg: return " *.MSG path : " + h.TargetPath.str();
    case EzyCom: return " EzyCom board : " + board;
    case Squish: return " Squish base : " + h.TargetPath.str() + ".SQD";
    case Jam: return " JAM base : " + h.TargetPath.str();
    case PCBoard: return " PCBoard base : " + h.TargetPath.str();
    case GoldBase: return " GoldBase board : " + board;
    case _Internet: return " Internet : " + h.EmailAddress.str();
    case Null: return " <no message output>";
    case _Netmail: return " Netmail folder";
    default: return "";
  }
}

// Prepares the header, renders the text and posts it. An unknown area or a failed rendering ends
// the work without a post.
void SendFileFindReply(FileFindRequest& request) {
  const AreaMGRRec* a = FileFindArea(request.AreaIndex);
  if (!a) return;
  FileFindReply reply;
  PrepareFileFindReply(request, reply);
  MessageText text;
  bool noOutput = false;
  if (!RenderFileFindReply(request, reply, text, noOutput)) return;
  // A template that asks for no message changes the kind only after rendering, so its text has
  // been processed by then and the log names no target.
  if (noOutput) reply.Kind = Null;
  const std::string what =
      "FileFind reply for " + ConsoleSafeText(reply.Header.ToName.str()) + FileFindOutputText(reply);
  const bool posted =
      PostMessage(reply.Header, text, reply.Kind != _Netmail, reply.Kind, true,
                  static_cast<std::int8_t>(a->OriginLine), true, Cfg && Cfg->PostOption ? 1 : 0);
  // Only replies that were really posted raise the run counter.
  if (posted) {
    ++RunCounters.RunFileFind;
    LogFileFind('$', what);
  } else {
    LogFileFind('?', "Unable to create " + what);
  }
}

}  // namespace tvx
