// Throughput of the sheet-writing side of a conversion over one CSV file given by its path (the
// files bench/convert_bench.py keeps with --keep): the file is parsed into batches of rows first,
// as the converter sends them, and then only the writing side is timed, in three steps that each
// add to the one before:
//   CellText:  each field's cell text, by the transcoder of the file's characters (or kept bytes);
//   Taking:    the same by a transcoder that starts with the first batch's characters only and
//              takes the rest as it meets them, as when the plan is guessed;
//   Records:   the cell texts, as Taking puts them, in place in LABEL records written to the null
//              device.
//
//   cell_text_bench FILE.csv [--benchmark_repetitions=N ...]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/sheet_writer_thread.h"
#include "app/text_plan.h"
#include "app/utf8_text.h"
#include "miniexcel/biff_records.h"
#include "miniexcel/sheet_writer.h"
#include "ruvo/csv/csv_parser.h"
#include "ruvo/csv/csv_rows.h"
#include "ruvo/io/mem_source.h"

namespace {

struct Input {
  std::vector<std::unique_ptr<Ruvo::CCsvRows>> batches;
  Tabvert::TextFacts facts;
  std::string characters;        // all the file's characters beyond ASCII
  std::string first_characters;  // those of the first batch
  size_t bytes = 0;
};

Input* input = nullptr;

Input Load(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream read;
  read << file.rdbuf();
  const std::string text = read.str();
  Input in;
  in.bytes = text.size();
  Ruvo::byte_buffer bytes(reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<uint32_t>(text.size()));
  Ruvo::CCsvParser parser(std::make_shared<Ruvo::CMemSource>(bytes), ',', '"',
                          Ruvo::CCsvParser::kUniversalLineEnd, 65536);
  for (bool more = true; more;) {
    auto rows = std::make_unique<Ruvo::CCsvRows>();
    while (!Tabvert::SheetWriterThread::Full(*rows) && (more = parser.GetNextRow(*rows))) {
    }
    if (rows->RowCount() != 0) in.batches.push_back(std::move(rows));
  }
  Tabvert::Utf8Scan scan;
  const Ruvo::CCsvRows& first = *in.batches.front();
  for (size_t f = 0; f < first.FieldCount(); ++f) {
    scan.Feed(first.Field(f).data(), first.Field(f).size());
  }
  in.first_characters = scan.Characters();
  scan.Feed(text.data(), text.size());
  scan.Finish();
  in.facts = scan.Facts();
  in.characters = scan.Characters();
  return in;
}

void CellText(benchmark::State& state) {
  const Tabvert::TextPlan plan = Tabvert::TextPlan::For(input->facts, input->characters);
  std::vector<char> out(miniexcel::excelSheetWriter::kLabelTextRoom);
  for (auto _ : state) {
    size_t total = 0;
    for (const auto& rows : input->batches) {
      for (size_t f = 0; f < rows->FieldCount(); ++f) {
        total += plan.PutCellTextPadded(rows->Field(f), out.data(), miniexcel::kMaxLabelBytes);
      }
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->bytes));
}

void Taking(benchmark::State& state) {
  std::vector<char> out(miniexcel::excelSheetWriter::kLabelTextRoom);
  for (auto _ : state) {
    state.PauseTiming();
    Tabvert::TextPlan plan = Tabvert::TextPlan::For(input->facts, input->first_characters);
    state.ResumeTiming();
    if (!plan.transcoder) {
      state.SkipWithError("no code page holds the first batch's characters");
      return;
    }
    size_t total = 0;
    bool fits = true;
    for (const auto& rows : input->batches) {
      for (size_t f = 0; f < rows->FieldCount() && fits; ++f) {
        total += plan.transcoder->PutTakingPadded(rows->Field(f), out.data(),
                                            miniexcel::kMaxLabelBytes, fits);
      }
    }
    if (!fits) state.SkipWithError("the guessed code page does not hold the file");
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->bytes));
}

void Records(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Tabvert::TextPlan plan = Tabvert::TextPlan::For(input->facts, input->first_characters);
    state.ResumeTiming();
    miniexcel::excelSheetWriter writer(std::fopen("/dev/null", "wb"),
                                       miniexcel::excelFormatRecords::kDefault, plan.CodePage());
    Tabvert::CellTranscoder* const taking = plan.transcoder ? &*plan.transcoder : nullptr;
    bool fits = true;
    uint32_t row = 0;
    miniexcel::excelSheetWriter::LabelRun run = writer.BeginLabelRun();
    for (const auto& rows : input->batches) {
      miniexcel::excelValueAttributes where;
      for (size_t r = 0; r < rows->RowCount() && fits; ++r, ++row) {
        where.row = static_cast<int32_t>(row);
        where.column = 0;
        for (size_t f = rows->RowBegin(r); f != rows->RowEnd(r); ++f, ++where.column) {
          if (run.next > run.limit) {
            writer.EndLabelRun(run.next);
            run = writer.BeginLabelRun();
          }
          if (run.next == nullptr) {
            state.SkipWithError("writing to the null device failed");
            return;
          }
          char* const text = reinterpret_cast<char*>(run.next + miniexcel::kLABELHeadSize);
          const size_t n =
              taking != nullptr
                  ? taking->PutTakingPadded(rows->Field(f), text, miniexcel::kMaxLabelBytes, fits)
                  : plan.PutCellTextPadded(rows->Field(f), text, miniexcel::kMaxLabelBytes);
          miniexcel::EncodeLABELHead(run.next, where, n);
          run.next += miniexcel::kLABELHeadSize + n;
        }
      }
    }
    writer.EndLabelRun(run.next);
    if (!fits) state.SkipWithError("the guessed code page does not hold the file");
    if (!writer.Finish()) state.SkipWithError("writing to the null device failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->bytes));
}

BENCHMARK(CellText)->Unit(benchmark::kMillisecond);
BENCHMARK(Taking)->Unit(benchmark::kMillisecond);
BENCHMARK(Records)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::cerr << "usage: cell_text_bench FILE.csv [--benchmark_...]\n";
    return 2;
  }
  Input loaded = Load(argv[1]);
  input = &loaded;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
