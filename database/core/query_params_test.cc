/*
 * Tests pin down the query orderings and helpers: ValueOrder across value kinds and mixed
 * integer/double numbers, KeyOrder against HashKeyOrder, IndexOrder for each OrderBy with the
 * minimum and maximum posts, QueryParams' derived values and comparisons, the listen wire map,
 * bound posts, the builders' refusals with their log lines, and node hashes against fixed
 * fixtures. Each table-driven case runs under SCOPED_TRACE so a failure names its case. Builder
 * cases capture the log one case at a time, so a refusal must log exactly one line and an
 * acceptance none.
 */
#include "database/core/query_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include <string>
#include <vector>

#include "database/core/node.h"
#include "database/core/node_hash.h"
#include "database/core/ordering.h"
#include "runtime/log.h"
#include "runtime/testing/scoped_log_capture.h"
#include "database/core/testing/variant_printer.h"
#include "runtime/variant_json.h"

namespace firebase {
namespace database {
namespace internal {
namespace {

// Builds test values from JSON text, so maps, arrays and the ".value"/".priority" wrapper keys can
// be written inline.
Variant Json(const char* text) { return ::firebase::JsonToVariant(text); }

TEST(OrderingTest, ValueOrderRanksKinds) {
  // Each value sorts strictly before every later one.
  std::vector<Variant> ascending = {
      MinNode(), Variant(), Variant(false), Variant(true), Variant(-1), Variant(0.5),
      Variant(2), Variant(std::nan("")), Variant(std::string()), Variant("a"),
      Json(R"({"x": 1})"), MaxNode(),
      Json("[1]")};
  // Checks every ordered pair in both directions and against itself, so a sign error in either
  // argument order shows up; the vector order is the expected total order, e.g. index 4 (-1)
  // against index 6 (2) must be negative.
  for (size_t i = 0; i < ascending.size(); ++i) {
    for (size_t j = 0; j < ascending.size(); ++j) {
      SCOPED_TRACE(std::to_string(i) + " vs " + std::to_string(j));
      int order = ValueOrder(ascending[i], ascending[j]);
      if (i < j) {
        EXPECT_LT(order, 0);
      } else if (i == j) {
        EXPECT_EQ(order, 0);
      } else {
        EXPECT_GT(order, 0);
      }
    }
  }
  // Equal numbers compare equal across integer and double forms, and NaN equals NaN, which keeps
  // the order total.
  EXPECT_EQ(ValueOrder(Variant(2), Variant(2.0)), 0);
  EXPECT_EQ(ValueOrder(Variant(std::nan("")), Variant(std::nan(""))), 0);

  // Integers meet doubles exactly: rounded through a double, 2^53 + 1 would
  // equal 2^53.0 while 2^53 is below it, and a sorted index breaks.
  const int64_t two_to_53 = int64_t{1} << 53;
  // Each case gives the expected sign of a against b; the loop also checks that b against a gives
  // the negation, so an asymmetric comparison fails.
  struct NumberCase {
    const char* name;
    Variant a;
    Variant b;
    int order;
  } numbers[] = {
      {"2^53 + 1 above 2^53.0", Variant(two_to_53 + 1), Variant(static_cast<double>(two_to_53)), 1},
      {"2^53 equals 2^53.0", Variant(two_to_53), Variant(static_cast<double>(two_to_53)), 0},
      {"largest integer below 2^63.0", Variant(INT64_MAX), Variant(9223372036854775808.0), -1},
      {"smallest integer equals -2^63.0", Variant(INT64_MIN), Variant(-9223372036854775808.0), 0},
      {"below -2^63.0 comes first", Variant(-1e19), Variant(INT64_MIN), -1},
      {"fractions between integers", Variant(-2), Variant(-1.5), -1},
      {"a fraction above its integer", Variant(3.25), Variant(3), 1},
      {"NaN after every number", Variant(std::nan("")), Variant(INT64_MAX), 1},
      {"infinity before NaN", Variant(HUGE_VAL), Variant(std::nan("")), -1},
  };
  for (const NumberCase& c : numbers) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValueOrder(c.a, c.b), c.order);
    EXPECT_EQ(ValueOrder(c.b, c.a), -c.order);
  }
  // Two maps compare equal whatever their content, and a wrapped value with a priority orders like
  // its bare ".value", so the priority takes no part in the value order.
  EXPECT_EQ(ValueOrder(Json(R"({"a": 1})"), Json(R"({"b": 2})")), 0);
  EXPECT_EQ(ValueOrder(Json(R"({".value": 3, ".priority": 1})"), Variant(3)), 0);
}

TEST(OrderingTest, KeyAndHashKeyOrders) {
  // key_order and hash_order are expected signs for the same pair: KeyOrder ranks "10" before "9"
  // and "01" before "1", as text does, while HashKeyOrder ranks both pairs the other way; both put
  // "[MIN_KEY]" first and "[MAX_KEY]" last.
  struct Case {
    Variant a;
    Variant b;
    int key_order;
    int hash_order;
  } cases[] = {
      {Variant("a"), Variant("a"), 0, 0},
      {Variant("a"), Variant("b"), -1, -1},
      {Variant("[MIN_KEY]"), Variant("!"), -1, -1},
      {Variant("~"), Variant("[MAX_KEY]"), -1, -1},
      {Variant("10"), Variant("9"), -1, 1},
      {Variant("9"), Variant("b"), -1, -1},
      {Variant("1"), Variant("01"), 1, -1},
      {Variant("-5"), Variant("3"), -1, -1},
      {Variant(int64_t{3}), Variant("a"), -1, -1},
      {Variant(int64_t{10}), Variant(int64_t{9}), 1, 1},
  };
  // Only the sign is checked, since the orders may return any negative or positive value.
  auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.AsString().string_value() + std::string(" vs ") + c.b.AsString().string_value());
    EXPECT_EQ(sign(KeyOrder(c.a, c.b)), c.key_order);
    EXPECT_EQ(sign(KeyOrder(c.b, c.a)), -c.key_order);
    EXPECT_EQ(sign(HashKeyOrder(c.a, c.b)), c.hash_order);
    EXPECT_EQ(sign(HashKeyOrder(c.b, c.a)), -c.hash_order);
  }
}

