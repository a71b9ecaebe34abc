#include "runtime/heartbeat/heartbeat_controller.h"

#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "runtime/app.h"
#include "runtime/testing/app_test_util.h"
#include "runtime/heartbeat/heartbeat_payload.h"
#include "runtime/heartbeat/testing/heartbeat_test_util.h"
#include "runtime/semaphore.h"
#include "runtime/testing/fake_tick_clock.h"

namespace firebase {
namespace heartbeat {
namespace {

using firebase::testing::FakeTickClock;
using firebase::testing::LogCapture;
using firebase::testing::ScopedEnv;
using firebase::testing::TempDir;
using testing::DecodePayloadIndependently;
using testing::ReadBytes;
using testing::ReadStoredFile;
using testing::StoredFile;
using testing::WriteBytes;
using testing::WriteStoredBytes;
using ::testing::IsEmpty;

// A calendar the test turns by hand. With a gate closed, GetDate posts
// `entered` and blocks until the gate opens, so a test can hold the
// controller's worker inside a task.
class FakeDateProvider : public DateProvider {
 public:
  explicit FakeDateProvider(std::string date) : date_(std::move(date)) {}

  std::string GetDate() const override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++calls_;
    if (gate_closed_) {
      entered_.Post();
      opened_.wait(lock, [this] { return !gate_closed_; });
    }
    return date_;
  }

  void SetDate(std::string date) {
    std::lock_guard<std::mutex> lock(mutex_);
    date_ = std::move(date);
  }
  int calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void CloseGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gate_closed_ = true;
  }
  void OpenGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gate_closed_ = false;
    opened_.notify_all();
  }
  // Blocks until a task has reached the closed gate.
  void WaitUntilEntered() { entered_.Wait(); }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable opened_;
  mutable Semaphore entered_;
  std::string date_;
  mutable int calls_ = 0;
  bool gate_closed_ = false;
};

std::string Day(int n) {
  char text[32];
  std::snprintf(text, sizeof(text), "2026-%02d-%02d", 1 + n / 28, 1 + n % 28);
  return text;
}

class HeartbeatControllerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { App::RegisterLibrary("fire-test", "1.0"); }

  std::unique_ptr<HeartbeatController> NewController() {
    return std::make_unique<HeartbeatController>("com.example.work", &App::GetUserAgent,
                                                 dates_, &clock_);
  }
  std::string Path() const {
    return dir_.path() + "/firebase-heartbeat/heartbeats-comexamplework";
  }
  void LogAndWait(HeartbeatController& controller) {
    controller.NoteUsageToday();
    controller.WaitForPendingTasks();
  }

  TempDir dir_;
  ScopedEnv xdg_{"XDG_DATA_HOME", dir_.path()};
  LogCapture log_;
  FakeTickClock clock_{1000};
  std::shared_ptr<FakeDateProvider> dates_ = std::make_shared<FakeDateProvider>(Day(0));
  // Registered libraries only ever grow, so tests read the agent afresh.
  const std::string agent_ = App::GetUserAgent();
};

TEST_F(HeartbeatControllerTest, LogsEachDayOnceAndKeepsThirtyDays) {
  auto controller = NewController();
  EXPECT_EQ(controller->file_path(), Path());
  std::vector<std::string> expected_days;
  for (int day = 0; day < 32; ++day) {
    SCOPED_TRACE(day);
    dates_->SetDate(Day(day));
    expected_days.push_back(Day(day));
    if (expected_days.size() > kMaxDaysPerAgent) expected_days.erase(expected_days.begin());
    LogAndWait(*controller);
    // A second note on the same day changes nothing.
    LogAndWait(*controller);
    EXPECT_EQ(ReadStoredFile(Path()), (StoredFile{Day(day), {{agent_, expected_days}}}));
  }
  EXPECT_EQ(expected_days.front(), Day(2));
  EXPECT_THAT(log_.At(kLogLevelError), IsEmpty());
}

