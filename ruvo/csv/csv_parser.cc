#include "ruvo/csv/csv_parser.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ruvo/core/exceptions.h"
#include "ruvo/io/mem_source.h"
#include "ruvo/io/seekable_source.h"
#include "ruvo/io/sys_file.h"
#include "ruvo/port/codepage.h"
#include "ruvo/port/file.h"
#include "ruvo/port/utf8.h"

namespace Ruvo {

namespace {

std::shared_ptr<TDataSource> OpenFileSource(const wbuffer& path) {
  return ShareReadSource(CSysFile(path, port::kFileAccessRead, port::kFileOpenExisting,
                                  port::kFileShareRead, port::kFileAttributeNormal,
                                  port::kFileFlagSequentialScan));
}

[[noreturn]] void ThrowQuota(uint32_t limit) {
  wbuffer text(u"CCsvParser::GetNextRow - out of row length quota\n  current quota = ");
  text.append_number(limit);
  throw csvExp(5, text);
}

// --- How the texts of malformed quoting show the data ---

// The most bytes one character takes in a code page (UTF-8, GB18030).
constexpr uint32_t kMaxCharacterBytes = 4;

const unsigned char* Unsigned(std::string_view bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

bool IsAscii(std::string_view bytes) {
  return port::Utf8AsciiRun(Unsigned(bytes), bytes.size()) == bytes.size();
}

bool IsUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const port::Utf8Char c = port::ReadUtf8Char(Unsigned(bytes) + i, bytes.size() - i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

// bytes in code_page, each invalid sequence one U+FFFD; empty when the code page cannot convert
// them.
std::u16string Decoded(uint32_t code_page, std::string_view bytes) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  const int n = port::MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::u16string text(static_cast<size_t>(n), u'\0');
  if (port::MultiByteToWideChar(code_page, 0, bytes.data(), size, text.data(), n) != n) return {};
  return text;
}

bool IsOneCharacter(std::u16string_view text) {
  if (text.size() == 1) return text[0] != u'\uFFFD';
  return text.size() == 2 && text[0] >= 0xD800 && text[0] <= 0xDBFF && text[1] >= 0xDC00 &&
         text[1] <= 0xDFFF;
}

// The character that bytes (not empty) start with in code_page: the one that the fewest of them
// make (a lead byte alone makes none), or U+FFFD when they start with no character.
std::u16string CharacterAt(std::string_view bytes, uint32_t code_page) {
  for (size_t n = 1; n <= bytes.size(); ++n) {
    std::u16string c = Decoded(code_page, bytes.substr(0, n));
    if (IsOneCharacter(c)) return c;
  }
  return u"\uFFFD";
}

// The code page that a text showing content and character (the bytes from the offending byte on)
// decodes them in: the one the reader tells, else UTF-8 for bytes that are UTF-8, else the
// system's. UTF-8 stands in for one the system cannot convert.
uint32_t TextCodePage(const std::function<uint32_t()>& told, std::string_view content,
                      std::string_view character) {
  uint32_t code_page;
  if (told) {
    code_page = told();
  } else {
    const bool utf8 =
        IsUtf8(content) &&
        (character.empty() || port::ReadUtf8Char(Unsigned(character), character.size()).valid);
    code_page = utf8 ? port::kCodePageUtf8 : port::GetACP();
  }
  return port::IsValidCodePage(code_page) ? code_page : port::kCodePageUtf8;
}

// ASCII one character per byte, as the texts have always shown it; any other bytes in code_page.
void AppendData(wbuffer& text, std::string_view bytes, uint32_t code_page) {
  if (IsAscii(bytes)) {
    append_widened(text, bytes);
    return;
  }
  std::u16string decoded = Decoded(code_page, bytes);
  if (decoded.empty()) decoded = Decoded(port::kCodePageUtf8, bytes);
  text.append(std::u16string_view(decoded));
}

// The next field of row, as it was left. Elements left from an earlier row are reused so that
// their blocks serve again; assigning to one or clearing it lets go of a block the caller still
// shares, so the caller's copies never change.
inline buffer& NextField(std::vector<buffer>& row, size_t fields) {
  // fields never exceeds the element count; comparing positions spares the division that
  // counting elements takes.
  const auto at = row.begin() + static_cast<std::ptrdiff_t>(fields);
  return at != row.end() ? *at : row.emplace_back();
}

// Where the parser puts the fields of the row it reads. Each field is begun (empty) or assigned
// its first bytes, may be appended to, and is ended; Content is the field being read.

// The caller's vector of buffers: the row is assembled in place, fields counting the completed
// fields at the front and the field being read, if any, being row[fields].
class BufferRowSink {
 public:
  explicit BufferRowSink(std::vector<buffer>& row) : row_(row) {}

  void Begin() {
    field_ = &NextField(row_, fields_);
    field_->clear();
  }
  void Assign(const char* p, uint32_t n) {
    field_ = &NextField(row_, fields_);
    field_->assign(p, n);
  }
  void Append(const char* p, uint32_t n) { field_->append(p, n); }
  void End() { ++fields_; }
  std::string_view Content() const { return field_->sv(); }
  size_t Fields() const { return fields_; }
  // After the call, whatever its outcome: the row holds the completed fields.
  void Close() { row_.resize(fields_); }

 private:
  std::vector<buffer>& row_;
  size_t fields_ = 0;
  buffer* field_ = nullptr;
};

}  // namespace

// The end of a CCsvRows: the field being read is the bytes after the last field's end.
class AppendedRowSink {
 public:
  // readable: the bytes given may be read CCsvRows::kReadableAfter bytes past their end.
  AppendedRowSink(CCsvRows& rows, bool readable)
      : rows_(rows), first_field_(rows.field_ends_.size()), readable_(readable) {}

