// Standard codec throughput: decode and re-encode of 1 MiB messages, each
// beside a memcpy of the same bytes (the floor: no codec can move the bytes
// faster than copying them once; a decode plus an encode copies them at least
// twice, since the value owns its elements and the message its bytes).
//
// The heap is told to keep what it grows to. Left alone, glibc hands the top of
// the heap back to the kernel depending on what ran before, and an iteration
// then pays fresh-page faults that belong to the allocator's policy, not to
// the codec, and that come and go with benchmark order.
//
// Ends with:
//   ratio map VALUE                        decode+encode of a string-heavy map / memcpy
//   ratio float64_list VALUE               decode+encode of a double list / memcpy
//   ratio map_decode_vs_plain_loop VALUE   our map decode / a hand-written loop for this one shape
//   ratio map_encode_vs_plain_loop VALUE   the same for encoding
//   map_gbps VALUE                         map decode+encode throughput in GB/s
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"
#include "embedding/standard_codec.h"

namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;
using flutter::StandardMessageCodec;

constexpr size_t kMessageBytes = size_t{1} << 20;

// Keys like a JSON document's ("field_000123"), values text of 16-120 bytes.
const std::vector<uint8_t>& StringMapMessage() {
  static const std::vector<uint8_t> message = [] {
    std::mt19937 random(42);
    std::uniform_int_distribution<int> length(16, 120);
    std::uniform_int_distribution<int> letter('a', 'z');
    EncodableMap map;
    size_t bytes = 0;
    for (int i = 0; bytes < kMessageBytes; ++i) {
      char key[32];
      std::snprintf(key, sizeof(key), "field_%06d", i);
      std::string value(length(random), ' ');
      for (char& c : value) c = static_cast<char>(letter(random));
      bytes += 2 + std::strlen(key) + 2 + value.size();
      map.emplace(EncodableValue(std::string(key)), EncodableValue(std::move(value)));
    }
    return *StandardMessageCodec::GetInstance().EncodeMessage(EncodableValue(std::move(map)));
  }();
  return message;
}

// Bytes taken by the map's type and size at the start of the message.
size_t MapHeaderSize(const std::vector<uint8_t>& message) {
  return message[1] < 254 ? 2 : message[1] == 254 ? 4 : 6;
}

const std::vector<uint8_t>& DoubleListMessage() {
  static const std::vector<uint8_t> message = [] {
    std::vector<double> values(kMessageBytes / sizeof(double));
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i) * 0.5;
    return *StandardMessageCodec::GetInstance().EncodeMessage(EncodableValue(std::move(values)));
  }();
  return message;
}

