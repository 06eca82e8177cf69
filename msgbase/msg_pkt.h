// FidoNet packets of types 2 (FTS-0001), 2+ (FSC-0039) and 2.2 (FSC-0045).
//
// A packet is a 58-byte header naming the two systems, packed messages (a 34-byte
// fixed part and four NUL-terminated strings: recipient, sender, subject, text) and a
// word 0. Integers are little-endian. A writer (Create, OpenAppend) holds the packet
// under an exclusive lock until Destroy; a reader takes a shared lock. A packet that
// cannot be opened or created raises FileStreamError (its text names the file and the
// reason); a read or write failure on an open packet raises RunError.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/base/record_fields.h"
#include "common/fileio.h"
#include "msgbase/bufstream.h"
#include "msgbase/posting.h"

namespace tvx {

// The FTSC product code of a product without an allocated one.
inline constexpr std::uint8_t kPktProductCode = 0xFE;

// The header of types 2 and 2+ as written (the 2+ layout, which type 2 readers accept).
struct PktHeader {
  Word16 OrigNode;
  Word16 DestNode;
  Word16 Year;   // four digits
  Word16 Month;  // 0 to 11
  Word16 Day;
  Word16 Hour;
  Word16 Minute;
  Word16 Second;
  Word16 Baud;
  Word16 PktVer;   // 2
  Word16 OrigNet;  // 0xFFFF from a point
  Word16 DestNet;
  std::uint8_t ProductCodeLow;
  std::uint8_t RevisionMajor;
  ByteArray<8> Password;
  Word16 QOrigZone;
  Word16 QDestZone;
  Word16 AuxNet;             // the origin net from a point, else 0
  ByteArray<2> CapValidCopy;  // the capability word byte-swapped
  std::uint8_t ProductCodeHigh;
  std::uint8_t RevisionMinor;
  Word16 CapWord;
  Word16 OrigZone;
  Word16 DestZone;
  Word16 OrigPoint;
  Word16 DestPoint;
  ByteArray<4> ProductData;
};
TVX_RECORD_SIZE(PktHeader, 58);
TVX_FIELD_AT(PktHeader, Baud, 16);
TVX_FIELD_AT(PktHeader, PktVer, 18);
TVX_FIELD_AT(PktHeader, OrigNet, 20);
TVX_FIELD_AT(PktHeader, ProductCodeLow, 24);
TVX_FIELD_AT(PktHeader, RevisionMajor, 25);
TVX_FIELD_AT(PktHeader, Password, 26);
TVX_FIELD_AT(PktHeader, QOrigZone, 34);
TVX_FIELD_AT(PktHeader, AuxNet, 38);
TVX_FIELD_AT(PktHeader, CapValidCopy, 40);
TVX_FIELD_AT(PktHeader, ProductCodeHigh, 42);
TVX_FIELD_AT(PktHeader, RevisionMinor, 43);
TVX_FIELD_AT(PktHeader, CapWord, 44);
TVX_FIELD_AT(PktHeader, OrigZone, 46);
TVX_FIELD_AT(PktHeader, OrigPoint, 50);
TVX_FIELD_AT(PktHeader, DestPoint, 52);
TVX_FIELD_AT(PktHeader, ProductData, 54);

// The header of type 2.2.
struct Pkt22Header {
  Word16 OrigNode;
  Word16 DestNode;
  Word16 OrigPoint;
  Word16 DestPoint;
  ByteArray<8> Reserved;
  Word16 SubVersion;  // 2
  Word16 PktVer;      // 2
  Word16 OrigNet;
  Word16 DestNet;
  std::uint8_t ProductCode;
  std::uint8_t Revision;
  ByteArray<8> Password;
  Word16 OrigZone;
  Word16 DestZone;
  ByteArray<8> OrigDomain;
  ByteArray<8> DestDomain;
  ByteArray<4> ProductData;
};
TVX_RECORD_SIZE(Pkt22Header, 58);
TVX_FIELD_AT(Pkt22Header, Reserved, 8);
TVX_FIELD_AT(Pkt22Header, SubVersion, 16);
TVX_FIELD_AT(Pkt22Header, OrigNet, 20);
TVX_FIELD_AT(Pkt22Header, ProductCode, 24);
TVX_FIELD_AT(Pkt22Header, Password, 26);
TVX_FIELD_AT(Pkt22Header, OrigZone, 34);
TVX_FIELD_AT(Pkt22Header, OrigDomain, 38);
TVX_FIELD_AT(Pkt22Header, DestDomain, 46);
TVX_FIELD_AT(Pkt22Header, ProductData, 54);

// The fixed part of a packed message.
struct PktRecord {
  Word16 MsgType;  // 2
  Word16 OrigNode;
  Word16 DestNode;
  Word16 OrigNet;
  Word16 DestNet;
  Word16 Attribute;
  Word16 Cost;
  DateTimeArray DateTime;
};
TVX_RECORD_SIZE(PktRecord, 34);
TVX_FIELD_AT(PktRecord, Attribute, 10);
TVX_FIELD_AT(PktRecord, DateTime, 14);

enum TPktType : std::uint8_t { ptType2 = 0, ptType2Plus = 1, ptType22 = 2, ptUnknown = 3 };

// A header in memory, whatever its type.
struct TPktHeaderInfo {
  TPktType PktType = ptType2;
  std::uint16_t OrigNode = 0, DestNode = 0, OrigNet = 0, DestNet = 0, OrigZone = 0, DestZone = 0,
                OrigPoint = 0, DestPoint = 0;
  std::string Password;  // at most 8
  std::uint16_t ProductCode = 0, Revision = 0;
  std::uint16_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;  // Month 0..11
  std::string OrigDomain, DestDomain;  // at most 8
  std::uint16_t CapWord = 0;
};

// The most characters of a packed message's names and subject, read or written
// (36 and 72 bytes with the NUL).
inline constexpr std::size_t kPktNameChars = 35;
inline constexpr std::size_t kPktSubjectChars = 71;

// A packed message in memory.
struct TPktMessage {
  std::uint16_t OrigNode = 0, DestNode = 0, OrigNet = 0, DestNet = 0, Attribute = 0, Cost = 0;
  std::string DateTime;  // at most 20
  std::string ToName;    // at most 35
  std::string FromName;  // at most 35
  std::string Subject;   // at most 71
  std::string Text;      // the whole text
};

// The error of a packet that cannot be opened or created: names the file and the reason.
class FileStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TPktFile {
 public:
  using RawHeader = std::span<const std::uint8_t, 58>;