  void Begin() {}
  void Assign(const char* p, uint32_t n) { rows_.Append(p, n, readable_); }
  void Append(const char* p, uint32_t n) { rows_.Append(p, n, readable_); }
  void End() { rows_.field_ends_.push_back(static_cast<uint32_t>(rows_.size_)); }
  std::string_view Content() const {
    const size_t start = rows_.field_ends_.back();
    return std::string_view(rows_.bytes_.get() + start, rows_.size_ - start);
  }
  size_t Fields() const { return rows_.field_ends_.size() - first_field_; }
  // Ends the row.
  void Close() { rows_.row_ends_.push_back(static_cast<uint32_t>(rows_.field_ends_.size() - 1)); }
  // Drops what the row added: the row failed, or there was none.
  void Drop() {
    rows_.field_ends_.resize(first_field_);
    rows_.Truncate(rows_.field_ends_.back());
  }

 private:
  CCsvRows& rows_;
  size_t first_field_;
  bool readable_;
};

namespace {

// Where the bytes that matter to the parser lie in a run [begin, end) of the block: the stops
// (the delimiter and the line-end bytes) and the quote characters. They are marked 64 bytes at a
// time in two bit masks, made as the run is walked, so that the next one is found by counting
// zero bits, however short the field and wherever it ends.
class RunMap {
 public:
  // stops: the delimiter and the line-end bytes; at most 3.
  RunMap(const char* begin, const char* end, char quote, const char* stops, int stop_count)
      : end_(end), quote_(quote), stop_count_(stop_count) {
    for (int k = 0; k < stop_count; ++k) stops_[k] = stops[k];
    Load(begin);
  }

  // The first stop at or after p (p < end), or end.
  const char* NextStop(const char* p) { return Next<&RunMap::stop_bits_>(p); }
  // The first quote character at or after p (p < end), or end.
  const char* NextQuote(const char* p) { return Next<&RunMap::quote_bits_>(p); }

 private:
  static constexpr size_t kChunk = 64;

  template <uint64_t RunMap::*kBits>
  const char* Next(const char* p) {
    if (p - chunk_ >= static_cast<ptrdiff_t>(kChunk)) Load(p);
    for (;;) {
      const uint64_t bits = this->*kBits >> (p - chunk_);
      if (bits != 0) return p + std::countr_zero(bits);
      if (end_ - chunk_ <= static_cast<ptrdiff_t>(kChunk)) return end_;
      Load(chunk_ + kChunk);
      p = chunk_;
    }
  }

  // The masks of the chunk that starts at chunk, cut at end.
  void Load(const char* chunk) {
    chunk_ = chunk;
    const size_t n = std::min<size_t>(kChunk, static_cast<size_t>(end_ - chunk));
    const char* bytes = chunk;
    alignas(16) char tail[kChunk];
    if (n < kChunk) {
      std::memcpy(tail, chunk, n);
      bytes = tail;
    }
    stop_bits_ = 0;
    quote_bits_ = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8(quote_);
    __m128i stops[3];
    for (int k = 0; k < stop_count_; ++k) stops[k] = _mm_set1_epi8(stops_[k]);
    for (size_t i = 0; i < kChunk; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      __m128i hit = _mm_cmpeq_epi8(v, stops[0]);
      for (int k = 1; k < stop_count_; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, stops[k]));
      stop_bits_ |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(hit))} << i;
      quote_bits_ |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)))}
                     << i;
    }
