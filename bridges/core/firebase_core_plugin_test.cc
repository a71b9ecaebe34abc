/*
 * Checks how the core bridge works with the registry of other bridges. A repeated InitializeCore
 * must notify them before replying. A response must carry the constants of the latest bridge
 * registered under a channel, and must leave unset optional options absent.
 */
#include "bridges/core/firebase_core_plugin.h"

#include <memory>

#include "bridges/frame/flutter_firebase_plugin.h"
#include "gtest/gtest.h"
#include "runtime/testing/scoped_undo.h"
#include "runtime/app.h"

namespace firebase_core_windows {
namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

// Stands in for another bridge. Its constants record its id and the App's name, so a test can tell
// which registration produced them, and it counts reset notifications.
class CountingPlugin : public FlutterFirebasePlugin {
 public:
  explicit CountingPlugin(int32_t id) : id_(id) {}
  EncodableMap PluginConstantsForApp(firebase::App* app) override {
    return {{EncodableValue("id"), EncodableValue(id_)}, {EncodableValue("app"), EncodableValue(app->name())}};
  }
  void OnCoreReinitialized() override { ++reinitialized; }
  int reinitialized = 0;

 private:
  int32_t id_;
};

// Sets only the three fields the InitializeApp error names as required. The messaging sender ID
// stays unset, which the last check of the second test relies on.
firebase::AppOptions Options() {
  firebase::AppOptions options;
  options.set_api_key("key");
  options.set_app_id("app");
  options.set_project_id("project");
  return options;
}

TEST(FirebaseCorePluginTest, SecondInitializeCoreNotifiesPluginsBeforeAnswering) {
  CountingPlugin plugin(1);
  RegisterFlutterFirebasePlugin("test/counting", &plugin);
  // Registering null under the same name undoes the registration when the test ends, so the
  // registry never keeps a pointer to this stack object.
  firebase::testing::ScopedUndo unregister([] { RegisterFlutterFirebasePlugin("test/counting", nullptr); });
  FirebaseCorePlugin core;
  int answers = 0;
  // Both callbacks run before InitializeCore returns, as the final count of 2 confirms. The first
  // sees no reset and the second sees exactly one.
  core.InitializeCore([&](ErrorOr<EncodableList> reply) {
    EXPECT_FALSE(reply.has_error());
    EXPECT_EQ(plugin.reinitialized, 0);
    ++answers;
  });
  core.InitializeCore([&](ErrorOr<EncodableList>) {
    EXPECT_EQ(plugin.reinitialized, 1);
    ++answers;
  });
  EXPECT_EQ(answers, 2);
}

TEST(FirebaseCorePluginTest, ResponseCarriesTheLastRegisteredPluginsConstants) {
  CountingPlugin first(1);
  CountingPlugin second(2);
  RegisterFlutterFirebasePlugin("test/constants", &first);
  // The second registration under the same channel name replaces the first, so the expected
  // constants carry id 2.
  RegisterFlutterFirebasePlugin("test/constants", &second);
  firebase::testing::ScopedUndo unregister([] { RegisterFlutterFirebasePlugin("test/constants", nullptr); });
  std::unique_ptr<firebase::App> app(firebase::App::Create(Options(), "constants-app"));
  ASSERT_NE(app, nullptr);

  CoreInitializeResponse response = FirebaseCorePlugin::ResponseForApp(app.get());
  const EncodableMap& constants = response.plugin_constants();
  ASSERT_EQ(constants.count(EncodableValue("test/constants")), 1u);
  EXPECT_EQ(constants.at(EncodableValue("test/constants")),
            EncodableValue(EncodableMap{{EncodableValue("id"), EncodableValue(2)},
                                        {EncodableValue("app"), EncodableValue("constants-app")}}));
  // Unset optional options stay absent rather than empty strings.
  EXPECT_EQ(response.options().database_url(), std::nullopt);
  EXPECT_EQ(response.options().storage_bucket(), std::nullopt);
  // Required strings are passed through unchanged, so an unset one arrives as "" rather than
  // absent.
  EXPECT_EQ(response.options().messaging_sender_id(), "");
}

}  // namespace
}  // namespace firebase_core_windows
