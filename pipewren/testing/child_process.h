// Runs a piece of a test in a forked child. The standard streams, loaded
// libraries and other process-wide state that Pipewren changes stay changed
// in the child only. The child's findings travel back through a pipe, since
// its own standard streams are what the test rearranges.
#ifndef QUILLMERE_PIPEWREN_TESTING_CHILD_PROCESS_H_
#define QUILLMERE_PIPEWREN_TESTING_CHILD_PROCESS_H_

#include <functional>
#include <string>

namespace pipewren::testing {

// Collects the child's failed checks.
class ChildVerdict {
 public:
  // Records `what` when `ok` is false; returns `ok`.
  bool Expect(bool ok, const std::string& what);
  const std::string& failures() const { return failures_; }

 private:
  std::string failures_;
};

// Runs `body` in a child process and returns its failures, one per line, plus
// a line when the child did not end normally. Empty means every check held.
std::string RunInChild(const std::function<void(ChildVerdict&)>& body);

}  // namespace pipewren::testing

#endif  // QUILLMERE_PIPEWREN_TESTING_CHILD_PROCESS_H_