  static void MakeHeader2Plus(TPktHeaderInfo& info, std::uint16_t origZone, std::uint16_t origNet,
                              std::uint16_t origNode, std::uint16_t origPoint, std::uint16_t destZone,
                              std::uint16_t destNet, std::uint16_t destNode, std::uint16_t destPoint,
                              std::string_view password);
  static void MakeHeader22(TPktHeaderInfo& info, std::uint16_t origZone, std::uint16_t origNet,
                           std::uint16_t origNode, std::uint16_t origPoint, std::uint16_t destZone,
                           std::uint16_t destNet, std::uint16_t destNode, std::uint16_t destPoint,
                           std::string_view password, std::string_view origDomain, std::string_view destDomain);

  // Creates or empties the packet and writes the header of info.
  [[nodiscard]] static std::unique_ptr<TPktFile> Create(const std::string& name, const TPktHeaderInfo& info);
  // Opens for reading and decodes the header (zero when it is short).
  [[nodiscard]] static std::unique_ptr<TPktFile> OpenReadOnly(const std::string& name);
  // Opens for appending behind the last packed message, over its end marker. Where
  // that is comes from the packet's structure (a walk of its messages, or the end
  // this run wrote last), never from its last two bytes alone: a message with an
  // empty text also ends in two zero bytes. Trailing bytes that are no message and
  // no marker are kept: the append goes behind them.
  [[nodiscard]] static std::unique_ptr<TPktFile> OpenAppend(const std::string& name);
  virtual ~TPktFile();
  TPktFile(const TPktFile&) = delete;
  TPktFile& operator=(const TPktFile&) = delete;
  // Closes the packet (no end marker is written).
  void Destroy();

  BufferedStream& Stream() { return stream_; }
  const std::string& FileName() const { return stream_.Name(); }
  const TPktHeaderInfo& Header() const { return header_; }
  bool HeaderWritten() const { return headerWritten_; }
  bool Writable() const { return writable_; }

