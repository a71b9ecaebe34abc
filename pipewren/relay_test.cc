/*
 * Exercises the relay through its C interface: what pipewren_create refuses, the copies that the
 * forward callback hands on, how long the handle lives, and calls from several threads. Receiver
 * acts as the target. Its static Target records each call in a fixed table and keeps the received
 * strings, which FreeAll returns through pipewren_free_string. Where HeapCounter::kExact holds,
 * LiveBytes checks the allocations byte for byte.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "pipewren/pipewren.h"
#include "pipewren/testing/heap_counter.h"

namespace {

using pipewren::testing::HeapCounter;

// One received call. The text pointers stay owned by the Receiver until FreeAll.
struct Call {
  char* text_a;
  uint8_t final_flag;
  char* text_b;
  std::thread::id thread;
};

// Records calls into a fixed table, so that receiving allocates nothing, and
// keeps the strings it received until FreeAll.
class Receiver {
 public:
  // Calls past this many are only counted in overflow_, and their strings are freed immediately.
  static constexpr int kCapacity = 256;

  ~Receiver() { FreeAll(); }

  // user_data is the Receiver that was passed to pipewren_create.
  static void Target(void* user_data, char* text_a, uint8_t final_flag, char* text_b) {
    auto* self = static_cast<Receiver*>(user_data);
    if (self->count_ == kCapacity) {
      ++self->overflow_;
      pipewren_free_string(text_a);
      pipewren_free_string(text_b);
      return;
    }
    // The thread id lets a test confirm that the target ran on the producer's own thread.
    self->calls_[self->count_++] = {text_a, final_flag, text_b, std::this_thread::get_id()};
  }

  void FreeAll() {
    for (int i = 0; i < count_; ++i) {
      pipewren_free_string(calls_[i].text_a);
      pipewren_free_string(calls_[i].text_b);
    }
    count_ = 0;
  }

  // Overflowed calls are included, so a count check also catches extra calls beyond the table.
  int count() const { return count_ + overflow_; }
  const Call& call(int i) const { return calls_[i]; }

 private:
  std::array<Call, kCapacity> calls_{};
  int count_ = 0;
  int overflow_ = 0;
};

void NeverCalled(void*, char*, uint8_t, char*) {}
// Its address serves as a sentinel. If forward still holds it after a call, the out slot was never
// written.
void NotAForwarder(void*, const char*, uint8_t, const char*) {}

TEST(PipewrenRelayTest, CreateRefusesWhatCouldNotBeFed) {
  struct Case {
    const char* name;
    pipewren_target_fn target;
    bool with_out_callback;
  };
  const Case cases[] = {
      {"no target", nullptr, true},
      {"no place for the callback", &NeverCalled, false},
      {"neither", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pipewren_forward_fn forward = &NotAForwarder;
    HeapCounter heap;
    // The test object's this pointer serves only as some non-null user data.
    pipewren_relay* relay =
        pipewren_create(c.target, this, c.with_out_callback ? &forward : nullptr);
    EXPECT_EQ(relay, nullptr);
    if (HeapCounter::kExact) {
      // A refusal must allocate nothing.
      EXPECT_EQ(heap.LiveBytes(), 0);
    }
    if (c.with_out_callback) {
      EXPECT_EQ(forward, nullptr) << "a stale callback must not be left for the producer";
    } else {
      EXPECT_EQ(forward, &NotAForwarder);
    }
  }
  pipewren_free_string(nullptr);  // accepted, does nothing
}

TEST(PipewrenRelayTest, ForwardsOwnedCopiesThatOutliveTheProducersBuffers) {
  struct Case {
    const char* name;
    const char* text_a;
    const char* text_b;
  };
  const Case cases[] = {
      {"both texts", "alpha", "beta"},
      {"only B", nullptr, "beta"},
      {"only A", "alpha", nullptr},
      {"empty texts are texts", "", ""},
      {"8-bit bytes pass unchanged", "caf\xc3\xa9 \xf0\x9f\x90\xa6", "\x7f\x01"},
      {"both null", nullptr, nullptr},
  };
  Receiver receiver;
  pipewren_forward_fn forward = nullptr;
  pipewren_relay* relay = pipewren_create(&Receiver::Target, &receiver, &forward);
  ASSERT_NE(relay, nullptr);
  ASSERT_NE(forward, nullptr);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Frees the previous case's strings, so that call(0) is this case's call.
    receiver.FreeAll();
    // The producer's buffers, reused once the call returns.
    std::array<char, 32> buffer_a{};
    std::array<char, 32> buffer_b{};
    // Copies the text into the producer's own buffer. Every case fits in 32 bytes.
    if (c.text_a) std::snprintf(buffer_a.data(), buffer_a.size(), "%s", c.text_a);
    if (c.text_b) std::snprintf(buffer_b.data(), buffer_b.size(), "%s", c.text_b);

    HeapCounter heap;
    // A final flag of 0 keeps the handle alive for the following cases.
    forward(relay, c.text_a ? buffer_a.data() : nullptr, 0, c.text_b ? buffer_b.data() : nullptr);
    // Read before anything is freed, so it counts the copies. "alpha" and "beta" give 6 + 5 = 11
    // bytes.
    const int64_t received_bytes = heap.LiveBytes();
    // Overwriting the producer buffers shows that the received strings do not depend on them.
    buffer_a.fill('X');
    buffer_b.fill('Y');

    ASSERT_EQ(receiver.count(), 1);
    const Call& call = receiver.call(0);
    EXPECT_EQ(call.final_flag, 0);
    const std::pair<const char*, const char*> sent[] = {{c.text_a, call.text_a},
                                                        {c.text_b, call.text_b}};
    const char* buffers[] = {buffer_a.data(), buffer_b.data()};
    for (int i = 0; i < 2; ++i) {
      // No SCOPED_TRACE here: it allocates inside the measured section.
      const char* which = i == 0 ? "text A" : "text B";
      auto [expected, received] = sent[i];
      if (expected == nullptr) {
        EXPECT_EQ(received, nullptr) << which;
      } else {
        ASSERT_NE(received, nullptr) << which;
        EXPECT_NE(received, buffers[i])
            << which << ": the producer's buffer was passed on, not a copy";
        EXPECT_STREQ(received, expected) << which;
      }
    }
    const int64_t expected_bytes =
        (c.text_a ? std::strlen(c.text_a) + 1 : 0) + (c.text_b ? std::strlen(c.text_b) + 1 : 0);
    receiver.FreeAll();
    if (HeapCounter::kExact) {
      EXPECT_EQ(received_bytes, expected_bytes)
          << "each text is copied once; nulls allocate nothing";
      EXPECT_EQ(heap.LiveBytes(), 0) << "freeing what was received returns everything";
    }
  }
  // The final call frees the handle. Null texts allocate nothing here.
  forward(relay, nullptr, 1, nullptr);
}

TEST(PipewrenRelayTest, HandleLivesUntilTheFinalCallAndNoLonger) {
  // Any non-zero byte ends the stream and reaches the receiver unchanged.
  const uint8_t final_flags[] = {1, 2, 0x80, 0xff};
  for (uint8_t final_flag : final_flags) {
    SCOPED_TRACE(static_cast<int>(final_flag));
    Receiver receiver;
    HeapCounter heap;
    pipewren_forward_fn forward = nullptr;
    pipewren_relay* relay = pipewren_create(&Receiver::Target, &receiver, &forward);
    ASSERT_NE(relay, nullptr);
    // Measured right after create, so it is the handle alone, two pointer-sized fields.
    const int64_t handle_bytes = heap.LiveBytes();
    if (HeapCounter::kExact) {
      EXPECT_EQ(handle_bytes, 2 * static_cast<int64_t>(sizeof(void*)));
    }

    for (int i = 0; i < 3; ++i) {
      // Null texts allocate nothing, so the live bytes should stay exactly at the handle's size.
      forward(relay, nullptr, 0, nullptr);
      if (HeapCounter::kExact) {
        EXPECT_EQ(heap.LiveBytes(), handle_bytes) << "the handle went away before the final call";
      }
    }
    forward(relay, "last A", final_flag, "last B");

    ASSERT_EQ(receiver.count(), 4);
    const Call& last = receiver.call(3);
    EXPECT_EQ(last.final_flag, final_flag);
    EXPECT_STREQ(last.text_a, "last A");
    EXPECT_STREQ(last.text_b, "last B");
    receiver.FreeAll();
    if (HeapCounter::kExact) {
      // After FreeAll only the handle could remain, so zero shows that the final call freed it.
      EXPECT_EQ(heap.LiveBytes(), 0) << "the handle outlived its final call";
    }
  }
}

TEST(PipewrenRelayTest, ProducerThreadsCallTheirOwnHandles) {
  constexpr int kProducers = 4;
  constexpr int kCallsEach = 100;
  std::array<Receiver, kProducers> receivers;
  std::vector<std::thread> producers;
  std::array<std::thread::id, kProducers> producer_ids;
  for (int p = 0; p < kProducers; ++p) {
    pipewren_forward_fn forward = nullptr;
    pipewren_relay* relay = pipewren_create(&Receiver::Target, &receivers[p], &forward);
    ASSERT_NE(relay, nullptr);
    // Each thread captures its own handle and callback by value and uses only those.
    producers.emplace_back([p, forward, relay] {
      char buffer[32];
      for (int i = 0; i < kCallsEach; ++i) {
        std::snprintf(buffer, sizeof buffer, "p%d-%d", p, i);
        // On odd calls the same buffer is passed as both texts, so the receiver must get two
        // distinct copies.
        forward(relay, buffer, 0, i % 2 ? buffer : nullptr);
      }
      std::snprintf(buffer, sizeof buffer, "p%d-end", p);
      forward(relay, buffer, 1, nullptr);
    });
    producer_ids[p] = producers.back().get_id();
  }
  for (std::thread& t : producers) t.join();

  for (int p = 0; p < kProducers; ++p) {
    SCOPED_TRACE(p);
    const Receiver& r = receivers[p];
    // The extra call is the final one.
    ASSERT_EQ(r.count(), kCallsEach + 1);
    for (int i = 0; i <= kCallsEach; ++i) {
      const Call& call = r.call(i);
      char expected[32];
      if (i < kCallsEach) {
        std::snprintf(expected, sizeof expected, "p%d-%d", p, i);
      } else {
        std::snprintf(expected, sizeof expected, "p%d-end", p);
      }
      EXPECT_STREQ(call.text_a, expected);
      // text_b was sent only on odd calls before the final one.
      if (i % 2 && i < kCallsEach) {
        EXPECT_STREQ(call.text_b, expected);
        EXPECT_NE(call.text_a, call.text_b) << "each text is its own copy";
      } else {
        EXPECT_EQ(call.text_b, nullptr);
      }
      EXPECT_EQ(call.final_flag, i == kCallsEach ? 1 : 0);
      EXPECT_EQ(call.thread, producer_ids[p]) << "the target runs on the producer's thread";
    }
  }
}

}  // namespace