// Params with only the ordering set; child matters only for kOrderByChild and stays empty
// otherwise.
QueryParams Ordered(QueryParams::OrderBy order_by, const char* child = "") {
  QueryParams params;
  params.order_by = order_by;
  params.order_by_child = child;
  return params;
}

TEST(OrderingTest, IndexOrderFallsBackToKeysAndKeepsSentinelsOutside) {
  std::vector<QueryParams> orderings = {
      Ordered(QueryParams::kOrderByPriority), Ordered(QueryParams::kOrderByChild, "c"),
      Ordered(QueryParams::kOrderByKey), Ordered(QueryParams::kOrderByValue)};
  // The posts mix a plain number, a priority-wrapped map and a ".value" node with a string
  // priority; the last borrows the minimum key with a null node yet must still sort after MinPost,
  // so that sentinel rests on more than its key.
  std::vector<Post> posts = {
      {Variant("a"), Variant(1)},
      {Variant("b"), Json(R"({"c": 5, ".priority": 3})")},
      {Variant("c"), Json(R"({".value": "s", ".priority": "p"})")},
      {Variant("[MIN_KEY]"), Variant()},
  };
  for (const QueryParams& params : orderings) {
    SCOPED_TRACE(params.order_by);
    for (const Post& post : posts) {
      EXPECT_LT(IndexOrder(params, MinPost(), post), 0);
      EXPECT_GT(IndexOrder(params, MaxPost(), post), 0);
      EXPECT_GT(IndexOrder(params, post, MinPost()), 0);
      EXPECT_EQ(IndexOrder(params, post, post), 0);
    }
    // Identical ordering values: the key decides.
    EXPECT_LT(IndexOrder(params, Post(Variant("x"), Variant(1)), Post(Variant("y"), Variant(1))),
              0);
    EXPECT_LT(IndexOrder(params, MinPost(), MaxPost()), 0);
  }
  QueryParams by_value = Ordered(QueryParams::kOrderByValue);
  // Under value order 2 sorts after 1 even though key "a" comes before "b".
  EXPECT_GT(IndexOrder(by_value, Post(Variant("a"), Variant(2)), Post(Variant("b"), Variant(1))), 0);
  QueryParams by_child = Ordered(QueryParams::kOrderByChild, "c");
  // A node lacking the ordering child sorts before one that has it, here despite key "z" being
  // after "a".
  EXPECT_LT(IndexOrder(by_child, Post(Variant("z"), Json("{}")), Post(Variant("a"), Json(R"({"c": 1})"))),
            0);
  QueryParams by_priority = Ordered(QueryParams::kOrderByPriority);
  // posts[0] has no priority and sorts before posts[1] with priority 3; posts[2]'s string priority
  // "p" sorts after that number.
  EXPECT_LT(IndexOrder(by_priority, posts[0], posts[1]), 0);
  EXPECT_GT(IndexOrder(by_priority, posts[2], posts[1]), 0);
}

