/*
 * Sets one field to one value in node records, in three steps that share state in NodeMgr.
 * NodeGlobalEditDialog stores the field code and value, NodeGlobalApply uses them on one encoded
 * record per call and counts the changes, and NodeGlobalDone reports that count. The dialog must
 * therefore have accepted a value before records are applied, and the report comes last. The field
 * code ties the menu, the record fields and the report texts together.
 */
#include "setup/nodeglobal.h"

#include <array>

#include "common/strings.h"
#include "config/records/datarecords.h"
#include "config/ui/setupfields.h"
#include "screen/fields.h"
#include "screen/msgbox.h"
#include "screen/toolkit.h"
#include "screen/window.h"
#include "setup/nodestate.h"
#include "setup/selectlists.h"

namespace tvx {

namespace {

// Both answers differ from 0, which is left to mean that no answer was given.
enum : std::uint8_t { kYes = 1, kNo = 2 };

struct GlobalItem {
  const char* text;
  const char* help;
  std::uint8_t code;
};
// The order here is that of the window, not of the codes: the fourth line, "Packing mode", has
// code 8. Lines may be moved freely, but a code must keep matching ValueByte or ToggleField and
// its place in the report texts.
const std::array<GlobalItem, 14> kItems = {{
    {"File attach status", "Status of file attach messages for this node", 0},
    {"Other mail status", "Status of all other messages for this node", 1},
    {"TIC file mode", "What type of TIC files to send", 2},
    {"Packing mode", "How pack to the files", 8},
    {"Inactive", "If this system is temporarily inactive", 10},
    {"Copy other files", "Copy other files on hold for this system to holding directory", 11},
    {"Include template file", "Include template file when forwarding files to this system", 3},
    {"Send notify list", "Process this system when sending notify lists", 4},
    {"Notify new fileechos", "Notify node of new fileechos", 12},
    {"Forward requests", "If requests for new areas from this system should be forwarded to an uplink", 6},
    {"Allow Auto-add", "Auto-add new areas received from this system", 7},
    {"Remote maintenance", "If this node is allowed to do remote maintenance for other nodes (%FROM)", 9},
    {"Send .TIC with FREQ", "If a .TIC file should be sent with all file requested files", 13},
    {"Compression type", "Type of compression to use for packing TIC files and arcmail", 5},
}};

// The byte of a value code in the record; null for a toggle code.
std::uint8_t* ValueByte(NodeMGRrec& r, std::uint8_t code) {
  switch (code) {
    case 0: return &r.FileStatus;
    case 1: return &r.MailStatus;
    case 2: return &r.TicMode;
    case 5: return &r.Archiver;
    case 8: return &r.PackMode;
    default: return nullptr;
  }
}

// Covers the codes that ValueByte does not, so each of 0 to 13 belongs to exactly one of the two
// functions. A code in both would be treated as a value, since NodeGlobalApply asks ValueByte
// first.
Bool8* ToggleField(NodeMGRrec& r, std::uint8_t code) {
  switch (code) {
    case 3: return &r.IncludeTemplate;
    case 4: return &r.InNotifyList;
    case 6: return &r.ForwardRequests;
    case 7: return &r.AutoAdd;
    case 9: return &r.RemoteMaint;
    case 10: return &r.Inactive;
    case 11: return &r.CopyOtherFiles;
    case 12: return &r.NotifyNewEchoes;
    case 13: return &r.TicWithFreq;
    default: return nullptr;
  }
}

// A window with one item whose choice pops up each time the item is chosen; the
// value is the shown position less one however the window is left.
template <std::size_t N>
std::uint8_t ChoiceDialog(std::uint8_t x1, std::uint8_t x2, const char* title, const char* help,
                          const std::array<const char*, N>& choices) {
  WindowBox w;
  w.Init(x1, 9, x2, 13, title);
  w.SetHelpTopic(NodeMgr.HelpTopic);
  w.AddItem(2, 2, title, help, 0);
  IcOBJ f;
  const auto x = static_cast<std::uint8_t>(x2 - 2 - 17);
  f.Init(1, x, 11);
  for (const char* c : choices) f.Add(c);
  w.Show();
  f.Display();
  std::uint8_t choice = 1;
  for (;;) {
    w.Run(choice);
    // 0 and codes above 253 leave the window; any other result means the item was chosen and opens
    // the choices again.
    if (choice == 0 || choice > 253) break;
    f.Edit();
    f.Display();
  }
  w.Done();
  // Read before f.Done(). Positions count from 1 and stored values from 0, so "Crash", third in
  // its list, gives 2.
  const auto value = static_cast<std::uint8_t>(f.Value() - 1);
  f.Done();
  return value;
}

// The value dialog of an item; True when a value was accepted.
bool ValueDialog(const GlobalItem& item) {
  NodeMgr.GlobalCode = item.code;
  switch (item.code) {
    case 0:
    case 1:
      // ChoiceDialog has no result for a cancelled window, so these cases return true in every
      // case; leaving "None" shown sets the field to 0.
      NodeMgr.GlobalValue = ChoiceDialog(22, 57, item.text, item.help,
                                         std::array<const char*, 6>{"None", "Hold", "Crash", "Direct", "Hold Direct",
                                                                    "Crash Direct"});
      return true;
    case 2:
      NodeMgr.GlobalValue = ChoiceDialog(23, 57, "TIC file mode", "What type of TIC files to send",
                                         std::array<const char*, 3>{"None", "Normal TIC file", "Advanced TIC file"});
      return true;
    case 8:
      NodeMgr.GlobalValue =
          ChoiceDialog(25, 55, "Packing mode", "How to pack the files",
                       std::array<const char*, 4>{"No packing", "Pack TIC files", "Pack ALL files", "TIC + file"});
      return true;
    case 5:
      // Started from no archiver, so that Esc (which gives the start) chooses none.
      NodeMgr.GlobalValue = PickArchiver(0, 0, NodeMgr.HelpTopic);
      // Value 0 is refused here, which sends the user back to the field list instead of starting a
      // pass.
      return NodeMgr.GlobalValue != 0;
    default: {
      CharSet keys{};
      // Esc has to be among the keys to be able to end the box; it matches neither letter below,
      // gives 0 and so counts as refused.
      keys.include(27);
      keys.include('N');
      keys.include('Y');
      MSGboxOBJ box;
      box.Init(keys);
      box.AddLine("Toggle option to");
      box.AddButton("Yes");
      box.AddButton("No");
      const std::uint8_t answer = box.Run();
      box.Done();
      NodeMgr.GlobalValue = answer == 'Y' ? kYes : answer == 'N' ? kNo : 0;
      return NodeMgr.GlobalValue != 0;
    }
  }
}

}  // namespace

// Indexed by field code, not by window line. Each text ends in "for" because the number of records
// is added after it.
std::string NodeGlobalReportText(std::uint8_t code) {
  static const std::array<const char*, 14> kTexts = {
      "Changed the File attach status field for", "Changed the Other mail status field for",
      "Changed the TIC file mode field for",      "Toggled the Include template file field for",
      "Toggled the Send notify list field for",   "Changed the Compression type field for",
      "Toggled the Forward requests field for",   "Toggled the AutoAdd requests field for",
      "Changed the Pack mode field for",          "Toggled the Remote maintenance field for",
      "Toggled the Inactive field for",           "Toggled the Copy other files field for",
      "Toggled the Notify new fileechos field for", "Toggled the Send .TIC with Freq field for"};
  return code < kTexts.size() ? kTexts[code] : "";
}

bool NodeGlobalEditDialog() {
  WindowBox w;
  w.Init(29, 4, 52, 21, "Global edit");
  w.SetHelpTopic(NodeMgr.HelpTopic);
  for (std::size_t i = 0; i < kItems.size(); ++i)
    w.AddItem(2, static_cast<std::uint8_t>(2 + i), kItems[i].text, kItems[i].help, 0);
  w.Show();
  std::uint8_t choice = 1;
  bool accepted = false;
  for (;;) {
    // Runs before every round, so also after a refused value, and the next choice does not build
    // on the refused one.
    NodeMgr.ClearGlobal();
    w.Activate();
    w.Run(choice);
    w.Deactivate();
    // Choices count from 1 and the table from 0, hence the - 1 below; 0 or anything past the last
    // item ends the dialog with nothing accepted.
    if (choice == 0 || choice > kItems.size()) break;
    if (ValueDialog(kItems[choice - 1u])) {
      accepted = true;
      break;
    }
  }
  w.Done();
  return accepted;
}

// Decodes the record, changes at most one field and encodes it back into the same buffer. The
// buffer is written only when the field really changed, so false means that curentry is as it was.
bool NodeGlobalApply(std::uint8_t* curentry) {
  NodeMGRrec r{};
  DecodeRecord(curentry, r);
  const std::uint16_t before = NodeMgr.GlobalCount;
  if (std::uint8_t* b = ValueByte(r, NodeMgr.GlobalCode)) {
    // A record that already holds the value is not counted, so the report gives changed records
    // rather than visited ones.
    if (*b != NodeMgr.GlobalValue) {
      *b = NodeMgr.GlobalValue;
      ++NodeMgr.GlobalCount;
    }
  } else if (Bool8* f = ToggleField(r, NodeMgr.GlobalCode)) {
    // Despite the word "toggle" in the texts, the field is set and not flipped: Yes makes it true
    // and No false. A second pass with the same answer therefore changes nothing.
    const bool target = NodeMgr.GlobalValue == kYes;
    if (static_cast<bool>(*f) != target) {
      *f = target;
      ++NodeMgr.GlobalCount;
    }
  }
  // The counter doubles as the changed flag: it moves only in the two branches above, and a code
  // known to neither leaves it alone.
  if (NodeMgr.GlobalCount == before) return false;
  EncodeRecord(r, curentry);
  return true;
}

void NodeGlobalDone() {
  StatusLine("", StatusAttr, StatusHiAttr);
  // Code 10 with 3 changes reads "Toggled the Inactive field for 3 records".
  MessageBox(NodeGlobalReportText(NodeMgr.GlobalCode) + " " + IntToStr(NodeMgr.GlobalCount) + " records");
}

bool ConfirmNodeGlobal() { return AskYesNo("Process changes?"); }

bool NodeGroupFilter() {
  StatusLine("Process systems with access to group(s)", StatusAttr, StatusHiAttr);
  (void)GroupSelect(NodeMgr.GlobalGroups, true, NodeMgr.HelpTopic, "");
  // The answer comes from the set itself, not from GroupSelect's result: one nonzero byte means
  // that at least one group is chosen.
  for (std::uint8_t b : NodeMgr.GlobalGroups.bits)
    if (b != 0) return true;
  return false;
}

}  // namespace tvx
