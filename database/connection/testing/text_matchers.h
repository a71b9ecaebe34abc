// Matchers for the generated parts of log lines and ids (session ids, log
// ids), written out because GoogleTest's regular expressions on Windows
// have no bracket expressions.
#ifndef QUILLMERE_DATABASE_CONNECTION_TESTING_TEXT_MATCHERS_H_
#define QUILLMERE_DATABASE_CONNECTION_TESTING_TEXT_MATCHERS_H_

#include <string>

#include "gmock/gmock.h"

namespace firebase {
namespace database {
namespace internal {
namespace connection {
namespace testing {

// `prefix`, then one or more characters of `allowed`, then `suffix`.
MATCHER_P3(IsPrefixRunSuffix, prefix, allowed, suffix, "") {
  const std::string text = arg;
  const std::string head = prefix;
  const std::string tail = suffix;
  if (text.size() <= head.size() + tail.size()) return false;
  if (text.compare(0, head.size(), head) != 0) return false;
  if (text.compare(text.size() - tail.size(), tail.size(), tail) != 0) return false;
  const std::string run = text.substr(head.size(), text.size() - head.size() - tail.size());
  return run.find_first_not_of(std::string(allowed)) == std::string::npos;
}

}  // namespace testing
}  // namespace connection
}  // namespace internal
}  // namespace database
}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CONNECTION_TESTING_TEXT_MATCHERS_H_
