// Per-path access rules of the emulated database, set through the control
// API in the usual rules layout:
//
//   {"rules": {".read": true,
//              "users": {"$uid": {".write": "auth.uid == $uid"}},
//              "scores": {".indexOn": ["score"]}}}
//
// A rule is one of `true`, `false` (as JSON or as text), "auth != null" or
// "auth.uid == $name" with $name a wildcard segment at or above it. Access
// cascades: a read or write of a path is allowed when a rule on the path or
// above it allows it. ".indexOn" names the children a query at that path
// may order by without a "no_index" warning. Without rules set, everything
// is allowed.
#ifndef QUILLMERE_EMULATOR_DATABASE_RULES_H_
#define QUILLMERE_EMULATOR_DATABASE_RULES_H_

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/database_tree.h"

namespace quillmere::emulator {

class DbRules {
 public:
  // Everything readable and writable, no indexes.
  DbRules();

  // The rules in `rules` (with or without the outer "rules" member), or
  // nullopt with `*error` saying what is wrong.
  static std::optional<DbRules> Parse(const nlohmann::json& rules, std::string* error);

  // `uid`: the signed-in user, nullopt when unauthenticated.
  bool CanRead(const DbPath& path, const std::optional<std::string>& uid) const;
  bool CanWrite(const DbPath& path, const std::optional<std::string>& uid) const;
  // Whether ".indexOn" at `path` names `index` (".value" included).
  bool HasIndex(const DbPath& path, const std::string& index) const;

  const nlohmann::json& source() const { return source_; }

 private:
  struct Rule {
    enum class Kind { kTrue, kFalse, kSignedIn, kUidEquals } kind = Kind::kFalse;
    std::string variable;  // kUidEquals: the wildcard, without '$'
  };
  struct Node {
    std::optional<Rule> read;
    std::optional<Rule> write;
    std::vector<std::string> index_on;
    std::map<std::string, std::shared_ptr<Node>> children;
    std::string wildcard;  // "$name" child, or empty
    std::shared_ptr<Node> wildcard_child;
  };

  static bool ParseNode(const nlohmann::json& in, std::vector<std::string>& variables, int depth, Node* out,
                        std::string* error);
  static bool ParseRule(const nlohmann::json& in, const std::vector<std::string>& variables, Rule* out,
                        std::string* error);
  bool Allowed(const DbPath& path, const std::optional<std::string>& uid, bool write) const;

  std::shared_ptr<Node> root_;
  nlohmann::json source_;
};

}  // namespace quillmere::emulator

#endif  // QUILLMERE_EMULATOR_DATABASE_RULES_H_
