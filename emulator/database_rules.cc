/*
 * Parses database security rules into a tree of Nodes: constant rules, signed-in rules,
 * uid-equals-wildcard rules and .indexOn lists. It then answers read, write and index queries by
 * walking a path down that tree. Parse unwraps an optional {"rules": ...} envelope, and ParseNode
 * recurses through children while keeping a stack of the wildcard names in scope. ParseRule turns
 * each .read or .write value into a Rule. Allowed descends segment by segment, preferring a
 * literal child over the wildcard, binds each wildcard to the segment it matched, and grants as
 * soon as any node on the way grants.
 */
#include "emulator/database_rules.h"

#include <algorithm>

namespace quillmere::emulator {
namespace {

using nlohmann::json;

// Deepest nesting allowed; ParseNode counts one level per child or wildcard, so this bounds its
// recursion.
constexpr int kMaxRulesDepth = 64;

// The text with runs of white space reduced to one blank and none at the ends.
std::string Squeeze(const std::string& text) {
  // Collapses blanks so that "auth  !=  null" equals "auth != null"; "auth !=null" still matches
  // neither accepted spelling.
  std::string out;
  for (char c : text) {
    bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (blank) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

// With no rules given, everything may be read and written: the root grants both, and source_
// records the same tree.
DbRules::DbRules() : root_(std::make_shared<Node>()), source_({{"rules", {{".read", true}, {".write", true}}}}) {
  root_->read = Rule{Rule::Kind::kTrue, ""};
  root_->write = Rule{Rule::Kind::kTrue, ""};
}

std::optional<DbRules> DbRules::Parse(const json& rules, std::string* error) {
  // A single-key object named rules is treated as the envelope and unwrapped; any other value is
  // the tree itself. source_ always stores the tree re-wrapped.
  const json& tree = rules.is_object() && rules.size() == 1 && rules.contains("rules") ? rules["rules"] : rules;
  auto root = std::make_shared<Node>();
  std::vector<std::string> variables;
  // variables starts empty, so rules at the root can name no wildcard.
  if (!ParseNode(tree, variables, 0, root.get(), error)) return std::nullopt;
  DbRules parsed;
  parsed.root_ = std::move(root);
  parsed.source_ = json{{"rules", tree}};
  return parsed;
}

bool DbRules::ParseNode(const json& in, std::vector<std::string>& variables, int depth, Node* out,
                        std::string* error) {
  if (!in.is_object()) {
    *error = "a rules node must be an object";
    return false;
  }
  // Checked after the object test, so nesting past 64 levels is refused even for an empty object.
  if (depth > kMaxRulesDepth) {
    *error = "rules nested too deep";
    return false;
  }
  for (auto it = in.begin(); it != in.end(); ++it) {
    const std::string& key = it.key();
    if (key == ".read" || key == ".write") {
      Rule rule;
      if (!ParseRule(*it, variables, &rule, error)) return false;
      (key == ".read" ? out->read : out->write) = rule;
    } else if (key == ".indexOn") {
      const json& index = *it;
      // Accepts a single string or an array of strings; either adds to index_on in order.
      if (index.is_string()) {
        out->index_on.push_back(index.get<std::string>());
      } else if (index.is_array() &&
                 std::all_of(index.begin(), index.end(), [](const json& v) { return v.is_string(); })) {
        for (const json& name : index) out->index_on.push_back(name.get<std::string>());
      } else {
        *error = "\".indexOn\" must be a string or an array of strings";
        return false;
      }
    } else if (!key.empty() && key[0] == '.') {
      *error = "unsupported rule \"" + key + "\"";
      return false;
    } else if (!key.empty() && key[0] == '$') {
      // A node has one wildcard slot, so a second $ key in the same object is refused.
      if (!out->wildcard.empty()) {
        *error = "two wildcards side by side: " + out->wildcard + " and " + key;
        return false;
      }
      out->wildcard = key;
      out->wildcard_child = std::make_shared<Node>();
      // The name without $ is in scope only while the wildcard's subtree is parsed, so only rules
      // beneath it may refer to it; a .read beside the $ key cannot.
      variables.push_back(key.substr(1));
      bool ok = ParseNode(*it, variables, depth + 1, out->wildcard_child.get(), error);
      variables.pop_back();
      if (!ok) return false;
    } else {
      auto child = std::make_shared<Node>();
      // An empty key is refused before recursing, and its message is set here; a failed child
      // keeps the child's own message.
      if (key.empty() || !ParseNode(*it, variables, depth + 1, child.get(), error)) {
        if (key.empty()) *error = "an empty key in the rules";
        return false;
      }
      out->children[key] = std::move(child);
    }
  }
  return true;
}

bool DbRules::ParseRule(const json& in, const std::vector<std::string>& variables, Rule* out, std::string* error) {
  if (in.is_boolean()) {
    out->kind = in.get<bool>() ? Rule::Kind::kTrue : Rule::Kind::kFalse;
    return true;
  }
  if (in.is_string()) {
    // Strings are matched as whole texts after Squeeze, and a string spelling true or false counts
    // as that boolean.
    std::string text = Squeeze(in.get<std::string>());
    if (text == "true" || text == "false") {
      out->kind = text == "true" ? Rule::Kind::kTrue : Rule::Kind::kFalse;
      return true;
    }
    if (text == "auth != null" || text == "auth!=null") {
      out->kind = Rule::Kind::kSignedIn;
      return true;
    }
    for (std::string_view prefix : {"auth.uid == $", "auth.uid==$"}) {
      // For "auth.uid == $uid", the name after $ must be a wildcard in scope, which guarantees
      // Allowed finds it bound later.
      if (text.compare(0, prefix.size(), prefix) == 0) {
        std::string name = text.substr(prefix.size());
        if (std::find(variables.begin(), variables.end(), name) == variables.end()) {
          *error = "\"" + text + "\" names no wildcard above it";
          return false;
        }
        out->kind = Rule::Kind::kUidEquals;
        out->variable = name;
        return true;
      }
    }
  }
  *error = "unsupported rule " + in.dump() +
           " (true, false, \"auth != null\" or \"auth.uid == $wildcard\")";
  return false;
}

// Checks each node's rule before descending, so a grant on an ancestor covers every path beneath
// it, while kFalse or an unmet condition does not stop a deeper node from granting. Example: with
// {"users": {"$uid": {".write": "auth.uid == $uid"}}}, writing users/alice as uid alice passes
// root and users with no rule, binds uid to alice and grants at depth 2. As uid bob, it returns
// false at the path's end.
bool DbRules::Allowed(const DbPath& path, const std::optional<std::string>& uid, bool write) const {
  std::map<std::string, std::string> bound;
  const Node* node = root_.get();
  for (size_t depth = 0;; ++depth) {
    const std::optional<Rule>& rule = write ? node->write : node->read;
    if (rule) {
      switch (rule->kind) {
        case Rule::Kind::kTrue:
          return true;
        case Rule::Kind::kFalse:
          break;
        case Rule::Kind::kSignedIn:
          if (uid) return true;
          break;
        case Rule::Kind::kUidEquals:
          if (uid && bound[rule->variable] == *uid) return true;
          break;
      }
    }
    // Past the last segment without a grant, or at a segment with neither a matching child nor a
    // wildcard, the answer is no.
    if (depth == path.size()) return false;
    const std::string& segment = path[depth];
    auto child = node->children.find(segment);
    if (child != node->children.end()) {
      node = child->second.get();
    } else if (node->wildcard_child) {
      // Bindings are keyed by the name without $, matching Rule::variable as ParseRule stored it.
      bound[node->wildcard.substr(1)] = segment;
      node = node->wildcard_child.get();
    } else {
      return false;
    }
  }
}

bool DbRules::CanRead(const DbPath& path, const std::optional<std::string>& uid) const {
  return Allowed(path, uid, false);
}

bool DbRules::CanWrite(const DbPath& path, const std::optional<std::string>& uid) const {
  return Allowed(path, uid, true);
}

// Follows the same literal-before-wildcard descent as Allowed, but only the node the whole path
// ends on counts; indexes on ancestors do not.
bool DbRules::HasIndex(const DbPath& path, const std::string& index) const {
  const Node* node = root_.get();
  for (const std::string& segment : path) {
    auto child = node->children.find(segment);
    if (child != node->children.end()) {
      node = child->second.get();
    } else if (node->wildcard_child) {
      node = node->wildcard_child.get();
    } else {
      return false;
    }
  }
  return std::find(node->index_on.begin(), node->index_on.end(), index) != node->index_on.end();
}

}  // namespace quillmere::emulator
