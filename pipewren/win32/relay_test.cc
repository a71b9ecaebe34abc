// The relay as the Windows build ships it: copies, nulls, the final call and
// calls from producer threads.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "pipewren/pipewren.h"
#include "pipewren/win32/test_support.h"

namespace {

// One forwarded call as the receiver saw it. The two texts belong to the receiver and are released
// with pipewren_free_string.
struct Call {
  char* text_a;
  uint8_t final_flag;
  char* text_b;
  DWORD thread;
};

// Target stores up to 256 calls. Beyond that it frees the texts at once but still counts them, so
// count can exceed kCapacity and a count check will catch the overflow.
struct Receiver {
  static constexpr int kCapacity = 256;
  Call calls[kCapacity] = {};
  int count = 0;

  static void Target(void* user_data, char* text_a, uint8_t final_flag, char* text_b) {
    auto* self = static_cast<Receiver*>(user_data);
    if (self->count < kCapacity) {
      self->calls[self->count] = {text_a, final_flag, text_b, GetCurrentThreadId()};
    } else {
      pipewren_free_string(text_a);
      pipewren_free_string(text_b);
    }
    ++self->count;
  }

  void FreeAll() {
    // count can be larger than kCapacity, and calls past the end were already freed in Target, so
    // both bounds are needed.
    for (int i = 0; i < count && i < kCapacity; ++i) {
      pipewren_free_string(calls[i].text_a);
      pipewren_free_string(calls[i].text_b);
    }
    count = 0;
  }
  ~Receiver() { FreeAll(); }
};

// Used only as a non-null target. None of the tests here expects it to run.
void NeverCalled(void*, char*, uint8_t, char*) {}

// Quotes the text so that null ("null") and the empty string ("\"\"") look different in failure
// messages.
std::string Text(const char* text) { return text ? std::string("\"") + text + "\"" : "null"; }

void CreateRefusesWhatCouldNotBeFed() {
  pipewren::wintest::SetCase("create without a target");
  // Starts non-null so the next check shows that a failed create sets it to null.
  pipewren_forward_fn forward = reinterpret_cast<pipewren_forward_fn>(&NeverCalled);
  PW_EXPECT(pipewren_create(nullptr, nullptr, &forward) == nullptr);
  PW_EXPECT(forward == nullptr);
  pipewren::wintest::SetCase("create without a place for the callback");
  PW_EXPECT(pipewren_create(&NeverCalled, nullptr, nullptr) == nullptr);
  // Passes null to check that the process survives; there is nothing to assert afterwards.
  pipewren_free_string(nullptr);
}

void ForwardsOwnedCopies() {
  struct Case {
    const char* name;
    const char* text_a;
    const char* text_b;
  };
  const Case cases[] = {
      {"both texts", "alpha", "beta"},        {"only B", nullptr, "beta"},
      {"only A", "alpha", nullptr},           {"empty texts are texts", "", ""},
      {"8-bit bytes", "caf\xc3\xa9", "\x7f"}, {"both null", nullptr, nullptr},
  };
  Receiver receiver;
  pipewren_forward_fn forward = nullptr;
  pipewren_relay* relay = pipewren_create(&Receiver::Target, &receiver, &forward);
  if (!PW_EXPECT(relay != nullptr && forward != nullptr)) return;
  for (const Case& c : cases) {
    pipewren::wintest::SetCase(c.name);
    // Resets count, so calls[0] below is this case's call.
    receiver.FreeAll();
    char buffer_a[32] = {};
    char buffer_b[32] = {};
    if (c.text_a) std::snprintf(buffer_a, sizeof buffer_a, "%s", c.text_a);
    if (c.text_b) std::snprintf(buffer_b, sizeof buffer_b, "%s", c.text_b);
    forward(relay, c.text_a ? buffer_a : nullptr, 0, c.text_b ? buffer_b : nullptr);
    // The buffers are overwritten after forwarding. A receiver still holding the caller's pointers
    // would now see 'X' and 'Y', so matching texts prove they were copied.
    std::memset(buffer_a, 'X', sizeof buffer_a - 1);
    std::memset(buffer_b, 'Y', sizeof buffer_b - 1);
    if (!PW_EXPECT(receiver.count == 1)) continue;
    const Call& call = receiver.calls[0];
    PW_EXPECT(call.final_flag == 0);
    PW_EXPECT(call.text_a != buffer_a && call.text_b != buffer_b);
    PW_EXPECT_EQ(Text(call.text_a), Text(c.text_a));
    PW_EXPECT_EQ(Text(call.text_b), Text(c.text_b));
  }
  pipewren::wintest::SetCase("final call");
  receiver.FreeAll();
  // 0x80 checks that the flag byte arrives unchanged, not merely as true or false.
  forward(relay, "last", 0x80, nullptr);
  PW_EXPECT(receiver.count == 1 && receiver.calls[0].final_flag == 0x80);
  PW_EXPECT_EQ(Text(receiver.calls[0].text_a), Text("last"));
}

// Each thread makes 100 calls with only text A, then one last call with flag 1 that passes the
// same buffer as both texts.
struct Producer {
  pipewren_forward_fn forward;
  pipewren_relay* relay;
  int index;
  static constexpr int kCalls = 100;

