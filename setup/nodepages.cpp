/*
 * Puts a node's settings on screen in item windows and stores them back in the raw record bytes. A
 * page decodes the bytes into a local record, loads its values into edit fields, runs the window's
 * selection until it ends, then copies the fields back and encodes the record into the same bytes.
 * The defaults window works on the configuration instead and fills the caller's entry from the
 * rebuilt blank node. The one-key procedures change one value without a window, and write the
 * bytes before drawing, since drawing decodes them again.
 */
#include "setup/nodepages.h"

#include <array>
#include <vector>

#include "common/byteset.h"
#include "common/strings.h"
#include "config/records/config.h"
#include "config/records/datarecords.h"
#include "config/ui/setupfields.h"
#include "screen/fields.h"
#include "screen/screenutil.h"
#include "screen/window.h"
#include "setup/nodemanager.h"
#include "setup/nodestate.h"
#include "setup/selectlists.h"

namespace tvx {

namespace {

// Bound in both directions for the amounts in cost sharing, and for the added percentage too.
constexpr double kMoneyLimit = 9999999.0;

// In these tables a text's index is the value stored in the record: Hold is 1, Crash is 2. Moving
// or inserting a text changes the meaning of records already saved.
const std::array<const char*, 6> kStatus = {"None", "Hold", "Crash", "Direct", "Hold Direct", "Crash Direct"};
const std::array<const char*, 3> kTicModes = {"None", "Normal TIC file", "Advanced TIC file"};
const std::array<const char*, 4> kPackModes = {"No packing", "Pack TIC files", "Pack ALL files", "TIC + file"};
const std::array<const char*, 3> kBilling = {"No", "Yes", "Membership"};
const std::array<const char*, 4> kSendBill = {"Monthly", "Weekly", "Direct", "Yearly"};

// Gives a separate copy; a change to it reaches the buffer only through EncodeRecord.
NodeMGRrec Decode(const std::uint8_t* bytes) {
  NodeMGRrec r{};
  DecodeRecord(bytes, r);
  return r;
}

// The codes come as ints because those in use lie above 127, and are narrowed to char here.
std::string Lead(int a, int b) { return std::string(" ") + static_cast<char>(a) + static_cast<char>(b); }

// Stored values count from 0 and field positions from 1, so stored 2 selects position 3. A value
// past the end selects position 1: 7 in a table of 3 texts shows the first one and is saved as 0
// when the page closes.
template <std::size_t N>
void InitChoice(IcOBJ& f, const std::array<const char*, N>& texts, std::uint8_t value, std::uint8_t x, std::uint8_t y) {
  f.Init(static_cast<std::uint8_t>(value < N ? value + 1 : 1), x, y);
  for (const char* t : texts) f.Add(t);
}

// The inverse of InitChoice: position 3 is stored as 2. It needs a position of at least 1, as 0
// would wrap to 255.
std::uint8_t Position(const IcOBJ& f) { return static_cast<std::uint8_t>(f.Value() - 1); }

// Runs the window's selection, calling edit(item) for each chosen item, until it ends.
template <typename Edit>
void RunPage(WindowBox& w, Edit edit) {
  // Kept outside the loop so that each Run is handed the item chosen last, not item 1 again.
  std::uint8_t choice = 1;
  for (;;) {
    w.Run(choice);
    // 0, 254 and 255 end the page, so edit receives 1 to 253 and must itself ignore numbers beyond
    // its last item.
    if (choice == 0 || choice > 253) break;
    edit(choice);
  }
}

}  // namespace

// ---- internet options ----

void EditInternetOptions(std::uint8_t* curentry, std::uint8_t, std::uint8_t, std::uint8_t) {
  NodeMGRrec r = Decode(curentry);
  WindowBox w;
  w.Init(5, 8, 76, 17, "Internet options");
  w.SetHelpTopic(46);
  w.F9F10 = true;
  w.AddItem(2, 2, "Internet address", "Internet address for this system", 0);
  w.AddItem(2, 3, "Send", "What to send files via internet", 0);
  w.AddItem(2, 4, "Crash mail", "Re-route crash mail", 0);
  // Items are numbered from 1 in the order they are added, so 3 is Crash mail. The switch below
  // relies on the same numbers.
  w.Item(3).LeadIn = Lead(195, 196);
  w.AddItem(2, 5, "Hold mail", "Re-route hold mail", 0);
  w.Item(4).LeadIn = Lead(192, 196);
  w.AddItem(2, 6, "Act as Gateway", "Act as a gateway for local or re-routed mail sent via internet", 0);
  w.AddItem(2, 7, "Encode FREQs", "Encode file requested files", 0);
  // Fields use screen coordinates, items use window ones: the window's left edge 5 plus 20 gives
  // column 25, and its top 8 plus item row 2 gives row 10 for the address.
  const std::uint8_t x = 5 + 20;
  // The address keeps its whole capacity of 60, shown in 50 columns.
  StrOBJ address;
  address.Init(r.EmailAddress.view(), x, 10, 60, "");
  address.Shown = 50;
  IcOBJ send, gateway;
  InitChoice(send, std::array<const char*, 5>{"Nothing", "Mail", "Files", "Mail and files", "Everything on hold"},
             r.InetSend, x, 11);
  BolOBJ crash, hold, encode;
  // InetReroute is a pair of bits, 1 for crash and 2 for hold, so a stored 3 turns both switches
  // on.
  crash.Init((r.InetReroute & 1) != 0, x, 12);
  hold.Init((r.InetReroute & 2) != 0, x, 13);
  InitChoice(gateway, std::array<const char*, 4>{"No", "Local mail only", "Re-routed mail only", "Local and re-routed mail"},
             r.InetGateway, x, 14);
  encode.Init(r.EncodeFreqs, x, 15);
  // Position 5 is "Everything on hold", stored as 4. With any other choice both re-route switches
  // are disabled.
  auto states = [&] { crash.Disabled = hold.Disabled = send.Value() != 5; };
  auto show = [&] {
    address.Display();
    send.Display();
    crash.Display();
    hold.Display();
    gateway.Display();
    encode.Display();
  };
  // Run before the first drawing so that the switches already appear in their right state.
  states();
  w.Show();
  show();
  RunPage(w, [&](std::uint8_t item) {
    switch (item) {
      case 1: address.Edit(); break;
      // The switches depend on this choice, so their state is worked out again before show redraws
      // the page.
      case 2: send.Edit(); states(); break;
      case 3: crash.Edit(); break;
      case 4: hold.Edit(); break;
      case 5: gateway.Edit(); break;
      case 6: encode.Edit(); break;
      default: break;
    }
    show();
  });
  w.Done();
  // Cut to the 60 characters the field was set up with.
  r.EmailAddress.set(address.Value.substr(0, 60));
  r.InetSend = Position(send);
  r.InetGateway = Position(gateway);
  r.EncodeFreqs = encode.Value();
  // Rebuilt from the switches alone; off unless everything goes on hold.
  const bool reroute = send.Value() == 5;
  // With position 5 and both switches on this gives 3. With "Mail" (position 2) it gives 0, even
  // if the switches are still on, so bits kept in the record from an earlier choice are cleared.
  r.InetReroute = static_cast<std::uint8_t>((reroute && crash.Value() ? 1 : 0) | (reroute && hold.Value() ? 2 : 0));
  // Done comes after the last use of Value and Position on these choice fields.
  send.Done();
  gateway.Done();
  EncodeRecord(r, curentry);
}

// ---- advanced options ----

void EditAdvancedOptions(std::uint8_t* curentry, std::uint8_t, std::uint8_t, std::uint8_t) {
  NodeMGRrec r = Decode(curentry);
  WindowBox w;
  w.Init(25, 6, 54, 18, "Advanced options");
  w.SetHelpTopic(49);
  w.F9F10 = true;
  // One row ties the text and help of an item to its record member, so loading and storing run
  // over the same table and cannot get out of step. A new option needs a row here and a larger
  // count in both arrays.
  struct Option {
    const char* text;
    const char* help;
    Bool8 NodeMGRrec::*field;
  };
  static const std::array<Option, 9> kOptions = {{
      {"Inactive", "If this system is temporarily inactive", &NodeMGRrec::Inactive},
      {"Copy other files", "Copy other files on hold for this system to holding directory", &NodeMGRrec::CopyOtherFiles},
      {"Include template file", "Include template file when forwarding files to this system",
       &NodeMGRrec::IncludeTemplate},
      {"Send notify list", "Include this system when sending notify lists", &NodeMGRrec::InNotifyList},
      {"Notify new fileechos", "Notify node of new fileechos", &NodeMGRrec::NotifyNewEchoes},
      {"Forward requests", "If requests for new areas from this system should be forwarded to an uplink",
       &NodeMGRrec::ForwardRequests},
      {"Allow Auto-add", "Auto-add new areas received from this system", &NodeMGRrec::AutoAdd},
      {"Remote maintenance", "If this node is allowed to do remote maintenance for other nodes (%FROM)",
       &NodeMGRrec::RemoteMaint},
      {"Send .TIC with FREQ", "If a .TIC file should be sent with all file requested files", &NodeMGRrec::TicWithFreq},
  }};
  std::array<BolOBJ, 9> fields;
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    w.AddItem(2, static_cast<std::uint8_t>(2 + i), kOptions[i].text, kOptions[i].help, 0);
    fields[i].Init(static_cast<bool>(r.*kOptions[i].field), 25 + 24, static_cast<std::uint8_t>(6 + 2 + i));
  }
  // Index 1 is "Copy other files", which needs a holding directory. One test before the loop is
  // enough, because this page does not edit HoldDir.
  fields[1].Disabled = r.HoldDir.empty();
  w.Show();
  for (const BolOBJ& f : fields) f.Display();
  RunPage(w, [&](std::uint8_t item) {
    // Guards the index: RunPage has already ruled out 0, so items 1 to 9 map to fields 0 to 8.
    if (item > fields.size()) return;
    fields[item - 1u].Edit();
    fields[item - 1u].Display();
  });
  w.Done();
  // A disabled field is stored as well, with the value it holds.
  for (std::size_t i = 0; i < kOptions.size(); ++i) r.*kOptions[i].field = fields[i].Value();
  EncodeRecord(r, curentry);
}

