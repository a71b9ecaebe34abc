// JSON reading and writing of firebase::Variant on a 16 MiB document (nested
// maps and arrays, integers, doubles, booleans, nulls, strings with escapes),
// each beside nlohmann::json doing the same work on the same text. Times
// include building and freeing the values.
//
// Ends with (our best CPU time / nlohmann's best, over rounds that alternate
// the two; see CompareInterleaved):
//   ratio json_parse VALUE
//   ratio json_print VALUE
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "runtime/variant.h"
#include "runtime/variant_json.h"

namespace {

// 16 << 20 = 16777216 bytes. Write stops after the record that crosses this size, so the text ends
// slightly larger.
constexpr size_t kDocumentBytes = size_t{16} << 20;

// Builds the document text directly, so that neither library shapes it.
class DocumentWriter {
 public:
  std::string Write() {
    // The 64 KiB beyond the target leaves room for the last record and the closing text, so the
    // buffer does not need to grow at the end.
    text_.reserve(kDocumentBytes + (1 << 16));
    text_ += "{\"snapshots\":{";
    for (int record = 0; text_.size() < kDocumentBytes; ++record) {
      if (record > 0) text_ += ',';
      // Keys are scattered instead of sequential, e.g. record 1 gives record_7919 and record 127
      // gives 1005713 % 1000003 = record_5710.
      Key("record_" + std::to_string(record * 7919 % 1000003));
      Record(0);
    }
    text_ += "},\"version\":3,\"complete\":true}";
    // Moves text_ out, so each writer produces one document; Document() only ever uses a fresh
    // writer.
    return std::move(text_);
  }

