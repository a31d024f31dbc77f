// Throughput of the CSV parser over a generated file of about 20 MB (comma, double quote, CR LF
// rows, 8192-byte reads), once with the fixed mark "\r\n" and once with every line end, as the
// conversion driver reads. The data mixes plain fields, quoted fields with commas, doubled quotes
// and CR LF inside, empty fields and bytes above 0x7F. Every field reaches the caller as a buffer
// of its own, as the driver receives it, or, in the IntoRows row, a view into a batch of rows
// (CCsvRows).
//
//   csv_parser_bench [--benchmark_repetitions=N ...]
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ruvo/core/buffer.h"
#include "ruvo/csv/csv_parser.h"
#include "ruvo/io/mem_source.h"
#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/text.h"

namespace {

using Ruvo::buffer;

constexpr size_t kTargetSize = 20 * 1000 * 1000;
constexpr uint32_t kReadBlockSize = 8192;

std::string GenerateCsv() {
  std::mt19937 random(12345);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  auto word = [&](std::string& out, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) out += static_cast<char>('a' + below(26));
  };
  const char* const non_ascii[] = {"caf\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4",
                                   "na\xC3\xAFve"};
  std::string csv;
  csv.reserve(kTargetSize + 4096);
  while (csv.size() < kTargetSize) {
    for (int column = 0; column < 10; ++column) {
      if (column) csv += ',';
      switch (below(10)) {
        case 0:  // empty
          break;
        case 1:  // quoted with a comma
          csv += '"';
          word(csv, 3 + below(8));
          csv += ", ";
          word(csv, 3 + below(8));
          csv += '"';
          break;
        case 2:  // quoted with doubled quotes
          csv += "\"say \"\"";
          word(csv, 2 + below(6));
          csv += "\"\" now\"";
          break;
        case 3:  // quoted with a line break inside
          csv += '"';
          word(csv, 5 + below(10));
          csv += "\r\n";
          word(csv, 5 + below(10));
          csv += '"';
          break;
        case 4:  // bytes above 0x7F
          csv += non_ascii[below(4)];
          word(csv, below(6));
          break;
        case 5:  // a number
          csv += std::to_string(random());
          break;
        default:  // plain text
          word(csv, 2 + below(14));
          break;
      }
    }
    csv += "\r\n";
  }
  return csv;
}

Ruvo::wbuffer LibraryPath(const std::filesystem::path& path) {
  const std::u16string text = Ruvo::port::DecodeOsString(path.string());
  return Ruvo::wbuffer(text.data(), static_cast<uint32_t>(text.size()));
}

// Reads every row; the sum of the field lengths keeps the work observable.
uint64_t Drain(Ruvo::CCsvParser& parser, uint64_t& fields) {
  std::vector<buffer> row;
  uint64_t bytes = 0;
  while (parser.GetNextRow(row)) {
    fields += row.size();
    for (const buffer& field : row) bytes += field.length();
  }
  return bytes;
}

// The parser over source, which is a path or a data source, with the fixed mark "\r\n" or with
// every line end.
template <typename Source>
Ruvo::CCsvParser MakeParser(const Source& source, bool every_line_end) {
  if (every_line_end) {
    return Ruvo::CCsvParser(source, ',', '"', Ruvo::CCsvParser::kUniversalLineEnd, kReadBlockSize);
  }
  return Ruvo::CCsvParser(source, ',', '"', buffer::view("\r\n"), kReadBlockSize);
}

void ParseFile(benchmark::State& state, const Ruvo::wbuffer& path, int64_t size,
               bool every_line_end) {
  uint64_t fields = 0;
  for (auto _ : state) {
    Ruvo::CCsvParser parser = MakeParser(path, every_line_end);
    benchmark::DoNotOptimize(Drain(parser, fields));
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["fields"] = benchmark::Counter(static_cast<double>(fields) / state.iterations());
}

// The same data from memory: the parser's own cost without the system's reads.
void ParseMemory(benchmark::State& state, const std::string& csv, bool every_line_end) {
  const Ruvo::byte_buffer bytes(reinterpret_cast<const unsigned char*>(csv.data()),
                                static_cast<uint32_t>(csv.size()));
  uint64_t fields = 0;
  for (auto _ : state) {
    const std::shared_ptr<Ruvo::TDataSource> source = std::make_shared<Ruvo::CMemSource>(bytes);
    Ruvo::CCsvParser parser = MakeParser(source, every_line_end);
    benchmark::DoNotOptimize(Drain(parser, fields));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(csv.size()));
}

// The same data into CCsvRows, emptied every 1,000 rows as a batching reader would.
void ParseMemoryIntoRows(benchmark::State& state, const std::string& csv) {
  const Ruvo::byte_buffer bytes(reinterpret_cast<const unsigned char*>(csv.data()),
                                static_cast<uint32_t>(csv.size()));
  uint64_t fields = 0;
  for (auto _ : state) {
    const std::shared_ptr<Ruvo::TDataSource> source = std::make_shared<Ruvo::CMemSource>(bytes);
    Ruvo::CCsvParser parser = MakeParser(source, true);
    Ruvo::CCsvRows rows;
    while (parser.GetNextRow(rows)) {
      if (rows.RowCount() == 1000) {
        fields += rows.FieldCount();
        rows.Clear();
      }
    }
    fields += rows.FieldCount();
    benchmark::DoNotOptimize(rows.ByteCount());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(csv.size()));
  state.counters["fields"] = benchmark::Counter(static_cast<double>(fields) / state.iterations());
}

// The caller keeps every row, so no field storage can be reused.
void ParseFileKeepingRows(benchmark::State& state, const Ruvo::wbuffer& path, int64_t size) {
  for (auto _ : state) {
    Ruvo::CCsvParser parser = MakeParser(path, false);
    std::vector<std::vector<buffer>> rows;
    std::vector<buffer> row;
    while (parser.GetNextRow(row)) rows.push_back(row);
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetBytesProcessed(state.iterations() * size);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const std::string csv = GenerateCsv();
  // The generated file lives in a folder of its own for the length of the run.
  const Ruvo::port::testing::TempDir dir("tabvert-bench-");
  const std::filesystem::path file = dir.path() / "bench.csv";
  std::ofstream(file, std::ios::binary).write(csv.data(), static_cast<std::streamsize>(csv.size()));
  const Ruvo::wbuffer path = LibraryPath(file);
  const auto size = static_cast<int64_t>(csv.size());

  benchmark::RegisterBenchmark("CsvParser/File", ParseFile, path, size, false)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("CsvParser/FileEveryLineEnd", ParseFile, path, size, true)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("CsvParser/Memory", ParseMemory, csv, false)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("CsvParser/MemoryEveryLineEnd", ParseMemory, csv, true)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("CsvParser/MemoryEveryLineEndIntoRows", ParseMemoryIntoRows, csv)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("CsvParser/FileKeepingRows", ParseFileKeepingRows, path, size)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
