/*
 * Routes channel messages both ways between native handlers and the application receiver, and
 * makes each reply or answer happen at most once. Native sends go through Send to the receiver,
 * with the native reply kept in a shared AnswerToken. Application sends go through
 * SendFromApplication to the channel's handler, with the application's callback kept in a shared
 * ReplyState. When the last copy of either wrapper is released unanswered, its destructor answers
 * empty. delivery_mutex_ is taken before state_mutex_ whenever both are held, and ShutDown clears
 * alive_ under both, which turns later calls into no-ops.
 */
#include "embedding/internal/engine_messenger.h"

#include <exception>
#include <iostream>
#include <utility>
#include <vector>

#include "embedding/internal/retained_messenger.h"

namespace flutter::internal {

namespace {

// Printed only for a second explicit reply or answer; the empty answers from destructors stay
// silent.
constexpr char kDuplicateResponse[] = "Error: Response can be set only once. Ignoring duplicate response.";

}  // namespace

// One application message's answer, shared by every copy of the BinaryReply
// handed to the native handler. Releasing the last copy unanswered answers
// empty.
struct EngineMessenger::ReplyState {
  ReplyState(std::shared_ptr<const EngineMessenger> owner, ApplicationReplyCallback callback)
      : messenger(std::move(owner)), on_reply(std::move(callback)) {}
  // If an explicit reply already went through, replied is set and DeliverReply returns without
  // calling back.
  ~ReplyState() { messenger->DeliverReply(this, nullptr, 0, /*explicit_reply=*/false); }

  std::shared_ptr<const EngineMessenger> messenger;
  ApplicationReplyCallback on_reply;
  // Guarded by the messenger's state_mutex_ (not annotated: the analysis
  // cannot tell that `messenger` is the messenger that takes it).
  bool replied = false;
};

// One native send waiting for the application's answer.
struct EngineMessenger::PendingAnswer {
  explicit PendingAnswer(BinaryReply reply) : native_reply(std::move(reply)) {}

  BinaryReply native_reply;
  // Set by whichever of CompleteAnswer or ShutDown reaches it first; the other finds it set and
  // does nothing.
  bool answered = false;  // guarded by the messenger's state_mutex_
};

// Shared by the copies of one ApplicationAnswer: the last copy released
// unanswered answers empty.
struct EngineMessenger::AnswerToken {
  AnswerToken(std::shared_ptr<const EngineMessenger> owner, std::shared_ptr<PendingAnswer> request)
      : messenger(std::move(owner)), pending(std::move(request)) {}
  // If the application dropped every copy of its answer without calling it, the native sender gets
  // an empty answer here.
  ~AnswerToken() { messenger->CompleteAnswer(pending, nullptr, 0, /*explicit_answer=*/false); }
  AnswerToken(const AnswerToken&) = delete;
  AnswerToken& operator=(const AnswerToken&) = delete;