// ---- cost sharing ----

void EditCostSharing(std::uint8_t* curentry, std::uint8_t, std::uint8_t, std::uint8_t) {
  NodeMGRrec r = Decode(curentry);
  WindowBox w;
  w.Init(13, 6, 67, 18, "Cost sharing options");
  w.SetHelpTopic(50);
  w.F9F10 = true;
  w.AddItem(2, 2, "Billing", "Should this system participate in cost sharing ?", 0);
  w.AddItem(2, 3, "Bill groups", "Groups that should be billed", 0);
  w.AddItem(2, 4, "Credit", "Credit in 100 cent units (ie. HFL/DM/USD etc.)", 0);
  w.AddItem(2, 5, "Warn level", "Credit low warning level in 100 cent units (ie. Guilders/Mark/USD etc.)", 0);
  w.AddItem(2, 6, "Stop level", "Level to stop sending files in 100 cent units (ie. Guilders/Mark/USD etc.)", 0);
  w.AddItem(2, 7, "Send on", "Day of week/month or month of year to send bill, (1 = Sun/1st of month/Jan)", 0);
  w.AddItem(2, 8, "Send bill", "When to send bill", 0);
  w.AddItem(2, 9, "Add %", "Percentage to add to total bill (example: 17.5 % VAT)", 0);
  w.AddItem(2, 10, "Membership fee", "Fee for membership style billing", 0);
  const std::uint8_t x = 13 + 17;
  IcOBJ billing, sendBill;
  // Row 8 is the window's top 6 plus item row 2. Row 9 has no field object: show writes the billed
  // groups there as text.
  InitChoice(billing, kBilling, r.Billing, x, 8);
  RelOBJ credit, warn, stop, add, fee;
  credit.Init(r.Credit.get(), x, 10, -kMoneyLimit, kMoneyLimit);
  warn.Init(r.WarnLevel.get(), x, 11, -kMoneyLimit, kMoneyLimit);
  stop.Init(r.StopLevel.get(), x, 12, -kMoneyLimit, kMoneyLimit);
  ItOBJ sendOn;
  // A day of the month stops at 28, the last one that every month has. 0 stands for no day set.
  sendOn.Init(r.BillDay, x, 13, 0, 28);
  InitChoice(sendBill, kSendBill, r.BillPeriod, x, 14);
  add.Init(r.AddPercent.get(), x, 15, -kMoneyLimit, kMoneyLimit);
  fee.Init(r.MembershipFee.get(), x, 16, -kMoneyLimit, kMoneyLimit);
  // These follow the billing choice together. The fee is left out because it has a condition of
  // its own.
  std::vector<EditObj*> costFields = {&credit, &warn, &stop, &sendOn, &sendBill, &add};
  auto billingNo = [&] { return billing.Value() == 1; };
  auto show = [&] {
    const bool no = billingNo();
    for (EditObj* f : costFields) f->Disabled = no;
    // Position 3 is Membership. With Yes the cost fields are open and the fee is closed; with
    // Membership all are open; with No all are closed.
    fee.Disabled = billing.Value() != 3;
    billing.Display();
    // With billing off the group list is replaced by "n/a", but r.BillGroups keeps its contents
    // and is saved.
    WriteAt(x, 9, FieldAttr, no ? "n/a" : ByteSetToStr(r.BillGroups), 36);
    credit.Display();
    warn.Display();
    stop.Display();
    sendOn.Display();
    sendBill.Display();
    add.Display();
    fee.Display();
  };
  w.Show();
  show();
  RunPage(w, [&](std::uint8_t item) {
    switch (item) {
      case 1: billing.Edit(); break;
      case 2:
        // GroupSelect is given the record's own set, which is why BillGroups is not among the
        // values copied back below. With billing off the item does nothing.
        if (!billingNo()) (void)GroupSelect(r.BillGroups, true, NodeMgr.HelpTopic, "");
        break;
      case 3: credit.Edit(); break;
      case 4: warn.Edit(); break;
      case 5: stop.Edit(); break;
      case 6: sendOn.Edit(); break;
      case 7: sendBill.Edit(); break;
      case 8: add.Edit(); break;
      case 9: fee.Edit(); break;
      default: break;
    }
    // Redraws everything after each item, since a new billing choice enables or disables the other
    // fields.
    show();
  });
  w.Done();
  // Values of disabled fields are stored too, so switching billing to No does not wipe the credit
  // or the levels.
  r.Billing = Position(billing);
  r.BillPeriod = Position(sendBill);
  r.Credit = credit.Value();
  r.WarnLevel = warn.Value();
  r.StopLevel = stop.Value();
  r.AddPercent = add.Value();
  r.MembershipFee = fee.Value();
  r.BillDay = static_cast<std::uint8_t>(sendOn.Value());
  billing.Done();
  sendBill.Done();
  EncodeRecord(r, curentry);
}

