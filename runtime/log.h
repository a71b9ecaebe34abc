// Process-wide logging: one global log function with a global level and a
// replaceable sink, plus chains of Logger objects (one per App, others per
// client) that end in the process SystemLogger.
//
// Thread rules: the global functions may be called from any thread; formatting
// and the sink call happen under one recursive mutex, so lines never
// interleave. Logger levels are plain integers without synchronisation, as
// loggers are configured before they are shared.
#ifndef QUILLMERE_RUNTIME_LOG_H_
#define QUILLMERE_RUNTIME_LOG_H_

#include <cstdarg>

namespace firebase {

enum LogLevel {
  kLogLevelVerbose = 0,
  kLogLevelDebug = 1,
  kLogLevelInfo = 2,
  kLogLevelWarning = 3,
  kLogLevelError = 4,
  kLogLevelAssert = 5,
};

// Receives every message at or above the global level, already formatted and
// cut to at most 511 characters. Called with the global log mutex held.
using LogCallback = void (*)(LogLevel level, const char* message, void* callback_data);

// Formats and delivers one message when `level` >= the global level.
void LogMessageV(LogLevel level, const char* format, va_list args);
void LogMessage(LogLevel level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void LogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// With the default sink this ends the process after writing the message.
void LogAssert(const char* format, ...) __attribute__((format(printf, 1, 2)));

void SetLogLevel(LogLevel level);
LogLevel GetLogLevel();

// Replaces the sink; a null callback restores the default sink, which writes
// to the platform output and aborts on assert-level messages.
void LogSetCallback(LogCallback callback, void* callback_data);
// Returns the current sink and stores its user data in *callback_data, which
// must not be null (an assertion).
LogCallback LogGetCallback(void** callback_data);

// The default sink, exposed so that a replacement can delegate to it.
void DefaultLogCallback(LogLevel level, const char* message, void* callback_data);

// Writes prefix + message + newline to standard output and, on platforms that
// have one, to the debugger output.
void PlatformLogOutput(LogLevel level, const char* message);

// The output prefix of a level, such as "INFO: ".
const char* LogLevelPrefix(LogLevel level);

class LoggerBase {
 public:
  virtual ~LoggerBase();
  virtual void SetLogLevel(LogLevel level) = 0;
  virtual LogLevel GetLogLevel() const = 0;
  // Delivers the message when this logger lets `level` through.
  virtual void LogMessageV(LogLevel level, const char* format, va_list args) const = 0;

  void LogDebug(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void LogInfo(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void LogWarning(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void LogError(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void LogAssert(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void LogMessage(LogLevel level, const char* format, ...) const
      __attribute__((format(printf, 3, 4)));

 private:
  void FilterAndLog(LogLevel level, const char* format, va_list args) const;
};

// Forwards to its parent whatever passes both its own level and the parent's.
class Logger : public LoggerBase {
 public:
  explicit Logger(const LoggerBase* parent, LogLevel level = kLogLevelInfo)
      : parent_(parent), level_(level) {}

  void SetLogLevel(LogLevel level) override { level_ = level; }
  LogLevel GetLogLevel() const override { return level_; }
  void LogMessageV(LogLevel level, const char* format, va_list args) const override;

 private:
  const LoggerBase* parent_;
  LogLevel level_;
};

// The root of every logger chain: its level is the global level.
class SystemLogger : public LoggerBase {
 public:
  static SystemLogger& Get();

  void SetLogLevel(LogLevel level) override { firebase::SetLogLevel(level); }
  LogLevel GetLogLevel() const override { return firebase::GetLogLevel(); }
  void LogMessageV(LogLevel level, const char* format, va_list args) const override {
    firebase::LogMessageV(level, format, args);
  }
};

}  // namespace firebase

// Programming errors: the failed condition is logged at assert level. With
// the default sink the process ends; with a replaced sink execution goes on.
#define FIREBASE_ASSERT(condition)                   \
  do {                                               \
    if (!(condition)) ::firebase::LogAssert("%s", #condition); \
  } while (false)

#define FIREBASE_ASSERT_MESSAGE(condition, ...)      \
  do {                                               \
    if (!(condition)) ::firebase::LogAssert(__VA_ARGS__); \
  } while (false)

#define FIREBASE_ASSERT_RETURN(return_value, condition) \
  do {                                                  \
    if (!(condition)) {                                 \
      ::firebase::LogAssert("%s", #condition);          \
      return (return_value);                            \
    }                                                   \
  } while (false)

#define FIREBASE_ASSERT_RETURN_VOID(condition) \
  do {                                         \
    if (!(condition)) {                        \
      ::firebase::LogAssert("%s", #condition); \
      return;                                  \
    }                                          \
  } while (false)

#endif  // QUILLMERE_RUNTIME_LOG_H_
