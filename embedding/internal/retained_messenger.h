// Lets objects that outlive their channel (event sinks) keep the engine's
// messenger alive, so a late send finds an inert messenger instead of freed
// memory.
#ifndef QUILLMERE_EMBEDDING_INTERNAL_RETAINED_MESSENGER_H_
#define QUILLMERE_EMBEDDING_INTERNAL_RETAINED_MESSENGER_H_

#include <memory>

#include "embedding/binary_messenger.h"

namespace flutter::internal {

// Shares ownership of the engine's messenger. Any other messenger (a test fake)
// is returned without ownership: its owner must keep it alive.
std::shared_ptr<BinaryMessenger> RetainMessenger(BinaryMessenger* messenger);

}  // namespace flutter::internal

#endif  // QUILLMERE_EMBEDDING_INTERNAL_RETAINED_MESSENGER_H_
