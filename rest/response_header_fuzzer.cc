// Response header lines from a hostile server: every input is split into
// lines and fed as libcurl would. The parse must not crash, must agree with
// itself when the parsed headers are written out and read again, and the
// status must only come from a status line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rest/response.h"

namespace {

void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using firebase::rest::Response;
  std::string input(reinterpret_cast<const char*>(data), size);
  Response first;
  bool saw_status_line = false;
  size_t start = 0;
  while (start < input.size()) {
    size_t end = input.find('\n', start);
    end = end == std::string::npos ? input.size() : end + 1;
    std::string line = input.substr(start, end - start);
    if (!first.TakeHeaderLine(line.data(), line.size())) Fail("refused a line", line);
    if (line.compare(0, 5, "HTTP/") == 0) saw_status_line = true;
    start = end;
  }
  if (first.status() != 0 && !saw_status_line) Fail("status without a status line", input);
  if (first.status() < 0) Fail("negative status", input);

  // The parsed headers, written as lines, parse to the same map. Names with a
  // colon or values that lose blanks cannot be written back; skip those.
  Response second;
  for (const auto& [name, value] : first.headers()) {
    if (name.find(':') != std::string::npos || name.compare(0, 5, "HTTP/") == 0) return 0;
    std::string line = name + ": " + value + "\r\n";
    second.TakeHeaderLine(line.data(), line.size());
  }
  if (second.headers() != first.headers()) Fail("headers differ after a round trip", input);
  return 0;
}