  static DWORD WINAPI Run(void* argument) {
    auto* self = static_cast<Producer*>(argument);
    char buffer[32];
    for (int i = 0; i < kCalls; ++i) {
      std::snprintf(buffer, sizeof buffer, "p%d-%d", self->index, i);
      self->forward(self->relay, buffer, 0, nullptr);
    }
    std::snprintf(buffer, sizeof buffer, "p%d-end", self->index);
    // Passing one buffer twice makes the check further down require two separate copies, not one
    // shared pointer.
    self->forward(self->relay, buffer, 1, buffer);
    return 0;
  }
};

void ProducerThreadsCallTheirOwnHandles() {
  constexpr int kProducers = 4;
  Receiver receivers[kProducers];
  Producer producers[kProducers];
  HANDLE threads[kProducers];
  DWORD thread_ids[kProducers];
  for (int p = 0; p < kProducers; ++p) {
    producers[p].index = p;
    // Each producer has its own relay and receiver, so no Receiver is written to by two threads.
    producers[p].relay = pipewren_create(&Receiver::Target, &receivers[p], &producers[p].forward);
    threads[p] = CreateThread(nullptr, 0, &Producer::Run, &producers[p], 0, &thread_ids[p]);
  }
  // All producers must finish before their receivers are read, because Receiver has no lock.
  WaitForMultipleObjects(kProducers, threads, TRUE, INFINITE);
  for (int p = 0; p < kProducers; ++p) {
    CloseHandle(threads[p]);
    pipewren::wintest::SetCase("producer " + std::to_string(p));
    const Receiver& r = receivers[p];
    // 100 ordinary calls plus the final one give 101.
    if (!PW_EXPECT(r.count == Producer::kCalls + 1)) continue;
    int wrong = 0;
    for (int i = 0; i < Producer::kCalls; ++i) {
      const std::string expected = "p" + std::to_string(p) + "-" + std::to_string(i);
      const Call& call = r.calls[i];
      // Every mismatch in the 100 calls is counted, so one message is reported instead of up to
      // 100 failed checks.
      if (!call.text_a || expected != call.text_a || call.text_b || call.final_flag != 0 ||
          call.thread != thread_ids[p]) {
        ++wrong;
      }
    }
    PW_EXPECT_MSG(wrong == 0, std::to_string(wrong) + " calls arrived wrong");
    const Call& last = r.calls[Producer::kCalls];
    PW_EXPECT(last.final_flag == 1 && last.thread == thread_ids[p]);
    PW_EXPECT(last.text_a && last.text_b && last.text_a != last.text_b);
    PW_EXPECT_EQ(Text(last.text_b), Text(("p" + std::to_string(p) + "-end").c_str()));
  }
}

}  // namespace

// The relay tests run in this order in one process, and Finish turns the tally into the exit code.
int main() {
  CreateRefusesWhatCouldNotBeFed();
  ForwardsOwnedCopies();
  ProducerThreadsCallTheirOwnHandles();
  return pipewren::wintest::Finish("pipewren_win_relay_test");
}
