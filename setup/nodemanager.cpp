/*
 * Sets up and runs the record editor for linked systems: form fields, list columns, keys, checks
 * and hooks are attached to one ManagerOBJ, which is then run. The custom field procedures get the
 * record as raw bytes; they decode it, change the copy, encode it back and redraw from the bytes.
 * NodeMgr carries what the callbacks share: the running manager, the help topic, the blank record
 * and the delete switch. The defaults text has to be stored before the blank record is built, and
 * that record built before it is handed over as the default.
 */
#include "setup/nodemanager.h"

#include <array>

#include "common/address.h"
#include "common/byteset.h"
#include "common/platform.h"
#include "common/strings.h"
#include "config/records/config.h"
#include "config/ui/setupfields.h"
#include "screen/fields.h"
#include "screen/keys.h"
#include "screen/manager.h"
#include "screen/msgbox.h"
#include "screen/screenutil.h"
#include "screen/workfiles.h"
#include "setup/connected.h"
#include "setup/nodeglobal.h"
#include "setup/nodelist.h"
#include "setup/nodepages.h"
#include "setup/nodestate.h"
#include "setup/nodewalkers.h"
#include "setup/selectlists.h"

namespace tvx {

namespace {

constexpr std::uint8_t kPasswordChar = 254;
constexpr std::uint8_t kValueColumn = 24;
// Counted from 1 in the order of the AddField and AddCustomField calls, so a field added before it
// would move it.
constexpr std::uint8_t kRouteViaField = 4;

const std::array<const char*, 6> kStatus = {"None", "Hold", "Crash", "Direct", "Hold Direct", "Crash Direct"};
const std::array<const char*, 3> kTicModes = {"None", "Normal TIC file", "Advanced TIC file"};
const std::array<const char*, 4> kPackModes = {"No packing", "Pack TIC files", "Pack ALL files", "TIC + file"};
const std::array<const char*, 5> kInetSend = {"", "Mail", "Files", "Mail and files", "Everything on hold"};

NodeMGRrec Decode(const std::uint8_t* bytes) {
  NodeMGRrec r{};
  DecodeRecord(bytes, r);
  return r;
}
void Encode(const NodeMGRrec& r, std::uint8_t* bytes) { EncodeRecord(r, bytes); }

template <std::size_t N>
std::string Choice(const std::array<const char*, N>& texts, std::uint8_t value) {
  return value < N ? std::string(texts[value]) : std::string();
}

// An item choice over texts starting on value; the value chosen.
template <std::size_t N>
std::uint8_t EditChoice(const std::array<const char*, N>& texts, std::uint8_t value, std::uint8_t x, std::uint8_t y) {
  IcOBJ f;
  // The window counts from 1 and the record from 0: value 4 of kStatus starts on item 5, and a
  // result of 5 is stored as 5 - 1 = 4 again. A value past the end of the table starts on item 1.
  f.Init(static_cast<std::uint8_t>(value < N ? value + 1 : 1), x, y);
  for (const char* t : texts) f.Add(t);
  f.Edit();
  const auto chosen = static_cast<std::uint8_t>(f.Value() - 1);
  f.Done();
  return chosen;
}

// ---- the field procedures ----

void ShowGroups(std::uint8_t* rec, std::uint8_t x, std::uint8_t y, std::uint8_t a) {
  WriteAt(x, y, a, ByteSetToStr(Decode(rec).Groups), 35);
}
void EditGroups(std::uint8_t* rec, std::uint8_t x, std::uint8_t y, std::uint8_t a) {
  NodeMGRrec r = Decode(rec);
  (void)GroupSelect(r.Groups, true, NodeMgr.HelpTopic, "");
  Encode(r, rec);
  ShowGroups(rec, x, y, a);
}

std::string Masked(std::string_view s) { return std::string(s.size(), static_cast<char>(kPasswordChar)); }

// A password field of the record: shown as characters 254, edited as text; the
// file-echo and AreaMgr passwords with an upper-case picture, the PKT one as typed.
template <std::size_t N>
void AddPasswordField(ManagerOBJ& m, std::uint8_t x, std::uint8_t y, PString<N> NodeMGRrec::*field, bool upper) {
  // N, the capacity of the record's string, serves as both the shown width and the input length,
  // so the form follows the record's own limit.
  const DispType show = [field](std::uint8_t* rec, std::uint8_t sx, std::uint8_t sy, std::uint8_t a) {
    WriteAt(sx, sy, a, Masked((Decode(rec).*field).view()), static_cast<int>(N));
  };
  m.AddCustomField(x, y, [field, upper, show](std::uint8_t* rec, std::uint8_t ex, std::uint8_t ey, std::uint8_t a) {
    NodeMGRrec r = Decode(rec);
    StrOBJ f;
    f.Init((r.*field).view(), ex, ey, static_cast<std::uint8_t>(N), upper ? std::string(N, 'U') : std::string());
    f.Edit();
    (r.*field).set(f.Value);
    Encode(r, rec);
    show(rec, ex, ey, a);
  }, show, false);
}

// A field of one byte picked from texts: shown by text() in `width` columns.
template <std::size_t N>
void AddChoiceField(ManagerOBJ& m, std::uint8_t x, std::uint8_t y, std::uint8_t NodeMGRrec::*field,
                    const std::array<const char*, N>& texts, std::string (*text)(std::uint8_t), int width,
                    bool routeVia) {
  const DispType show = [field, text, width](std::uint8_t* rec, std::uint8_t sx, std::uint8_t sy, std::uint8_t a) {
    WriteAt(sx, sy, a, text(Decode(rec).*field), width);
  };
  // The field procedures are used after this call has returned, so what they need is copied. texts
  // is the exception: it is held by reference and must be a table that outlives the manager, as
  // the constant ones above do.
  m.AddCustomField(x, y, [field, &texts, routeVia, show](std::uint8_t* rec, std::uint8_t ex, std::uint8_t ey, std::uint8_t a) {
    NodeMGRrec r = Decode(rec);
    r.*field = EditChoice(texts, r.*field, ex, ey);
    Encode(r, rec);
    // Must follow Encode, because the procedure decodes TicMode from the bytes again and would
    // otherwise judge the old mode.
    if (routeVia) UpdateRouteViaField(rec, ex, ey, a);
    show(rec, ex, ey, a);
  }, show, false);
}

void ShowAka(std::uint8_t* rec, std::uint8_t x, std::uint8_t y, std::uint8_t a) {
  // Read as unsigned, a stored -1 is 255, and values from 128 up show the matching text. Below
  // 128, an index past the configured addresses, or a missing configuration, shows blank.
  const auto v = static_cast<std::uint8_t>(Decode(rec).UseAka);
  std::string text = "Setup/Aka matching";
  if (v < 128) text = Cfg && v < kAkaCount ? AddrToStr(Cfg->Akas[v]) : std::string();
  WriteAt(x, y, a, text, 20);
}
void EditAka(std::uint8_t* rec, std::uint8_t x, std::uint8_t y, std::uint8_t a) {
  NodeMGRrec r = Decode(rec);
  const std::int8_t current = static_cast<std::uint8_t>(r.UseAka) >= 128 ? std::int8_t{-1} : r.UseAka;
  r.UseAka = PickAka(current, 2, NodeMgr.HelpTopic);  // "Setup" gives -1, stored as 255
  Encode(r, rec);
  ShowAka(rec, x, y, a);
}

void ShowArchiver(std::uint8_t* rec, std::uint8_t x, std::uint8_t y, std::uint8_t a) {
  const std::uint8_t v = Decode(rec).Archiver;
  // Four columns are blanked first, so a value above 10 leaves the field empty instead of keeping
  // the previous text.
  WriteAt(x, y, a, "", 4);
  if (v <= 10) ArchiverText(x, y, a, v == 0 ? 5 : v);
}
void EditArchiver(std::uint8_t* rec, std::uint8_t x, std::uint8_t y, std::uint8_t a) {
  NodeMGRrec r = Decode(rec);
  r.Archiver = PickArchiver(r.Archiver, 0, NodeMgr.HelpTopic);
  Encode(r, rec);
  ShowArchiver(rec, x, y, a);
}
void ShowInternet(std::uint8_t* rec, std::uint8_t x, std::uint8_t y, std::uint8_t a) {
  WriteAt(x, y, a, InternetFieldText(Decode(rec)), 35);
}
void EditInternet(std::uint8_t* rec, std::uint8_t x, std::uint8_t y, std::uint8_t a) {
  EditInternetOptions(rec, x, y, a);
  ShowInternet(rec, x, y, a);
}

void ShowConnectedKey(void* user, std::uint8_t, std::uint8_t, std::uint8_t) {
  ShowConnectedEchoes(static_cast<std::uint8_t*>(user));
}

}  // namespace

std::string NodeStatusText(std::uint8_t value) {
  // The first three are padded to the width of "Crash".
  return value <= 2 ? PadRight(kStatus[value], 5, ' ') : Choice(kStatus, value);
}
std::string TicModeText(std::uint8_t value) { return Choice(kTicModes, value); }
std::string PackModeText(std::uint8_t value) { return Choice(kPackModes, value); }

std::string InternetFieldText(const NodeMGRrec& rec) {
  return rec.EmailAddress.empty() ? std::string() : Choice(kInetSend, rec.InetSend);
}

// Starts from a fresh record on every call, so nothing of an earlier blank node survives. The
// configured defaults go in first, then the fixed values, then the pairs of the defaults text.
void BuildBlankNode() {
  NodeMGRrec& b = NodeMgr.BlankNode;
  b = NodeMGRrec{};
  if (Cfg) {
    const NodeDefaultsRec& d = Cfg->NodeDefaults;
    b.Groups = d.Groups;
    b.FileStatus = d.AttachFlavour;
    b.MailStatus = d.MailFlavour;
    b.TicMode = d.TicMode;
    b.IncludeTemplate = d.IncludeTemplate;
    b.InNotifyList = d.InNotifyList;
    b.Archiver = d.Archiver;
    b.ForwardRequests = d.ForwardRequests;
    b.AutoAdd = d.AllowAutoAdd;
    b.PackMode = d.PackMode;
    b.RemoteMaint = d.RemoteMaintenance;
  }
  b.Sysop = "SysOp";
  b.UseAka = -1;
  b.NodeLevel = 2;
  // Runs after the configured value is copied, so a configured 0 also becomes 5 while a 3 stays 3.
  if (b.Archiver == 0) b.Archiver = 5;
  // The defaults text: key;value;... pairs, consumed as they are read.
  std::string text = std::move(NodeMgr.DefaultsText);
  // A moved-from string may hold any text, so it is emptied here; a second call then finds no
  // pairs and leaves the address at zone 0.
  NodeMgr.DefaultsText.clear();
  while (!text.empty()) {
    // Both parts are taken whether or not the key is known, which keeps the pairs in step:
    // "FOO;x;AKA;3:4/5.6;" drops FOO together with x and still finds the address.
    const std::string key = UpStr(TakeToken(text, ';'));
    const std::string value = TakeToken(text, ';');
    // The main address fills in what the text leaves out: with a main zone of 2, "281/9" becomes
    // 2:281/9.
    if (key == "AKA") ParseAddress(b.Address, value, Cfg ? Cfg->Akas[0] : netaddress{});
  }
}

// The first problem found wins. The number returned is the form position of the field to reopen: 1
// is the address, 2 the sysop and 18 the cost sharing page.
std::uint8_t NodeFieldsProblem(const NodeMGRrec& rec, std::string& text) {
  text.clear();
  if (rec.Address.zone == 0) {
    text = "A system address must be specified";
    return 1;
  }
  if (rec.Sysop.empty()) {
    text = "A sysop name must be specified";
    return 2;
  }
  // The day matters for Billing 1 alone. For period 1, day 7 passes and day 8 is refused with
  // "1-7"; for period 3 the same happens at 12 and 13. Period 2 has no day test.
  if (rec.Billing == 1) {
    const std::string lead = "You must define the day that bills should/be sent. Accepted values are ";
    // A day that never comes would leave the bill unsent.
    if ((rec.BillPeriod == 0 || rec.BillPeriod == 1) && rec.BillDay == 0) text = lead + (rec.BillPeriod == 0 ? "1-28" : "1-7");
    else if (rec.BillPeriod == 1 && rec.BillDay > 7) text = lead + "1-7";
    else if (rec.BillPeriod == 3 && rec.BillDay > 12) text = lead + "1-12";
    if (!text.empty()) return 18;
  }
  return 0;
}

void CheckNodeFields(std::uint8_t* entry, std::uint8_t& cur) {
  std::string text;
  cur = NodeFieldsProblem(Decode(entry), text);
  if (cur != 0) MessageBox(text);
}

void UpdateRouteViaField(std::uint8_t* curentry, std::uint8_t, std::uint8_t, std::uint8_t) {
  ManagerOBJ* m = NodeMgr.Manager;
  if (!m || m->Fields.size() < kRouteViaField) return;
  m->Fields[kRouteViaField - 1u]->Disabled = Decode(curentry).TicMode <= 1;
  m->Redisplay = true;
}

void ShowConnectedEchoes(std::uint8_t* curentry) {
  ShowConnectedEchoList(Decode(curentry).Address, NodeMgr.HelpTopic);
}

void NodeManager(std::uint8_t startMode, std::string_view defaults) {
  NodeMgr.DefaultsText = std::string(defaults.substr(0, 255));
  NodeMgr.HelpTopic = kNodeHelpTopic;
  // UpdateNodeInSetup serves as the deletion hook and is also called after a save. True is the
  // resting state; the AfterSave hook lowers the switch just for its own call.
  NodeMgr.DeleteMode = true;
  WorkFile work;
  const bool haveWork = OpenWorkFile(work);
  auto m = std::make_unique<ManagerOBJ>();
  NodeMgr.Manager = m.get();
  m->Init(SetupDir, "NODEFILE", sizeof(NodeMGRrec), 10, 2, 70, 24, "Node manager");
  m->AddKeyField(Aka, 0, 8, "address");
  m->EntryLimit = 2048;
  m->StartMode = startMode;
  m->SetHelpTopic(kNodeHelpTopic);
  m->SetListHelpTopic(kNodeHelpTopic);
  // Item i describes the i-th field added below, so both lists must keep the same order and
  // length.
  static const std::array<std::pair<const char*, const char*>, 18> kItems = {{
      {"System", "System address"},
      {"Sysop", "System Operator"},
      {"Holding directory", "Directory to place files for this system (will not make file attach msgs!)"},
      {"Route via", "System to which all files for this node should be routed"},
      {"Authorized groups", "Groups of fileechos available to this node"},
      {"Fileecho password", "Password used for fileecho security"},
      {"AreaMgr password", "Password used for AreaMgr security"},
      {"PKT password", "Password used in .PKT files"},
      {"Use aka", "Aka to use for this system"},
      {"File attach status", "Status of file attach messages for this node"},
      {"Other mail status", "Status of all other messages for this node"},
      {"TIC file mode", "What type of TIC files to send"},
      {"Packing mode", "How to pack the files"},
      {"Compression type", "Compression type, for TIC pack options"},
      {"Compress ArcMail", "Should ArcMail be compressed or sent as .PKT files"},
      {"Internet options", "Internet options for this system"},
      {"Advanced options", "Edit Advanced options"},
      {"Cost sharing options", "Edit cost sharing options"},
  }};
  for (std::size_t i = 0; i < kItems.size(); ++i) {
    // The first fifteen items take rows 2 to 16 and the last three rows 18 to 20, leaving row 17
    // free; the fields drawn on the form use the same rows.
    const auto row = static_cast<std::uint8_t>(i < 15 ? i + 2 : i + 3);
    const std::uint8_t topic = i == 15 ? 48 : i == 16 ? 49 : i == 17 ? 50 : 0;
    m->AddItem(2, row, kItems[i].first, kItems[i].second, topic);
  }
  m->Item(15).LeadIn = std::string(" ") + static_cast<char>(192) + static_cast<char>(196);
  const std::uint8_t c = kValueColumn;
  // After column and row come the byte offset in the encoded record and the length, so these
  // numbers must follow the layout of NodeMGRrec: the sysop name starts at 8, right after the
  // 8-byte address.
  m->AddField(Aka, c, 2, 0, 8, "");
  m->AddField(Str, c, 3, 8, 35, "");
  m->AddField(Path, c, 4, 211, 60, "");
  m->Fields.back()->Width = 35;
  m->AddField(Aka, c, 5, 134, 8, "");
  m->AddCustomField(c, 6, EditGroups, ShowGroups, true);
  AddPasswordField(*m, c, 7, &NodeMGRrec::FilePassword, true);
  AddPasswordField(*m, c, 8, &NodeMGRrec::MgrPassword, true);
  AddPasswordField(*m, c, 9, &NodeMGRrec::PktPassword, false);
  m->AddCustomField(c, 10, EditAka, ShowAka, true);
  AddChoiceField(*m, c, 11, &NodeMGRrec::FileStatus, kStatus, NodeStatusText, 12, false);
  AddChoiceField(*m, c, 12, &NodeMGRrec::MailStatus, kStatus, NodeStatusText, 12, false);
  AddChoiceField(*m, c, 13, &NodeMGRrec::TicMode, kTicModes, TicModeText, 17, true);
  AddChoiceField(*m, c, 14, &NodeMGRrec::PackMode, kPackModes, PackModeText, 17, false);
  m->AddCustomField(c, 15, EditArchiver, ShowArchiver, true);
  m->AddField(Bol, c, 16, 354, 1, "");
  m->AddCustomField(c, 18, EditInternet, ShowInternet, true);
  // These two pages have no place or shown value on the form, hence position 0, 0 and no show
  // procedure.
  m->AddCustomField(0, 0, EditAdvancedOptions, nullptr, true);
  m->AddCustomField(0, 0, EditCostSharing, nullptr, true);
  m->AddOpenProc(0, 0, UpdateRouteViaField);
  m->SetExtraKeys(haveWork ? "~F2~-global edit ~F3~-defaults" : "~F3~-defaults");
  m->SetGlobalProcs(NodeGlobalApply, NodeGlobalEditDialog, NodeGlobalDone);
  m->AddKey(0, key::kF7, 0, 0, 0, ShowConnectedKey, 1);
  m->AddKey(0, key::kF7, 0, 0, 0, ShowConnectedKey, 0);
  m->SetCheckFieldsProc(CheckNodeFields);
  m->InitRecord = RememberNodeAddress;
  m->DeleteCheck = UpdateNodeInSetup;
  // An entry that passed the check and the duplicate test: its changed address may
  // now be carried into the other data files.
  m->AfterSave = [](std::uint8_t* entry) {
    NodeMgr.DeleteMode = false;
    (void)UpdateNodeInSetup(entry);
    NodeMgr.DeleteMode = true;
  };
  m->SetDefaultEditProc(EditNodeDefaults);
  BuildBlankNode();
  m->SetDefaultRecord(RecordBytes(NodeMgr.BlankNode).data());
  m->AddColumn(Aka, 0, 8, 20, "System");
  m->AddColumn(Str, 8, 36, 35, "SysOp name");
  m->Run(work);
  // Cleared while the manager still exists, so that no later call of UpdateRouteViaField follows a
  // dangling pointer. The manager then goes before the work file it ran on.
  NodeMgr.Manager = nullptr;
  m.reset();
  // The node file may have changed during the run, so a list built from it earlier is dropped.
  CloseNodeList();
  if (haveWork) CloseWorkFile(work);
}

}  // namespace tvx