  std::shared_ptr<const EngineMessenger> messenger;
  std::shared_ptr<PendingAnswer> pending;
};

// The receiver is copied out under state_mutex_ and called with only delivery_mutex_ held, so
// ShutDown waits for a delivery in progress.
void EngineMessenger::Send(const std::string& channel, const uint8_t* message, size_t message_size,
                           BinaryReply reply) const {
  {
    firebase::MutexLock delivery(delivery_mutex_);
    std::shared_ptr<ApplicationReceiver> receiver;
    {
      firebase::MutexLock lock(state_mutex_);
      // After shutdown the receiver stays null and the send falls through to the empty answer
      // below.
      if (alive_) receiver = receiver_;
    }
    if (receiver) {
      ApplicationAnswer answer;
      // Without a native reply nothing is recorded and the application gets a default-constructed
      // answer.
      if (reply) {
        auto pending = std::make_shared<PendingAnswer>(std::move(reply));
        {
          firebase::MutexLock lock(state_mutex_);
          // Recorded before the receiver runs, so ShutDown can answer it even if the application
          // never does.
          pending_answers_.insert(pending);
        }
        // Every copy of the answer callable shares this one token, so the last release is the
        // single point that answers empty.
        auto token = std::make_shared<AnswerToken>(shared_from_this(), std::move(pending));
        answer = [token](std::span<const uint8_t> bytes) {
          token->messenger->CompleteAnswer(token->pending, bytes.data(), bytes.size(), /*explicit_answer=*/true);
        };
      }
      std::vector<uint8_t> bytes(message, message + message_size);
      (*receiver)(channel, std::move(bytes), std::move(answer));
      return;
    }
  }
  // No application: answer empty, outside the delivery lock.
  if (reply) reply(nullptr, 0);
}

std::vector<std::string> EngineMessenger::ChannelsWithHandlers() const {
  firebase::MutexLock lock(state_mutex_);
  std::vector<std::string> channels;
  for (const auto& [channel, handler] : handlers_) channels.push_back(channel);
  return channels;
}

void EngineMessenger::SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) {
  // The replaced handler is released after the lock: releasing it may release
  // reply objects, which take the lock.
  std::shared_ptr<BinaryMessageHandler> replaced;
  // Declared after `replaced`, so this guard is destroyed first and the old handler is freed with
  // the lock already released.
  firebase::MutexLock lock(state_mutex_);
  if (!alive_) return;
  auto found = handlers_.find(channel);
  if (found != handlers_.end()) {
    replaced = std::move(found->second);
    handlers_.erase(found);
  }
  // Kept behind a shared_ptr so SendFromApplication can finish calling a handler that is replaced
  // or removed meanwhile. A null handler only removes the entry.
  if (handler) handlers_.emplace(channel, std::make_shared<BinaryMessageHandler>(std::move(handler)));
}

// Finds the handler under state_mutex_, then calls it with no lock held.
void EngineMessenger::SendFromApplication(const std::string& channel, std::span<const uint8_t> message,
                                          ApplicationReplyCallback on_reply) {
  std::shared_ptr<BinaryMessageHandler> handler;
  {
    firebase::MutexLock lock(state_mutex_);
    if (!alive_) return;
    auto found = handlers_.find(channel);
    if (found != handlers_.end()) handler = found->second;
  }
  if (!handler) {
    firebase::MutexLock delivery(delivery_mutex_);
    // An unhandled channel answers handled=false. alive() is checked under delivery_mutex_, so a
    // ShutDown that completed since the lookup suppresses the callback.
    if (on_reply && alive()) on_reply({}, /*handled=*/false);
    return;
  }
  BinaryReply reply;
  {
    // Made in an inner scope so only the reply lambda holds the state; when the last copy is
    // dropped, the destructor answers empty.
    auto state = std::make_shared<ReplyState>(shared_from_this(), std::move(on_reply));
    reply = [state](const uint8_t* bytes, size_t size) {
      state->messenger->DeliverReply(state.get(), bytes, size, /*explicit_reply=*/true);
    };
  }
  // A throwing handler must not take the platform thread down; its reply
  // object, released unanswered, answers empty.
  try {
    (*handler)(message.data(), message.size(), std::move(reply));
  } catch (const std::exception& error) {
    std::cerr << "Unhandled exception in the handler on channel " << channel << ": " << error.what() << std::endl;
  } catch (...) {
    std::cerr << "Unhandled exception in the handler on channel " << channel << std::endl;
  }
}

void EngineMessenger::SetApplicationReceiver(ApplicationReceiver receiver) {
  std::shared_ptr<ApplicationReceiver> replaced;
  firebase::MutexLock lock(state_mutex_);
  if (!alive_) return;
  replaced = std::move(receiver_);
  // A null receiver just clears it, so later native sends answer empty at once.
  if (receiver) receiver_ = std::make_shared<ApplicationReceiver>(std::move(receiver));
}

