// The non-template half of RequestJson and ResponseJson: schema parsers,
// JSON generation and parsing through the FlatBuffers IDL parser.
#ifndef QUILLMERE_REST_JSON_SCHEMA_H_
#define QUILLMERE_REST_JSON_SCHEMA_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <flatbuffers/idl.h>

namespace firebase {
namespace rest {
namespace internal {

// A parser that has read `schema_text`. Requests write strict JSON (member
// names quoted); both sides skip members the schema does not declare. A
// schema that does not parse is a programming error (logged, then asserted).
std::unique_ptr<flatbuffers::Parser> MakeSchemaParser(const char* schema_text, bool strict_json);

// JSON text of the finished buffer whose root is the schema's root table.
bool GenerateJson(const flatbuffers::Parser& parser, const uint8_t* buffer, std::string* text);

// Parses `size` bytes holding one JSON object into parser->builder_. Refused
// without parsing: a body with a NUL byte (the parser would stop there and
// take the prefix for the whole) and anything that is not a single object
// (the parser would read schema declarations too). On failure *error says
// why.
bool ParseJson(flatbuffers::Parser* parser, const char* data, size_t size, std::string* error);

// `error` from ParseJson cut to what may be logged: the parser quotes the
// body text it stumbled on, and a body may hold tokens. Keeps the position
// and the kind of error ("1: 26: error: invalid number").
std::string ParseErrorForLog(const std::string& error);

}  // namespace internal
}  // namespace rest
}  // namespace firebase

#endif  // QUILLMERE_REST_JSON_SCHEMA_H_
