// Database writes over loopback: sequential acknowledged sets through the
// persistent connection, issued as the repository issues them on the
// database scheduler's thread (each set framed by the Connection, written by
// the WebSocket thread, its answer routed back to the put's response, which
// sends the next), beside the floor: a plain
// synchronous Beast WebSocket on the calling thread that writes the same
// frames to the same emulator server and reads until the answer to each.
//
// The Google Benchmark runs show each side alone. The ratio line comes from a
// paired run: kSets sets per side in kRounds rounds, the two sides
// alternating round by round (and which goes first), so that the load of the
// shared machine falls on both alike.
//
// Ends with:
//   acked_set_us VALUE       persistent connection microseconds per set
//   plain_set_us VALUE       plain loop microseconds per set
//   ratio acked_sets VALUE   persistent connection / plain Beast loop
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "database/connection/host_info.h"
#include "database/connection/persistent_connection.h"
#include "emulator/testing/emulator_process.h"
#include "runtime/app.h"
#include "runtime/log.h"
#include "runtime/scheduler.h"
#include "runtime/variant.h"
#include "runtime/variant_json.h"

namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using firebase::Variant;
using firebase::database::internal::connection::HostInfo;
using firebase::database::internal::connection::PersistentConnection;
using firebase::database::internal::connection::PersistentConnectionEventHandler;
using firebase::database::internal::connection::Response;
using firebase::database::internal::connection::ResponsePtr;

constexpr int kSets = 10000;
constexpr int kRounds = 20;
// Sets per Google Benchmark iteration.
constexpr int kBatch = 100;
constexpr char kNamespace[] = "bench";

quillmere::testing::EmulatorProcess* g_emulator = nullptr;

// The body of every set: the same on both sides.
Variant SetBody(int i) {
  return Variant(std::map<Variant, Variant>{{"p", std::string("bench/k")}, {"d", int64_t{i}}});
}

class Handler : public PersistentConnectionEventHandler {
 public:
  void OnConnect() override {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = true;
    changed_.notify_all();
  }
  void OnDisconnect() override {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = false;
  }
  void OnAuthStatus(bool) override {}
  void OnServerInfoUpdate(const std::map<Variant, Variant>&) override {}
  void OnDataUpdate(const firebase::Path&, const Variant&, bool, std::optional<int64_t>) override {}

  bool WaitConnected() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return connected_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool connected_ = false;
};

// The persistent connection with its scheduler, connected to the emulator.
class OurClient {
 public:
  OurClient() {
    firebase::AppOptions options;
    options.set_app_id("1:1:bench:1");
    options.set_api_key("bench-key");
    options.set_project_id("bench");
    app_ = firebase::App::Create(options, "bench_websocket");
    connection_ = std::make_unique<PersistentConnection>(
        app_, HostInfo("127.0.0.1:" + std::to_string(g_emulator->http_port()), kNamespace, false),
        &scheduler_, &logger_, &handler_);
    connection_->ScheduleInitialize();
    ok_ = handler_.WaitConnected();
  }
  ~OurClient() {
    std::promise<void> done;
    scheduler_.Schedule([&] {
      connection_.reset();
      done.set_value();
    });
    done.get_future().wait();
    scheduler_.CancelAllAndShutdownWorkerThread();
    delete app_;
  }
  bool ok() const { return ok_; }

  // `count` sets one after another, each sent when the previous one was
  // acknowledged, as the repository issues them: from the database
  // scheduler's thread, where the acknowledgements arrive. The calling thread
  // only waits for the last one.
  bool Run(int first, int count) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool ok = true;
    // Lives until the last acknowledgement, which this thread waits for.
    std::function<void(int)> send;
    send = [&](int i) {
      auto response = std::make_shared<Response>([&, i](const ResponsePtr& r) {
        if (r->error_code() != 0) ok = false;
        if (ok && i + 1 < first + count) {
          send(i + 1);
          return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        finished.notify_one();
      });
      connection_->Put(firebase::Path("bench/k"), Variant(int64_t{i}), response);
    };
    scheduler_.Schedule([&send, first] { send(first); });
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return done; });
    return ok;
  }

 private:
  firebase::App* app_ = nullptr;
  firebase::Logger logger_{&firebase::SystemLogger::Get(), firebase::kLogLevelWarning};
  Handler handler_;
  firebase::scheduler::Scheduler scheduler_;
  std::unique_ptr<PersistentConnection> connection_;
  bool ok_ = false;
};

