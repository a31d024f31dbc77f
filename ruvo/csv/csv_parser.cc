#include "ruvo/csv/csv_parser.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "ruvo/core/exceptions.h"
#include "ruvo/io/mem_source.h"
#include "ruvo/io/seekable_source.h"
#include "ruvo/io/sys_file.h"
#include "ruvo/port/file.h"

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

[[noreturn]] void ThrowNotDelimited(char byte, char delimiter, const buffer& content) {
  wbuffer text(
      u"CCsvParser::GetNextRow - delimiter or line end mark not follow by end of qouter\n"
      u"  char    = ");
  append_widened(text, byte);
  // The byte goes through as a signed char promoted to int, so bytes from 0x80 show sign-extended.
  text.append_format(u" (%#x)\n", static_cast<int32_t>(static_cast<signed char>(byte)));
  text.append(u"  expect  = ");
  append_widened(text, delimiter);
  text.append(u"\n  content = ");
  append_widened(text, content);
  throw csvExp(1, text);
}

[[noreturn]] void ThrowUnclosed(const buffer& content) {
  wbuffer text(
      u"CCsvParser::GetNextRow - the last qouted field is not closed correctly\n"
      u"  content = ");
  append_widened(text, content);
  throw csvExp(1, text);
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

// The next field of row, emptied.
inline buffer& BeginField(std::vector<buffer>& row, size_t fields) {
  buffer& field = NextField(row, fields);
  field.clear();
  return field;
}

// The first byte in [p, end) that equals one of stops, or end. Unquoted fields are short runs
// between two such bytes, so this looks at eight bytes per step.
template <typename... Stops>
inline const char* FindAny(const char* p, const char* end, Stops... stops) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  const uint64_t patterns[] = {kOnes * static_cast<unsigned char>(stops)...};
  // The high bit of each zero byte of x, and no other bit.
  auto zero_bytes = [](uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); };
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    uint64_t hits = 0;
    for (const uint64_t pattern : patterns) hits |= zero_bytes(word ^ pattern);
    if (hits != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return p + std::countr_zero(hits) / 8;
      } else {
        return p + std::countl_zero(hits) / 8;
      }
    }
    p += 8;
  }
  while (p != end && ((*p != stops) && ...)) ++p;
  return p;
}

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
  auto room = [](uint32_t n) {
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{n} + 1, 0xFFFFFFFFu));
  };
  if (universal_ || !line_end_.empty()) {
    read_buffer_.reserve(room(block_size_));
  } else {
    // The whole first block up to the row length limit is sampled, and parsing then starts from
    // that same buffered block. Later refills use the block size, so room for both is kept.
    read_buffer_.reserve(room(std::max(row_length_limit_, block_size_)));
    uint32_t delivered = 0;
    if (source_) delivered = source_->Read(read_buffer_.data(), row_length_limit_);
    read_buffer_.set_length(delivered);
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
  return delivered != 0;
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

uint64_t CCsvParser::GetRowLine() const noexcept {
  if (row_start_ == kRowStartSettled) return row_line_;
  return line_ends_before_block_ + LineEnds(read_buffer_.data(), row_start_, block_after_cr_) + 1;
}

bool CCsvParser::GetNextRow(std::vector<buffer>& row) {
  size_t fields = 0;
  try {
    if (skip_lf_ && source_) {
      if (read_position_ == read_buffer_.length() && !source_->IsEOF()) __Refill();
      skip_lf_ = false;
      if (read_position_ != read_buffer_.length() && read_buffer_[read_position_] == '\n') {
        ++read_position_;
      }
    }
    row_start_ = read_position_;
    const bool produced =
        universal_ ? __ParseRow<true>(row, fields) : __ParseRow<false>(row, fields);
    row.resize(fields);
    return produced;
  } catch (...) {
    row.resize(fields);
    throw;
  }
}

// The row is assembled in place: fields counts the completed fields at the front of row, and the
// field being read, if any, is row[fields]. Bytes are taken in runs: each pass of the outer loop
// does the end-of-data test, the row quota test and a refill once, and then the state machine
// consumes as many bytes as it can without any of them being due again, that is up to the end of
// the buffered block or to the last byte the quota still allows, whichever comes first. This
// takes exactly the bytes, in the same order and with the same results, as testing all three
// before every single byte.
template <bool kUniversal>
bool CCsvParser::__ParseRow(std::vector<buffer>& row, size_t& fields) {
  enum State { kFieldStart, kUnquoted, kQuoted };
  State state = kFieldStart;
  bool closing_quote_seen = false;
  buffer* field = nullptr;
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
  // The first delimiter or line-end byte in [p, end), or end.
  auto find_stop = [delimiter, line_end](const char* p, const char* end) {
    if constexpr (kUniversal) {
      return FindAny(p, end, delimiter, '\r', '\n');
    } else {
      return FindAny(p, end, delimiter, line_end);
    }
  };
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
      while (p != end) {
        switch (state) {
          case kFieldStart: {
            const char b = *p;
            if (b == quote) {
              ++p;
              field = &BeginField(row, fields);
              closing_quote_seen = false;
              state = kQuoted;
            } else if (b == delimiter) {
              ++p;
              BeginField(row, fields);
              ++fields;
            } else if (is_line_end(b)) {
              ++p;
              BeginField(row, fields);
              ++fields;
              return finish_row(base, p, b);
            } else {
              // b is ordinary content and starts an unquoted field. Most such fields end inside
              // the buffered run, so they are copied in one step and the loop goes on at the
              // field's end; one that runs on past the run continues in the unquoted state.
              buffer& f = NextField(row, fields);
              const char* const q = find_stop(p, end);
              f.assign(p, static_cast<uint32_t>(q - p));
              p = q;
              if (p == end) {
                field = &f;
                state = kUnquoted;
                break;
              }
              ++fields;
              const char stop = *p++;
              if (stop != delimiter) return finish_row(base, p, stop);
            }
            break;
          }
          case kUnquoted: {
            const char* const q = find_stop(p, end);
            field->append(p, static_cast<uint32_t>(q - p));
            p = q;
            if (p == end) break;
            const char b = *p++;
            ++fields;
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
                const void* hit = std::memchr(p, quote, static_cast<size_t>(end - p));
                const char* const q = hit ? static_cast<const char*>(hit) : end;
                field->append(run, static_cast<uint32_t>(q - run));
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
              ++fields;
              if (b == delimiter) {
                state = kFieldStart;
                break;
              }
              if (is_line_end(b)) return finish_row(base, p, b);
              read_position_ = static_cast<uint32_t>(p - base);
              ThrowNotDelimited(b, delimiter, *field);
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
        BeginField(row, fields);
        ++fields;
      }
      break;
    case kUnquoted:
      ++fields;
      break;
    case kQuoted:
      if (!closing_quote_seen) ThrowUnclosed(*field);
      ++fields;
      break;
  }
  if (fields == 0) return false;
  ++rows_delivered_;
  return true;
}

}  // namespace Ruvo