void DecodeEncode(benchmark::State& state, const std::vector<uint8_t>& message) {
  const StandardMessageCodec& codec = StandardMessageCodec::GetInstance();
  for (auto _ : state) {
    std::unique_ptr<EncodableValue> value = codec.DecodeMessage(message);
    std::unique_ptr<std::vector<uint8_t>> encoded = codec.EncodeMessage(*value);
    benchmark::DoNotOptimize(encoded->data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}

void Memcpy(benchmark::State& state, const std::vector<uint8_t>& message) {
  std::vector<uint8_t> destination(message.size());
  for (auto _ : state) {
    std::memcpy(destination.data(), message.data(), message.size());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}

void BM_MapDecodeEncode(benchmark::State& state) { DecodeEncode(state, StringMapMessage()); }
void BM_MapMemcpy(benchmark::State& state) { Memcpy(state, StringMapMessage()); }
void BM_Float64ListDecodeEncode(benchmark::State& state) { DecodeEncode(state, DoubleListMessage()); }
void BM_Float64ListMemcpy(benchmark::State& state) { Memcpy(state, DoubleListMessage()); }

// The two halves apart, to show where the time goes.
void BM_MapDecode(benchmark::State& state) {
  const std::vector<uint8_t>& message = StringMapMessage();
  for (auto _ : state) {
    std::unique_ptr<EncodableValue> value = StandardMessageCodec::GetInstance().DecodeMessage(message);
    benchmark::DoNotOptimize(value.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}

void BM_MapEncode(benchmark::State& state) {
  const std::vector<uint8_t>& message = StringMapMessage();
  std::unique_ptr<EncodableValue> value = StandardMessageCodec::GetInstance().DecodeMessage(message);
  for (auto _ : state) {
    std::unique_ptr<std::vector<uint8_t>> encoded = StandardMessageCodec::GetInstance().EncodeMessage(*value);
    benchmark::DoNotOptimize(encoded->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}

// The plainest encoder of this one shape (a map of strings to strings) into an
// exactly reserved buffer: what walking the tree and copying the strings costs
// on this machine, without any codec.
void BM_MapPlainLoopEncode(benchmark::State& state) {
  const std::vector<uint8_t>& message = StringMapMessage();
  std::unique_ptr<EncodableValue> value = StandardMessageCodec::GetInstance().DecodeMessage(message);
  const EncodableMap& map = std::get<EncodableMap>(*value);
  auto append = [](std::vector<uint8_t>& out, const std::string& text) {
    out.push_back(7);
    out.push_back(static_cast<uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
  };
  for (auto _ : state) {
    auto encoded = std::make_unique<std::vector<uint8_t>>();
    encoded->reserve(message.size());
    encoded->insert(encoded->end(), message.begin(), message.begin() + MapHeaderSize(message));
    for (const auto& [key, element] : map) {
      append(*encoded, std::get<std::string>(key));
      append(*encoded, std::get<std::string>(element));
    }
    benchmark::DoNotOptimize(encoded->data());
    if (encoded->size() != message.size()) state.SkipWithError("the plain loop wrote other bytes");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}

// The plainest decoder of the same shape, straight into the same map type:
// what building the value costs here (two allocations per entry, the node and
// the value's text), without any codec.
void BM_MapPlainLoopDecode(benchmark::State& state) {
  const std::vector<uint8_t>& message = StringMapMessage();
  auto read = [](const uint8_t*& at) {
    size_t length = at[1];
    std::string text(reinterpret_cast<const char*>(at) + 2, length);
    at += 2 + length;
    return text;
  };
  for (auto _ : state) {
    auto value = std::make_unique<EncodableValue>(EncodableMap());
    EncodableMap& map = std::get<EncodableMap>(*value);
    const uint8_t* at = message.data() + MapHeaderSize(message);
    const uint8_t* end = message.data() + message.size();
    while (at < end) {
      std::string key = read(at);
      std::string element = read(at);
      map.emplace_hint(map.end(), EncodableValue(std::move(key)), EncodableValue(std::move(element)));
    }
    benchmark::DoNotOptimize(value.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}

BENCHMARK(BM_MapDecodeEncode);
BENCHMARK(BM_MapMemcpy);
BENCHMARK(BM_MapDecode);
BENCHMARK(BM_MapEncode);
BENCHMARK(BM_MapPlainLoopDecode);
BENCHMARK(BM_MapPlainLoopEncode);
BENCHMARK(BM_Float64ListDecodeEncode);
BENCHMARK(BM_Float64ListMemcpy);

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  benchmark::Initialize(&argc, argv);
  quillmere::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("map", "BM_MapDecodeEncode", "BM_MapMemcpy");
  reporter.PrintRatio("float64_list", "BM_Float64ListDecodeEncode", "BM_Float64ListMemcpy");
  reporter.PrintRatio("map_decode_vs_plain_loop", "BM_MapDecode", "BM_MapPlainLoopDecode");
  reporter.PrintRatio("map_encode_vs_plain_loop", "BM_MapEncode", "BM_MapPlainLoopEncode");
  double map_seconds = reporter.seconds("BM_MapDecodeEncode");
  if (map_seconds > 0) std::printf("map_gbps %.3f\n", static_cast<double>(StringMapMessage().size()) / map_seconds / 1e9);
  benchmark::Shutdown();
  return 0;
}