// ---- billing and send bill, one key each ----

std::string BillingText(std::uint8_t value) { return value < kBilling.size() ? kBilling[value] : ""; }
// A value outside the table gives an empty text, so a damaged byte is shown as blank.
std::string SendBillText(std::uint8_t value) { return value < kSendBill.size() ? kSendBill[value] : ""; }

// The width of 10 is that of the longest text, Membership.
void ShowBilling(std::uint8_t* curentry, std::uint8_t x, std::uint8_t y, std::uint8_t a) {
  WriteAt(x, y, a, BillingText(Decode(curentry).Billing), 10);
}
// The width of 7 is that of the longest text, Monthly.
void ShowSendBill(std::uint8_t* curentry, std::uint8_t x, std::uint8_t y, std::uint8_t a) {
  WriteAt(x, y, a, SendBillText(Decode(curentry).BillPeriod), 7);
}

void CycleBilling(std::uint8_t* curentry, std::uint8_t x, std::uint8_t y, std::uint8_t a) {
  NodeMGRrec r = Decode(curentry);
  // The test is >= so that a byte outside the table, such as 9, also returns to 0 instead of
  // counting on.
  r.Billing = static_cast<std::uint8_t>(r.Billing >= 2 ? 0 : r.Billing + 1);
  // Must come before ShowBilling, which decodes curentry and would otherwise draw the old value.
  EncodeRecord(r, curentry);
  ShowBilling(curentry, x, y, a);
  UpdateRouteViaField(curentry, x, y, a);
}

