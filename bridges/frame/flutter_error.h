// How a bridge operation reports failure to the application: a code, a message
// and optional details, sent as the three-element error envelope.
#ifndef QUILLMERE_BRIDGES_FRAME_FLUTTER_ERROR_H_
#define QUILLMERE_BRIDGES_FRAME_FLUTTER_ERROR_H_

#include <string>
#include <utility>
#include <variant>

#include "embedding/encodable_value.h"

class FlutterError {
 public:
  explicit FlutterError(std::string code) : code_(std::move(code)) {}
  FlutterError(std::string code, std::string message)
      : code_(std::move(code)), message_(std::move(message)) {}
  FlutterError(std::string code, std::string message, flutter::EncodableValue details)
      : code_(std::move(code)), message_(std::move(message)), details_(std::move(details)) {}

  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  const flutter::EncodableValue& details() const { return details_; }

 private:
  std::string code_;
  std::string message_;
  flutter::EncodableValue details_;
};

// Exactly one of a value or a FlutterError.
template <typename T>
class ErrorOr {
 public:
  ErrorOr(const T& value) : v_(value) {}  // NOLINT: implicit by design
  ErrorOr(T&& value) : v_(std::move(value)) {}  // NOLINT
  ErrorOr(const FlutterError& error) : v_(error) {}  // NOLINT
  ErrorOr(FlutterError&& error) : v_(std::move(error)) {}  // NOLINT

  bool has_error() const { return std::holds_alternative<FlutterError>(v_); }
  const T& value() const { return std::get<T>(v_); }
  T&& TakeValue() && { return std::get<T>(std::move(v_)); }
  const FlutterError& error() const { return std::get<FlutterError>(v_); }

 private:
  std::variant<T, FlutterError> v_;
};

#endif  // QUILLMERE_BRIDGES_FRAME_FLUTTER_ERROR_H_