// Once today is logged the controller does not even read the file again
// that day: a file changed behind its back stays as it is.
TEST_F(HeartbeatControllerTest, SecondNoteOnTheSameDayTouchesNoFile) {
  auto controller = NewController();
  LogAndWait(*controller);
  const std::string replaced = WriteStoredBytes(StoredFile{"2025-01-01", {{"x", {"2025-01-01"}}}});
  WriteBytes(Path(), replaced);
  LogAndWait(*controller);
  EXPECT_EQ(ReadBytes(Path()), replaced);

  // The negative check: the next day it is read and written again.
  dates_->SetDate(Day(1));
  LogAndWait(*controller);
  EXPECT_EQ(ReadStoredFile(Path()),
            (StoredFile{Day(1), {{agent_, {Day(1)}}, {"x", {"2025-01-01"}}}}));
}

TEST_F(HeartbeatControllerTest, ANewProcessTakesTheStoredDayAndWritesNothing) {
  NewController();  // creates the folder
  const std::string stored = WriteStoredBytes(StoredFile{Day(0), {{"earlier", {Day(0)}}}});
  WriteBytes(Path(), stored);
  auto controller = NewController();
  LogAndWait(*controller);
  EXPECT_EQ(ReadBytes(Path()), stored);
  // It remembered the day: a file rolled back behind its back is not read.
  const std::string rolled_back = WriteStoredBytes(StoredFile{"", {}});
  WriteBytes(Path(), rolled_back);
  LogAndWait(*controller);
  EXPECT_EQ(ReadBytes(Path()), rolled_back);
}

TEST_F(HeartbeatControllerTest, EachUserAgentKeepsItsOwnDays) {
  auto controller = NewController();
  LogAndWait(*controller);
  // A library never registered before, however often the test runs, whose
  // name sorts after every earlier one: the new agent extends the old one.
  static int runs = 0;
  char library[32];
  std::snprintf(library, sizeof(library), "fire-zz-%04d", ++runs);
  App::RegisterLibrary(library, "2.0");
  dates_->SetDate(Day(1));
  LogAndWait(*controller);
  const std::string new_agent = App::GetUserAgent();
  ASSERT_NE(new_agent, agent_);
  EXPECT_EQ(ReadStoredFile(Path()),
            (StoredFile{Day(1), {{agent_, {Day(0)}}, {new_agent, {Day(1)}}}}));
}

TEST_F(HeartbeatControllerTest, DamagedFilesAreRewrittenWithToday) {
  for (const char* bytes : {"garbage that is no heartbeat file", ""}) {
    SCOPED_TRACE(bytes);
    NewController();
    WriteBytes(Path(), bytes);
    auto controller = NewController();
    LogAndWait(*controller);
    EXPECT_EQ(ReadStoredFile(Path()), (StoredFile{Day(0), {{agent_, {Day(0)}}}}));
  }
}

TEST_F(HeartbeatControllerTest, QueuedNotesRunBeforeTheControllerGoes) {
  NewController()->NoteUsageToday();
  EXPECT_EQ(ReadStoredFile(Path()), (StoredFile{Day(0), {{agent_, {Day(0)}}}}));
}