#else
    for (size_t i = 0; i < n; ++i) {
      bool stop = false;
      for (int k = 0; k < stop_count_; ++k) stop |= bytes[i] == stops_[k];
      stop_bits_ |= uint64_t{stop} << i;
      quote_bits_ |= uint64_t{bytes[i] == quote_} << i;
    }
#endif
    if (n < kChunk) {
      const uint64_t kept = (uint64_t{1} << n) - 1;
      stop_bits_ &= kept;
      quote_bits_ &= kept;
    }
  }

  const char* end_;
  char quote_;
  char stops_[3] = {};
  int stop_count_;
  const char* chunk_ = nullptr;
  uint64_t stop_bits_ = 0;   // bit k: chunk_[k] is a stop
  uint64_t quote_bits_ = 0;  // bit k: chunk_[k] is the quote character
};

// The line ends in [p, p + n): CR LF pairs, lone LFs and lone CRs, that is every LF and every CR
// not followed by an LF. after_cr: the byte before p is a CR, so an LF at p completes that pair.
// Every byte of the data passes through here once. Chunks of 240 bytes keep each count within a
// byte, which lets the compiler compare 16 bytes or more per instruction.
uint64_t LineEnds(const char* p, uint32_t n, bool after_cr) {
  if (n == 0) return 0;
  const auto* const bytes = reinterpret_cast<const unsigned char*>(p);
  uint64_t count = 0;
  for (uint32_t i = 0; i < n; i += 240) {
    const unsigned char* const q = bytes + i;
    const uint32_t m = std::min<uint32_t>(n - i, 240);
    // The last byte has no byte after it here: a CR there is counted below.
    const uint32_t m_cr = i + m < n ? m : m - 1;
    unsigned char chunk = 0;
    for (uint32_t j = 0; j < m; ++j) chunk += q[j] == '\n';
    count += chunk;
    chunk = 0;
    for (uint32_t j = 0; j < m_cr; ++j) chunk += (q[j] == '\r') & (q[j + 1] != '\n');
    count += chunk;
  }
  if (bytes[n - 1] == '\r') ++count;
  if (after_cr && bytes[0] == '\n') --count;
  return count;
}

}  // namespace

CCsvParser::CCsvParser(const wbuffer& path, char delimiter, char quote, const buffer& line_end,
                       uint32_t block_size)
    : CCsvParser(OpenFileSource(path), delimiter, quote, line_end, block_size) {}

CCsvParser::CCsvParser(const wbuffer& path, char delimiter, char quote, UniversalLineEnd every,
                       uint32_t block_size)
    : CCsvParser(OpenFileSource(path), delimiter, quote, every, block_size) {}

CCsvParser::CCsvParser(std::shared_ptr<TDataSource> source, char delimiter, char quote,
                       const buffer& line_end, uint32_t block_size)
    : source_(std::move(source)) {
  __Configure(delimiter, quote, &line_end, block_size);
}

CCsvParser::CCsvParser(std::shared_ptr<TDataSource> source, char delimiter, char quote,
                       UniversalLineEnd, uint32_t block_size)
    : source_(std::move(source)) {
  __Configure(delimiter, quote, nullptr, block_size);
}