void CycleSendBill(std::uint8_t* curentry, std::uint8_t x, std::uint8_t y, std::uint8_t a) {
  NodeMGRrec r = Decode(curentry);
  r.BillPeriod = static_cast<std::uint8_t>(r.BillPeriod >= 3 ? 0 : r.BillPeriod + 1);
  // Direct (2) is the one period that may keep day 0.
  if (r.BillDay == 0 && r.BillPeriod != 2) r.BillDay = 1;
  // Day 20 under Monthly becomes 7 on the step to Weekly. The cut is lasting: going round to
  // Monthly again leaves 7.
  if (r.BillPeriod == 1 && r.BillDay > 7) r.BillDay = 7;
  // Yearly counts months, so day 28 carried over from Direct becomes 12.
  if (r.BillPeriod == 3 && r.BillDay > 12) r.BillDay = 12;
  EncodeRecord(r, curentry);
  ShowSendBill(curentry, x, y, a);
  UpdateRouteViaField(curentry, x, y, a);
}

// ---- new-node defaults ----

void EditNodeDefaults(std::uint8_t* entry) {
  // Without a configuration entry is left as it was.
  if (!Cfg) return;
  NodeDefaultsRec& d = Cfg->NodeDefaults;
  WindowBox w;
  w.Init(19, 5, 61, 19, "Edit defaults");
  w.AddItem(2, 2, "Authorized groups", "Groups this system is authorized to receive", 0);
  w.AddItem(2, 3, "File attach status", "Status of file attach messages for this node", 0);
  w.AddItem(2, 4, "Other mail status", "Status of all other messages for this node", 0);
  w.AddItem(2, 5, "TIC file mode", "What type of TIC files to send", 0);
  w.AddItem(2, 6, "Packing mode", "How pack to the files", 0);
  w.AddItem(2, 7, "Include template file", "Include template file when forwarding files to this system", 0);
  w.AddItem(2, 8, "Send notify list", "If this node should receive a notify list (TORVEX Notify)", 0);
  w.AddItem(2, 9, "Forward requests", "If requests for new areas from this system should be forwarded an uplink", 0);
  w.AddItem(2, 10, "Allow Auto-add", "Auto-add new areas received from this system", 0);
  w.AddItem(2, 11, "Remote maintenance", "If this node is allowed to do remote maintenance for other nodes (%FROM)", 0);
  w.AddItem(2, 12, "Compression type", "Type of compression to use for packing TIC files and arcmail", 0);
  const std::uint8_t x = 19 + 24;
  IcOBJ attach, mail, tic, pack;
  InitChoice(attach, kStatus, d.AttachFlavour, x, 8);
  InitChoice(mail, kStatus, d.MailFlavour, x, 9);
  InitChoice(tic, kTicModes, d.TicMode, x, 10);
  InitChoice(pack, kPackModes, d.PackMode, x, 11);
  std::array<BolOBJ, 5> flags;
  // The order must match items 6 to 10 of the window and the stores from flags[0] to flags[4]
  // after the loop.
  const std::array<bool, 5> values = {static_cast<bool>(d.IncludeTemplate), static_cast<bool>(d.InNotifyList), static_cast<bool>(d.ForwardRequests),
                                      static_cast<bool>(d.AllowAutoAdd), static_cast<bool>(d.RemoteMaintenance)};
  for (std::size_t i = 0; i < flags.size(); ++i) flags[i].Init(values[i], x, static_cast<std::uint8_t>(12 + i));
  // Groups and archiver have no field object, so local copies hold them until the window closes
  // and the configuration changes in one place.
  GroupArray groups = d.Groups;
  std::uint8_t archiver = d.Archiver;
  auto show = [&] {
    WriteAt(x, 7, FieldAttr, ByteSetToStr(groups).substr(0, 17), 17);
    attach.Display();
    mail.Display();
    tic.Display();
    pack.Display();
    for (const BolOBJ& f : flags) f.Display();
    // Blanks the four columns first, so that a shorter archiver text leaves nothing of the
    // previous one.
    WriteAt(x, 17, FieldAttr, "", 4);
    ArchiverText(x, 17, FieldAttr, archiver);
  };
  w.Show();
  show();
  RunPage(w, [&](std::uint8_t item) {
    // Items 1 and 11 open selections of their own; items 6 to 10 map to flags 0 to 4.
    if (item == 1) (void)GroupSelect(groups, true, NodeMgr.HelpTopic, "");
    else if (item == 2) attach.Edit();
    else if (item == 3) mail.Edit();
    else if (item == 4) tic.Edit();
    else if (item == 5) pack.Edit();
    else if (item >= 6 && item <= 10) flags[item - 6u].Edit();
    else if (item == 11) archiver = PickArchiver(archiver, 0, NodeMgr.HelpTopic);
    show();
  });
  w.Done();
  // d refers to the live configuration, so these stores take effect there at once.
  d.Groups = groups;
  d.AttachFlavour = Position(attach);
  d.MailFlavour = Position(mail);
  d.TicMode = Position(tic);
  d.PackMode = Position(pack);
  d.IncludeTemplate = flags[0].Value();
  d.InNotifyList = flags[1].Value();
  d.ForwardRequests = flags[2].Value();
  d.AllowAutoAdd = flags[3].Value();
  d.RemoteMaintenance = flags[4].Value();
  d.Archiver = archiver;
  for (IcOBJ* f : {&attach, &mail, &tic, &pack}) f->Done();
  // Comes after the stores, so the blank node reflects the new defaults when it is encoded into
  // entry.
  BuildBlankNode();
  EncodeRecord(NodeMgr.BlankNode, entry);
}

}  // namespace tvx