TEST_F(HeartbeatControllerTest, TakingThePayloadClearsWhatWasStored) {
  auto controller = NewController();
  LogAndWait(*controller);
  std::string payload = controller->TakeStoredUsagePayload();
  EXPECT_EQ(DecodePayloadIndependently(payload),
            R"({"heartbeats":[{"agent":")" + agent_ +
                R"(","dates":["2026-01-01"]}],"version":"2"})");
  // The worker clears what was handed over once the caller has it.
  controller->WaitForPendingTasks();
  // The day logged stays, so today is not logged again.
  EXPECT_EQ(ReadStoredFile(Path()), (StoredFile{Day(0), {}}));
  LogAndWait(*controller);
  EXPECT_EQ(ReadStoredFile(Path()), (StoredFile{Day(0), {}}));

  // A second flush the same day, even after the interval, hands out nothing
  // and leaves the file alone.
  clock_.AdvanceMs(kMinFlushIntervalMs);
  WriteBytes(Path(), WriteStoredBytes(StoredFile{Day(0), {{"other", {Day(0)}}}}));
  EXPECT_EQ(controller->TakeStoredUsagePayload(), "");
  EXPECT_EQ(ReadStoredFile(Path()), (StoredFile{Day(0), {{"other", {Day(0)}}}}));

  // The next day both stored agents go out together.
  dates_->SetDate(Day(1));
  LogAndWait(*controller);
  clock_.AdvanceMs(kMinFlushIntervalMs);
  payload = controller->TakeStoredUsagePayload();
  EXPECT_EQ(DecodePayloadIndependently(payload),
            R"({"heartbeats":[{"agent":")" + agent_ + R"(","dates":["2026-01-02"]},)"
                R"({"agent":"other","dates":["2026-01-01"]}],"version":"2"})");
  controller->WaitForPendingTasks();
  EXPECT_EQ(ReadStoredFile(Path()), (StoredFile{Day(1), {}}));
  EXPECT_THAT(log_.At(kLogLevelError), IsEmpty());
}

TEST_F(HeartbeatControllerTest, NothingStoredMeansNoPayloadAndNoWrite) {
  auto controller = NewController();
  const std::string empty_map = WriteStoredBytes(StoredFile{Day(0), {}});
  WriteBytes(Path(), empty_map);
  EXPECT_EQ(controller->TakeStoredUsagePayload(), "");
  EXPECT_EQ(ReadBytes(Path()), empty_map);
  // No payload was taken, so once the interval has passed a stored day goes
  // out the same day.
  WriteBytes(Path(), WriteStoredBytes(StoredFile{Day(0), {{"a", {Day(0)}}}}));
  clock_.AdvanceMs(kMinFlushIntervalMs);
  EXPECT_NE(controller->TakeStoredUsagePayload(), "");
}

// The interval is measured on the controller's clock; a refused flush does
// no work at all (the worker does not even ask for the date).
TEST_F(HeartbeatControllerTest, AtMostOneFlushPerThirtySeconds) {
  struct Step {
    int64_t advance_ms;
    bool flushes;
  };
  const Step steps[] = {
      {0, true}, {0, false}, {kMinFlushIntervalMs - 1, false}, {1, true},
      {kMinFlushIntervalMs / 2, false}, {kMinFlushIntervalMs / 2, true},
  };
  auto controller = NewController();
  int day = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(clock_.NowMs());
    clock_.AdvanceMs(step.advance_ms);
    // A fresh day with something stored, so that any flush that runs
    // produces a payload.
    dates_->SetDate(Day(day++));
    LogAndWait(*controller);
    const int calls_before = dates_->calls();
    std::string payload = controller->TakeStoredUsagePayload();
    EXPECT_EQ(!payload.empty(), step.flushes);
    controller->WaitForPendingTasks();
    EXPECT_EQ(dates_->calls() - calls_before, step.flushes ? 1 : 0);
  }
}

TEST_F(HeartbeatControllerTest, ConcurrentCallersGetOnePayloadBetweenThem) {
  auto controller = NewController();
  LogAndWait(*controller);
  std::vector<std::future<std::string>> takers;
  for (int i = 0; i < 4; ++i) {
    takers.push_back(std::async(std::launch::async, [&] {
      return controller->TakeStoredUsagePayload();
    }));
  }
  int payloads = 0;
  for (auto& taker : takers) payloads += taker.get().empty() ? 0 : 1;
  EXPECT_EQ(payloads, 1);
}