 private:
  // Returns 0 to n-1 from the modulus of the 32-bit Mersenne Twister output; n must be positive.
  int Uniform(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

  void Key(const std::string& key) {
    text_ += '"';
    text_ += key;
    text_ += "\":";
  }

  void Text() {
    static const char* const kWords[] = {"alpha", "quill", "mere", "river", "stone", "light",
                                         "north", "seven", "ember", "cloud"};
    static const char* const kEscapes[] = {"\\n", "\\\"", "\\\\", "\\t", "\\u00e9", "\\u20ac", "\\/"};
    text_ += '"';
    for (int n = Uniform(8) + 1; n > 0; --n) {
      text_ += kWords[Uniform(10)];
      // Each word is followed by a space or, one time in six, by one of the escapes.
      text_ += Uniform(6) == 0 ? kEscapes[Uniform(7)] : " ";
    }
    text_ += '"';
  }

  void Number() {
    switch (Uniform(4)) {
      case 0:
        // An int in the range -500000 to 499999.
        text_ += std::to_string(Uniform(1000000) - 500000);
        break;
      case 1:
        // A 32-bit draw shifted left 20 bits gives a non-negative multiple of 2^20 up to about
        // 2^52, past the 32-bit range.
        text_ += std::to_string(static_cast<int64_t>(random_()) << 20);
        break;
      case 2: {
        char buffer[32];
        // Two decimals, from 0.00 to 9999.99.
        std::snprintf(buffer, sizeof(buffer), "%.2f", Uniform(1000000) / 100.0);
        text_ += buffer;
        break;
      }
      default: {
        char buffer[32];
        // A 21-bit mantissa scaled by 2^-40 to 2^-69 gives values below 2^-19. %.17g prints enough
        // digits for the double to read back exactly.
        std::snprintf(buffer, sizeof(buffer), "%.17g",
                      std::ldexp(static_cast<double>(random_() >> 11), -40 - Uniform(30)));
        text_ += buffer;
        break;
      }
    }
  }

  // Fields always appear in the same order. Children appear only at depth 0 or 1, one time in
  // three, with 1 to 3 nested records, so records nest at most three deep.
  void Record(int depth) {
    text_ += '{';
    Key("name");
    Text();
    text_ += ',';
    Key("age");
    text_ += std::to_string(Uniform(100));
    text_ += ',';
    Key("score");
    Number();
    text_ += ',';
    Key("active");
    text_ += Uniform(2) ? "true" : "false";
    text_ += ',';
    Key("note");
    if (Uniform(4) == 0) {
      text_ += "null";
    } else {
      Text();
    }
    text_ += ',';
    Key("location");
    text_ += "{\"lat\":";
    Number();
    text_ += ",\"lng\":";
    Number();
    text_ += '}';
    text_ += ',';
    Key("history");
    text_ += '[';
    // Between 0 and 11 numbers, with a comma only while n > 1, so n = 0 gives [] and no trailing
    // comma is written.
    for (int n = Uniform(12); n > 0; --n) {
      Number();
      if (n > 1) text_ += ',';
    }
    text_ += ']';
    if (depth < 2 && Uniform(3) == 0) {
      text_ += ',';
      Key("children");
      text_ += '[';
      for (int n = Uniform(3) + 1; n > 0; --n) {
        Record(depth + 1);
        if (n > 1) text_ += ',';
      }
      text_ += ']';
    }
    text_ += '}';
  }

  // A fixed seed makes every run build the same document, so timings can be compared across runs.
  std::mt19937 random_{20240611};
  std::string text_;
};

const std::string& Document() {
  // Built once on first use and shared by every benchmark and by main.
  static const std::string document = DocumentWriter().Write();
  return document;
}

void BM_ParseVariant(benchmark::State& state) {
  const std::string& text = Document();
  for (auto _ : state) {
    firebase::Variant value = firebase::JsonToVariant(text.c_str());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ParseNlohmann(benchmark::State& state) {
  const std::string& text = Document();
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_PrintVariant(benchmark::State& state) {
  // Parsing happens outside the loop, so only printing is timed; bytes holds the last output's
  // size.
  const firebase::Variant value = firebase::JsonToVariant(Document().c_str());
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = firebase::VariantToJson(value);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_PrintNlohmann(benchmark::State& state) {
  const nlohmann::json value = nlohmann::json::parse(Document());
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = value.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// FlatBuffers' own parser route, for scale (no ratio line).
void BM_ParseViaFlatBuffers(benchmark::State& state) {
  const std::string& text = Document();
  for (auto _ : state) {
    firebase::Variant value = firebase::internal::JsonToVariantViaFlexbuffer(text.c_str());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ParseVariant)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintVariant)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintNlohmann)->Unit(benchmark::kMillisecond);
// A single iteration, because this route is only shown for scale.
BENCHMARK(BM_ParseViaFlatBuffers)->Unit(benchmark::kMillisecond)->Iterations(1);

// Process CPU time; everything here runs on one thread.
double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

template <typename F>
double TimeOnce(F&& work) {
  double start = CpuSeconds();
  work();
  return CpuSeconds() - start;
}

// The ratio lines come from rounds that run ours and nlohmann's back to back,
// keeping the best CPU time of each: on a shared machine the load changes
// within seconds, and alternating exposes both sides to the same conditions.
struct Ratios {
  double parse;
  double print;
};

Ratios CompareInterleaved(int rounds) {
  const std::string& text = Document();
  const firebase::Variant ours = firebase::JsonToVariant(text.c_str());
  const nlohmann::json theirs = nlohmann::json::parse(text);
  // 1e9 seconds is above any real time, so the first round sets every best value.
  double best[4] = {1e9, 1e9, 1e9, 1e9};
  for (int round = 0; round < rounds; ++round) {
    // Braced initializers run left to right, so each round times our parse, nlohmann's parse, our
    // print and nlohmann's print in that order.
    double times[4] = {
        TimeOnce([&] { benchmark::DoNotOptimize(firebase::JsonToVariant(text.c_str())); }),
        TimeOnce([&] { benchmark::DoNotOptimize(nlohmann::json::parse(text)); }),
        TimeOnce([&] { benchmark::DoNotOptimize(firebase::VariantToJson(ours)); }),
        TimeOnce([&] { benchmark::DoNotOptimize(theirs.dump()); }),
    };
    for (int i = 0; i < 4; ++i) best[i] = std::min(best[i], times[i]);
  }
  std::printf("interleaved best of %d: parse %.1f ms (nlohmann %.1f ms), print %.1f ms (nlohmann %.1f ms)\n",
              rounds, best[0] * 1e3, best[1] * 1e3, best[2] * 1e3, best[3] * 1e3);
  // Below 1 means ours is faster, e.g. best times of 80 ms and 100 ms give 0.800.
  return Ratios{best[0] / best[1], best[2] / best[3]};
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Both libraries must read the document the same way for the comparison
  // to mean anything.
  const std::string& text = Document();
  firebase::Variant ours;
  if (!firebase::JsonToVariant(text.c_str(), &ours) || !ours.is_map()) {
    std::fprintf(stderr, "the benchmark document does not read\n");
    return 1;
  }
  nlohmann::json theirs = nlohmann::json::parse(text);
  // Only the top-level keys are compared: snapshots, version and complete, so both counts should
  // be 3.
  if (ours.map().size() != theirs.size()) {
    std::fprintf(stderr, "the libraries read different documents\n");
    return 1;
  }
  std::printf("document %zu bytes\n", text.size());
  benchmark::RunSpecifiedBenchmarks();
  // Runs after the Google Benchmark runs, keeping the best of 9 alternating rounds.
  Ratios ratios = CompareInterleaved(9);
  std::printf("ratio json_parse %.3f\n", ratios.parse);
  std::printf("ratio json_print %.3f\n", ratios.print);
  benchmark::Shutdown();
  return 0;
}
