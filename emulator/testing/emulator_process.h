// Runs build*/bin/quillmere-emulator as a child process for a test, and gives
// the test the emulator's addresses, its CA file, a small blocking HTTP client
// and the control API (faults, request log, reset).
//
//   quillmere::testing::EmulatorProcess emulator;  // throws if it cannot start
//   emulator.InjectFault(FaultSpec("status").Status(503).PathPrefix("/v1/"));
//   ... point the client under test at emulator.https_url(), trusting
//       emulator.ca_file() ...
//   auto log = emulator.RequestLog("/v1/");
//
// The child is started with --port 0 (free ports) and --ttl 300, so a test
// process that dies without running destructors leaves nothing behind for
// long; it is also sent SIGTERM when the thread that started it exits. Create
// it on the test's main thread (a fixture or the test body).
//
// On Windows (the cross build's tests under Wine) the emulator, a Linux
// program, cannot be a child: the caller starts one and hands its readiness
// line over in QUILLMERE_EMULATOR_READY (the CA file as a Windows path).
// Every EmulatorProcess then stands for that one emulator, which it neither
// starts nor ends; WaitForExit and SendSignal do nothing there, and
// RawExchange is not available.
//
// Not thread-safe: use one EmulatorProcess from one thread at a time.
// Perform and RawExchange are free functions and may run on any thread.
#ifndef QUILLMERE_EMULATOR_TESTING_EMULATOR_PROCESS_H_
#define QUILLMERE_EMULATOR_TESTING_EMULATOR_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::testing {

struct HttpReply {
  int curl_code = 0;  // a CURLcode; 0 when a complete response arrived
  std::string curl_error;
  long status = 0;
  // Response header fields in the order received (name and value trimmed).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first field with this name (case-insensitive), or nullopt.
  std::optional<std::string> Header(std::string_view name) const;
};

struct HttpCall {
  std::string method = "GET";
  std::string url;
  std::string body;                  // sent when not empty, or when method is POST/PUT/PATCH
  std::vector<std::string> headers;  // "Name: value"
  std::string ca_file;               // a CA to trust; empty: the system's trust store only
  long timeout_ms = 30000;
  std::vector<std::string> resolve;  // libcurl resolve entries, "host:port:address"
};

// One blocking request with libcurl; never uses a proxy. Certificate and host
// name checks are always on.
HttpReply Perform(const HttpCall& call);

// Connects to 127.0.0.1:port, writes `bytes` and returns everything read
// until the server closes the connection (or `timeout_ms` passes without
// data, which ends the read as well). For checking exact wire bytes.
std::string RawExchange(uint16_t port, std::string_view bytes, int timeout_ms = 30000);

// The control API's fault, see emulator/README.md. Built by chaining:
//   FaultSpec("status").Status(503).PathPrefix("/v1/").Times(2)
// Fields left alone are not sent, so the emulator's defaults apply.
class FaultSpec {
 public:
  // "delay", "status", "malformed", "empty", "cut" or "drop".
  explicit FaultSpec(std::string kind);

  FaultSpec& Method(std::string method);
  FaultSpec& PathPrefix(std::string prefix);
  FaultSpec& Times(int times);  // -1: until cleared
  FaultSpec& DelayMs(int delay_ms);
  FaultSpec& Status(int status);
  FaultSpec& Body(std::string body);
  FaultSpec& Header(std::string name, std::string value);
  FaultSpec& Apply(bool apply = true);

  // The JSON body of POST /control/faults.
  std::string ToJson() const;

 private:
  std::map<std::string, std::string> strings_;
  std::map<std::string, int> numbers_;
  std::map<std::string, std::string> headers_;
  std::optional<bool> apply_;
};

struct LoggedRequest {
  int64_t seq = 0;
  std::string scheme;
  std::string method;
  std::string target;
  std::vector<std::string> headers;  // "name:value", in the order received
  std::string body;
};

class EmulatorProcess {
 public:
  // Starts the emulator with --port 0 --ttl `ttl_seconds`, then
  // `extra_args`, and waits for its readiness line. Throws std::runtime_error
  // when it exits or stays silent instead.
  explicit EmulatorProcess(std::vector<std::string> extra_args = {}, int ttl_seconds = 300);
  // Ends the emulator with SIGTERM (SIGKILL if it lingers) and reaps it.
  ~EmulatorProcess();
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  const std::string& ready_line() const { return ready_line_; }
  uint16_t http_port() const { return http_port_; }
  uint16_t https_port() const { return https_port_; }
  std::string http_url() const;   // "http://127.0.0.1:PORT", no trailing slash
  std::string https_url() const;  // "https://127.0.0.1:PORT"
  const std::string& ca_file() const { return ca_file_; }
  pid_t pid() const { return pid_; }

  // A request to `path` ("/test/echo?x=1") on the HTTP port, or the HTTPS
  // port trusting the emulator's CA.
  HttpReply Call(const std::string& method, const std::string& path, const std::string& body = "",
                 const std::vector<std::string>& headers = {}, bool https = false) const;

  // Control API. Each throws std::runtime_error unless the emulator answers 200.
  int InjectFault(const FaultSpec& fault);  // returns the fault's id
  void ClearFaults();
  // Answers now every request a fault's delay holds: a test holds a request
  // with a long delay for exactly as long as it needs.
  void ReleaseDelayed();
  std::vector<LoggedRequest> RequestLog(const std::string& path_prefix = "") const;
  void ClearRequestLog();
  void Reset();

  // Waits at most `limit` for the emulator to exit; returns its exit code
  // (128 + signal number when a signal ended it), or nullopt if it still runs.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit);
  void SendSignal(int signal_number);

 private:
  void Start(const std::vector<std::string>& extra_args, int ttl_seconds);
  void Kill();
  // Takes the ports and the CA file from the emulator's first line
  // ("ready http=... https=... ca=..."); throws if it is not one.
  void ParseReadyLine(const std::string& line);

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::optional<int> exit_code_;
  std::string state_dir_;
  std::string ready_line_;
  uint16_t http_port_ = 0;
  uint16_t https_port_ = 0;
  std::string ca_file_;
};

}  // namespace quillmere::testing

#endif  // QUILLMERE_EMULATOR_TESTING_EMULATOR_PROCESS_H_