// line_end is null for every line end.
void CCsvParser::__Configure(char delimiter, char quote, const buffer* line_end,
                             uint32_t block_size) {
  quote_ = quote;
  delimiter_ = delimiter;
  universal_ = line_end == nullptr;
  // An owned copy: the caller's mark may be a view of memory that does not outlive the parser.
  line_end_.clear();
  if (line_end != nullptr) line_end_.assign(line_end->data(), line_end->length());
  rows_delivered_ = 0;
  read_position_ = 0;
  read_buffer_.clear();
  skip_lf_ = false;
  line_ends_before_block_ = 0;
  block_after_cr_ = false;
  row_start_ = 0;
  row_line_ = 1;
  // A block of 0 bytes would end the data at the first read.
  block_size_ = block_size != 0 ? block_size : kDefaultBlockSize;
  // Room for n bytes and the terminator. A size no buffer can hold fails in reserve rather than
  // wrapping around to a small block.
  // Room past the block for the copies of fields that read on past their end, where it fits.
  constexpr uint64_t kPadding = CCsvRows::kReadableAfter;
  auto room = [](uint32_t n) {
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{n} + 1 + kPadding, 0xFFFFFFFFu));
  };
  read_buffer_padded_ = uint64_t{std::max(row_length_limit_, block_size_)} + 1 + kPadding <=
                        0xFFFFFFFFu;
  if (universal_ || !line_end_.empty()) {
    read_buffer_.reserve(room(block_size_));
  } else {
    // The whole first block up to the row length limit is sampled, and parsing then starts from
    // that same buffered block. Later refills use the block size, so room for both is kept.
    read_buffer_.reserve(room(std::max(row_length_limit_, block_size_)));
    uint32_t delivered = 0;
    if (source_) delivered = source_->Read(read_buffer_.data(), row_length_limit_);
    read_buffer_.set_length(delivered);
    __ClearPadding();
    CMemSource sample(
        byte_buffer::view(reinterpret_cast<const unsigned char*>(read_buffer_.data()), delivered));
    line_end_ = DetectLineEnd(sample, row_length_limit_);
  }
}

buffer CCsvParser::DetectLineEnd(TSeekableSource& source, uint32_t sample_size) {
  static const buffer kCrLf = buffer::view("\r\n");
  try {
    if (sample_size == 0) sample_size = 8192;
    byte_buffer sample;
    sample.reserve(sample_size);
    const uint32_t delivered = source.Read(sample.data(), sample_size);
    if (delivered == 0) return kCrLf;
    sample.set_length(delivered);
    source.SeekFromBegin(0);
    uint32_t cr = 0, lf = 0, crlf = 0;
    const unsigned char* bytes = sample.data();
    for (uint32_t i = 0; i < delivered; ++i) {
      if (bytes[i] == '\r') {
        ++cr;
      } else if (bytes[i] == '\n') {
        ++lf;
        if (i > 0 && bytes[i - 1] == '\r') ++crlf;
      }
    }
    if (lf == 0 && cr == 0) return kCrLf;
    if (crlf >= lf && crlf >= cr) return kCrLf;
    if (cr > lf && cr > crlf) return buffer::view("\r");
    return buffer::view("\n");
  } catch (...) {
    return kCrLf;
  }
}

bool CCsvParser::__Refill() {
  // The block is done with: its line ends are counted, and the line of a row that starts in it
  // is settled before the bytes go.
  const char* const block = read_buffer_.data();
  const uint32_t length = read_buffer_.length();
  uint32_t counted = 0;
  if (row_start_ != kRowStartSettled) {
    line_ends_before_block_ += LineEnds(block, row_start_, block_after_cr_);
    row_line_ = line_ends_before_block_ + 1;
    counted = row_start_;
    row_start_ = kRowStartSettled;
  }
  line_ends_before_block_ += LineEnds(block + counted, length - counted,
                                      counted != 0 ? block[counted - 1] == '\r' : block_after_cr_);
  if (length != 0) block_after_cr_ = block[length - 1] == '\r';
  read_position_ = 0;
  // Emptied first: after a failed read the old block must not be parsed a second time.
  read_buffer_.set_length(0);
  const uint32_t delivered = source_->Read(read_buffer_.data(), block_size_);
  read_buffer_.set_length(delivered);
  __ClearPadding();
  return delivered != 0;
}

void CCsvParser::__ClearPadding() {
  if (read_buffer_padded_) {
    std::memset(read_buffer_.data() + read_buffer_.length(), 0, CCsvRows::kReadableAfter);
  }
}

void CCsvParser::__SkipLineEndRest() {
  uint32_t rest = line_end_.length() - 1;
  while (rest != 0) {
    if (read_position_ == read_buffer_.length() && !__Refill()) return;
    const uint32_t step = std::min(rest, read_buffer_.length() - read_position_);
    read_position_ += step;
    rest -= step;
  }
}

void CCsvParser::__EndRow(char b) {
  if (!universal_) {
    __SkipLineEndRest();
  } else if (b == '\r') {
    // The LF of a pair is taken with its CR. When the CR ends the block, the next call looks
    // for it, so that a row is never held back waiting for more data.
    if (read_position_ == read_buffer_.length()) {
      skip_lf_ = true;
    } else if (read_buffer_[read_position_] == '\n') {
      ++read_position_;
    }
  }
  ++rows_delivered_;
}

