#include "app/separator_sniffer.h"

#include <cstddef>

#include "ruvo/port/path.h"

namespace Tabvert {
namespace {

// Whether name's last extension is .tsv or .tab, in any case.
bool NamesTabSeparatedFile(std::u16string_view name) {
  const size_t dir_end = name.find_last_of(Ruvo::port::kPathDirEnds);
  const std::u16string_view file =
      dir_end == std::u16string_view::npos ? name : name.substr(dir_end + 1);
  const size_t dot = file.rfind(u'.');
  if (dot == std::u16string_view::npos || file.size() - dot != 4) return false;
  char extension[3];
  for (size_t i = 0; i < 3; ++i) {
    char16_t c = file[dot + 1 + i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    extension[i] = c < 0x80 ? static_cast<char>(c) : '\0';
  }
  const std::string_view e(extension, 3);
  return e == "tsv" || e == "tab";
}

// One row of text as the parser reads it with a given separator.
struct Row {
  enum Kind {
    kComplete,   // ended by a line end, or by the end of the whole text
    kCut,        // the text ends inside it, and is not the whole of the file's
    kMalformed,  // a closing quote followed by neither the separator nor a line end, or a quoted
                 // field that the whole text leaves open: the parser refuses it
    kNone,       // no bytes are left
  };
  Kind kind = kNone;
  size_t separators = 0;  // separators taken before the row ended, was cut or failed
  bool blank = false;     // a line end alone
};

// Reads rows off the front of text by the parser's rules: a quote opens a quoted field only at a
// field's start, a doubled quote inside stands for one, and outside quotes CR LF, LF and CR each
// end a row.
class RowReader {
 public:
  RowReader(std::string_view text, char separator, bool whole)
      : text_(text), separator_(separator), whole_(whole) {}

  Row Next() {
    enum { kFieldStart, kUnquoted, kQuoted, kQuoteSeen } state = kFieldStart;
    Row row;
    const size_t start = at_;
    while (at_ < text_.size()) {
      const char b = text_[at_++];
      const bool line_end = b == '\r' || b == '\n';
      switch (state) {
        case kFieldStart:
        case kUnquoted:
          if (b == separator_) {
            ++row.separators;
            state = kFieldStart;
          } else if (line_end) {
            row.blank = at_ - 1 == start;
            return End(row, b);
          } else if (state == kFieldStart) {
            state = b == '"' ? kQuoted : kUnquoted;
          }
          break;
        case kQuoted:
          if (b == '"') state = kQuoteSeen;
          break;
        case kQuoteSeen:
          if (b == '"') {
            state = kQuoted;
          } else if (b == separator_) {
            ++row.separators;
            state = kFieldStart;
          } else if (line_end) {
            return End(row, b);
          } else {
            row.kind = Row::kMalformed;
            at_ = text_.size();
            return row;
          }
          break;
      }
    }
    if (at_ == start) return row;
    if (!whole_) {
      row.kind = Row::kCut;
    } else {
      row.kind = state == kQuoted ? Row::kMalformed : Row::kComplete;
    }
    return row;
  }

 private:
  Row End(Row row, char line_end) {
    if (line_end == '\r' && at_ < text_.size() && text_[at_] == '\n') ++at_;
    row.kind = Row::kComplete;
    return row;
  }

  std::string_view text_;
  char separator_;
  bool whole_;
  size_t at_ = 0;
};

// Whether the first row of text that is not blank has a comma that separates two of its fields.
bool FirstRowSeparatedByCommas(std::string_view text, bool whole) {
  RowReader reader(text, ',', whole);
  for (Row row = reader.Next(); row.kind != Row::kNone; row = reader.Next()) {
    if (!(row.kind == Row::kComplete && row.blank)) return row.separators != 0;
  }
  return false;
}

// Whether separator splits the complete rows of text, at least two, into the same number of
// fields, more than one.
bool SplitsRowsAlike(std::string_view text, bool whole, char separator) {
  RowReader reader(text, separator, whole);
  int rows = 0;
  size_t separators = 0;
  while (rows < kSniffedRows) {
    const Row row = reader.Next();
    if (row.kind == Row::kMalformed) return false;
    if (row.kind != Row::kComplete) break;
    if (row.blank) continue;
    if (row.separators == 0 || (rows != 0 && row.separators != separators)) return false;
    separators = row.separators;
    ++rows;
  }
  return rows >= 2;
}

}  // namespace

char SeparatorFor(Separator choice, std::u16string_view name, std::string_view head, bool whole) {
  switch (choice) {
    case Separator::kComma:
      return ',';
    case Separator::kSemicolon:
      return ';';
    case Separator::kTab:
      return '\t';
    case Separator::kAuto:
      break;
  }
  if (NamesTabSeparatedFile(name)) return '\t';
  if (FirstRowSeparatedByCommas(head, whole)) return ',';
  const bool semicolon = SplitsRowsAlike(head, whole, ';');
  const bool tab = SplitsRowsAlike(head, whole, '\t');
  if (semicolon != tab) return semicolon ? ';' : '\t';
  return ',';
}

}  // namespace Tabvert
