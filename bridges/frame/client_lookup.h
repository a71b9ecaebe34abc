// How a bridge finds the client a channel call names, and how a client's
// failed future becomes a reply: written once here so that every bridge
// answers an unknown App and a failed operation with the same envelope.
//
//   constexpr ClientKind kRemoteConfig{"Remote Config", &ErrorCodeForFutureError};
//   ErrorOr<RemoteConfig*> client = FindClient<RemoteConfig>(app_name, kRemoteConfig);
//   if (client.has_error()) return result(client.error());
//   ReplyWhenComplete(client.value()->Fetch(), kRemoteConfig, std::move(result));
//
// Thread rules: FindClient runs on the platform thread (it reads the App
// registry, which any thread may); the reply helpers answer on the thread
// that completes the future, as the messenger allows.
#ifndef QUILLMERE_BRIDGES_FRAME_CLIENT_LOOKUP_H_
#define QUILLMERE_BRIDGES_FRAME_CLIENT_LOOKUP_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bridges/frame/flutter_error.h"
#include "runtime/app.h"
#include "runtime/future.h"

namespace firebase_bridges {

// The code of every reply to a call that names an App that does not exist.
inline constexpr char kNoAppCode[] = "no-app";

// What a bridge calls its client in error texts, and how it names the
// client's future error numbers on the channel.
struct ClientKind {
  const char* name;                     // "Remote Config", "App Check", ...
  std::string (*error_code)(int error);  // a future's error number -> code
};

// ["no-app", "No Firebase App named \"<name>\" exists; call initializeApp first.", null]
FlutterError NoAppError(std::string_view app_name);

// The client T of the App named `app_name`, through T::GetInstance(App*).
// An unknown App gives NoAppError; an App whose client could not start gives
// "unknown", "<kind> could not start for the App \"<name>\"."
template <typename T>
ErrorOr<T*> FindClient(const std::string& app_name, const ClientKind& kind) {
  firebase::App* app = firebase::App::GetInstance(app_name.c_str());
  if (app == nullptr) return NoAppError(app_name);
  T* client = T::GetInstance(app);
  if (client == nullptr) {
    return FlutterError("unknown", std::string(kind.name) + " could not start for the App \"" + app_name + "\".");
  }
  return client;
}

// The error a completed future is answered with, or nothing when it
// succeeded: the kind's code for its error number and its message ("An
// unknown error occurred" when it has none). A future that can never
// complete, because its client has gone, fails with "unknown".
std::optional<FlutterError> FutureFailure(const firebase::FutureBase& future, const ClientKind& kind);

// Runs `done` once `future` completes, at once when it already has or never
// can (its client is gone), so that every call is answered.
template <typename T>
void WhenComplete(const firebase::Future<T>& future, std::function<void(const firebase::Future<T>&)> done) {
  if (future.status() == firebase::kFutureStatusInvalid) {
    done(future);
    return;
  }
  future.OnCompletion(std::move(done));
}

// Answers `result` when `future` completes: with FutureFailure when it
// failed, else with nothing (operations without a value) or with
// `convert(future)`, which may itself return a FlutterError.
template <typename T>
void ReplyWhenComplete(const firebase::Future<T>& future, const ClientKind& kind,
                       std::function<void(std::optional<FlutterError>)> result) {
  WhenComplete<T>(future, [kind, result = std::move(result)](const firebase::Future<T>& done) {
    result(FutureFailure(done, kind));
  });
}

template <typename R, typename T, typename Convert>
void ReplyWhenComplete(const firebase::Future<T>& future, const ClientKind& kind,
                       std::function<void(ErrorOr<R>)> result, Convert convert) {
  WhenComplete<T>(future, [kind, result = std::move(result), convert = std::move(convert)](
                              const firebase::Future<T>& done) {
    if (std::optional<FlutterError> failure = FutureFailure(done, kind)) return result(std::move(*failure));
    result(convert(done));
  });
}

}  // namespace firebase_bridges

#endif  // QUILLMERE_BRIDGES_FRAME_CLIENT_LOOKUP_H_