TEST(QueryParamsTest, DerivedValuesAndOrdering) {
  QueryParams params;
  EXPECT_TRUE(params.LoadsAllData());
  EXPECT_TRUE(params.IsDefault());
  EXPECT_EQ(params.StartName(), "[MIN_KEY]");
  EXPECT_EQ(params.EndName(), "[MAX_KEY]");
  QueryParams by_key = Ordered(QueryParams::kOrderByKey);
  EXPECT_TRUE(by_key.LoadsAllData());
  EXPECT_FALSE(by_key.IsDefault());

  // An equal bound counts as both start and end, and its key refines both sides.
  QueryParams equal = params;
  equal.equal_value = Variant(3);
  equal.equal_child_key = "k";
  EXPECT_TRUE(equal.HasStart());
  EXPECT_TRUE(equal.HasEnd());
  EXPECT_EQ(equal.StartValue(), Variant(3));
  EXPECT_EQ(equal.StartName(), "k");
  EXPECT_EQ(equal.EndName(), "k");
  EXPECT_FALSE(equal.LoadsAllData());

  QueryParams limited = LimitToLast(params, 2);
  EXPECT_FALSE(limited.LoadsAllData());
  // Each changed copy sorts after the default by Compare's field order: order_by 0 before 2, an
  // unset equal_value before a set one, limit_last 0 before 2.
  EXPECT_LT(params, limited);
  EXPECT_LT(params, equal);
  EXPECT_LT(params, by_key);
  EXPECT_NE(params, limited);
  EXPECT_EQ(LimitToLast(params, 2), limited);
  QuerySpec a(Path("a"), limited);
  QuerySpec b(Path("b"), params);
  // Paths are compared first, so path "a" with a limit sorts before path "b" with defaults.
  EXPECT_LT(a, b);
  EXPECT_EQ(MakeDefaultQuerySpec(Path("b")), b);
}

