// String helpers for the short texts of the system: names, paths, tags, log and
// template lines, record fields.
//
// A text holds 0 to 255 one-byte characters; positions count from 1 and 0 means
// "not found". Every result that would grow past 255 characters is cut there.
// Case conversion touches only the ASCII letters a..z and A..Z. Hexadecimal output
// is upper case; base-32 digits are 0..9 then A..V. Nothing here depends on the
// user's locale, and no helper keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/base/byteset_types.h"

namespace tvx {

// Longest text the helpers produce.
inline constexpr std::size_t kMaxStr = 255;

// ---- Case and width ----

// Copy of s with a..z upper-cased.
std::string UpStr(std::string_view s);
// Copy of s with A..Z lower-cased.
std::string LowStr(std::string_view s);
// True when a and b are equal after A..Z and a..z are folded together.
bool EqualNoCase(std::string_view a, std::string_view b);
// c upper-cased when it is a..z (inline: name tables fold every character).
inline char UpCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
// c lower-cased when it is A..Z.
char LoCase(char c);
// Same as LoCase (the platform-compatibility twin).
char LowCaseChar(char c);
// UpCase of a key or byte code.
std::uint8_t UpCaseByte(std::uint8_t c);
// True for A..Z; for a..z; for either. Other bytes are no letters here.
bool IsUpperAscii(char c);
bool IsLowerAscii(char c);
bool IsAsciiLetter(char c);
// Exactly width characters (0..255): c put in front while shorter, cut to the first width when longer.
std::string PadLeft(std::string_view s, int width, char c);
// Exactly width characters (0..255): c appended while shorter, cut to the first width when longer.
std::string PadRight(std::string_view s, int width, char c);
// Blanks put in front until at least width characters; never cuts s itself.
std::string PadLeftBlanks(std::string_view s, int width);
// n copies of c (0 for n < 0, at most 255).
std::string CharStr(char c, int n);
// n in decimal brought to exactly two characters by PadLeft with "0" (5 -> "05", 123 -> "12").
std::string LeadingZero(std::uint16_t n);
// Appends a separator unless s is empty or already ends with one: for c "/" or "\" the
// separator is "/" and either ending counts; for other c it is c itself.
void AddSlash(std::string& s, char c);
// Appends c unless s already ends with c (an empty s becomes c).
void AddCharIfMissing(std::string& s, char c);
// Removes leading, then trailing blanks and NUL characters.
void TrimBlanks(std::string& s);
// Copy of s treated by TrimBlanks.
std::string TrimBlanksStr(std::string_view s);
// Doubles every c in s.
void DoubleChar(std::string& s, char c);

// ---- Numbers ----

// Decimal text of n, no leading blanks or zeros.
std::string IntToStr(std::int32_t n);
// Value of decimal text (optional leading blanks, at most one sign right before the digits);
// 0 when not a valid number ("+-5", "- 5").
std::int32_t StrToLong(std::string_view s);
// Decimal text with "," between groups of three digits counted from the right.
std::string IntToStrSep(std::int32_t n);
// Text of x with two decimals and no leading blanks (1.5 -> "1.50").
std::string RealToStr(double x);
// Real read from text (optional leading blanks); 0 when not a valid number.
double StrToReal(std::string_view s);
// Two upper-case hexadecimal digits.
std::string HexByte(std::uint8_t b);
// Four upper-case hexadecimal digits.
std::string HexWord(std::uint16_t w);
// Eight upper-case hexadecimal digits.
std::string HexLong(std::uint32_t l);
// Value of one hexadecimal digit of either case (other characters give meaningless values).
std::uint8_t HexDigitValue(char c);
// s brought to 2 characters by PadLeft with "0", read as hex (digits not validated).
std::uint8_t HexToByte(std::string_view s);
// s brought to 4 characters by PadLeft with "0", read as hex (digits not validated).
std::uint16_t HexToWord(std::string_view s);
// s brought to 8 characters by PadLeft with "0", read as hex (digits not validated).
std::uint32_t HexToLong(std::string_view s);
// True when every character is a hexadecimal digit (true for the empty text).
bool IsHexStr(std::string_view s);
// Six base-32 digits of bits 29..0 of n, most significant first (bits 31, 30 not shown).
std::string Base32Str(std::uint32_t n);

// ---- Searching and cutting ----

// Position of the last c; length + 1 when c is absent.
int LastCharPos(std::string_view s, char c);
// Cuts s before its first c; unchanged when absent.
void CutAtChar(std::string& s, char c);
// The part after the n-th c counted from the end; the whole s when there are fewer.
std::string TailAfterNth(std::string_view s, char c, int n);
// The part up to and including the n-th c counted from the end; the whole s when fewer.
std::string HeadToNth(std::string_view s, char c, int n);
// Returns the part before the first c and deletes it and the c from s; when absent
// returns s and leaves it empty.
std::string TakeToken(std::string& s, char c);
// Returns the part after the last c, s keeps the part before it; when absent returns s
// and leaves it empty.
std::string TakeLastToken(std::string& s, char c);
// Takes from s its first line of at most width characters, broken after the last blank
// at or before width (the first width characters when none); all of s when it fits.
std::string TakeLine(std::string& s, int width);
// Position of the first c not followed by a member of set (a c followed by a member is
// skipped with it); 0 when none.
int PosLoneChar(std::string_view s, char c, const CharSet& set);
// Position of the first match of t in s, "?" in t matching any one character; 0 when none
// and for an empty t.
int PosWild(std::string_view s, std::string_view t);
// Removes every c from s and returns the result.
std::string StripChar(std::string& s, char c);
// Every character of s that is a member of set becomes c.
void ReplaceChars(std::string& s, const CharSet& set, char c);
// Replaces every occurrence of t (found ignoring case) by r; with keepCase the letters of
// each match give their case to the characters of r, which keeps them for later matches.
void ReplaceStr(std::string& s, std::string_view t, std::string r, bool keepCase);
// Deletes every occurrence of t, found ignoring case.
void DeleteStr(std::string& s, std::string_view t);
// Takes out of s every piece from an occurrence of t (ignoring case) up to the next blank
// (not included); returns the pieces joined.
std::string ExtractWords(std::string& s, std::string_view t);

// ---- Fixed character fields of records ----

// The field text cut before its first NUL, then treated by TrimBlanks.
std::string NulPaddedToStr(std::span<const std::uint8_t> field);
std::string NulPaddedToStr(std::string_view field);
// Fills field with zeros, then copies at most field.size() characters of s into it.
void StrToNulPadded(std::string_view s, std::span<std::uint8_t> field);
// Copies the characters of s to the start of field, nothing added after them.
// REQUIRES: field.size() >= s.size() (a longer s is cut to the field).
void StrToChars(std::span<std::uint8_t> field, std::string_view s);

}  // namespace tvx