  static TPktType DetectType(RawHeader raw);
  // Byte 40 equals byte 45 and byte 41 equals byte 44.
  static bool CapWordValid(RawHeader raw);
  static void DecodeHeader(TPktHeaderInfo& info, RawHeader raw);
  static void Decode22(TPktHeaderInfo& info, RawHeader raw);
  // The 58 bytes a header info is written as (the current time when its Year is 0).
  static std::array<std::uint8_t, 58> EncodeHeader(const TPktHeaderInfo& info);

  void WriteHeader(const TPktHeaderInfo& info);
  void WriteHeader2Plus(std::uint16_t origZone, std::uint16_t origNet, std::uint16_t origNode,
                        std::uint16_t origPoint, std::uint16_t destZone, std::uint16_t destNet,
                        std::uint16_t destNode, std::uint16_t destPoint, std::string_view password);
  // Where the packed messages end, walked from the header with ReadMessage.
  struct PacketEnd {
    std::int64_t messagesEnd = 0;  // just behind the last whole message
    std::int64_t size = 0;
    bool marker = false;           // two zero bytes stand at messagesEnd
  };
  PacketEnd WalkMessages();
  // The next message; false at the end marker, a short fixed part or another type word.
  bool ReadMessage(TPktMessage& msg);
  bool Eof();
  // Writes one packed message; names beyond 35 characters and a subject beyond 71 are cut.
  void WriteMessage(const TPktMessage& msg);
  void WritePacketRecord(const PacketRecord& header, std::string_view text);
  void WriteEnd();
  // Writes one packed message of the header with its composed text at the position,
  // the end marker behind it, and leaves the position on the marker (the next message
  // goes over it; the file always ends with one). A failed write raises and takes
  // nothing with it: the packet is cut back to where the message began and given its
  // marker again, and a packet made by Create that holds no message yet is closed and
  // erased.
  void AppendPackedMessage(const PacketRecord& header, std::string_view text);

  static void StrToArray(std::span<std::uint8_t> field, std::string_view s);
  static std::string ArrayToStr(std::span<const std::uint8_t> field);
  std::string ReadNulString(std::size_t keep);
  std::string ReadNulText();
  void WriteNulString(std::string_view s);
  void WriteNul();

 private:
  explicit TPktFile(const std::string& name);
  void ReadHeaderIfWhole();

  BufferedStream stream_;
  TPktHeaderInfo header_;
  bool headerWritten_ = false;
  bool writable_ = false;
  bool created_ = false;  // made by Create and no message appended yet
};

// Writes a type 2+ header with the current date and time at the position of an open
// binary file; the origin net is written as given and the auxiliary net stays 0.
void WritePktHeader(RecordFile& file, std::uint16_t origZone, std::uint16_t origNet, std::uint16_t origNode,
                    std::uint16_t origPoint, std::uint16_t destZone, std::uint16_t destNet,
                    std::uint16_t destNode, std::uint16_t destPoint, std::string_view password);

// The packet h.TargetPath for a message of h: created with a 2+ header of h's ends and
// password when it is missing or empty, else opened for appending (OpenAppend). Null,
// with a log line, when it cannot be opened.
[[nodiscard]] std::unique_ptr<TPktFile> OpenPacketFor(const PacketRecord& h);
// Fills the packed-message words of a header as the packet writer does: the packet's
// ends where they are 0, the type, the date text and the attribute word.
void FillPackedWords(PacketRecord& h);
// The text of a packed message as the packet writer composes it: the lines read from
// the text's position, every line end one CR, with `block` placed before the first
// line that is neither empty nor a kludge or AREA line (or at an empty line after an
// empty one, or after the last line). Reading ends at the end of the part (text.AtMarker
// tells whether at a PartMarker); with wholeText it goes on to the end of the text and
// a PartMarker line is copied as a line of the message.
std::string ComposePacketText(MessageText& text, std::string_view block, bool wholeText = false);

// The posting writer of packets (see the posting table) and the whole-text variant
// for callers that give their own kludges (no tear, origin or continuation lines).
bool WritePktMsg(PacketRecord& header, MessageText& text, const MessagePart& part);
bool PostToPacket(PacketRecord& header, MessageText& text, std::string_view kludges);

}  // namespace tvx
