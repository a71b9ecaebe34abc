// A method invocation: a name and its arguments, as carried by a method codec.
#ifndef QUILLMERE_EMBEDDING_METHOD_CALL_H_
#define QUILLMERE_EMBEDDING_METHOD_CALL_H_

#include <memory>
#include <string>
#include <utility>

namespace flutter {

template <typename T>
class MethodCall {
 public:
  // `arguments` may be null for a call without arguments.
  MethodCall(const std::string& method_name, std::unique_ptr<T> arguments)
      : method_name_(method_name), arguments_(std::move(arguments)) {}
  ~MethodCall() = default;

  MethodCall(const MethodCall&) = delete;
  MethodCall& operator=(const MethodCall&) = delete;

  const std::string& method_name() const { return method_name_; }
  const T* arguments() const { return arguments_.get(); }

 private:
  std::string method_name_;
  std::unique_ptr<T> arguments_;
};

}  // namespace flutter

#endif  // QUILLMERE_EMBEDDING_METHOD_CALL_H_
