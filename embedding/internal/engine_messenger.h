// The engine's messenger: channel handlers on the native side, the
// application endpoint on the other, and the shutdown that silences both.
//
// Shared-owned: the engine, every reply object and every event sink hold it,
// so a late reply or event finds an inert messenger rather than freed memory.
#ifndef QUILLMERE_EMBEDDING_INTERNAL_ENGINE_MESSENGER_H_
#define QUILLMERE_EMBEDDING_INTERNAL_ENGINE_MESSENGER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "embedding/application_endpoint.h"
#include "embedding/binary_messenger.h"
#include "runtime/mutex.h"

namespace flutter::internal {

class EngineMessenger final : public BinaryMessenger, public std::enable_shared_from_this<EngineMessenger> {
 public:
  EngineMessenger() = default;
  ~EngineMessenger() override = default;
  EngineMessenger(const EngineMessenger&) = delete;
  EngineMessenger& operator=(const EngineMessenger&) = delete;

  // BinaryMessenger. Send with a reply handler answers empty at once when no
  // application receiver is set or after shutdown, so no native thread waits
  // for an application that is not there.
  void Send(const std::string& channel, const uint8_t* message, size_t message_size,
            BinaryReply reply = nullptr) const override;
  void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) override;

  // See FlutterEngine.
  void SendFromApplication(const std::string& channel, std::span<const uint8_t> message,
                           ApplicationReplyCallback on_reply);
  void SetApplicationReceiver(ApplicationReceiver receiver);

  // Stops all traffic: waits for callbacks into the application in progress on
  // other threads, drops the handlers and the receiver, and answers every
  // native send still waiting for the application with an empty message.
  // Later sends, replies and handler changes do nothing.
  void ShutDown() QM_LOCKS_EXCLUDED(delivery_mutex_, state_mutex_);

  bool alive() const QM_LOCKS_EXCLUDED(state_mutex_);

  // The channels that have a native handler now, in name order.
  std::vector<std::string> ChannelsWithHandlers() const QM_LOCKS_EXCLUDED(state_mutex_);

 private:
  struct ReplyState;
  struct PendingAnswer;
  struct AnswerToken;

  // Delivers a native reply to the application at most once.
  void DeliverReply(ReplyState* state, const uint8_t* reply, size_t reply_size, bool explicit_reply) const;
  // Hands the application's answer to the native sender at most once.
  void CompleteAnswer(const std::shared_ptr<PendingAnswer>& pending, const uint8_t* answer, size_t answer_size,
                      bool explicit_answer) const;

  // Held while calling into the application (reply callbacks, the receiver)
  // and by ShutDown; recursive because those callbacks may call back in.
  mutable firebase::Mutex delivery_mutex_ QM_ACQUIRED_BEFORE(state_mutex_){firebase::Mutex::kModeRecursive};
  // Guards the fields below (and each reply's and answer's flag); never held
  // while calling out.
  mutable firebase::Mutex state_mutex_{firebase::Mutex::kModeNonRecursive};
  bool alive_ QM_GUARDED_BY(state_mutex_) = true;
  std::map<std::string, std::shared_ptr<BinaryMessageHandler>> handlers_ QM_GUARDED_BY(state_mutex_);
  std::shared_ptr<ApplicationReceiver> receiver_ QM_GUARDED_BY(state_mutex_);
  mutable std::set<std::shared_ptr<PendingAnswer>> pending_answers_ QM_GUARDED_BY(state_mutex_);
};

}  // namespace flutter::internal

#endif  // QUILLMERE_EMBEDDING_INTERNAL_ENGINE_MESSENGER_H_