// The floor: one synchronous WebSocket, the same frames.
class PlainClient {
 public:
  PlainClient() : socket_(io_) {
    tcp::resolver resolver(io_);
    auto endpoints = resolver.resolve("127.0.0.1", std::to_string(g_emulator->http_port()));
    boost::asio::connect(socket_.next_layer(), endpoints);
    socket_.text(true);
    socket_.handshake("127.0.0.1:" + std::to_string(g_emulator->http_port()),
                      std::string("/.ws?ns=") + kNamespace + "&v=5");
    beast::flat_buffer buffer;
    socket_.read(buffer);  // the server's handshake
  }
  bool Once(int i) {
    int64_t number = ++next_request_;
    Variant request(std::map<Variant, Variant>{{"r", number}, {"a", "p"}, {"b", SetBody(i)}});
    Variant frame(std::map<Variant, Variant>{{"t", "d"}, {"d", request}});
    socket_.write(boost::asio::buffer(firebase::VariantToJson(frame)));
    const std::string answer = "\"r\":" + std::to_string(number) + ",";
    const std::string answer_last = "\"r\":" + std::to_string(number) + "}";
    for (;;) {
      beast::flat_buffer buffer;
      socket_.read(buffer);
      std::string text = beast::buffers_to_string(buffer.data());
      if (text.find(answer) != std::string::npos || text.find(answer_last) != std::string::npos) {
        return text.find("\"s\":\"ok\"") != std::string::npos;
      }
    }
  }

 private:
  boost::asio::io_context io_;
  websocket::stream<tcp::socket> socket_;
  int64_t next_request_ = 0;
};

void BM_PersistentConnection(benchmark::State& state) {
  OurClient client;
  if (!client.ok()) {
    state.SkipWithError("no connection");
    return;
  }
  int i = 0;
  for (auto _ : state) {
    if (!client.Run(i, kBatch)) {
      state.SkipWithError("set failed");
      break;
    }
    i += kBatch;
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_PlainBeast(benchmark::State& state) {
  PlainClient client;
  int i = 0;
  for (auto _ : state) {
    for (int n = 0; n < kBatch; ++n) {
      if (!client.Once(++i)) {
        state.SkipWithError("set failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

struct Paired {
  double ours_seconds = 0;
  double plain_seconds = 0;
  bool ok = true;
};

Paired ComparePaired() {
  using Clock = std::chrono::steady_clock;
  OurClient ours;
  PlainClient plain;
  Paired result;
  result.ok = ours.ok() && ours.Run(0, 1) && plain.Once(0);
  const int per_round = kSets / kRounds;
  int i = 0;
  auto run_ours = [&] {
    Clock::time_point start = Clock::now();
    result.ok &= ours.Run(i, per_round);
    i += per_round;
    result.ours_seconds += std::chrono::duration<double>(Clock::now() - start).count();
  };
  auto run_plain = [&] {
    Clock::time_point start = Clock::now();
    for (int n = 0; n < per_round; ++n) result.ok &= plain.Once(++i);
    result.plain_seconds += std::chrono::duration<double>(Clock::now() - start).count();
  };
  for (int round = 0; round < kRounds && result.ok; ++round) {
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The App keeps its usage records under the data folder: a throwaway one.
  std::string data_home = (std::filesystem::temp_directory_path() / "qm_bench_ws_XXXXXX").string();
  if (mkdtemp(data_home.data()) == nullptr) return 1;
  setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  quillmere::testing::EmulatorProcess emulator;
  g_emulator = &emulator;
  benchmark::RegisterBenchmark("BM_PlainBeast", BM_PlainBeast)
      ->Iterations(kSets / 5 / kBatch)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_PersistentConnection", BM_PersistentConnection)
      ->Iterations(kSets / 5 / kBatch)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();

  Paired paired = ComparePaired();
  if (!paired.ok) {
    std::fprintf(stderr, "a paired set failed\n");
    return 1;
  }
  std::printf("acked_set_us %.1f\n", paired.ours_seconds / kSets * 1e6);
  std::printf("plain_set_us %.1f\n", paired.plain_seconds / kSets * 1e6);
  std::printf("ratio acked_sets %.3f\n", paired.ours_seconds / paired.plain_seconds);
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(data_home, ignored);
  return 0;
}
