// ScopedUndo: puts back a process-wide setting that a test changed (a
// registration, a factory, a base URL, a switch) when the scope ends, also
// when the test stops halfway because an ASSERT failed, so that one failing
// test never changes what the next one sees.
//
//   SetFetchBaseUrl("https://set.example/");
//   firebase::testing::ScopedUndo reset([] { SetFetchBaseUrl(""); });
//
// Thread rules: runs `undo` on the thread that destroys it.
#ifndef QUILLMERE_RUNTIME_TESTING_SCOPED_UNDO_H_
#define QUILLMERE_RUNTIME_TESTING_SCOPED_UNDO_H_

#include <functional>
#include <utility>

namespace firebase {
namespace testing {

class ScopedUndo {
 public:
  explicit ScopedUndo(std::function<void()> undo) : undo_(std::move(undo)) {}
  ~ScopedUndo() {
    if (undo_) undo_();
  }
  ScopedUndo(const ScopedUndo&) = delete;
  ScopedUndo& operator=(const ScopedUndo&) = delete;

 private:
  std::function<void()> undo_;
};

}  // namespace testing
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_TESTING_SCOPED_UNDO_H_
