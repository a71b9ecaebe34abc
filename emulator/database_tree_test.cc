/*
 * Table-driven tests for the database tree helpers and the WebSocket frame splitter. Each TEST
 * builds its cases from JSON text, runs one function per case under SCOPED_TRACE so that a failure
 * names its case, and compares the result with parsed expected JSON. The tests cover write
 * normalisation against a fixed clock, path writes and reads on a root, node hashes, value
 * ordering, query filtering and parsing, and splitting a long message into frames and reassembling
 * it.
 */
#include "emulator/database_tree.h"

#include <gtest/gtest.h>

#include <string>

#include "emulator/websocket_frames.h"

namespace quillmere::emulator {
namespace {

using nlohmann::json;

// A fixed clock handed to NormalizeWrite, so every server timestamp in the cases resolves to
// exactly this number, which reappears in their expected output.
constexpr int64_t kNow = 1700000000123;

// nlohmann's parse throws on malformed text, so a typo in a case fails the test loudly instead of
// comparing against some default value.
json J(const char* text) { return json::parse(text); }

TEST(DatabaseTreeTest, NormalizesWrites) {
  struct Case {
    const char* name;
    const char* data;
    const char* current;
    const char* stored;  // nullptr: refused
  };
  // Each case gives the write, the value already at the target and the expected stored value. Only
  // increments read the current value: 5 plus 2 gives 7, 1.5 plus 2 gives 3.5, and a string counts
  // as nothing, so "x" plus 2 gives 2.
  const Case cases[] = {
      {"nulls dropped", R"({"a":1,"b":null})", "null", R"({"a":1})"},
      {"empty objects vanish", R"({"a":{"b":{}}})", "null", "null"},
      {"arrays become objects", R"([1,[2]])", "null", R"({"0":1,"1":{"0":2}})"},
      {"leaf with priority", R"({".value":5,".priority":"x"})", "null", R"({".value":5,".priority":"x"})"},
      {"null priority dropped", R"({".value":5,".priority":null})", "null", "5"},
      {"object with priority", R"({"a":1,".priority":2.5})", "null", R"({"a":1,".priority":2.5})"},
      {"priority alone is nothing", R"({".priority":2})", "null", "null"},
      {"timestamp", R"({".sv":"timestamp"})", "null", "1700000000123"},
      {"nested timestamp", R"({"t":{".sv":"timestamp"}})", "null", R"({"t":1700000000123})"},
      {"timestamp priority", R"({"a":1,".priority":{".sv":"timestamp"}})", "null",
       R"({"a":1,".priority":1700000000123})"},
      {"increment", R"({".sv":{"increment":2}})", "5", "7"},
      {"increment a double", R"({".sv":{"increment":2}})", "1.5", "3.5"},
      {"increment a leaf with priority", R"({".sv":{"increment":-1}})", R"({".value":5,".priority":1})", "4"},
      {"increment a string", R"({".sv":{"increment":2}})", R"("x")", "2"},
      {"increment below", R"({"n":{".sv":{"increment":1}}})", R"({"n":41})", R"({"n":42})"},
      {"dot in key", R"({"a.b":1})", "null", nullptr},
      {"dollar in key", R"({"$x":1})", "null", nullptr},
      {"empty key", R"({"":1})", "null", nullptr},
      {"unknown server value", R"({"a":{".sv":"nope"}})", "null", nullptr},
      {"bool priority", R"({"a":1,".priority":true})", "null", nullptr},
      {"object as .value", R"({".value":{"a":1}})", "null", nullptr},
      {".value beside children", R"({".value":1,"a":2})", "null", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The current value is passed in because an increment is resolved against it, not against any
    // tree.
    NormalizedWrite write = NormalizeWrite(J(c.data), J(c.current), kNow);
    if (c.stored) {
      EXPECT_EQ(write.error, "");
      EXPECT_EQ(write.value, J(c.stored));
    } else {
      // Refusals are checked only for a non-empty message, so rewording an error leaves these
      // cases passing.
      EXPECT_NE(write.error, "");
    }
  }
}

TEST(DatabaseTreeTest, RefusesDeepDataWithoutRecursingIntoIt) {
  std::string deep;
  // The input is 100000 nested arrays around one number. The parse succeeds, and the depth check
  // must still report it as deeper than 40.
  for (int i = 0; i < 100000; ++i) deep += "[";
  deep += "1";
  for (int i = 0; i < 100000; ++i) deep += "]";
  json value = json::parse(deep);
  EXPECT_TRUE(NestsDeeperThan(value, 40));
  // Depth counts the containers on the path to the deepest leaf: object, object, array gives 3, so
  // a limit of 3 is not exceeded but a limit of 2 is.
  EXPECT_FALSE(NestsDeeperThan(J(R"({"a":{"b":[1]}})"), 3));
  EXPECT_TRUE(NestsDeeperThan(J(R"({"a":{"b":[1]}})"), 2));

  std::string nested = "1";
  // The loop runs for i from 0 through kMaxDataDepth inclusive, wrapping the leaf in kMaxDataDepth
  // + 1 objects, one level past the limit, so NormalizeWrite must refuse it.
  for (int i = 0; i <= kMaxDataDepth; ++i) nested = R"({"a":)" + nested + "}";
  EXPECT_NE(NormalizeWrite(J(nested.c_str()), json(), kNow).error, "");
}

TEST(DatabaseTreeTest, SetsAndPrunes) {
  struct Case {
    const char* name;
    const char* root;
    const char* path;
    const char* value;
    const char* expected;
  };
  // A path ending in .priority targets the node's priority. On a leaf it wraps the value as .value
  // and .priority, clearing it unwraps the leaf again, and on an absent node nothing is stored.
  const Case cases[] = {
      {"creates parents", "null", "a/b", "1", R"({"a":{"b":1}})"},
      {"delete prunes empty parents", R"({"a":{"b":{"c":1}}})", "a/b/c", "null", "null"},
      {"delete keeps siblings", R"({"a":{"b":1,"c":2}})", "a/b", "null", R"({"a":{"c":2}})"},
      {"a write below a leaf replaces it", R"({"a":5})", "a/b", "1", R"({"a":{"b":1}})"},
      {"a delete below a leaf changes nothing", R"({"a":5})", "a/b", "null", R"({"a":5})"},
      {"priority on a leaf", R"({"a":5})", "a/.priority", R"("p")", R"({"a":{".value":5,".priority":"p"}})"},
      {"priority cleared", R"({"a":{".value":5,".priority":"p"}})", "a/.priority", "null", R"({"a":5})"},
      {"priority on nothing", "null", "a/.priority", "1", "null"},
      {"a node left with only its priority goes", R"({"a":{"b":1,".priority":3}})", "a/b", "null", "null"},
      {"root replaced", R"({"x":1})", "/", R"({"y":2})", R"({"y":2})"},
      {"write replaces the subtree", R"({"a":{"b":1,"c":2}})", "a", R"({"d":3})", R"({"a":{"d":3}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json root = J(c.root);
    // SetNodeAt changes root in place, and the value goes in as given, without passing through
    // NormalizeWrite.
    SetNodeAt(root, ParseDbPath(c.path), J(c.value));
    EXPECT_EQ(root, J(c.expected));
  }

  // Reading by path: a .priority segment reads the priority, and a missing child reads as JSON
  // null. Empty segments from leading, doubled or trailing slashes are skipped, so "/b//c/"
  // reaches b then c.
  json root = J(R"({"a":{".value":5,".priority":"p"},"b":{"c":1}})");
  EXPECT_EQ(NodeAt(root, ParseDbPath("a")), J(R"({".value":5,".priority":"p"})"));
  EXPECT_EQ(NodeAt(root, ParseDbPath("a/.priority")), "p");
  EXPECT_EQ(NodeAt(root, ParseDbPath("a/x")), json());
  EXPECT_EQ(NodeAt(root, ParseDbPath("/b//c/")), 1);
}

TEST(DatabaseTreeTest, HashesAsClientsDo) {
  struct Case {
    const char* name;
    const char* node;
    const char* hash;
  };
  // The hashes are compared verbatim. Null and an empty object both give the empty string, and 1.0
  // must hash like 1, so an integral double is treated as the integer.
  const Case cases[] = {
      {"null", "null", ""},
      {"empty object", "{}", ""},
      {"string", R"("a")", "eMfSk0nU+CieTkCbO5r7cKNp7qU="},
      {"integer", "1", "YPVfR2bXt/lcDjiQZ8pOkAd3qkQ="},
      {"double equal to an integer", "1.0", "YPVfR2bXt/lcDjiQZ8pOkAd3qkQ="},
      {"bool", "true", "E5z61QM0lN/U2WsOnusszCTkR8M="},
      {"child", R"({"a":"x"})", "Emb5oJMG73hm4wPDNEMZeb8zGMU="},
      {"integer keys first, numerically", R"({"b":"b","10":10,"9":9})", "JfVICUPfiKKz0IT/3UG4X7YUqyw="},
      {"leaf with priority", R"({".value":5,".priority":"p"})", "1yRMp++ZQJ76tYxdoS+aJTHGjUM="},
      {"children by priority", R"({"c1":{".value":"x",".priority":2},"c2":{".value":"y",".priority":1}})",
       "BjXxv1l9JWbukwQvr1svOlRbHUk="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NodeHash(J(c.node)), c.hash);
  }
}

TEST(DatabaseTreeTest, OrdersValues) {
  // The values are listed in ascending order: by type first (null, booleans, numbers, strings,
  // objects), then within each type. Each adjacent pair is compared both ways, so the order must
  // also be antisymmetric.
  const char* ascending[] = {"null", "false", "true", "-1", "0.5", "2", R"("")", R"("a")", R"({"x":1})"};
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    EXPECT_LT(CompareValues(J(ascending[i]), J(ascending[i + 1])), 0);
    EXPECT_GT(CompareValues(J(ascending[i + 1]), J(ascending[i])), 0);
  }
  // Numbers compare by value across integer and double, and a leaf wrapped with a priority
  // compares as its bare value.
  EXPECT_EQ(CompareValues(J("2"), J("2.0")), 0);
  EXPECT_EQ(CompareValues(J(R"({".value":3,".priority":1})"), J("3")), 0);
}

TEST(DatabaseTreeTest, FiltersQueries) {
  // This is the same data as scores in text form, expected back unchanged when the query narrows
  // nothing.
  const std::string all = R"({"a":{"score":3},"b":{"score":1},"c":{"score":2},"d":{"x":1}})";
  const json scores = J(R"({"a":{"score":3},"b":{"score":1},"c":{"score":2},"d":{"x":1}})");
  const json leaves = J(R"({"x":3,"y":1,"z":"s"})");
  const json prioritised = J(R"({"p1":{".value":1,".priority":2},"p2":{".value":1,".priority":1},"p3":1})");
  struct Case {
    const char* name;
    const json& data;
    const char* q;
    const char* expected;
  };
  // i picks the index (a child path, .key or .value; absent means priority). sp and ep bound the
  // start and end, with sn and en as key tie-breakers, and l is a limit kept from the start when
  // vf is l or from the end when vf is r. nlohmann's default json keeps keys sorted, so the
  // written order of an expected object is not what is checked.
  const Case cases[] = {
      {"no query takes all", scores, "{}", all.c_str()},
      {"first two by child (missing child first)", scores, R"({"i":"score","l":2,"vf":"l"})",
       R"({"d":{"x":1},"b":{"score":1}})"},
      {"start at", scores, R"({"i":"score","sp":2})", R"({"c":{"score":2},"a":{"score":3}})"},
      {"range", scores, R"({"i":"score","sp":1,"ep":2})", R"({"b":{"score":1},"c":{"score":2}})"},
      {"equal with a key", scores, R"({"i":"score","sp":1,"sn":"b","ep":1,"en":"b"})", R"({"b":{"score":1}})"},
      {"key range", scores, R"({"i":".key","sp":"b","ep":"c"})", R"({"b":{"score":1},"c":{"score":2}})"},
      {"last by key", scores, R"({"i":".key","l":1,"vf":"r"})", R"({"d":{"x":1}})"},
      {"by value", leaves, R"({"i":".value","l":2,"vf":"l"})", R"({"y":1,"x":3})"},
      {"by priority (none first)", prioritised, R"({"l":2,"vf":"l"})",
       R"({"p3":1,"p2":{".value":1,".priority":1}})"},
      {"nothing in range", scores, R"({"i":"score","sp":10})", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<DbQuery> query = DbQuery::Parse(J(c.q));
    ASSERT_TRUE(query);
    EXPECT_EQ(QueryView(c.data, *query), J(c.expected));
  }
  // A leaf has no children to trim, so a limit leaves it unchanged.
  EXPECT_EQ(QueryView(J("5"), *DbQuery::Parse(J(R"({"l":1,"vf":"l"})"))), 5) << "a leaf stays a leaf";
  // Refused queries: a negative limit, an index that is not a string, an unknown vf, an object as
  // a bound, and a query that is not an object.
  for (const char* bad : {R"({"l":-1})", R"({"i":5})", R"({"vf":"x"})", R"({"sp":{"a":1}})", "[1]"}) {
    EXPECT_FALSE(DbQuery::Parse(J(bad))) << bad;
  }
  EXPECT_EQ(DbQuery::Parse(J(R"({"i":"a/b"})"))->IndexName(), "a/b");
  EXPECT_EQ(DbQuery::Parse(J(R"({"i":".value"})"))->IndexName(), ".value");
  // Ordering by key reports an empty index name, while a child path and .value are reported as
  // written.
  EXPECT_EQ(DbQuery::Parse(J(R"({"i":".key"})"))->IndexName(), "");
}

TEST(WebSocketFramesTest, SplitsAndReassembles) {
  struct Case {
    size_t size;
    std::vector<size_t> frames;  // sizes after the count frame; empty: one frame, no count
  };
  // 16384 bytes still fit one frame. One byte more produces a count frame followed by pieces of
  // 16384 with the remainder last, for example 40000 = 16384 + 16384 + 7232.
  const Case cases[] = {{16384, {}}, {16385, {16384, 1}}, {32768, {16384, 16384}}, {40000, {16384, 16384, 7232}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string message(c.size, 'x');
    std::vector<std::string> frames = SplitIntoFrames(message);
    if (c.frames.empty()) {
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(frames[0], message);
      continue;
    }
    ASSERT_EQ(frames.size(), c.frames.size() + 1);
    // The first frame holds, as decimal text, the number of pieces that follow it.
    EXPECT_EQ(frames[0], std::to_string(c.frames.size()));
    FrameAssembler assembler;
    std::optional<std::string> whole;
    for (size_t i = 0; i < frames.size(); ++i) {
      if (i > 0) {
        EXPECT_EQ(frames[i].size(), c.frames[i - 1]);
      }
      // Every frame, the count frame included, is reported as part of a split message, and only
      // the last piece yields the reassembled message.
      FrameAssembler::Step step = assembler.Add(frames[i]);
      EXPECT_TRUE(step.part);
      EXPECT_EQ(step.message.has_value(), i + 1 == frames.size());
      if (step.message) whole = step.message;
    }
    EXPECT_EQ(whole, message);
  }

  struct CountCase {
    const char* frame;
    std::optional<int> count;
  };
  // FrameCount reads a leading number. More than six digits, zero, a negative number, text with no
  // leading digits and empty input give none, while text after the digits is ignored, so "12ab"
  // counts 12.
  const CountCase counts[] = {{"3", 3}, {"123456", 123456}, {"1234567", std::nullopt}, {"0", std::nullopt},
                              {"-1", std::nullopt}, {"12ab", 12}, {"{}", std::nullopt}, {"", std::nullopt}};
  for (const CountCase& c : counts) EXPECT_EQ(FrameCount(c.frame), c.count) << c.frame;

  FrameAssembler assembler;
  // The frame announces 99999 pieces. Maximum-size pieces then follow until the running total
  // passes kMaxMessageBytes, and the loop stops at the first step that reports too_large.
  EXPECT_TRUE(assembler.Add("99999").part);
  std::string big(kMaxFrameBytes, 'x');
  FrameAssembler::Step step;
  for (size_t sent = 0; sent <= kMaxMessageBytes && !step.too_large; sent += big.size()) step = assembler.Add(big);
  EXPECT_TRUE(step.too_large) << "pieces past the message limit are refused";
  // Refusing the oversized message resets the assembler, so a short frame that is a whole message
  // passes straight through.
  EXPECT_EQ(assembler.Add("{}").message, "{}") << "and the next frame starts afresh";
}

}  // namespace
}  // namespace quillmere::emulator