std::string_view CCsvParser::__BytesFrom(uint32_t at, uint32_t count) {
  uint32_t length = read_buffer_.length();
  // The bytes added, the terminator and the cleared padding must fit the block's room.
  const uint64_t padding = read_buffer_padded_ ? CCsvRows::kReadableAfter : 0;
  if (length - at < count && source_ &&
      uint64_t{at} + count + 1 + padding <= read_buffer_.capacity()) {
    try {
      while (length - at < count && !source_->IsEOF()) {
        const uint32_t got = source_->Read(read_buffer_.data() + length, at + count - length);
        if (got == 0) break;
        length += got;
      }
    } catch (...) {
      // The text shows the bytes there are; the source fails again when it is read next.
    }
    read_buffer_.set_length(length);
    __ClearPadding();
  }
  return std::string_view(read_buffer_.data() + at, std::min(count, length - at));
}

void CCsvParser::__ThrowNotDelimited(uint32_t at, std::string_view content) {
  const auto byte = static_cast<unsigned char>(read_buffer_[at]);
  const std::string_view character =
      byte < 0x80 ? std::string_view(read_buffer_.data() + at, 1)
                  : __BytesFrom(at, kMaxCharacterBytes);
  const uint32_t code_page = byte < 0x80 && IsAscii(content)
                                 ? port::kCodePageUtf8  // shows nothing beyond ASCII
                                 : TextCodePage(text_code_page_, content, character);
  wbuffer text(
      u"CCsvParser::GetNextRow - delimiter or line end mark not follow by end of qouter\n"
      u"  char    = ");
  if (byte < 0x80) {
    append_widened(text, static_cast<char>(byte));
  } else {
    text.append(std::u16string_view(CharacterAt(character, code_page)));
  }
  text.append_format(u" (%#x)\n", uint32_t{byte});
  text.append(u"  expect  = ");
  append_widened(text, delimiter_);
  text.append(u"\n  content = ");
  AppendData(text, content, code_page);
  throw csvExp(1, text);
}

void CCsvParser::__ThrowUnclosed(std::string_view content) {
  wbuffer text(
      u"CCsvParser::GetNextRow - the last qouted field is not closed correctly\n"
      u"  content = ");
  AppendData(text, content,
             IsAscii(content) ? port::kCodePageUtf8 : TextCodePage(text_code_page_, content, {}));
  throw csvExp(1, text);
}

uint64_t CCsvParser::GetRowLine() const noexcept {
  if (row_start_ == kRowStartSettled) return row_line_;
  return line_ends_before_block_ + LineEnds(read_buffer_.data(), row_start_, block_after_cr_) + 1;
}

void CCsvParser::__StartRow() {
  if (skip_lf_ && source_) {
    if (read_position_ == read_buffer_.length() && !source_->IsEOF()) __Refill();
    skip_lf_ = false;
    if (read_position_ != read_buffer_.length() && read_buffer_[read_position_] == '\n') {
      ++read_position_;
    }
  }
  row_start_ = read_position_;
}

bool CCsvParser::GetNextRow(std::vector<buffer>& row) {
  BufferRowSink sink(row);
  try {
    __StartRow();
    const bool produced = universal_ ? __ParseRow<true>(sink) : __ParseRow<false>(sink);
    sink.Close();
    return produced;
  } catch (...) {
    sink.Close();
    throw;
  }
}

bool CCsvParser::GetNextRow(CCsvRows& rows) {
  AppendedRowSink sink(rows, read_buffer_padded_);
  try {
    __StartRow();
    const bool produced = universal_ ? __ParseRow<true>(sink) : __ParseRow<false>(sink);
    if (produced) {
      sink.Close();
    } else {
      sink.Drop();
    }
    return produced;
  } catch (...) {
    sink.Drop();
    throw;
  }
}

