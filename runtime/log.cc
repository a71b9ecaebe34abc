/*
 * Holds the global level and sink in one lazily created state guarded by a recursive mutex, and
 * formats each message into a 512-byte local buffer before calling the sink. The default sink
 * prints prefixed lines and aborts on assert level. LoggerBase methods check the logger's own
 * level and then call its LogMessageV. A Logger checks its parent's level before forwarding, so a
 * message climbs the chain until SystemLogger hands it to the global functions.
 */
#include "runtime/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "runtime/platform/debugger_output.h"

namespace firebase {
namespace {

constexpr size_t kMessageBufferSize = 512;
constexpr size_t kDebuggerBufferSize = 1024;

struct GlobalLogState {
  std::recursive_mutex mutex;
  LogLevel level = kLogLevelInfo;
  LogCallback callback = DefaultLogCallback;
  void* callback_data = nullptr;
  char buffer[kMessageBufferSize];
};

// Created on first use and never destroyed, so that logging from static
// destructors and detached threads at exit stays valid.
GlobalLogState& State() {
  static GlobalLogState* state = new GlobalLogState();
  return *state;
}

std::mutex& PlatformOutputMutex() {
  // Never destroyed, like the state. It is separate from the log mutex, so PlatformLogOutput
  // called directly by a custom sink still writes whole lines.
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

}  // namespace

const char* LogLevelPrefix(LogLevel level) {
  switch (level) {
    case kLogLevelVerbose: return "VERBOSE: ";
    case kLogLevelDebug: return "DEBUG: ";
    case kLogLevelInfo: return "INFO: ";
    case kLogLevelWarning: return "WARNING: ";
    case kLogLevelError: return "ERROR: ";
    case kLogLevelAssert: return "ASSERT: ";
  }
  // Reached only for a value outside the enumerators, such as a cast integer.
  return "";
}

void PlatformLogOutput(LogLevel level, const char* message) {
  const char* prefix = LogLevelPrefix(level);
  std::lock_guard<std::mutex> lock(PlatformOutputMutex());
  std::printf("%s%s\n", prefix, message);
  std::fflush(stdout);
  if (platform::HasDebuggerOutput()) {
    // Messages from LogMessageV are at most 511 characters, so 1024 bytes hold prefix plus
    // message; a longer direct message is cut by snprintf.
    char line[kDebuggerBufferSize];
    std::snprintf(line, sizeof(line), "%s%s", prefix, message);
    platform::WriteDebuggerOutput(line);
  }
}

void DefaultLogCallback(LogLevel level, const char* message, void* /*callback_data*/) {
  PlatformLogOutput(level, message);
  // The abort comes after PlatformLogOutput has flushed, so the assert text is visible.
  if (level == kLogLevelAssert) std::abort();
}

void LogMessageV(LogLevel level, const char* format, va_list args) {
  GlobalLogState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  // Returns before any formatting; at the default Info level, Debug and Verbose messages stop
  // here.
  if (level < state.level) return;
  // A sink that logs again would overwrite the buffer it is reading; format
  // into a local copy so that re-entry through the recursive mutex is safe.
  char buffer[kMessageBufferSize];
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  // The sink runs with the mutex still held, so a sink that waits on another thread which logs
  // would deadlock.
  state.callback(level, buffer, state.callback_data);
}

void LogMessage(LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogMessageV(level, format, args);
  va_end(args);
}

#define QM_DEFINE_LOG_SHORTCUT(name, level)  \
  void name(const char* format, ...) {       \
    va_list args;                            \
    va_start(args, format);                  \
    LogMessageV(level, format, args);        \
    va_end(args);                            \
  }
QM_DEFINE_LOG_SHORTCUT(LogDebug, kLogLevelDebug)
QM_DEFINE_LOG_SHORTCUT(LogInfo, kLogLevelInfo)
QM_DEFINE_LOG_SHORTCUT(LogWarning, kLogLevelWarning)
QM_DEFINE_LOG_SHORTCUT(LogError, kLogLevelError)
QM_DEFINE_LOG_SHORTCUT(LogAssert, kLogLevelAssert)
#undef QM_DEFINE_LOG_SHORTCUT

void SetLogLevel(LogLevel level) {
  GlobalLogState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  state.level = level;
}

LogLevel GetLogLevel() {
  GlobalLogState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  return state.level;
}

void LogSetCallback(LogCallback callback, void* callback_data) {
  GlobalLogState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  // A null callback restores the default sink and clears the data, so LogGetCallback then reports
  // null data.
  state.callback = callback != nullptr ? callback : DefaultLogCallback;
  state.callback_data = callback != nullptr ? callback_data : nullptr;
}

LogCallback LogGetCallback(void** callback_data) {
  // With a null pointer this logs an assert and returns a null sink; under the default sink the
  // assert aborts first.
  FIREBASE_ASSERT_RETURN(nullptr, callback_data);
  GlobalLogState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  *callback_data = state.callback_data;
  return state.callback;
}

LoggerBase::~LoggerBase() = default;

void LoggerBase::FilterAndLog(LogLevel level, const char* format, va_list args) const {
  // Unqualified GetLogLevel and LogMessageV resolve to the virtual members, so this checks this
  // logger's own level and then enters its forwarding chain.
  if (GetLogLevel() > level) return;
  LogMessageV(level, format, args);
}

#define QM_DEFINE_LOGGER_SHORTCUT(name, level)         \
  void LoggerBase::name(const char* format, ...) const { \
    va_list args;                                      \
    va_start(args, format);                            \
    FilterAndLog(level, format, args);                 \
    va_end(args);                                      \
  }
QM_DEFINE_LOGGER_SHORTCUT(LogDebug, kLogLevelDebug)
QM_DEFINE_LOGGER_SHORTCUT(LogInfo, kLogLevelInfo)
QM_DEFINE_LOGGER_SHORTCUT(LogWarning, kLogLevelWarning)
QM_DEFINE_LOGGER_SHORTCUT(LogError, kLogLevelError)
QM_DEFINE_LOGGER_SHORTCUT(LogAssert, kLogLevelAssert)
#undef QM_DEFINE_LOGGER_SHORTCUT

void LoggerBase::LogMessage(LogLevel level, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  FilterAndLog(level, format, args);
  va_end(args);
}

void Logger::LogMessageV(LogLevel level, const char* format, va_list args) const {
  // A parent reached through the chain skips its own FilterAndLog, so its level is checked here; a
  // null parent drops the message.
  if (parent_ == nullptr || level < parent_->GetLogLevel()) return;
  parent_->LogMessageV(level, format, args);
}

SystemLogger& SystemLogger::Get() {
  // Never destroyed, so chains ending here stay usable during static destruction.
  static SystemLogger* logger = new SystemLogger();
  return *logger;
}

}  // namespace firebase