TEST(QueryParamsTest, WireParameters) {
  struct Case {
    const char* name;
    QueryParams params;
    const char* expected;
  };
  QueryParams key_from_a_last_3 = Ordered(QueryParams::kOrderByKey);
  key_from_a_last_3.start_value = Variant("a");
  key_from_a_last_3.limit_last = 3;
  // The child path "/x//y/" must go out as "x/y", so empty segments and edge slashes drop, while
  // an empty child path goes out as "/".
  QueryParams child_range = Ordered(QueryParams::kOrderByChild, "/x//y/");
  child_range.start_value = Variant(1);
  child_range.start_child_key = "s";
  child_range.end_value = Variant(5);
  child_range.end_child_key = "e";
  child_range.limit_first = 2;
  QueryParams equal_by_value = Ordered(QueryParams::kOrderByValue);
  equal_by_value.equal_value = Variant(true);
  equal_by_value.equal_child_key = "k";
  QueryParams root_child = Ordered(QueryParams::kOrderByChild, "");
  // Per these maps, limit_last yields "l" with "vf": "r" and limit_first "l" with "vf": "l"; keys
  // appear only when set, an equal bound fills sp/ep and sn/en alike, and default params send an
  // empty map.
  Case cases[] = {
      {"default", QueryParams(), "{}"},
      {"key", key_from_a_last_3, R"({"sp": "a", "l": 3, "vf": "r", "i": ".key"})"},
      {"child", child_range,
       R"({"sp": 1, "sn": "s", "ep": 5, "en": "e", "l": 2, "vf": "l", "i": "x/y"})"},
      {"equal", equal_by_value,
       R"({"sp": true, "ep": true, "sn": "k", "en": "k", "i": ".value"})"},
      {"root child", root_child, R"({"i": "/"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetWireProtocolParams(c.params), Json(c.expected));
  }
}

TEST(QueryParamsTest, Posts) {
  QueryParams by_priority;
  by_priority.start_value = Variant(1);
  // A priority bound becomes a node carrying only that priority, named by the minimum key because
  // no start key was given.
  EXPECT_EQ(GetStartPost(by_priority), Post(Variant("[MIN_KEY]"), Json(R"({".priority": 1})")));
  EXPECT_EQ(GetEndPost(by_priority), MaxPost());
  QueryParams by_child = Ordered(QueryParams::kOrderByChild, "a/b");
  by_child.end_value = Variant("z");
  by_child.end_child_key = "k";
  // The child path "a/b" nests the bound value as {"a": {"b": "z"}}, and the given end key names
  // the post.
  EXPECT_EQ(GetEndPost(by_child), Post(Variant("k"), Json(R"({"a": {"b": "z"}})")));
  QueryParams by_key = Ordered(QueryParams::kOrderByKey);
  by_key.equal_value = Variant("m");
  // Under key order the bound value itself becomes the post's key with a null node; the equal
  // value serves as the start.
  EXPECT_EQ(GetStartPost(by_key), Post(Variant("m"), Variant()));
  QueryParams by_value = Ordered(QueryParams::kOrderByValue);
  by_value.start_value = Variant(3);
  EXPECT_EQ(GetStartPost(by_value), Post(Variant("[MIN_KEY]"), Variant(3)));
  EXPECT_EQ(GetStartPost(QueryParams()), MinPost());
}

// The URL the builders quote in their value-type refusals.
constexpr char kUrl[] = "https://db.example/items";
// Exact texts logged by the key and priority checks; whole lines are compared, so any wording
// change fails here.
constexpr char kOrderByKeyText[] =
    "You must use StartAt(String value), EndAt(String value) or EqualTo(String value) in "
    "combination with orderByKey(). Other type of values or using the version with 2 "
    "parameters is not supported";
constexpr char kOrderByPriorityText[] =
    "When using orderByPriority(), values provided to StartAt(), EndAt(), or EqualTo() must be "
    "valid priorities.";

TEST(QueryParamsTest, BuilderChecks) {
  QueryParams by_key = OrderByKey(QueryParams());
  QueryParams by_value = OrderByValue(QueryParams());
  // A start and an end already set under value order, used by the repeated-bound cases.
  QueryParams started = *StartAt(by_value, Variant(1), kUrl);
  QueryParams ended = *EndAt(by_value, Variant(1), kUrl);
  // Per the cases, only the plain StartAt and EndAt refuse a second bound; the keyed StartAt and
  // EqualTo after a start are accepted.
  struct Case {
    const char* name;
    std::function<std::optional<QueryParams>()> build;
    const char* log;  // null: accepted without a log line
  } cases[] = {
      {"start 5 by key", [&] { return StartAt(by_key, Variant(5), kUrl); }, kOrderByKeyText},
      {"start a,k by key", [&] { return StartAt(by_key, Variant("a"), "k", kUrl); },
       kOrderByKeyText},
      {"start a by key", [&] { return StartAt(by_key, Variant("a"), kUrl); }, nullptr},
      {"end 1 by key", [&] { return EndAt(by_key, Variant(1), kUrl); }, kOrderByKeyText},
      {"equal a by key", [&] { return EqualTo(by_key, Variant("a"), kUrl); }, nullptr},
      {"start true by priority", [&] { return StartAt(QueryParams(), Variant(true), kUrl); },
       kOrderByPriorityText},
      {"end 2 by priority", [&] { return EndAt(QueryParams(), Variant(2), kUrl); }, nullptr},
      {"start twice", [&] { return StartAt(started, Variant(2), kUrl); },
       "Can't Call StartAt() or EqualTo() multiple times"},
      {"start with key twice", [&] { return StartAt(started, Variant(2), "k", kUrl); }, nullptr},
      {"end twice", [&] { return EndAt(ended, Variant(2), kUrl); },
       "Can't Call EndAt() or EqualTo() multiple times"},
      {"equal after start", [&] { return EqualTo(started, Variant(2), kUrl); }, nullptr},
      {"start map", [&] { return StartAt(by_value, Json(R"({"a": 1})"), kUrl); },
       "Query::StartAt(): Only strings, numbers, and boolean values are allowed. (URL = "
       "https://db.example/items)"},
      {"start map with key", [&] { return StartAt(by_value, Json("[1]"), "k", kUrl); },
       "Query::StartAt: Only strings, numbers, and boolean values are allowed. (URL = "
       "https://db.example/items)"},
      {"end map", [&] { return EndAt(by_value, Json("{}"), kUrl); },
       "Query::EndAt: Only strings, numbers, and boolean values are allowed. (URL = "
       "https://db.example/items)"},
      {"equal map", [&] { return EqualTo(by_value, Json("{}"), "k", kUrl); },
       "Query::EqualTo: Only strings, numbers, and boolean values are allowed. (URL = "
       "https://db.example/items)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture per case, so each build's lines are counted alone.
    firebase::testing::ScopedLogCapture log;
    std::optional<QueryParams> built = c.build();
    // Lines from verbose level up are counted, so an accepted build must log nothing at any level.
    std::vector<std::string> lines = log.AtLeast(kLogLevelVerbose);
    if (c.log == nullptr) {
      EXPECT_TRUE(built.has_value());
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_FALSE(built.has_value());
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], c.log);
    }
  }
  // A start key can be cleared again; ordering by key afterwards is not
  // checked again.
  QueryParams keyed = *StartAt(by_value, Variant(1), "k", kUrl);
  EXPECT_EQ(keyed.start_child_key, "k");
  EXPECT_FALSE(StartAt(keyed, Variant(1), nullptr, kUrl)->start_child_key.has_value());
  EXPECT_EQ(OrderByKey(keyed).order_by, QueryParams::kOrderByKey);
  EXPECT_EQ(OrderByChild(QueryParams(), "a/b").order_by_child, "a/b");
  EXPECT_EQ(LimitToFirst(QueryParams(), 4).limit_first, 4u);
  EXPECT_EQ(OrderByPriority(by_key).order_by, QueryParams::kOrderByPriority);
}

