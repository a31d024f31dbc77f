#include "app/cell_transcoder.h"

#include <cstring>

#include "app/utf8_text.h"
#include "ruvo/core/buffer.h"
#include "ruvo/core/exceptions.h"
#include "ruvo/port/codepage.h"
#include "ruvo/textconv/os_text_conv.h"

namespace Tabvert {
namespace {

constexpr char32_t kBasicEnd = 0x10000;
constexpr char kSeparator = '\n';
constexpr uint32_t kAsciiCount = 0x80;

uint32_t Entry(size_t offset, size_t length) { return static_cast<uint32_t>(offset << 3 | length); }

}  // namespace

std::optional<CellTranscoder> CellTranscoder::ForCharacters(std::string_view characters) {
  for (const uint16_t code_page : kCandidateCodePages) {
    if (auto transcoder = ForCodePage(code_page, characters)) return transcoder;
  }
  return std::nullopt;
}

std::optional<CellTranscoder> CellTranscoder::ForCodePage(uint16_t code_page,
                                                          std::string_view characters) {
  // One text for the engine: every ASCII character, then each character followed by a
  // separator, so that a character the page cannot hold, or holds only as another, shows in
  // the way back, and each one's bytes can be told apart afterwards.
  std::string probe(kAsciiCount, '\0');
  for (uint32_t c = 0; c < kAsciiCount; ++c) probe[c] = static_cast<char>(c);
  std::vector<size_t> starts;
  for (size_t i = 0; i < characters.size();) {
    char32_t cp = 0;
    const int length = DecodeUtf8Character(
        reinterpret_cast<const unsigned char*>(characters.data()) + i, characters.size() - i, cp);
    if (length <= 0) return std::nullopt;  // not a list of characters
    starts.push_back(i);
    probe.append(characters.substr(i, static_cast<size_t>(length)));
    probe.push_back(kSeparator);
    i += static_cast<size_t>(length);
  }

  Ruvo::wbuffer wide;
  Ruvo::buffer bytes;
  Ruvo::wbuffer back;
  try {
    Ruvo::COSTextConv(static_cast<int32_t>(Ruvo::port::kCodePageUtf8))
        .AppendMBtoWC(wide, Ruvo::buffer(probe));
    Ruvo::COSTextConv engine(code_page);
    engine.AppendWCtoMB(bytes, wide);
    engine.AppendMBtoWC(back, bytes);
    // Where the system lacks GBK the engine takes GB18030 instead, which is not 936.
    if (engine.CodePage() != code_page) return std::nullopt;
  } catch (const Ruvo::byExp&) {
    return std::nullopt;  // a code page this system cannot convert
  }
  if (!(back == wide.sv())) return std::nullopt;
  const std::string_view encoded = bytes.sv();
  if (encoded.substr(0, kAsciiCount) != std::string_view(probe).substr(0, kAsciiCount)) {
    return std::nullopt;
  }

  CellTranscoder transcoder(code_page);
  transcoder.basic_.assign(kBasicEnd, 0);
  transcoder.bytes_.reserve(encoded.size());
  size_t at = kAsciiCount;
  for (const size_t start : starts) {
    const size_t end = encoded.find(kSeparator, at);
    if (end == std::string_view::npos) return std::nullopt;
    char32_t cp = 0;
    DecodeUtf8Character(reinterpret_cast<const unsigned char*>(characters.data()) + start,
                        characters.size() - start, cp);
    if (end - at == 0 || end - at > 7) return std::nullopt;
    const uint32_t entry = Entry(transcoder.bytes_.size(), end - at);
    transcoder.bytes_.append(encoded.substr(at, end - at));
    if (cp < kBasicEnd) {
      transcoder.basic_[cp] = entry;
    } else {
      transcoder.beyond_[cp] = entry;
    }
    at = end + 1;
  }
  if (at != encoded.size()) return std::nullopt;
  // So that a character's bytes can be copied eight at a time.
  transcoder.bytes_.append(8, '\0');
  return transcoder;
}

uint32_t CellTranscoder::EntryBeyond(char32_t cp) const {
  const auto found = beyond_.find(cp);
  return found != beyond_.end() ? found->second : 0;
}

std::string_view CellTranscoder::Cell(std::string_view field, std::string& scratch,
                                      size_t limit) const {
  const auto* s = reinterpret_cast<const unsigned char*>(field.data());
  const size_t n = field.size();
  size_t i = 0;
  while (i < n && s[i] < 0x80 && s[i] != 0) ++i;
  if (i == n || s[i] == 0) return field;

  // Room for the longest text and eight bytes more, as characters are copied eight bytes at a
  // time.
  if (scratch.size() < limit + 8) scratch.resize(limit + 8);
  char* out = scratch.data();
  size_t used = i < limit ? i : limit;
  std::memcpy(out, s, used);
  while (i < n && used < limit) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      if (b == 0) break;
      out[used++] = static_cast<char>(b);
      ++i;
      continue;
    }
    int length;
    char32_t cp = 0;
    // Three-byte characters from E1 to EC, most of Chinese, Japanese and Korean, need no check
    // beyond their continuation bytes.
    if (b >= 0xE1 && b <= 0xEC && n - i >= 3 && (s[i + 1] & 0xC0) == 0x80 &&
        (s[i + 2] & 0xC0) == 0x80) {
      length = 3;
      cp = char32_t{b & 0x0Fu} << 12 | char32_t{s[i + 1] & 0x3Fu} << 6 | (s[i + 2] & 0x3Fu);
    } else {
      length = DecodeUtf8Character(s + i, n - i, cp);
    }
    const uint32_t entry = length > 0 ? EntryOf(cp) : 0;  // 0: "?"
    const size_t size = entry != 0 ? (entry & 7) : 1;
    if (used + size > limit) break;
    if (entry != 0) {
      std::memcpy(out + used, bytes_.data() + (entry >> 3), 8);
    } else {
      out[used] = '?';
    }
    used += size;
    i += length > 0 ? static_cast<size_t>(length) : 1;
  }
  return std::string_view(out, used);
}

}  // namespace Tabvert
