#include "emulator/testing/emulator_process.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace quillmere::testing {
namespace {

using nlohmann::json;

// Generous: the first start on a loaded CI machine includes key generation.
constexpr int kReadyTimeoutMs = 60000;
constexpr auto kTermGrace = std::chrono::seconds(10);

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

size_t AppendHeader(char* data, size_t size, size_t count, void* user) {
  auto* reply = static_cast<HttpReply*>(user);
  std::string_view line(data, size * count);
  if (line.substr(0, 5) == "HTTP/") {
    reply->headers.clear();  // a new response (after 100 Continue or a redirect)
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    reply->headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return size * count;
}

template <typename T>
T ParsePortField(const std::string& line, const std::string& key) {
  size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) throw std::runtime_error("no " + key + "= in readiness line: " + line);
  return static_cast<T>(std::stoul(line.substr(at + key.size() + 2)));
}

// Waits for `pid` to exit for at most `limit`; true when it has.
bool WaitForChild(pid_t pid, std::chrono::milliseconds limit, int* status) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd fd = {pidfd, POLLIN, 0};
    int ready;
    do {
      ready = poll(&fd, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    close(pidfd);
    if (ready <= 0) return false;
    return waitpid(pid, status, 0) == pid;
  }
  // Kernels without pidfd: poll the child's state in small steps.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) return false;
    timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

FaultSpec::FaultSpec(std::string kind) { strings_["kind"] = std::move(kind); }

FaultSpec& FaultSpec::Method(std::string method) {
  strings_["method"] = std::move(method);
  return *this;
}

FaultSpec& FaultSpec::PathPrefix(std::string prefix) {
  strings_["path_prefix"] = std::move(prefix);
  return *this;
}

FaultSpec& FaultSpec::Times(int times) {
  numbers_["times"] = times;
  return *this;
}

FaultSpec& FaultSpec::DelayMs(int delay_ms) {
  numbers_["delay_ms"] = delay_ms;
  return *this;
}

FaultSpec& FaultSpec::Status(int status) {
  numbers_["status"] = status;
  return *this;
}

FaultSpec& FaultSpec::Body(std::string body) {
  strings_["body"] = std::move(body);
  return *this;
}

FaultSpec& FaultSpec::Header(std::string name, std::string value) {
  headers_[std::move(name)] = std::move(value);
  return *this;
}

FaultSpec& FaultSpec::Apply(bool apply) {
  apply_ = apply;
  return *this;
}

std::string FaultSpec::ToJson() const {
  json body = json::object();
  for (const auto& [key, value] : strings_) body[key] = value;
  for (const auto& [key, value] : numbers_) body[key] = value;
  if (!headers_.empty()) body["headers"] = headers_;
  if (apply_) body["apply"] = *apply_;
  return body.dump();
}

std::optional<std::string> HttpReply::Header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (EqualsIgnoreCase(field, name)) return value;
  }
  return std::nullopt;
}

HttpReply Perform(const HttpCall& call) {
  GlobalInit();
  HttpReply reply;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    reply.curl_code = CURLE_FAILED_INIT;
    return reply;
  }
  CURL* h = curl.get();
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, call.timeout_ms);
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  bool has_body = !call.body.empty() || call.method == "POST" || call.method == "PUT" || call.method == "PATCH";
  if (has_body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
  } else if (call.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  }
  curl_slist* headers = nullptr;
  for (const std::string& header : call.headers) headers = curl_slist_append(headers, header.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_slist* resolve = nullptr;
  for (const std::string& entry : call.resolve) resolve = curl_slist_append(resolve, entry.c_str());
  curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
  if (!call.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, call.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &AppendHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply);

  CURLcode code = curl_easy_perform(h);
  reply.curl_code = static_cast<int>(code);
  reply.curl_error = error[0] != '\0' ? error : curl_easy_strerror(code);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
  return reply;
}

std::string RawExchange(uint16_t port, std::string_view bytes, int timeout_ms) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + " failed: " + std::strerror(errno));
  }
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close early; what it sent is still read
    sent += static_cast<size_t>(n);
  }
  std::string received;
  char buffer[16384];
  while (true) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) break;
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return received;
}

EmulatorProcess::EmulatorProcess(std::vector<std::string> extra_args, int ttl_seconds) {
  try {
    Start(extra_args, ttl_seconds);
  } catch (...) {
    Kill();
    throw;
  }
}

EmulatorProcess::~EmulatorProcess() { Kill(); }