// Bytes are taken in runs: each pass of the outer loop
// does the end-of-data test, the row quota test and a refill once, and then the state machine
// consumes as many bytes as it can without any of them being due again, that is up to the end of
// the buffered block or to the last byte the quota still allows, whichever comes first. This
// takes exactly the bytes, in the same order and with the same results, as testing all three
// before every single byte.
template <bool kUniversal, class Sink>
bool CCsvParser::__ParseRow(Sink& sink) {
  enum State { kFieldStart, kUnquoted, kQuoted };
  State state = kFieldStart;
  bool closing_quote_seen = false;
  uint32_t taken = 0;  // bytes counted against the quota in this call
  const char quote = quote_;
  const char delimiter = delimiter_;
  const char line_end = kUniversal ? '\r' : line_end_[0];

  auto is_line_end = [line_end](char b) {
    if constexpr (kUniversal) {
      return b == '\r' || b == '\n';
    } else {
      return b == line_end;
    }
  };
  const char stops[3] = {delimiter, line_end, '\n'};
  constexpr int kStopCount = kUniversal ? 3 : 2;
  auto finish_row = [&](const char* base, const char* at, char b) {
    read_position_ = static_cast<uint32_t>(at - base);
    __EndRow(b);
    return true;
  };

  if (source_) {
    for (;;) {
      if (read_position_ == read_buffer_.length() && source_->IsEOF()) break;
      if (taken > row_length_limit_) ThrowQuota(row_length_limit_);
      if (read_position_ == read_buffer_.length() && !__Refill()) break;

      const char* const base = read_buffer_.data();
      const char* const start = base + read_position_;
      const char* const end =
          start + std::min(read_buffer_.length() - read_position_, row_length_limit_ + 1 - taken);
      const char* p = start;
      RunMap map(start, end, quote, stops, kStopCount);
      while (p != end) {
        switch (state) {
          case kFieldStart: {
            const char b = *p;
            if (b == quote) {
              ++p;
              sink.Begin();
              closing_quote_seen = false;
              state = kQuoted;
            } else if (b == delimiter) {
              ++p;
              sink.Begin();
              sink.End();
            } else if (is_line_end(b)) {
              ++p;
              sink.Begin();
              sink.End();
              return finish_row(base, p, b);
            } else {
              // b is ordinary content and starts an unquoted field. Most such fields end inside
              // the buffered run, so they are copied in one step and the loop goes on at the
              // field's end; one that runs on past the run continues in the unquoted state.
              const char* const q = map.NextStop(p);
              sink.Assign(p, static_cast<uint32_t>(q - p));
              p = q;
              if (p == end) {
                state = kUnquoted;
                break;
              }
              sink.End();
              const char stop = *p++;
              if (stop != delimiter) return finish_row(base, p, stop);
            }
            break;
          }
          case kUnquoted: {
            const char* const q = map.NextStop(p);
            sink.Append(p, static_cast<uint32_t>(q - p));
            p = q;
            if (p == end) break;
            const char b = *p++;
            sink.End();
            if (b == delimiter) {
              state = kFieldStart;
            } else {
              return finish_row(base, p, b);
            }
            break;
          }
          case kQuoted: {
            // Content runs up to each quote are copied at once. A doubled quote stands for one
            // quote: its second quote is content and starts the next run.
            const char* run = p;
            for (;;) {
              if (!closing_quote_seen) {
                const char* const q = map.NextQuote(p);
                sink.Append(run, static_cast<uint32_t>(q - run));
                p = q;
                if (p == end) break;
                ++p;
                closing_quote_seen = true;
                if (p == end) break;
              }
              const char b = *p++;
              if (b == quote) {
                closing_quote_seen = false;
                run = p - 1;
                continue;
              }
              if (b == delimiter) {
                sink.End();
                state = kFieldStart;
                break;
              }
              if (is_line_end(b)) {
                sink.End();
                return finish_row(base, p, b);
              }
              read_position_ = static_cast<uint32_t>(p - base);
              // The field just closed stays in the row; the text shows it.
              const std::string_view content = sink.Content();
              sink.End();
              __ThrowNotDelimited(read_position_ - 1, content);
            }
            break;
          }
        }
      }
      taken += static_cast<uint32_t>(p - start);
      read_position_ = static_cast<uint32_t>(p - base);
    }
  }

  // The data is exhausted.
  switch (state) {
    case kFieldStart:
      // Only a delimiter leads back here after a byte was taken, so the data ended right after
      // one: the field it opened is empty.
      if (taken != 0) {
        sink.Begin();
        sink.End();
      }
      break;
    case kUnquoted:
      sink.End();
      break;
    case kQuoted:
      if (!closing_quote_seen) __ThrowUnclosed(sink.Content());
      sink.End();
      break;
  }
  if (sink.Fields() == 0) return false;
  ++rows_delivered_;
  return true;
}

}  // namespace Ruvo
