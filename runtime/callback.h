// Callback objects: small units of work that a Scheduler runs on its worker
// thread. A Callback is created by the code that schedules it, owned by the
// scheduler from then on, run at most once per due time, and destroyed on the
// worker thread (or, for requests still queued when the scheduler stops, on
// the thread that stops it).
//
// Bound values are copied in when the callback is built. Work that refers to
// an object which may die first binds a SafeReference to it
// (runtime/safe_reference.h), never a raw pointer.
#ifndef QUILLMERE_RUNTIME_CALLBACK_H_
#define QUILLMERE_RUNTIME_CALLBACK_H_

#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "runtime/log.h"

namespace firebase {
namespace callback {

class Callback {
 public:
  virtual ~Callback() = default;
  virtual void Run() = 0;
};

// A plain function with up to four arguments bound at construction. The
// function receives the stored copies (as lvalues, so reference parameters
// bind to them).
template <typename... Args>
class CallbackVariadic : public Callback {
 public:
  static_assert(sizeof...(Args) <= 4, "at most four bound arguments");
  using Function = void (*)(Args...);

  template <typename... Bound>
  explicit CallbackVariadic(Function function, Bound&&... bound)
      : function_(function), arguments_(std::forward<Bound>(bound)...) {}

  void Run() override {
    if (function_ != nullptr) std::apply(function_, arguments_);
  }

 private:
  Function function_;
  std::tuple<std::decay_t<Args>...> arguments_;
};

// Builds a CallbackVariadic whose argument types come from `function`.
template <typename... Args, typename... Bound>
Callback* NewCallback(void (*function)(Args...), Bound&&... bound) {
  return new CallbackVariadic<Args...>(function, std::forward<Bound>(bound)...);
}

// A function taking one value; each run passes a copy of the stored value.
template <typename T>
class CallbackValue1 : public Callback {
 public:
  using Function = void (*)(T);
  CallbackValue1(const T& value, Function function) : value_(value), function_(function) {}

  void Run() override {
    if (function_ != nullptr) function_(value_);
  }

 private:
  T value_;
  Function function_;
};

// A function taking two values, passed as copies.
template <typename T1, typename T2>
class CallbackValue2 : public Callback {
 public:
  using Function = void (*)(T1, T2);
  CallbackValue2(const T1& value1, const T2& value2, Function function)
      : value1_(value1), value2_(value2), function_(function) {}

  void Run() override {
    if (function_ != nullptr) function_(value1_, value2_);
  }

 private:
  T1 value1_;
  T2 value2_;
  Function function_;
};

// A function object taking nothing. Running an empty one is a programming
// error, logged at assert level; nothing else happens.
class CallbackStdFunction : public Callback {
 public:
  explicit CallbackStdFunction(std::function<void()> function) : function_(std::move(function)) {}

  void Run() override {
    if (!function_) {
      LogAssert("CallbackStdFunction run without a function");
      return;
    }
    function_();
  }

 private:
  std::function<void()> function_;
};

}  // namespace callback
}  // namespace firebase

#endif  // QUILLMERE_RUNTIME_CALLBACK_H_
