// The template keywords the editor offers on F2, in the order of the pick list.
#include <iterator>
#include <string>

#include "common/strings.h"
#include "screen/editor.h"

namespace tvx {

namespace {

// One keyword as plain literals, which lets the whole list be constexpr; MakeKeyWordTable turns it
// into the records the editor uses. The type is either a list of kinds such as "1,2,3" or one of
// the marks "<all>" and "<fun>". It has to fit in 9 characters, because the description starts at
// the tenth, and the description has 51 characters of the 60 in TypeDesc.
struct KeyWordText {
  const char* keyWord;
  const char* type;
  const char* description;
};

// Kinds: 1 new-file report, 2 area report, 3 node report and bill, 4 file-request report.
constexpr KeyWordText kKeyWordTexts[] = {
    {"@msgto", "1,2,3", "Name the message goes to"},
    {"@msgtoaka", "1,2,3", "Address the message goes to"},
    {"@msgfrom", "1,2,3", "Name the message comes from"},
    {"@msgsubject", "1,2,3", "Subject of the message"},
    {"@akatouse", "<all>", "Own address used for the message"},
    {"@systemname", "<all>", "Name of the system"},
    {"@sysopname", "<all>", "Name of the sysop"},
    {"@phoneline1", "<all>", "First phone line"},
    {"@phoneline2", "<all>", "Second phone line"},
    {"@phoneline3", "<all>", "Third phone line"},
    {"@location", "<all>", "Location of the system"},
    {"@flags", "<all>", "Nodelist flags of the system"},
    {"@baud", "<all>", "Speed of the system"},
    {"@prgname", "<all>", "Name of the program"},
    {"@prgversion", "<all>", "Version of the program"},
    {"@daynr", "<all>", "Day of the month"},
    {"@dayofyear", "<all>", "Day of the year"},
    {"@day", "<all>", "Name of the day"},
    {"@monthnr", "<all>", "Number of the month"},
    {"@month", "<all>", "Name of the month"},
    {"@year", "<all>", "Year"},
    {"@hour", "<all>", "Hour"},
    {"@min", "<all>", "Minute"},
    {"@cookie", "<all>", "A line from the cookie file"},
    {"@filename", "2,3,4", "Name of the file"},
    {"@filedesc", "2,3,4", "Description of the file"},
    {"@filesize", "2,3,4", "Size of the file in bytes"},
    {"@filesizekb", "2,3,4", "Size of the file in kilobytes"},
    {"@filecost", "2,3,4", "Cost of the file"},
    {"@filedate", "2,3,4", "Date of the file"},
    {"@fileyear", "2,3,4", "Year of the file date"},
    {"@filemonth", "2,3,4", "Month of the file date"},
    {"@fileday", "2,3,4", "Day of the file date"},
    {"@filetime", "2,3,4", "Time of the file"},
    {"@filehour", "2,3,4", "Hour of the file time"},
    {"@filemin", "2,3,4", "Minute of the file time"},
    {"@fileorigin", "2,3,4", "System the file came from first"},
    {"@filefrom", "2,3,4", "System the file came from"},
    {"@filecrc", "2,3,4", "CRC-32 of the file"},
    {"@filereplace", "2,3,4", "File the file replaces"},
    {"@filemagic", "2,3,4", "Magic name of the file"},
    {"@fileecho", "<all>", "Tag of the file echo"},
    {"@systems", "1", "Systems connected to the area"},
    {"@destdir", "1", "Directory of the area"},
    {"@passthru", "1", "Whether the area is passed through"},
    {"@group", "<all>", "Group of the area"},
    {"@groupname", "<all>", "Name of the group"},
    {"@echodesc", "<all>", "Description of the area"},
    {"@unitcost", "<all>", "Cost of one unit"},
    {"@unitsize", "<all>", "Size of one unit"},
    {"@raidlevel", "<all>", "Level of the area"},
    {"@raidflags", "<all>", "Flags of the area"},
    {"@blockbytes", "1,2", "Bytes in the block"},
    {"@blockkb", "1,2", "Kilobytes in the block"},
    {"@blockfiles", "1,2", "Files in the block"},
    {"@totalbytes", "1,2", "Bytes in all"},
    {"@totalkb", "1,2", "Kilobytes in all"},
    {"@totalfiles", "1,2", "Files in all"},
    {"@billsubtotal", "3", "Bill amount before the addition"},
    {"@billaddperc", "3", "Percentage added to the bill"},
    {"@billtotal", "3", "Bill amount in all"},
    {"@invoicenr", "3", "Number of the invoice"},
    {"@echostat", "3", "Status of the node in the area"},
    {"@avgfiles", "3", "Average files of the area"},
    {"@avgkb", "3", "Average kilobytes of the area"},
    {"@echopassword", "3", "Password of the node's TIC files"},
    {"@mgrpassword", "3", "Password of the node's AreaMgr"},
    {"@availgroups", "3", "Groups the node may use"},
    {"@mailstat", "3", "Mail status of the node"},
    {"@filestat", "3", "File status of the node"},
    {"@ticmode", "3", "TIC mode of the node"},
    {"@packmode", "3", "Pack mode of the node"},
    {"@template", "3", "Template of the node"},
    {"@notify", "3", "Whether the node is notified"},
    {"@forward", "3", "Whether the node may forward requests"},
    {"@autoadd", "3", "Whether the node may add areas"},
    {"@remote", "3", "Whether the node may change its links"},
    {"@compression", "3", "Archiver of the node"},
    {"@billing", "3", "Whether the node is billed"},
    {"@billgroups", "3", "Groups the node is billed for"},
    {"@credit", "3", "Credit of the node"},
    {"@warnlevel", "3", "Credit level of the warning"},
    {"@stoplevel", "3", "Credit level of the stop"},
    {"@addpercent", "3", "Percentage added to the node's bills"},
    {"@membership", "3", "Areas the node is connected to"},
    {"@requestname", "4", "Name of the requested file"},
    {"@requesterr", "4", "Why a request failed"},
    {"@downtime", "4", "Time the request takes to send"},
    {"@rpflimit", "4", "Limit of requested files"},
    {"@rpslimit", "4", "Limit of requested bytes"},
    {"@rptlimit", "4", "Limit of request time"},
    {"@remotemailer", "4", "Mailer of the requesting system"},
    {"@remoteserial", "4", "Serial number of that mailer"},
    {"@remoteversion", "4", "Version of that mailer"},
    {"@sessiontype", "4", "Kind of the mail session"},
    {"@connectspeed", "4", "Speed of the connection"},
    {"@allowbreak", "<all>", "The message may be split here"},
    {"@forcebreak", "<all>", "The message is split here"},
    {"@groupbegin", "1,2,3", "Start of the lines of each group"},
    {"@areabegin", "1,2,3", "Start of the lines of each area"},
    {"@filebegin", "1,2", "Start of the lines of each file"},
    {"@billbegin", "3", "Start of the lines of each bill"},
    {"@requestbegin", "4", "Start of the lines of each request"},
    {"@end", "1,2,3", "End of the lines of a begin"},
    {"@else", "<fun>", "Lines when a test failed"},
    {"@just()", "<fun>", "@just(@id, [L|R], Size [,PadChar] [,R])"},
    {"@center()", "<fun>", "@center(@id ,Size [,PadChar] [,R])"},
    {"@copy()", "<fun>", "@copy(@id, begin [,num] [,R])"},
    {"@overflow", "<fun>", "Text that did not fit"},
    {"@clearoverflow", "<fun>", "Drops the text that did not fit"},
    {"@test()", "<fun>", "@test(@id, [=|<>], [@id|@const)"},
    {"@assign()", "<fun>", "@assign(@id, @id|@const)"},
    {"@add()", "<fun>", "@add(@id, @id|@const)"},
    {"@sub()", "<fun>", "@sub(@id, @id|@const)"},
    {"@include()", "<fun>", "@include([d:]\\path\\filename.ext)"},
    {"@filterdesc", "<fun>", "Description without control codes"},
    {"@filtercr", "<fun>", "Description without line ends"},
    {"@filteransi", "<fun>", "Description without ANSI codes"},
    {"@setoflimit()", "<fun>", "@setoflimit(Size)"},
    {"@pos()", "<fun>", "@pos(@id, text)"},
    {"@len()", "<fun>", "@len(@id)"},
    {"@nomsgoutput", "<fun>", "No message is written"},
    {"@openoutput()", "<fun>", "@openoutput([d:]\\path\\filename.ext)"},
    {"@closeoutput", "<fun>", "Ends the output file"},
};
// Ties the list to the constant in screen/editor.h: a keyword added or removed here needs
// kKeyWords changed there. The loop below counts to kKeyWords, so with a larger constant it would
// read past the list, and with a smaller one the last keywords would be missing from the pick
// list.
static_assert(std::size(kKeyWordTexts) == kKeyWords);

// Builds the records from the literals, working out the padding and the cursor advance, so that
// neither has to be kept by hand in the list. A new function keyword needs just its "()" at the
// end to get the right Advance.
std::array<KeyWordRec, kKeyWords> MakeKeyWordTable() {
  // The braces value-initialise the records, so no field is indeterminate before the loop fills
  // it.
  std::array<KeyWordRec, kKeyWords> table{};
  // Record i comes from text i, so the order of the list is the order on the screen. Moving an
  // entry changes what a given number of Down keys reaches: "@just()" has index 105 and is reached
  // from the first entry with 105 of them.
  for (std::size_t i = 0; i < kKeyWords; ++i) {
    // Copied into a string for its size and compare. A keyword may have 15 characters, the
    // capacity of KeyWord; "@clearoverflow" comes close with 14.
    const std::string word = kKeyWordTexts[i].keyWord;
    table[i].KeyWord = word;
    // The padding lines up the descriptions in the pick list. For "@msgto" the kinds "1,2,3" take
    // 5 characters, 4 blanks follow, and "Name the message goes to" starts at the tenth. The
    // longer text of "@just()" has 39 characters and brings TypeDesc to 48 of its 60.
    table[i].TypeDesc = PadRight(kKeyWordTexts[i].type, 9, ' ') + kKeyWordTexts[i].description;
    // A function's cursor stops between its parentheses.
    const bool call = word.size() > 2 && word.compare(word.size() - 2, 2, "()") == 0;
    // "@just()" has 7 characters and gets 6, so the cursor stands on the closing parenthesis and
    // the next character typed goes between the two. "@msgto" gets 0, which stands for its whole
    // length, and the cursor ends behind it. The size test above comes first because size() - 2 is
    // unsigned and would wrap for a shorter word. The cast loses nothing, since a keyword has at
    // most 15 characters.
    table[i].Advance = call ? static_cast<std::uint8_t>(word.size() - 1) : 0;
  }
  return table;
}

}  // namespace

// Filled once at program start and constant from then on. The literals are constexpr and therefore
// ready before it, but an initialiser of a static object in another source file may run earlier
// and must not read this table. The extern declaration in the header gives it external linkage,
// which a const object at namespace scope would otherwise lack.
const std::array<KeyWordRec, kKeyWords> KeyWordTable = MakeKeyWordTable();

}  // namespace tvx
