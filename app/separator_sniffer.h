// Which byte separates the fields of a file: the comma, or the semicolon that spreadsheet
// programs write where the comma is the decimal mark (German, French, Dutch, Russian), or the tab
// of tab-separated files. Told from the file's name and from the text its first rows hold,
// read by the parser's own rules; the comma unless the text leaves no doubt.
#pragma once

#include <string_view>

namespace Tabvert {

// What a conversion separates fields with: told from the file (kAuto), or as the user says.
enum class Separator { kAuto, kComma, kSemicolon, kTab };

// The rows the sniffer reads at most (blank lines not counted): enough that a column of text
// rarely holds the same number of semicolons in all of them, few enough that a file whose later
// rows were edited by hand, or lost their trailing empty fields, is still recognised.
inline constexpr int kSniffedRows = 16;

// The separator byte for choice, where choice is kAuto: a file named .tsv or .tab (in any case)
// is tab-separated. Otherwise head, the first bytes of text the parser will be given (all of it
// when whole), decides:
// - a comma between two fields of the first non-blank row, read with the comma as the parser
//   reads it, makes a comma file, as every file was before other separators were known;
// - otherwise the semicolon or the tab, when it splits the complete rows of head (up to
//   kSniffedRows; at least two; blank lines left out) into the same number of fields, more than
//   one, and its quoting holds; not when both do;
// - otherwise the comma.
// A row that head cuts short counts only where head is the whole text.
char SeparatorFor(Separator choice, std::u16string_view name, std::string_view head, bool whole);

}  // namespace Tabvert
