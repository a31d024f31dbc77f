#include "app/cell_transcoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "app/utf8_text.h"
#include "ruvo/core/buffer.h"
#include "ruvo/core/exceptions.h"
#include "ruvo/port/codepage.h"
#include "ruvo/port/utf8.h"
#include "ruvo/textconv/os_text_conv.h"

namespace Tabvert {
namespace {

constexpr char16_t kSeparator = u'\n';
constexpr uint32_t kAsciiCount = 0x80;
// Characters tried at once: a code page that lacks one of the first is given up after that
// many, however many characters the file has.
constexpr size_t kChunk = 2048;
// Zero bytes after the last character's, so that a character's bytes can be copied eight at a
// time.
constexpr size_t kPadding = 8;


}  // namespace

// The characters of a file as code points and as UTF-16, each followed by the separator. Empty
// when the text is not a list of UTF-8 characters.
struct CellTranscoder::CharacterList {
  std::vector<char32_t> code_points;
  std::vector<size_t> ends;  // in wide: where each character's separator is
  Ruvo::wbuffer wide;
};

CellTranscoder::CharacterList CellTranscoder::ReadCharacters(std::string_view characters) {
  CharacterList list;
  list.wide.reserve(static_cast<uint32_t>(characters.size() + characters.size() / 2));
  for (size_t i = 0; i < characters.size();) {
    const Ruvo::port::Utf8Char c = Ruvo::port::ReadUtf8Char(
        reinterpret_cast<const unsigned char*>(characters.data()) + i, characters.size() - i);
    if (!c.valid) return {};
    list.code_points.push_back(c.code_point);
    if (c.code_point < kBasicEnd) {
      list.wide.push_back(static_cast<char16_t>(c.code_point));
    } else {
      const char32_t v = c.code_point - kBasicEnd;
      list.wide.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      list.wide.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    }
    list.ends.push_back(list.wide.length());
    list.wide.push_back(kSeparator);
    i += c.length;
  }
  return list;
}

std::optional<CellTranscoder> CellTranscoder::ForCharacters(std::string_view characters) {
  const CharacterList list = ReadCharacters(characters);
  if (list.code_points.empty() && !characters.empty()) return std::nullopt;
  // No single-byte candidate holds a CJK ideograph (the tests check each against the engine),
  // so a file with one is not tried on them: the system takes a moment to ready each page.
  const bool ideographs =
      std::any_of(list.code_points.begin(), list.code_points.end(), [](char32_t cp) {
        return cp >= kIdeographsFirst && cp <= kIdeographsLast;
      });
  for (const uint16_t code_page : kCandidateCodePages) {
    if (ideographs && !IsDoubleByteCandidate(code_page)) continue;
    if (auto transcoder = ForList(code_page, list)) return transcoder;
  }
  return std::nullopt;
}

std::optional<CellTranscoder> CellTranscoder::ForCodePage(uint16_t code_page,
                                                          std::string_view characters) {
  const CharacterList list = ReadCharacters(characters);
  if (list.code_points.empty() && !characters.empty()) return std::nullopt;
  return ForList(code_page, list);
}

std::optional<CellTranscoder> CellTranscoder::ForList(uint16_t code_page,
                                                      const CharacterList& list) {
  try {
    Ruvo::COSTextConv engine(code_page);
    // Where the system lacks GBK the engine takes GB18030 instead, which is not 936.
    if (engine.CodePage() != code_page) return std::nullopt;
    Ruvo::wbuffer ascii;
    for (char16_t c = 0; c < kAsciiCount; ++c) ascii.push_back(c);
    Ruvo::buffer bytes;
    Ruvo::wbuffer back;
    engine.AppendWCtoMB(bytes, ascii);
    engine.AppendMBtoWC(back, bytes);
    if (!(back == ascii.sv()) || bytes.length() != kAsciiCount) return std::nullopt;
    for (size_t i = 0; i < kAsciiCount; ++i) {
      if (static_cast<unsigned char>(bytes.data()[i]) != i) return std::nullopt;
    }

    CellTranscoder transcoder(code_page);
    transcoder.bytes_.assign(kPadding, '\0');
    if (!transcoder.AddList(engine, list)) return std::nullopt;
    return transcoder;
  } catch (const Ruvo::byExp&) {
    return std::nullopt;  // a code page this system cannot convert
  }
}

bool CellTranscoder::Add(std::string_view characters) {
  const CharacterList list = ReadCharacters(characters);
  if (list.code_points.empty()) return characters.empty();
  try {
    Ruvo::COSTextConv engine(code_page_);
    return AddList(engine, list);
  } catch (const Ruvo::byExp&) {
    return false;
  }
}

bool CellTranscoder::AddList(Ruvo::COSTextConv& engine, const CharacterList& list) {
  Ruvo::buffer bytes;
  Ruvo::wbuffer back;
  // The characters a chunk at a time: the text in the code page, and back. Each character's
  // bytes must read back as the character, or, where the page writes a letter it lacks as the
  // letter and combining marks (1255, 1258), as those several characters, which narrow to the
  // same bytes again.
  for (size_t first = 0; first < list.code_points.size(); first += kChunk) {
    const size_t last = std::min(first + kChunk, list.code_points.size());
    const size_t from = first == 0 ? 0 : list.ends[first - 1] + 1;
    const Ruvo::wbuffer text = list.wide.substr(static_cast<uint32_t>(from),
                                                static_cast<uint32_t>(list.ends[last - 1] + 1 - from));
    bytes.clear();
    back.clear();
    engine.AppendWCtoMB(bytes, text);
    engine.AppendMBtoWC(back, bytes);
    const std::string_view encoded = bytes.sv();
    const std::u16string_view decoded = back.sv();
    bool decomposed = false;
    size_t at = 0, back_at = 0, char_at = from;
    for (size_t k = first; k < last; ++k) {
      const size_t end = encoded.find(static_cast<char>(kSeparator), at);
      const size_t back_end = decoded.find(kSeparator, back_at);
      if (end == std::string_view::npos || back_end == std::u16string_view::npos) return false;
      const size_t length = end - at;
      const std::u16string_view original(list.wide.data() + char_at, list.ends[k] - char_at);
      const std::u16string_view read_back = decoded.substr(back_at, back_end - back_at);
      if (length == 0 || length > 7) return false;
      if (read_back != original) {
        if (read_back.size() < 2 || original.size() != 1) return false;
        decomposed = true;
      }
      const uint32_t entry = MakeEntry(encoded.substr(at, length));
      if (list.code_points[k] < kBasicEnd) {
        SetEntry(list.code_points[k], entry);
      } else {
        beyond_[list.code_points[k]] = entry;
      }
      at = end + 1;
      back_at = back_end + 1;
      char_at = list.ends[k] + 1;
    }
    if (at != encoded.size() || back_at != decoded.size()) return false;
    if (decomposed) {
      Ruvo::buffer again;
      engine.AppendWCtoMB(again, back);
      if (!(again == encoded)) return false;
    }
  }
  // The new characters' bytes follow the padding of those before; padding follows them.
  bytes_.append(kPadding, '\0');
  return true;
}

uint32_t CellTranscoder::EntryBeyond(char32_t cp) const {
  const auto found = beyond_.find(cp);
  return found != beyond_.end() ? found->second : 0;
}

void CellTranscoder::SetEntry(char32_t cp, uint32_t entry) {
  uint16_t& block = block_of_[cp >> 8];
  if (block == 0) {
    block = static_cast<uint16_t>(blocks_.size());
    blocks_.emplace_back();
  }
  blocks_[block][cp & 0xFF] = entry;
}

uint32_t CellTranscoder::MakeEntry(std::string_view bytes) {
  if (bytes.size() <= kDirectBytes) {
    uint32_t entry = static_cast<uint32_t>(bytes.size()) << 24;
    for (size_t k = 0; k < bytes.size(); ++k) {
      entry |= uint32_t{static_cast<unsigned char>(bytes[k])} << (8 * k);
    }
    return entry;
  }
  const uint32_t entry = kIndirect | static_cast<uint32_t>(bytes_.size() << 3 | bytes.size());
  bytes_.append(bytes);
  return entry;
}

std::string_view CellTranscoder::Cell(std::string_view field, std::string& scratch,
                                      size_t limit) const {
  const auto* s = reinterpret_cast<const unsigned char*>(field.data());
  size_t i = 0;
  while (i < field.size() && s[i] < 0x80 && s[i] != 0) ++i;
  if (i == field.size() || s[i] == 0) return field;
  // Room for the longest text and eight bytes more, as characters are put eight bytes at a time.
  if (scratch.size() < limit + 8) scratch.resize(limit + 8);
  return std::string_view(scratch.data(), Put(field, scratch.data(), limit));
}

size_t CellTranscoder::Put(std::string_view field, char* out, size_t limit) const {
  // Never takes a character: the cast only lets the two share one loop.
  return const_cast<CellTranscoder*>(this)->PutCell<false>(field, out, limit, nullptr);
}

size_t CellTranscoder::PutTaking(std::string_view field, char* out, size_t limit, bool& fits) {
  fits = true;
  return PutCell<true>(field, out, limit, &fits);
}

template <bool kTaking>
bool CellTranscoder::EntryAt(std::string_view field, size_t i, uint32_t& entry, size_t& length) {
  const auto* s = reinterpret_cast<const unsigned char*>(field.data()) + i;
  const size_t n = field.size() - i;
  const unsigned b = s[0];
  char32_t cp;
  bool valid = true;
  // Three-byte characters from E1 to EF but ED, most of Chinese, Japanese and Korean and the
  // full-width forms, need no check beyond their continuation bytes.
  if (b >= 0xE1 && b != 0xED && n >= 3 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80 &&
      b <= 0xEF) {
    length = 3;
    cp = char32_t{b & 0x0Fu} << 12 | char32_t{s[1] & 0x3Fu} << 6 | (s[2] & 0x3Fu);
    entry = blocks_[block_of_[cp >> 8]][cp & 0xFF];
  } else {
    const Ruvo::port::Utf8Char c = Ruvo::port::ReadUtf8Char(s, n);
    valid = c.valid;
    cp = c.code_point;
    length = c.valid ? c.length : 1;
    entry = c.valid ? EntryOf(c.code_point) : 0;
  }
  if constexpr (kTaking) {
    // A character not seen before is taken now; one the code page lacks, or bytes that are not
    // UTF-8, mean that the transcoder does not fit the file.
    if (entry == 0) {
      if (!valid || !Add(field.substr(i, length))) return false;
      entry = EntryOf(cp);
    }
  }
  return true;
}

size_t CellTranscoder::PutEntry(uint32_t entry, char* out) const {
  if (entry == 0) {  // "?", as the system puts for what a code page lacks
    *out = '?';
    return 1;
  }
  if (entry & kIndirect) {
    std::memcpy(out, bytes_.data() + ((entry & ~kIndirect) >> 3), 8);
    return entry & 7;
  }
  const size_t size = entry >> 24;
  if constexpr (kLittleEndianWords) {
    std::memcpy(out, &entry, 4);
  } else {
    for (size_t k = 0; k < size; ++k) out[k] = static_cast<char>(entry >> (8 * k));
  }
  return size;
}

template <bool kTaking>
bool CellTranscoder::PutOther(std::string_view field, char* out, size_t& i, size_t& used,
                              bool* fits) {
  if (field[i] == 0) {
    // The cell ends here; a transcoder that takes characters takes those after it still.
    if constexpr (kTaking) used = PutCell<true>(field, out, field.size() * 4, fits);
    return false;
  }
  uint32_t entry;
  size_t length;
  if (!EntryAt<kTaking>(field, i, entry, length)) {
    *fits = false;
    return false;
  }
  used += PutEntry(entry, out + used);
  i += length;
  return true;
}

template bool CellTranscoder::PutOther<false>(std::string_view, char*, size_t&, size_t&, bool*);
template bool CellTranscoder::PutOther<true>(std::string_view, char*, size_t&, size_t&, bool*);

template <bool kTaking>
size_t CellTranscoder::PutCell(std::string_view field, char* out, size_t limit, bool* fits) {
  const auto* s = reinterpret_cast<const unsigned char*>(field.data());
  const size_t n = field.size();
  size_t i = 0, used = 0;
  bool cut = false;  // the cell is full, or ended at a zero byte
  while (i < n) {
    const unsigned b = s[i];
    if (b < 0x80) {
      // ASCII stands for itself: eight bytes at once while they are ASCII, none is zero and the
      // cell has room (out has 8 bytes of room past the limit).
      if (n - i >= 8) {
        uint64_t word;
        std::memcpy(&word, s + i, 8);
        if (AllAsciiWord(word) && !HasZeroByte(word)) {
          if (!cut && limit - used >= 8) {
            std::memcpy(out + used, &word, 8);
            used += 8;
            i += 8;
            continue;
          }
          if (kTaking && cut) {
            i += 8;
            continue;
          }
        }
      }
      if (!cut) {
        if (b == 0 || used == limit) {
          if (!kTaking) break;
          cut = true;
        } else {
          out[used++] = static_cast<char>(b);
        }
      }
      ++i;
      continue;
    }
    uint32_t entry;
    size_t length;
    if (!EntryAt<kTaking>(field, i, entry, length)) {
      *fits = false;
      return used;
    }
    if constexpr (kTaking) {
      if (cut) {
        i += length;
        continue;
      }
    }
    const size_t size = entry == 0 ? 1 : !(entry & kIndirect) ? entry >> 24 : entry & 7;
    if (used + size > limit) {
      if (!kTaking) break;
      cut = true;
      i += length;
      continue;
    }
    used += PutEntry(entry, out + used);
    i += length;
  }
  return used;
}

template size_t CellTranscoder::PutCell<false>(std::string_view, char*, size_t, bool*);
template size_t CellTranscoder::PutCell<true>(std::string_view, char*, size_t, bool*);

}  // namespace Tabvert
