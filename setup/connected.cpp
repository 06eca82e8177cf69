/*
 * Lists the file echoes with a check mark on those linked to one node, and lets the operator
 * change or remove that link. Fill copies tags and descriptions out of FAREAS and sets the marks,
 * ShowLine paints them, and HandleKey passes a key to EditConnection or Disconnect. Line n counts
 * from 1 and stands for Tags[n-1], Unreadable[n-1] and bit n-1 of Marks, so these must stay in
 * step. Edits open FAREAS again and look the echo up by tag, not by line number.
 */
#include "setup/connected.h"

#include <array>

#include "common/platform.h"
#include "common/strings.h"
#include "config/datafiles.h"
#include "config/exports.h"
#include "config/records/config.h"
#include "screen/fields.h"
#include "screen/keys.h"
#include "screen/msgbox.h"
#include "screen/screenutil.h"
#include "screen/toolkit.h"
#include "screen/window.h"
#include "screen/workfiles.h"
#include "setup/listedit.h"

namespace tvx {

namespace {

constexpr std::uint8_t kIgnored = 255;
constexpr std::uint16_t kLinksOffset = 244;

std::string Fit(std::string_view s, std::size_t n) { return PadRight(s.substr(0, n), static_cast<int>(n), ' '); }

// Opens FAREAS; a pair that exists but cannot be taken is told in a box.
bool OpenAreas(TFAreasFile& areas) {
  if (areas.Open(SetupDir)) return true;
  if (areas.LastResult() != kIoFileNotFound)
    ErrorBox("Unable to open " + SetupDir + "FAREAS.TVX/It may be in use by another program");
  return false;
}

// The entries a record of the open file has room for.
std::uint16_t Capacity(const TFAreasFile& areas) {
  // With 9-byte entries a 334-byte record holds (334 - 244) / 9 = 10. A record shorter than the
  // offset gives a negative count, which the clamp turns into 0.
  const int room = (areas.StoredSize() - kLinksOffset) / static_cast<int>(kExportEntrySize);
  return static_cast<std::uint16_t>(std::clamp(room, 0, static_cast<int>(kMaxExportEntries)));
}

// The position of the echo of that tag and its record; false when gone or unreadable.
bool ReadEcho(TFAreasFile& areas, const std::string& tag, std::int32_t& pos, FileMGRrec& rec) {
  pos = areas.Find(tag);
  // The sign is tested before the narrowing cast: -1 would become position 65535.
  return pos >= 0 && areas.Read(static_cast<std::uint16_t>(pos), rec);
}

bool WriteEcho(TFAreasFile& areas, std::int32_t pos, FileMGRrec& rec) {
  // Find and Read work on index positions, WriteRecordAt on record numbers, so the position has to
  // be translated first.
  const std::uint16_t recNo = areas.GetRecNo(static_cast<std::uint16_t>(pos));
  if (areas.WriteRecordAt(recNo, RecordBytes(rec).data())) return true;
  ErrorBox("Unable to write " + areas.DataPath());
  return false;
}

}  // namespace

std::string ConnectedEchoLine(std::string_view tag, std::string_view description) {
  return Fit(tag, 20) + Fit(description, 40);
}

void ConnectedEchoList::Init(const WorkFile& file) {
  ViewMgrOBJ::Init(file, "Connected fileechos", 65);
  Header = "   " + PadRight("Fileecho", 20, ' ') + "Comment";
  StatusText = "~ENTER~-edit ~Del~-disconnect";
  NoNumbers = true;
  KeySet.include(key::kEnter);
  KeySet.include('E');
  // 4000 bytes give one bit to each of 32000 lines; SetMark ignores lines beyond that and Marked
  // reports them as unmarked.
  Marks.assign(kConnectedMarkBytes, 0);
  Tags.clear();
  Unreadable.clear();
}

bool ConnectedEchoList::Marked(std::uint32_t n) const {
  return n >= 1 && (n - 1) / 8 < Marks.size() && ((Marks[(n - 1) / 8] >> ((n - 1) % 8)) & 1) != 0;
}

void ConnectedEchoList::SetMark(std::uint32_t n, bool on) {
  if (n < 1 || (n - 1) / 8 >= Marks.size()) return;
  const auto bit = static_cast<std::uint8_t>(1u << ((n - 1) % 8));
  std::uint8_t& b = Marks[(n - 1) / 8];
  b = static_cast<std::uint8_t>(on ? (b | bit) : (b & ~bit));
}

void ConnectedEchoList::Fill() {
  TFAreasFile areas;
  if (!OpenAreas(areas)) return;
  FileMGRrec rec{};
  for (std::uint16_t pos = 0; pos < areas.EntryCount(); ++pos) {
    const std::string tag = areas.GetKey(pos);
    const bool read = areas.Read(pos, rec);
    // An unreadable record still adds a line, a tag and a flag; skipping it would shift later
    // lines against their tags.
    AddEntry(read ? ConnectedEchoLine(tag, rec.Description.view()) : Fit(tag, 20) + "(unreadable)");
    Tags.push_back(tag);
    Unreadable.push_back(!read);
    std::uint8_t status = 0;
    // The tag is already pushed, so Tags.size() is this line's number. The status is not kept;
    // EditConnection reads it afresh.
    if (read && ExportFind(rec.Links, Node, status)) SetMark(static_cast<std::uint32_t>(Tags.size()), true);
  }
  (void)areas.Close();
  if (FileMode()) ListCount = static_cast<std::uint16_t>(WorkRecordCount(ListFile));
}

void ConnectedEchoList::Done() {
  ViewMgrOBJ::Done();
  Marks.clear();
  Tags.clear();
  Unreadable.clear();
}

void ConnectedEchoList::ShowLine(std::uint16_t line, std::uint16_t top, bool focused, std::uint8_t& key) {
  if (ListCount != 0) {
    const std::uint32_t n = static_cast<std::uint32_t>(top) + line - 1;
    const int row = Top + LineOffset + line;
    const std::uint8_t attr = LineAttr(focused);
    const std::string text = "   " + EntryText(n);
    if (focused && !ScrollOnly && TtyOutput) {
      WriteAtTTY(Left + 1, row, attr, text, LineColumns());
    } else {
      WriteAt(Left + 1, row, attr, text, LineColumns());
    }
    // The mark goes over the second of the three blanks in front of the text, so it must be
    // written after the text.
    WriteAt(Left + 2, row, MarkAttr, Marked(n) ? std::string(1, FrameChars[kFrameCheck]) : std::string(" "), 1);
  }
  if (focused) key = ReadKeyByte();
}

void ConnectedEchoList::HandleKey(std::uint16_t& line, std::uint16_t& top, std::uint8_t& key) {
  const std::uint32_t n = static_cast<std::uint32_t>(top) + line - 1;
  if ((key == key::kEnter || key == 'E') && ListCount != 0) {
    InactiveList inactive(*this);
    EditConnection(n);
  } else if (key == key::kDel && ListCount != 0) {
    Disconnect(n);
  }
  key = kIgnored;
}

// Splits the status into five switches and a four-way choice and builds a new byte from them after
// the window closes. Status 24 is 8 + 16: Pause on, Msg status None. Esc ends the window but keeps
// the changes made.
std::uint8_t EditConnectionStatus(std::uint8_t status, std::uint8_t helpTopic) {
  SubWindowCentring centring;
  WindowBox w;
  w.Init(15, 8, 67, 17, "Edit");
  w.SetHelpTopic(helpTopic);
  w.AddItem(2, 2, "Send files", "Send files to this system", 0);
  w.AddItem(2, 3, "Pause", "Temporarily stop sending files to this system", 0);
  w.Item(2).LeadIn = std::string(" ") + static_cast<char>(192) + static_cast<char>(196);
  w.AddItem(2, 4, "Receive files", "Receive files from this system", 0);
  w.AddItem(2, 5, "PreRelease", "Send pre-release copies to this system", 0);
  w.AddItem(2, 6, "Mandatory", "Do not allow this area to be disconnected by the node", 0);
  w.AddItem(2, 7, "Msg status", "Status of file attach message (Setup=status in Node manager)", 0);
  // Same order as the first five items, because flags[choice - 1] ties item and bit together: item
  // 2, Pause, has bit value 8.
  constexpr std::array<std::uint8_t, 5> kBits = {1, 8, 2, 4, 128};
  std::array<BolOBJ, 5> flags;
  const std::uint8_t x = static_cast<std::uint8_t>(15 + 16);
  for (std::size_t i = 0; i < flags.size(); ++i)
    flags[i].Init((status & kBits[i]) != 0, x, static_cast<std::uint8_t>(8 + 2 + i));
  IcOBJ msg;
  std::uint8_t start = 1;
  // With more than one message bit set the lowest wins: 48 opens as None and comes back as 16.
  if (status & 16) start = 2;
  else if (status & 32) start = 3;
  else if (status & 64) start = 4;
  msg.Init(start, x, 15);
  for (const char* c : {"Setup", "None", "Hold", "Crash"}) msg.Add(c);
  w.Show();
  auto display = [&] {
    for (const BolOBJ& f : flags) f.Display();
    msg.Display();
  };
  display();
  std::uint8_t choice = 1;
  for (;;) {
    w.Run(choice);
    if (choice == 0 || choice > 6) break;
    if (choice <= 5) {
      flags[choice - 1u].Edit();
    } else {
      msg.Edit();
    }
    display();
  }
  w.Done();
  constexpr std::array<std::uint8_t, 4> kMsg = {0, 16, 32, 64};
  // The clamp keeps the index within kMsg, and the value is read before msg.Done.
  std::uint8_t rebuilt = kMsg[std::clamp<std::size_t>(msg.Value(), 1, 4) - 1];
  for (std::size_t i = 0; i < flags.size(); ++i)
    if (flags[i].Value()) rebuilt = static_cast<std::uint8_t>(rebuilt | kBits[i]);
  msg.Done();
  return rebuilt;
}

void ConnectedEchoList::EditConnection(std::uint32_t n) {
  if (n < 1 || n > Tags.size() || Unreadable[n - 1]) return;
  const std::string tag = Tags[n - 1];
  // Stays 0 for a node that is not linked yet, which opens the window with its switches off.
  std::uint8_t status = 0;
  {
    TFAreasFile areas;
    if (!OpenAreas(areas)) return;
    std::int32_t pos = 0;
    FileMGRrec rec{};
    const bool read = ReadEcho(areas, tag, pos, rec);
    (void)areas.Close();
    if (!read) return;
    (void)ExportFind(rec.Links, Node, status);
  }
  // The window runs without FAREAS held, so that a processor is not kept waiting.
  const std::uint8_t edited = EditConnectionStatus(status, HelpTopic);
  // An unlinked node left at 0 is therefore not connected; a switch or the message choice has to
  // change first.
  if (edited == status) return;
  TFAreasFile areas;
  if (!OpenAreas(areas)) return;
  std::int32_t pos = 0;
  FileMGRrec rec{};
  // The record is read again, because it may have been rewritten while the window was open;
  // writing the earlier copy would undo that.
  if (ReadEcho(areas, tag, pos, rec)) {
    std::uint8_t now = 0;
    if (ExportFind(rec.Links, Node, now)) {
      (void)ExportSetStatus(rec.Links, Node, edited);
      (void)WriteEcho(areas, pos, rec);
      // Marked whatever the write returned, as the stored record already held the node; a new link
      // below is marked only after a successful write.
      SetMark(n, true);
    } else if (ExportAdd(rec.Links, Node, edited, Capacity(areas))) {
      if (WriteEcho(areas, pos, rec)) SetMark(n, true);
    } else {
      MessageBox("The connection list of " + tag + " is full/The node has not been connected");
    }
  }
  (void)areas.Close();
}

void ConnectedEchoList::Disconnect(std::uint32_t n) {
  if (n < 1 || n > Tags.size() || Unreadable[n - 1]) return;
  TFAreasFile areas;
  if (!OpenAreas(areas)) return;
  std::int32_t pos = 0;
  FileMGRrec rec{};
  // ExportRemove gives false when the node is not linked, and then nothing is written.
  if (ReadEcho(areas, Tags[n - 1], pos, rec) && ExportRemove(rec.Links, Node)) {
    if (WriteEcho(areas, pos, rec)) SetMark(n, false);
  }
  (void)areas.Close();
}

void ShowConnectedEchoList(const netaddress& node, std::uint8_t helpTopic) {
  WorkFile work;
  if (!OpenWorkFile(work)) return;
  ConnectedEchoList list;
  list.Init(work);
  // Fill compares each echo's links with Node, so it must be set before that call.
  list.Node = node;
  list.HelpTopic = helpTopic;
  list.Fill();
  std::uint16_t choice = 1;
  list.Run(choice);
  list.Done();
  CloseWorkFile(work);
}

}  // namespace tvx
