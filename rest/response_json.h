// ResponseJson: a response whose JSON body is read into a typed table when
// the transfer ends.
//
// FbsType is the generated FlatBuffers table of the schema's root type,
// FbsTypeT its object-API type. After the transfer application_data() is
// always a valid object: the parsed body, or an empty message (all strings
// empty, flags false, no nested tables) when the body was empty, did not
// parse, or the transfer failed. body_state() tells these apart, so that a
// 200 whose body is garbage is never taken for a successful empty answer.
// Members the schema does not declare are skipped.
//
// Thread rules: as Response. The transfer worker parses the body (in
// SetCompleted); the caller reads the result after the transfer returned.
#ifndef QUILLMERE_REST_RESPONSE_JSON_H_
#define QUILLMERE_REST_RESPONSE_JSON_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <flatbuffers/flatbuffers.h>
#include <flatbuffers/idl.h>

#include "rest/json_schema.h"
#include "rest/response.h"
#include "runtime/log.h"

namespace firebase {
namespace rest {

enum class JsonBodyState {
  // The transfer has not ended yet.
  kPending,
  // The transfer failed (see Response::error()); the body was not read.
  kTransferFailed,
  // The server sent no body.
  kEmpty,
  // The body was a JSON object of the schema's root type.
  kParsed,
  // The body was not JSON of the schema, or its buffer did not verify.
  kInvalid,
};

template <typename FbsType, typename FbsTypeT>
class ResponseJson : public Response {
 public:
  // `schema` is the NUL-terminated schema text, parsed anew for each response.
  explicit ResponseJson(const char* schema)
      : parser_(internal::MakeSchemaParser(schema, /*strict_json=*/false)) {}
  ~ResponseJson() override = default;

  void SetCompleted() override {
    const char* data = nullptr;
    size_t size = 0;
    BodyText(&data, &size);
    std::unique_ptr<FbsTypeT> parsed;
    if (size == 0) {
      body_state_ = JsonBodyState::kEmpty;
      parse_error_.clear();
    } else if (!internal::ParseJson(parser_.get(), data, size, &parse_error_)) {
      LogError("flatbuffers::Parser::Parse() failed: %s", internal::ParseErrorForLog(parse_error_).c_str());
      body_state_ = JsonBodyState::kInvalid;
    } else {
      const uint8_t* buffer = parser_->builder_.GetBufferPointer();
      flatbuffers::Verifier verifier(buffer, parser_->builder_.GetSize());
      if (parser_->builder_.GetSize() == 0 || !verifier.VerifyBuffer<FbsType>(nullptr)) {
        LogError("flatbuffers::Verifier::VerifyBuffer() failed");
        parse_error_ = "buffer did not verify";
        body_state_ = JsonBodyState::kInvalid;
      } else {
        parsed.reset(flatbuffers::GetRoot<FbsType>(buffer)->UnPack());
        parse_error_.clear();
        body_state_ = JsonBodyState::kParsed;
      }
    }
    application_data_ = parsed ? std::move(parsed) : std::make_unique<FbsTypeT>();
    Response::SetCompleted();
  }

  void SetFailed() override {
    application_data_ = std::make_unique<FbsTypeT>();
    body_state_ = JsonBodyState::kTransferFailed;
    Response::SetFailed();
  }

  // Null until the transfer has ended.
  const FbsTypeT* application_data() const { return application_data_.get(); }
  FbsTypeT* application_data() { return application_data_.get(); }

  JsonBodyState body_state() const { return body_state_; }
  // The server answered, and its body is a valid message or empty.
  bool body_valid() const {
    return completed() && (body_state_ == JsonBodyState::kParsed || body_state_ == JsonBodyState::kEmpty);
  }
  // Why the body was refused, for logs; empty otherwise.
  const std::string& parse_error() const { return parse_error_; }

 private:
  std::unique_ptr<flatbuffers::Parser> parser_;
  std::unique_ptr<FbsTypeT> application_data_;
  JsonBodyState body_state_ = JsonBodyState::kPending;
  std::string parse_error_;
};

}  // namespace rest
}  // namespace firebase

#endif  // QUILLMERE_REST_RESPONSE_JSON_H_
