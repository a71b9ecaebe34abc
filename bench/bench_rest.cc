// REST transport latency: sequential small requests to the local emulator
// through TransportCurl (a request handed to the one transfer worker, the
// caller blocked until it is marked), beside the floor: a plain libcurl
// easy-handle loop on the calling thread against the same server, reusing
// one handle and its connection.
//
// The Google Benchmark runs show each side alone (1000 requests each). The
// ratio lines come from a paired run: 1000 requests per side in 20 rounds of
// 50, the two sides alternating round by round (and which goes first), so
// that the load of the shared machine falls on both alike.
//
// Ends with:
//   ratio sequential VALUE        transport / plain loop, HTTP
//   ratio sequential_https VALUE  the same over HTTPS
//   sequential_us VALUE           transport microseconds per request, HTTP
//   plain_us VALUE                plain loop microseconds per request, HTTP
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "emulator/testing/emulator_process.h"
#include "rest/transport_curl.h"

namespace {

using firebase::rest::Request;
using firebase::rest::Response;
using firebase::rest::TransportCurl;

constexpr int kRequests = 1000;
constexpr int kRounds = 20;

quillmere::testing::EmulatorProcess* g_emulator = nullptr;

std::string Url(bool https) {
  return (https ? g_emulator->https_url() : g_emulator->http_url()) + "/test/status/200?body=ok";
}

// As the clients do it: a new transport, request and response each time.
bool TransportOnce(const std::string& url) {
  TransportCurl transport;
  Request request;
  request.SetUrl(url);
  request.set_configured_host(true);  // the emulator, trusted through its CA file
  Response response;
  transport.RunTransfer(&request, &response);
  benchmark::DoNotOptimize(response.BodyText());
  return response.status() == 200;
}

size_t AppendBody(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// The floor: one easy handle, set up once, performed on this thread.
class PlainClient {
 public:
  explicit PlainClient(const std::string& url) : url_(url), easy_(curl_easy_init()) {
    curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy_, CURLOPT_CAINFO, g_emulator->ca_file().c_str());
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &AppendBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body_);
  }
  ~PlainClient() { curl_easy_cleanup(easy_); }

  bool Once() {
    body_.clear();
    long status = 0;
    if (curl_easy_perform(easy_) != CURLE_OK) return false;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    benchmark::DoNotOptimize(body_.data());
    return status == 200;
  }

 private:
  std::string url_;
  std::string body_;
  CURL* easy_;
};

void BM_Transport(benchmark::State& state, bool https) {
  const std::string url = Url(https);
  for (auto _ : state) {
    if (!TransportOnce(url)) {
      state.SkipWithError("transfer failed");
      break;
    }
  }
}

void BM_PlainCurl(benchmark::State& state, bool https) {
  PlainClient client(Url(https));
  for (auto _ : state) {
    if (!client.Once()) {
      state.SkipWithError("transfer failed");
      break;
    }
  }
}

struct Paired {
  double ours_seconds = 0;
  double plain_seconds = 0;
  bool ok = true;
};

Paired ComparePaired(bool https) {
  using Clock = std::chrono::steady_clock;
  const std::string url = Url(https);
  PlainClient plain(url);
  Paired result;
  const int per_round = kRequests / kRounds;
  auto run_ours = [&] {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < per_round; ++i) result.ok &= TransportOnce(url);
    result.ours_seconds += std::chrono::duration<double>(Clock::now() - start).count();
  };
  auto run_plain = [&] {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < per_round; ++i) result.ok &= plain.Once();
    result.plain_seconds += std::chrono::duration<double>(Clock::now() - start).count();
  };
  // Warm both connections first.
  result.ok &= TransportOnce(url) && plain.Once();
  for (int round = 0; round < kRounds; ++round) {
    if (round % 2 == 0) {
      run_plain();
      run_ours();
    } else {
      run_ours();
      run_plain();
    }
  }
  return result;
}

void Register(const char* name, void (*function)(benchmark::State&, bool), bool https) {
  benchmark::RegisterBenchmark(name, function, https)
      ->Iterations(kRequests)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quillmere::testing::EmulatorProcess emulator;
  g_emulator = &emulator;
  firebase::rest::SetTrustedCaFile(emulator.ca_file());
  curl_global_init(CURL_GLOBAL_ALL);
  if (!firebase::rest::StartTransferWorker()) {
    std::fprintf(stderr, "the transfer worker did not start\n");
    return 1;
  }
  Register("BM_PlainCurl/http", BM_PlainCurl, false);
  Register("BM_Transport/http", BM_Transport, false);
  Register("BM_PlainCurl/https", BM_PlainCurl, true);
  Register("BM_Transport/https", BM_Transport, true);
  benchmark::RunSpecifiedBenchmarks();

  Paired http = ComparePaired(false);
  Paired https = ComparePaired(true);
  firebase::rest::StopTransferWorker();
  curl_global_cleanup();

  if (!http.ok || !https.ok) {
    std::fprintf(stderr, "a paired request failed\n");
    return 1;
  }
  std::printf("ratio sequential %.3f\n", http.ours_seconds / http.plain_seconds);
  std::printf("ratio sequential_https %.3f\n", https.ours_seconds / https.plain_seconds);
  std::printf("sequential_us %.1f\n", http.ours_seconds / kRequests * 1e6);
  std::printf("plain_us %.1f\n", http.plain_seconds / kRequests * 1e6);
  benchmark::Shutdown();
  return 0;
}
