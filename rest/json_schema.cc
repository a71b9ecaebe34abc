/*
 * Wraps the FlatBuffers IDL parser for the JSON request and response classes. MakeSchemaParser
 * loads a schema, GenerateJson writes a finished buffer as text, and ParseJson screens a body
 * before the parser fills its builder. ParseErrorForLog trims parser errors before they are
 * logged.
 */
#include "rest/json_schema.h"

#include <cstring>
#include <string_view>

#include "runtime/log.h"

namespace firebase {
namespace rest {
namespace internal {

std::unique_ptr<flatbuffers::Parser> MakeSchemaParser(const char* schema_text, bool strict_json) {
  flatbuffers::IDLOptions options;
  options.strict_json = strict_json;
  options.skip_unexpected_fields_in_json = true;
  auto parser = std::make_unique<flatbuffers::Parser>(options);
  // The null check comes first, so error_ is read only after Parse has run.
  if (schema_text == nullptr || !parser->Parse(schema_text)) {
    LogError("parse_status");
    LogAssert("%s", schema_text == nullptr ? "no schema text" : parser->error_.c_str());
  }
  return parser;
}

bool GenerateJson(const flatbuffers::Parser& parser, const uint8_t* buffer, std::string* text) {
  text->clear();
  return flatbuffers::GenerateText(parser, buffer, text);
}

bool ParseJson(flatbuffers::Parser* parser, const char* data, size_t size, std::string* error) {
  if (std::memchr(data, '\0', size) != nullptr) {
    *error = "body holds a NUL byte";
    return false;
  }
  // The IDL parser also reads schema declarations, even include statements
  // that open files; a body is one JSON object and nothing around it.
  std::string_view view(data, size);
  constexpr std::string_view kBlanks = " \t\n\r";
  size_t first = view.find_first_not_of(kBlanks);
  size_t last = view.find_last_not_of(kBlanks);
  // Only the first and last non-blank bytes are checked. "{\"email\":\"a\"} tail" fails because
  // its last byte is 'l', and text made only of blanks gives npos. What lies between the braces is
  // left to the parser.
  if (first == std::string_view::npos || view[first] != '{' || view[last] != '}') {
    *error = "body is not a JSON object";
    return false;
  }
  // Parse needs NUL-terminated text.
  std::string text(view);
  if (!parser->Parse(text.c_str())) {
    *error = parser->error_;
    return false;
  }
  return true;
}

std::string ParseErrorForLog(const std::string& error) {
  // Keeps the text before the first colon or quote after "error: ". For example, "1: 26: error:
  // invalid number: \"x\"" becomes "1: 26: error: invalid number". With no colon or quote after
  // that point, the whole error is kept.
  constexpr std::string_view kMarker = "error: ";
  size_t start = error.find(kMarker);
  start = start == std::string::npos ? 0 : start + kMarker.size();
  size_t end = error.find_first_of(":\"'", start);
  return end == std::string::npos ? error : error.substr(0, end);
}

}  // namespace internal
}  // namespace rest
}  // namespace firebase
