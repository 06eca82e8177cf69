// The small index and list files that local mail clients keep beside their
// mailboxes, and the picture-size readers of file descriptions.
//
// SOUP "AREAS" and "REPLIES" name the packet's message files; Eudora's tables
// of contents "OUT.TOC" and "IN.TOC" hold a 104-byte header and one 220-byte
// entry per message; PMMail's "FOLDER.BAG" and MR/2 ICE's "MR2I.OUT" are text
// files of one line per message. Fixed names are found case-blind; a new file
// gets the name as written here. A removal drops the message's own entry only
// and puts the copy in place of the index in one rename; an index that is not
// what its layout says (a header plus whole entries) is left as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/record_fields.h"
#include "mailtransport/smtpobj.h"

namespace tvx {

// Eudora table-of-contents header (the mailbox name at 8, the entry count at 102).
struct EudoraTocHeader {
  ByteArray<8> Head;
  ByteArray<32> MailboxName;
  Int32 Field40;
  ByteArray<58> Rest;  // bytes 44..101
  Word16 EntryCount;
};
TVX_RECORD_SIZE(EudoraTocHeader, 104);
TVX_FIELD_AT(EudoraTocHeader, MailboxName, 8);
TVX_FIELD_AT(EudoraTocHeader, Field40, 40);
TVX_FIELD_AT(EudoraTocHeader, Rest, 44);
TVX_FIELD_AT(EudoraTocHeader, EntryCount, 102);

// One message of a Eudora table of contents.
struct EudoraTocEntry {
  Int32 Position;        // of the message in the mailbox file
  Int32 Length;          // of the message in the mailbox file
  Int32 Written;         // seconds since 1970 at the configured offset
  Word16 Field12;        // 7
  ByteArray<2> Field14;
  Word16 Field16;        // 1
  ByteArray<32> Date;    // "hh:mm AM dd-mm-yy +zone"
  ByteArray<64> Sender;  // the sender's address
  ByteArray<106> Subject;
};
TVX_RECORD_SIZE(EudoraTocEntry, 220);
TVX_FIELD_AT(EudoraTocEntry, Length, 4);
TVX_FIELD_AT(EudoraTocEntry, Written, 8);
TVX_FIELD_AT(EudoraTocEntry, Field12, 12);
TVX_FIELD_AT(EudoraTocEntry, Field16, 16);
TVX_FIELD_AT(EudoraTocEntry, Date, 18);
TVX_FIELD_AT(EudoraTocEntry, Sender, 50);
TVX_FIELD_AT(EudoraTocEntry, Subject, 114);

// The first 11 bytes of a GIF file.
struct GifHeader {
  ByteArray<6> Signature;
  Word16 Width;
  Word16 Height;
  std::uint8_t Flags;  // bits 0-2: colours = 2 ^ (bits + 1)
};
TVX_RECORD_SIZE(GifHeader, 11);
TVX_FIELD_AT(GifHeader, Width, 6);
TVX_FIELD_AT(GifHeader, Flags, 10);

// The first 20 bytes of a JFIF file: the thumbnail's size at 18 and 19.
struct JfifStart {
  ByteArray<18> Head;
  std::uint8_t ThumbWidth;
  std::uint8_t ThumbHeight;
};
TVX_RECORD_SIZE(JfifStart, 20);
TVX_FIELD_AT(JfifStart, ThumbWidth, 18);

// The first 10 bytes of a JPEG segment, laid out as a start-of-frame segment.
struct JpegSegment {
  std::uint8_t Marker;  // 0xFF
  std::uint8_t Code;    // 0xC0 baseline start of frame
  BEWord16 Length;      // of the segment after its marker
  std::uint8_t Precision;
  BEWord16 Height;
  BEWord16 Width;
  std::uint8_t Components;
};
TVX_RECORD_SIZE(JpegSegment, 10);
TVX_FIELD_AT(JpegSegment, Length, 2);
TVX_FIELD_AT(JpegSegment, Height, 5);
TVX_FIELD_AT(JpegSegment, Width, 7);

// The SOUP message file of the e-mail area (the first word of the AREAS line
// holding " EMAIL", + ".MSG", in the configured mail-client directory), or empty.
void SoupEmailArea(std::string& name);
// The same for the mail replies: the REPLIES line holding " MAIL" after its start.
void SoupReplyFile(std::string& name);
// Adds the message just written to the mailbox to OUT.TOC (created when missing).
void EudoraAddOutToc(const SMTPobj& mail);
// Takes the message at `position` out of directory + IN.TOC; the entries after
// it move up by its length in the mailbox.
void EudoraRemoveInToc(const std::string& directory, std::int32_t position);
// Takes the messages of every range [start, end) cut out of the mailbox out of
// directory + IN.TOC in one rewrite; each entry after a range moves up by its length.
void EudoraRemoveInToc(const std::string& directory,
                       const std::vector<std::pair<std::int32_t, std::int32_t>>& ranges);
// Appends the message's line to FOLDER.BAG (created when missing).
void PMMailAddFolderBag(const SMTPobj& mail);
// Drops the FOLDER.BAG line whose message file (its 11th field) is `name`.
void PMMailRemoveFolderBag(const std::string& directory, const std::string& name);
// Drops the MR2I.OUT line whose first word is the base name of `name`.
void MR2ICERemoveOut(const std::string& directory, const std::string& name);
// The description with "(WxHxC) " in front for a GIF87a picture, unless one of
// the three numbers is in it already.
void AddGifSize(std::string& result, const std::string& file, std::string_view description);
// The same for a JPEG picture with a baseline start of frame (C is 256).
void AddJpegSize(std::string& result, const std::string& file, std::string_view description);

}  // namespace tvx