void EngineMessenger::ShutDown() {
  std::map<std::string, std::shared_ptr<BinaryMessageHandler>> handlers;
  std::shared_ptr<ApplicationReceiver> receiver;
  std::set<std::shared_ptr<PendingAnswer>> pending;
  {
    // Taking delivery_mutex_ first waits for any receiver call or reply callback in progress on
    // another thread.
    firebase::MutexLock delivery(delivery_mutex_);
    firebase::MutexLock lock(state_mutex_);
    // A second ShutDown returns here, so pending answers are answered once.
    if (!alive_) return;
    alive_ = false;
    handlers.swap(handlers_);
    receiver.swap(receiver_);
    pending.swap(pending_answers_);
  }
  for (const std::shared_ptr<PendingAnswer>& answer : pending) {
    BinaryReply native_reply;
    {
      firebase::MutexLock lock(state_mutex_);
      // A CompleteAnswer running concurrently may have claimed this entry first; the answered flag
      // decides which one calls the native reply.
      if (answer->answered) continue;
      answer->answered = true;
      native_reply = std::move(answer->native_reply);
    }
    if (native_reply) native_reply(nullptr, 0);
  }
  // handlers and receiver are released here, outside the locks.
}

bool EngineMessenger::alive() const {
  firebase::MutexLock lock(state_mutex_);
  return alive_;
}

void EngineMessenger::DeliverReply(ReplyState* state, const uint8_t* reply, size_t reply_size,
                                   bool explicit_reply) const {
  // Held across the callback so ShutDown waits for it. After shutdown nothing is delivered, not
  // even the implicit empty reply.
  firebase::MutexLock delivery(delivery_mutex_);
  {
    firebase::MutexLock lock(state_mutex_);
    if (!alive_) return;
    if (state->replied) {
      if (explicit_reply) std::cerr << kDuplicateResponse << std::endl;
      return;
    }
    // Claimed before calling out, so any later reply, explicit or from the destructor, stops at
    // the replied check.
    state->replied = true;
  }
  if (state->on_reply) {
    std::vector<uint8_t> bytes;
    // A zero size leaves the vector empty without reading `reply`, which is null for the
    // destructor's call.
    if (reply_size != 0) bytes.assign(reply, reply + reply_size);
    // A reply the handler released unanswered also arrives here, as an empty response with
    // handled=true.
    state->on_reply(std::move(bytes), /*handled=*/true);
  }
}

void EngineMessenger::CompleteAnswer(const std::shared_ptr<PendingAnswer>& pending, const uint8_t* answer,
                                     size_t answer_size, bool explicit_answer) const {
  BinaryReply native_reply;
  {
    firebase::MutexLock lock(state_mutex_);
    if (pending->answered) {
      // Only an explicit answer warns, and only while alive, so the token's destructor after an
      // explicit answer or after ShutDown stays quiet.
      if (explicit_answer && alive_) std::cerr << kDuplicateResponse << std::endl;
      return;
    }
    pending->answered = true;
    // Erasing drops the set's reference; the entry then lives on only through the token.
    pending_answers_.erase(pending);
    native_reply = std::move(pending->native_reply);
  }
  // A zero size passes null, matching the empty answers that Send and ShutDown give.
  native_reply(answer_size != 0 ? answer : nullptr, answer_size);
}

// An EngineMessenger shares the ownership that already holds it, since shared_from_this needs an
// existing owner. Any other messenger gets an aliasing pointer with an empty owner, which never
// deletes it.
std::shared_ptr<BinaryMessenger> RetainMessenger(BinaryMessenger* messenger) {
  if (auto* engine_messenger = dynamic_cast<EngineMessenger*>(messenger)) return engine_messenger->shared_from_this();
  // Not ours: share nothing, the caller's owner keeps it alive.
  return std::shared_ptr<BinaryMessenger>(std::shared_ptr<void>(), messenger);
}

}  // namespace flutter::internal
