#include "app/cell_transcoder.h"

#include <cstring>

#include "ruvo/core/buffer.h"
#include "ruvo/core/exceptions.h"
#include "ruvo/port/codepage.h"
#include "ruvo/port/utf8.h"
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
  std::vector<char32_t> code_points;
  for (size_t i = 0; i < characters.size();) {
    const Ruvo::port::Utf8Char c = Ruvo::port::ReadUtf8Char(
        reinterpret_cast<const unsigned char*>(characters.data()) + i, characters.size() - i);
    if (!c.valid) return std::nullopt;  // not a list of characters
    code_points.push_back(c.code_point);
    probe.append(characters.substr(i, c.length));
    probe.push_back(kSeparator);
    i += c.length;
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
  for (const char32_t cp : code_points) {
    const size_t end = encoded.find(kSeparator, at);
    if (end == std::string_view::npos) return std::nullopt;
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
    size_t length;
    char32_t cp = 0;
    bool valid = true;
    // Three-byte characters from E1 to EC, most of Chinese, Japanese and Korean, need no check
    // beyond their continuation bytes.
    if (b >= 0xE1 && b <= 0xEC && n - i >= 3 && (s[i + 1] & 0xC0) == 0x80 &&
        (s[i + 2] & 0xC0) == 0x80) {
      length = 3;
      cp = char32_t{b & 0x0Fu} << 12 | char32_t{s[i + 1] & 0x3Fu} << 6 | (s[i + 2] & 0x3Fu);
    } else {
      const Ruvo::port::Utf8Char c = Ruvo::port::ReadUtf8Char(s + i, n - i);
      valid = c.valid;
      length = c.valid ? c.length : 1;
      cp = c.code_point;
    }
    const uint32_t entry = valid ? EntryOf(cp) : 0;  // 0: "?"
    const size_t size = entry != 0 ? (entry & 7) : 1;
    if (used + size > limit) break;
    if (entry != 0) {
      std::memcpy(out + used, bytes_.data() + (entry >> 3), 8);
    } else {
      out[used] = '?';
    }
    used += size;
    i += length;
  }
  return std::string_view(out, used);
}

}  // namespace Tabvert
