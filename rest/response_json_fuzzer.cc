// Response bodies from a hostile server, read through the test message
// schema. Whatever the body, the response must end with valid application
// data; a body that parsed must write back as a request body that parses to
// the same message (the JSON mapping round-trips).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rest/request_json.h"
#include "rest/response_json.h"
#include "runtime/log.h"
#include "schemas/rest_test_message_generated.h"
#include "schemas/rest_test_message_schema.h"

namespace {

using firebase::rest::JsonBodyState;
using firebase::rest::RequestJson;
using firebase::rest::ResponseJson;
using firebase::rest::testing::kRestTestMessageSchema;
using firebase::rest::testing::fbs::TestMessage;
using firebase::rest::testing::fbs::TestMessageT;

void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  firebase::SetLogLevel(firebase::kLogLevelAssert);
  std::string body(reinterpret_cast<const char*>(data), size);
  ResponseJson<TestMessage, TestMessageT> response(kRestTestMessageSchema);
  if (!body.empty()) response.TakeBodyChunk(body.data(), body.size());
  response.SetCompleted();
  if (response.application_data() == nullptr) Fail("no application data", body);
  if (response.body_state() != JsonBodyState::kParsed) {
    if (!(*response.application_data() == TestMessageT())) Fail("unparsed body left data", body);
    return 0;
  }

  RequestJson<TestMessage, TestMessageT> request(kRestTestMessageSchema);
  request.application_data() = *response.application_data();
  request.RegenerateBody();
  ResponseJson<TestMessage, TestMessageT> again(kRestTestMessageSchema);
  again.TakeBodyChunk(request.body_text().data(), request.body_text().size());
  again.SetCompleted();
  if (again.body_state() != JsonBodyState::kParsed) Fail("written body does not parse", request.body_text());
  if (!(*again.application_data() == *response.application_data())) {
    Fail("message changed in a round trip", body + "\n---\n" + request.body_text());
  }
  return 0;
}