void EmulatorProcess::Start(const std::vector<std::string>& extra_args, int ttl_seconds) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-emulator-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  state_dir_ = pattern;

  std::vector<std::string> args = {QM_EMULATOR_PATH, "--port", "0", "--ttl", std::to_string(ttl_seconds),
                                   "--state-dir", state_dir_};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) {
    close(out[0]);
    close(out[1]);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    // Only async-signal-safe calls from here to exec.
    dup2(out[1], STDOUT_FILENO);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(125);  // the parent died before prctl
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  stdout_fd_ = out[0];

  std::string line;
  while (line.empty() || line.back() != '\n') {
    pollfd p = {stdout_fd_, POLLIN, 0};
    int ready = poll(&p, 1, kReadyTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) throw std::runtime_error("the emulator printed no readiness line; got: " + line);
    char c;
    ssize_t n = read(stdout_fd_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::optional<int> code = WaitForExit(std::chrono::milliseconds(kReadyTimeoutMs));
      throw std::runtime_error("the emulator exited before it was ready (exit code " +
                               (code ? std::to_string(*code) : std::string("?")) + ")");
    }
    line.push_back(c);
  }
  line.pop_back();
  ready_line_ = line;
  if (line.rfind("ready ", 0) != 0) throw std::runtime_error("unexpected first line: " + line);
  http_port_ = ParsePortField<uint16_t>(line, "http");
  https_port_ = ParsePortField<uint16_t>(line, "https");
  size_t ca = line.find(" ca=");
  if (ca == std::string::npos) throw std::runtime_error("no ca= in readiness line: " + line);
  ca_file_ = line.substr(ca + 4);
}

void EmulatorProcess::Kill() {
  if (pid_ > 0 && !exit_code_) {
    kill(pid_, SIGTERM);
    if (!WaitForExit(kTermGrace)) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      exit_code_ = ExitCodeOf(status);
    }
  }
  if (stdout_fd_ >= 0) {
    close(stdout_fd_);
    stdout_fd_ = -1;
  }
  if (!state_dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(state_dir_, ignored);
    state_dir_.clear();
  }
}

std::optional<int> EmulatorProcess::WaitForExit(std::chrono::milliseconds limit) {
  if (exit_code_) return exit_code_;
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  if (!WaitForChild(pid_, limit, &status)) return std::nullopt;
  exit_code_ = ExitCodeOf(status);
  return exit_code_;
}

void EmulatorProcess::SendSignal(int signal_number) {
  if (pid_ > 0 && !exit_code_) kill(pid_, signal_number);
}

std::string EmulatorProcess::http_url() const { return "http://127.0.0.1:" + std::to_string(http_port_); }

std::string EmulatorProcess::https_url() const { return "https://127.0.0.1:" + std::to_string(https_port_); }

HttpReply EmulatorProcess::Call(const std::string& method, const std::string& path, const std::string& body,
                                const std::vector<std::string>& headers, bool https) const {
  HttpCall call;
  call.method = method;
  call.url = (https ? https_url() : http_url()) + path;
  call.body = body;
  call.headers = headers;
  call.ca_file = ca_file_;
  return Perform(call);
}

namespace {

json Control(const EmulatorProcess& emulator, const std::string& method, const std::string& path,
             const std::string& body = "") {
  HttpReply reply = emulator.Call(method, path, body, {"Content-Type: application/json"});
  if (reply.curl_code != 0 || reply.status != 200) {
    throw std::runtime_error("control " + method + " " + path + " failed: " +
                             (reply.curl_code != 0 ? reply.curl_error : std::to_string(reply.status) + " " + reply.body));
  }
  return json::parse(reply.body);
}

}  // namespace

int EmulatorProcess::InjectFault(const FaultSpec& fault) {
  return Control(*this, "POST", "/control/faults", fault.ToJson()).at("id").get<int>();
}

void EmulatorProcess::ClearFaults() { Control(*this, "DELETE", "/control/faults"); }

std::vector<LoggedRequest> EmulatorProcess::RequestLog(const std::string& path_prefix) const {
  std::string path = "/control/requests";
  if (!path_prefix.empty()) {
    GlobalInit();
    char* escaped = curl_easy_escape(nullptr, path_prefix.data(), static_cast<int>(path_prefix.size()));
    path += "?path_prefix=" + std::string(escaped);
    curl_free(escaped);
  }
  std::vector<LoggedRequest> out;
  json reply = Control(*this, "GET", path);
  for (const json& entry : reply.at("requests")) {
    LoggedRequest request;
    request.seq = entry.at("seq").get<int64_t>();
    request.scheme = entry.at("scheme").get<std::string>();
    request.method = entry.at("method").get<std::string>();
    request.target = entry.at("target").get<std::string>();
    request.headers = entry.at("headers").get<std::vector<std::string>>();
    request.body = entry.at("body").get<std::string>();
    out.push_back(std::move(request));
  }
  return out;
}

void EmulatorProcess::ClearRequestLog() { Control(*this, "DELETE", "/control/requests"); }

void EmulatorProcess::Reset() { Control(*this, "POST", "/control/reset"); }

}  // namespace quillmere::testing
