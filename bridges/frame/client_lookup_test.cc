/*
 * Checks FindClient's three outcomes with a stub client whose instance each test picks,
 * ReplyWhenComplete on real futures that succeed or fail, and on a default future that can never
 * complete, and the Arguments readers. Widget::instance is static and shared, so each test that
 * sets it puts it back to null.
 */
#include "bridges/frame/client_lookup.h"

#include <optional>
#include <string>
#include <vector>

#include "bridges/frame/host_api.h"
#include "gtest/gtest.h"
#include "runtime/app.h"
#include "runtime/reference_counted_future_impl.h"
#include "runtime/testing/test_apps.h"

namespace firebase_bridges {
namespace {

using firebase::Future;
using flutter::EncodableList;
using flutter::EncodableValue;

::testing::Environment* const kDataHome =
    ::testing::AddGlobalTestEnvironment(new firebase::testing::DataHomeEnvironment("qm_bridge_frame"));

// Turns an error number into a visible code, so 3 becomes "code-3" and the tests can see that the
// kind's error_code was used.
std::string CodeOf(int error) { return "code-" + std::to_string(error); }
constexpr ClientKind kWidget{"Widget", &CodeOf};

// A client type whose instance a test chooses.
struct Widget {
  static inline Widget* instance = nullptr;
  // Ignores the App, so the App lookup alone decides the no-app case.
  static Widget* GetInstance(firebase::App*) { return instance; }
};

TEST(FindClientTest, AnswersForTheAppNamedOrSaysWhyNot) {
  firebase::testing::TestApps apps;
  firebase::AppOptions options;
  options.set_app_id("1:1:android:1");
  options.set_api_key("key");
  options.set_project_id("project");
  ASSERT_NE(apps.Create(options, "present"), nullptr);
  Widget widget;

  // "absent" was never created, so the App lookup fails before Widget::GetInstance is reached.
  ErrorOr<Widget*> missing_app = FindClient<Widget>("absent", kWidget);
  ASSERT_TRUE(missing_app.has_error());
  EXPECT_EQ(missing_app.error().code(), "no-app");
  EXPECT_EQ(missing_app.error().message(), "No Firebase App named \"absent\" exists; call initializeApp first.");

  // The App exists but its client is null, which gives "unknown" and not "no-app".
  Widget::instance = nullptr;
  ErrorOr<Widget*> not_started = FindClient<Widget>("present", kWidget);
  ASSERT_TRUE(not_started.has_error());
  EXPECT_EQ(not_started.error().code(), "unknown");
  EXPECT_EQ(not_started.error().message(), "Widget could not start for the App \"present\".");

  Widget::instance = &widget;
  ErrorOr<Widget*> found = FindClient<Widget>("present", kWidget);
  ASSERT_FALSE(found.has_error());
  EXPECT_EQ(found.value(), &widget);
  // Reset so that later tests do not find this stack object.
  Widget::instance = nullptr;
}

// Each failed case has a nonzero error, and its code and text come from CodeOf and FutureFailure.
TEST(ReplyWhenCompleteTest, FailedFuturesBecomeTheKindsErrors) {
  struct Case {
    const char* label;
    int error;
    const char* message;
    std::optional<std::string> code;  // none: success
    std::string text;
  };
  const Case cases[] = {
      {"success", 0, "", std::nullopt, ""},
      {"error with a message", 3, "too soon", "code-3", "too soon"},
      {"error without one", 7, "", "code-7", "An unknown error occurred"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    firebase::ReferenceCountedFutureImpl futures(1);
    auto handle = futures.SafeAlloc<int>(0);
    std::vector<ErrorOr<int>> answers;
    // On success the converter adds one, so the result 41 is answered as 42.
    ReplyWhenComplete<int>(futures.MakeFuture(handle), kWidget,
                           std::function<void(ErrorOr<int>)>([&](ErrorOr<int> answer) { answers.push_back(answer); }),
                           [](const Future<int>& done) { return *done.result() + 1; });
    // ReplyWhenComplete only registers the callback, and the answer waits for completion.
    EXPECT_TRUE(answers.empty());  // Nothing before completion.
    // Every case stores 41, but a failed future never reaches the converter and is answered with
    // FutureFailure's error.
    futures.CompleteWithResult(handle, c.error, c.message, 41);
    ASSERT_EQ(answers.size(), 1u);
    if (!c.code) {
      ASSERT_FALSE(answers[0].has_error());
      EXPECT_EQ(answers[0].value(), 42);
    } else {
      ASSERT_TRUE(answers[0].has_error());
      EXPECT_EQ(answers[0].error().code(), *c.code);
      EXPECT_EQ(answers[0].error().message(), c.text);
    }
  }
}

// A default-built future is invalid, so the reply is sent inside the ReplyWhenComplete call and no
// completion is needed.
TEST(ReplyWhenCompleteTest, AFutureThatCanNeverCompleteIsAnsweredAtOnce) {
  std::vector<std::optional<FlutterError>> answers;
  ReplyWhenComplete<void>(Future<void>(), kWidget, [&](std::optional<FlutterError> error) {
    answers.push_back(std::move(error));
  });
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0].has_value());
  EXPECT_EQ(answers[0]->code(), "unknown");
  EXPECT_EQ(answers[0]->message(), "The Widget client of this App is gone.");
}

// The list is ["app", true, null, 5], so index 4 is past its end.
TEST(ArgumentsTest, ReadsByPositionAndTypeAndThrowsOtherwise) {
  EncodableValue message(EncodableList{EncodableValue("app"), EncodableValue(true), EncodableValue(),
                                       EncodableValue(int32_t{5})});
  Arguments args(message);
  EXPECT_EQ(args.Required<std::string>(0, "app_name"), "app");
  EXPECT_TRUE(args.Required<bool>(1, "flag"));
  EXPECT_EQ(args.Optional<std::string>(2), nullptr);  // null
  // The int32 at index 3 is not a string, and Optional gives null here rather than throwing.
  EXPECT_EQ(args.Optional<std::string>(3), nullptr);  // another type
  EXPECT_NE(args.Optional<bool>(1), nullptr);
  // Required checks the type with std::get, so a bool read as a string throws.
  EXPECT_THROW(args.Required<std::string>(1, "flag"), std::bad_variant_access);
  EXPECT_THROW(args.Optional<bool>(4), std::out_of_range);
  try {
    args.Required<bool>(2, "enabled");
    ADD_FAILURE() << "a null required argument was read";
  } catch (const NullArgumentError& error) {
    // The argument name gets the suffix "_arg unexpectedly null.".
    EXPECT_STREQ(error.what(), "enabled_arg unexpectedly null.");
  }
  // A message that is not a list fails as soon as Arguments is built.
  EXPECT_THROW(Arguments(EncodableValue("not a list")), std::bad_variant_access);
}

}  // namespace
}  // namespace firebase_bridges
