// RequestJson: a request whose body is the JSON form of a typed table.
//
// FbsType is the generated FlatBuffers table of the schema's root type,
// FbsTypeT its object-API type. The caller fills application_data(), then
// calls RegenerateBody: the body is not regenerated on its own. Empty strings
// and vectors, false and 0 are not sent (they are the schema defaults). The
// request is a POST with "Content-Type: application/json"; the service's
// request class sets the URL and any further headers.
//
// Thread rules: as Request.
#ifndef QUILLMERE_REST_REQUEST_JSON_H_
#define QUILLMERE_REST_REQUEST_JSON_H_

#include <memory>
#include <string>

#include <flatbuffers/flatbuffers.h>
#include <flatbuffers/idl.h>

#include "rest/json_schema.h"
#include "rest/request.h"
#include "runtime/log.h"

namespace firebase {
namespace rest {

template <typename FbsType, typename FbsTypeT>
class RequestJson : public Request {
 public:
  // `schema` is the NUL-terminated schema text, parsed anew for each request.
  explicit RequestJson(const char* schema)
      : parser_(internal::MakeSchemaParser(schema, /*strict_json=*/true)),
        application_data_(std::make_unique<FbsTypeT>()) {
    SetMethod("POST");
    AddHeader("Content-Type", "application/json");
  }
  ~RequestJson() override = default;

  // Writes the body from the current application data and returns true.
  // Data that has no JSON form (text that is not valid UTF-8, which may come
  // from outside: a channel argument, the environment) returns false, logs,
  // empties the body and sets build_error(), so the transport refuses the
  // request rather than sending something else.
  virtual bool RegenerateBody() {
    flatbuffers::FlatBufferBuilder builder(1024);
    builder.Finish(FbsType::Pack(builder, application_data_.get()));
    std::string json;
    if (!internal::GenerateJson(*parser_, builder.GetBufferPointer(), &json)) {
      LogError("generate_status: the request body could not be built");
      SetBodyText(nullptr, 0);
      set_build_error("the request body could not be built: a text in it is not valid UTF-8");
      return false;
    }
    set_build_error("");
    SetBodyText(json.data(), json.size());
    return true;
  }

  FbsTypeT& application_data() { return *application_data_; }
  const FbsTypeT& application_data() const { return *application_data_; }

 private:
  std::unique_ptr<flatbuffers::Parser> parser_;
  std::unique_ptr<FbsTypeT> application_data_;
};

}  // namespace rest
}  // namespace firebase

#endif  // QUILLMERE_REST_REQUEST_JSON_H_
