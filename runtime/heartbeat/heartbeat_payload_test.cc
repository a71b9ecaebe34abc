/*
 * Checks heartbeat payloads against the testing helper DecodePayloadIndependently and against
 * DecodeHeartbeatPayload. It covers exact JSON for hand-picked record sets, the cut at
 * kMaxPayloadLength as random agents are added, and which base64 variants and damaged texts the
 * runtime decoder accepts. Cases run from tables under SCOPED_TRACE so that a failure names its
 * case.
 */
#include "runtime/heartbeat/heartbeat_payload.h"

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "runtime/heartbeat/testing/heartbeat_test_util.h"

namespace firebase {
namespace heartbeat {
namespace {

using testing::DecodePayloadIndependently;

// Each record set is written as {last_day_logged, days_by_agent}; cases with a non-empty last day
// show that it never reaches the JSON. Every payload must be non-empty, within the limit and
// unpadded, and must decode to the same text through both decoders.
TEST(HeartbeatPayloadTest, DecodesToTheExactJson) {
  struct Case {
    const char* name;
    HeartbeatRecordSet records;
    const char* json;
  };
  std::vector<Case> cases = {
      {"one agent",
       {"2026-12-14", {{"fire-cpp/13.11.0 fire-cpp-os/windows", {"2026-12-14"}}}},
       R"({"heartbeats":[{"agent":"fire-cpp/13.11.0 fire-cpp-os/windows","dates":["2026-12-14"]}],"version":"2"})"},
      {"agents in key order, dates in stored order",
       {"2026-12-14", {{"z/1", {"2026-12-14", "2026-12-01"}}, {"a/1", {"2026-11-30"}}}},
       R"({"heartbeats":[{"agent":"a/1","dates":["2026-11-30"]},{"agent":"z/1","dates":["2026-12-14","2026-12-01"]}],"version":"2"})"},
      {"an agent without dates", {"", {{"a/1", {}}}},
       R"({"heartbeats":[{"agent":"a/1","dates":[]}],"version":"2"})"},
      {"nothing stored; the last day is never sent", {"2026-12-14", {}},
       R"({"heartbeats":[],"version":"2"})"},
      {"quotes and backslashes are escaped", {"", {{"a\"b\\c", {"d"}}}},
       R"({"heartbeats":[{"agent":"a\"b\\c","dates":["d"]}],"version":"2"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string payload = EncodeHeartbeatPayload(c.records);
    ASSERT_FALSE(payload.empty());
    EXPECT_LE(payload.size(), kMaxPayloadLength);
    EXPECT_EQ(payload.find('='), std::string::npos);
    std::optional<std::string> json = DecodePayloadIndependently(payload);
    ASSERT_TRUE(json.has_value()) << payload;
    EXPECT_EQ(*json, c.json);

    // The runtime's own decoder agrees.
    std::string own;
    EXPECT_TRUE(DecodeHeartbeatPayload(payload, &own));
    EXPECT_EQ(own, c.json);
  }
}

// Agents of random letters barely compress, so each one added makes the
// payload longer; the last payload that fits must be sent whole, the first
// that does not must be dropped.
TEST(HeartbeatPayloadTest, PayloadsLongerThan1024CharactersAreDropped) {
  // A fixed seed keeps the agent names, and so the point where the payload is dropped, the same on
  // every run.
  std::mt19937 random(20261214);
  std::uniform_int_distribution<int> letter('a', 'z');
  HeartbeatRecordSet records;
  std::string last_sent;
  // Each pass adds one 16-letter agent and re-encodes the whole set. The first empty payload ends
  // the test, and reaching 200 agents without one fails it.
  for (int agents = 1; agents < 200; ++agents) {
    std::string agent;
    for (int i = 0; i < 16; ++i) agent += static_cast<char>(letter(random));
    records.days_by_agent[agent] = {"2026-12-14"};
    std::string payload = EncodeHeartbeatPayload(records);
    if (!payload.empty()) {
      EXPECT_LE(payload.size(), kMaxPayloadLength);
      ASSERT_TRUE(DecodePayloadIndependently(payload).has_value());
      last_sent = payload;
      continue;
    }
    SCOPED_TRACE(agents);
    // One agent adds about 30 characters, so the cut sits right at the limit.
    EXPECT_GT(last_sent.size(), kMaxPayloadLength - 64);
    return;
  }
  FAIL() << "no payload was long enough to be dropped";
}

TEST(HeartbeatPayloadTest, DecoderAcceptsBothAlphabetsAndRejectsMalformedText) {
  HeartbeatRecordSet records{"", {{"agent/1", {"2026-12-14", "2026-12-15"}}}};
  const std::string payload = EncodeHeartbeatPayload(records);
  ASSERT_FALSE(payload.empty());
  std::string expected_json;
  ASSERT_TRUE(DecodeHeartbeatPayload(payload, &expected_json));

  std::string standard = payload;
  // Swaps the URL-safe digits for the standard ones: '-' becomes '+' and '_' becomes '/'.
  for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
  // Pads to a multiple of 4. A 10-character payload gets (4 - 2) % 4 = 2 '=' characters; a
  // 12-character one gets (4 - 0) % 4 = 0.
  std::string padded = payload + std::string((4 - payload.size() % 4) % 4, '=');
  struct Case {
    std::string name;
    std::string text;
    bool ok;
  };
  // Depending on the payload's length, "one character too many" fails either on the 1-character
  // remainder, on non-zero leftover bits, or on a byte after the gzip member. "truncated gzip"
  // keeps a multiple of 4 characters, so the base64 is valid and only Gunzip refuses it. "plain
  // base64 of text" decodes but is not gzip.
  std::vector<Case> cases = {
      {"url-safe, unpadded", payload, true},
      {"standard alphabet", standard, true},
      {"padded", padded, true},
      {"empty", "", false},
      {"not base64", payload.substr(0, 8) + "!" + payload.substr(9), false},
      {"one character too many", payload + "A", false},
      {"truncated gzip", payload.substr(0, payload.size() / 2 / 4 * 4), false},
      {"plain base64 of text", "aGVsbG8", false},
      {"too much padding", payload + "===", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pre-filled so that the test also proves a failed decode clears *json.
    std::string json = "left over";
    EXPECT_EQ(DecodeHeartbeatPayload(c.text, &json), c.ok);
    EXPECT_EQ(json, c.ok ? expected_json : "");
  }

  std::string json;
  // The cap is inclusive: exactly the JSON's size passes, and one byte less fails.
  EXPECT_FALSE(DecodeHeartbeatPayload(payload, &json, expected_json.size() - 1));
  EXPECT_TRUE(DecodeHeartbeatPayload(payload, &json, expected_json.size()));
}

}  // namespace
}  // namespace heartbeat
}  // namespace firebase