// Fixtures from an independent script over the hash text:
//   python3 -c 'import hashlib,base64,struct
//   h=lambda r: base64.b64encode(hashlib.sha1(r.encode()).digest()).decode() if r else ""
//   num=lambda x: "number:"+struct.pack(">d",float(x)).hex()
//   one=h(num(1)); print(h("string:a"), one, h("boolean:true"), h(num(0.5)), h(num(-1)))
//   print(h(":9:"+one+":10:"+one+":b:"+one), h("priority:"+num(2)+":string:x"))
//   ha=h("priority:string:z:"+num(1)); hb=h("priority:string:y:"+num(2))
//   print(h(":b:"+hb+":a:"+ha), h(":x:"+h(":y:"+h("string:z"))))'
TEST(NodeHashTest, MatchesIndependentFixtures) {
  // A null representation skips that check and keeps only the hash check.
  struct Case {
    const char* json;
    const char* representation;
    const char* hash;
  } cases[] = {
      {"null", "", ""},
      {"{}", "", ""},
      {"\"a\"", "string:a", "eMfSk0nU+CieTkCbO5r7cKNp7qU="},
      {"1", "number:3ff0000000000000", "YPVfR2bXt/lcDjiQZ8pOkAd3qkQ="},
      {"1.0", "number:3ff0000000000000", "YPVfR2bXt/lcDjiQZ8pOkAd3qkQ="},
      {"true", "boolean:true", "E5z61QM0lN/U2WsOnusszCTkR8M="},
      {"0.5", "number:3fe0000000000000", "u83SjUmpQucleXhADEt2TUBMwAE="},
      {"-1", "number:bff0000000000000", "dMw8oUBNk57KCeIcgAKXVS2BfB0="},
      {R"({"b": 1, "10": 1, "9": 1})",
       ":9:YPVfR2bXt/lcDjiQZ8pOkAd3qkQ=:10:YPVfR2bXt/lcDjiQZ8pOkAd3qkQ=:b:YPVfR2bXt/"
       "lcDjiQZ8pOkAd3qkQ=",
       "1RkZ43q2U7SXipZHDpZYVjHLwio="},
      {R"({".value": "x", ".priority": 2})", "priority:number:4000000000000000:string:x",
       "kTpOzxZ4JcDwNVXA0hqfx076aC4="},
      {R"({"a": {".value": 1, ".priority": "z"}, "b": {".value": 2, ".priority": "y"}})",
       nullptr, "8JyrTFOIGm1wIRy3ZvxrL3m/Q8A="},
      {R"({"x": {"y": "z"}, "empty": {}})", nullptr, "iTY7cBvLiXf8AgtEbQEXfIFT+o8="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Variant node = Json(c.json);
    if (c.representation) {
      EXPECT_EQ(GetHashRepresentation(node), c.representation);
    }
    EXPECT_EQ(GetHash(node), c.hash);
  }
  // Different leaves hash differently, and an array hashes the same as the map keyed by its
  // indices.
  EXPECT_NE(GetHash(Variant("a")), GetHash(Variant("b")));
  EXPECT_EQ(GetHash(Json("[true]")), GetHash(Json(R"({"0": true})")));
}

}  // namespace
}  // namespace internal
}  // namespace database
}  // namespace firebase
