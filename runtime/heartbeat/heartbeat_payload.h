// The heartbeat payload: everything a controller hands out in one go, as the
// value of the identity requests' "x-firebase-client" header.
//
// Encoding: the JSON
//   {"heartbeats":[{"agent":AGENT,"dates":[DATE,...]},...],"version":"2"}
// (agents in key order, dates in stored order, keys sorted, no spaces),
// gzip-compressed, then base64 with the URL-safe alphabet and no "=" padding.
//
// Thread rules: pure functions, callable from any thread.
#ifndef QUILLMERE_RUNTIME_HEARTBEAT_PAYLOAD_H_
#define QUILLMERE_RUNTIME_HEARTBEAT_PAYLOAD_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/heartbeat/heartbeat_records.h"

namespace firebase {
namespace heartbeat {

// A longer payload is not sent at all: servers cap the header's size.
inline constexpr size_t kMaxPayloadLength = 1024;

// The encoded payload of `records` (the last day logged is not part of it),
// or empty when compression fails or the result is longer than
// kMaxPayloadLength.
std::string EncodeHeartbeatPayload(const HeartbeatRecordSet& records);

// The inverse, for inspecting a payload: accepts the standard and the
// URL-safe base64 alphabets, with or without padding, then gunzips. Returns
// false (leaving *json empty) on anything malformed, or when the JSON would
// exceed `max_json_size` bytes.
bool DecodeHeartbeatPayload(std::string_view payload, std::string* json,
                            size_t max_json_size = 1 << 20);

}  // namespace heartbeat
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_HEARTBEAT_PAYLOAD_H_