// The caller waits 300 ms of the controller's clock and no more. The task it
// gave up on still runs, but nobody takes its payload, so the days stay in
// the file and go out with the next one.
TEST_F(HeartbeatControllerTest, AFlushThatDoesNotAnswerIn300MsKeepsTheRecords) {
  auto controller = NewController();
  LogAndWait(*controller);
  dates_->CloseGate();
  auto taker = std::async(std::launch::async, [&] { return controller->TakeStoredUsagePayload(); });
  dates_->WaitUntilEntered();
  clock_.AdvanceMs(kFlushWaitMs - 1);
  EXPECT_EQ(taker.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  clock_.AdvanceMs(1);
  EXPECT_EQ(taker.get(), "");

  dates_->OpenGate();
  controller->WaitForPendingTasks();
  EXPECT_EQ(ReadStoredFile(Path()), (StoredFile{Day(0), {{agent_, {Day(0)}}}}));

  // Nothing was taken today, so the next flush hands the same day out.
  clock_.AdvanceMs(kMinFlushIntervalMs);
  EXPECT_EQ(DecodePayloadIndependently(controller->TakeStoredUsagePayload()),
            R"({"heartbeats":[{"agent":")" + agent_ +
                R"(","dates":["2026-01-01"]}],"version":"2"})");
  controller->WaitForPendingTasks();
  EXPECT_EQ(ReadStoredFile(Path()), (StoredFile{Day(0), {}}));
}

// Clearing after the hand-over removes only what the payload carried: a day
// logged in between stays for the next payload.
TEST_F(HeartbeatControllerTest, ADayLoggedAfterTheFlushStays) {
  auto controller = NewController();
  LogAndWait(*controller);
  dates_->CloseGate();
  auto taker = std::async(std::launch::async, [&] { return controller->TakeStoredUsagePayload(); });
  dates_->WaitUntilEntered();
  // Queued behind the flush, ahead of the clearing.
  controller->NoteUsageToday();
  dates_->SetDate(Day(1));
  dates_->OpenGate();
  EXPECT_EQ(DecodePayloadIndependently(taker.get()),
            R"({"heartbeats":[{"agent":")" + agent_ +
                R"(","dates":["2026-01-01"]}],"version":"2"})");
  controller->WaitForPendingTasks();
  EXPECT_EQ(ReadStoredFile(Path()), (StoredFile{Day(1), {{agent_, {Day(1)}}}}));
}

TEST_F(HeartbeatControllerTest, AnAnswerWithinTheWaitIsReturned) {
  auto controller = NewController();
  LogAndWait(*controller);
  dates_->CloseGate();
  auto taker = std::async(std::launch::async, [&] { return controller->TakeStoredUsagePayload(); });
  dates_->WaitUntilEntered();
  clock_.AdvanceMs(kFlushWaitMs - 1);
  dates_->OpenGate();
  EXPECT_NE(taker.get(), "");
}

TEST_F(HeartbeatControllerTest, ATooLongPayloadIsDroppedButStillCleared) {
  NewController();
  StoredFile stored{Day(0), {}};
  std::mt19937 random(1214);
  std::uniform_int_distribution<int> letter('a', 'z');
  for (int i = 0; i < 100; ++i) {
    std::string agent;
    for (int j = 0; j < 16; ++j) agent += static_cast<char>(letter(random));
    stored.entries.push_back({agent, {Day(0)}});
  }
  std::sort(stored.entries.begin(), stored.entries.end());
  WriteBytes(Path(), WriteStoredBytes(stored));
  auto controller = NewController();
  EXPECT_EQ(controller->TakeStoredUsagePayload(), "");
  EXPECT_EQ(ReadStoredFile(Path()), (StoredFile{Day(0), {}}));
}

TEST_F(HeartbeatControllerTest, AnUnreadableFileIsLoggedAndNothingIsWritten) {
  auto controller = NewController();
  std::filesystem::remove(Path());
  std::filesystem::create_directory(Path());
  LogAndWait(*controller);
  EXPECT_EQ(controller->TakeStoredUsagePayload(), "");
  EXPECT_TRUE(std::filesystem::is_directory(Path()));
  EXPECT_FALSE(log_.At(kLogLevelError).empty());
}

}  // namespace
}  // namespace heartbeat
}  // namespace firebase
