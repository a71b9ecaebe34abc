/*
 * Stores each App's secret data as one Secret Service item through libsecret. The item is
 * identified by two string attributes: the namespace derived from the domain and key, and the App
 * name. All calls are synchronous and share one schema built on first use. Loading returns an
 * empty string both when no item exists and when the lookup fails, logging only the failure as a
 * warning. Saving and both deletes return false on failure and copy the reason into the caller's
 * string when one is given.
 */
#include <libsecret/secret.h>

#include <string>

#include "runtime/log.h"
#include "runtime/secure_store/user_secure_linux_internal.h"

namespace firebase {
namespace app {
namespace secure {

namespace {

// The function-local static is built once, even with concurrent first calls, and the returned
// pointer stays valid for the life of the process.
const SecretSchema* Schema() {
  // SECRET_SCHEMA_NONE: lookups and deletes also match the schema name, so
  // they never touch another program's items.
  static const SecretSchema schema = [] {
    // Zero-initialising the schema leaves every attribute slot after the two set below without a
    // name, which ends the attribute list for libsecret.
    SecretSchema built = {};
    built.name = UserSecureLinuxInternal::kSchemaName;
    built.flags = SECRET_SCHEMA_NONE;
    built.attributes[0] = {UserSecureLinuxInternal::kNamespaceAttribute,
                           SECRET_SCHEMA_ATTRIBUTE_STRING};
    built.attributes[1] = {UserSecureLinuxInternal::kAppAttribute,
                           SECRET_SCHEMA_ATTRIBUTE_STRING};
    return built;
  }();
  return &schema;
}

// Owns a GError and turns it into the reason a future reports.
class Error {
 public:
  Error() = default;
  ~Error() {
    if (error_ != nullptr) g_error_free(error_);
  }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;

  GError** out() { return &error_; }
  bool failed() const { return error_ != nullptr; }
  // If no GError was set, or it has no message, the reason still reads as a failure with "unknown
  // error".
  std::string Reason() const {
    return std::string("the Secret Service failed: ") +
           (error_ != nullptr && error_->message != nullptr ? error_->message : "unknown error");
  }

 private:
  GError* error_ = nullptr;
};

// The same reason text goes to the warning log and, when `error` is non-null, to the caller.
void Report(const char* operation, const std::string& item, const Error& failure,
            std::string* error) {
  const std::string reason = failure.Reason();
  LogWarning("%s: Secret %s: %s", operation, item.c_str(), reason.c_str());
  if (error != nullptr) *error = reason;
}

}  // namespace

constexpr char UserSecureLinuxInternal::kSchemaName[];
constexpr char UserSecureLinuxInternal::kNamespaceAttribute[];
constexpr char UserSecureLinuxInternal::kAppAttribute[];

UserSecureLinuxInternal::UserSecureLinuxInternal(const std::string& domain, const std::string& key)
    : domain_(domain), namespace_(UserSecureNamespace(domain, key)) {}

std::string UserSecureLinuxInternal::LoadUserData(const std::string& app_name) {
  // The namespace/App string only names the item in log messages; the lookup itself goes by the
  // attributes.
  const std::string item = namespace_ + "/" + app_name;
  Error failure;
  // The attributes are passed as name/value pairs ended by nullptr, and they match the pairs used
  // when saving.
  SecretValue* value =
      secret_password_lookup_binary_sync(Schema(), nullptr, failure.out(), kNamespaceAttribute,
                                         namespace_.c_str(), kAppAttribute, app_name.c_str(),
                                         nullptr);
  if (failure.failed()) {
    Report("LoadUserData", item, failure, nullptr);
    return std::string();
  }
  if (value == nullptr) {
    LogDebug("LoadUserData: Secret %s not found", item.c_str());
    return std::string();
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // The string is built from the returned length, so zero bytes inside the data are kept; a null
  // byte pointer yields an empty string.
  std::string data(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
  secret_value_unref(value);
  return data;
}

bool UserSecureLinuxInternal::SaveUserData(const std::string& app_name, const std::string& data,
                                           std::string* error) {
  const std::string item = namespace_ + "/" + app_name;
  // The label gives the stored item a readable name that includes the domain, namespace and App.
  const std::string label = "Firebase " + domain_ + " persistent data for " + item;
  SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()),
                                        "application/octet-stream");
  Error failure;
  // Storing under the same attributes replaces the earlier item.
  const gboolean stored = secret_password_store_binary_sync(
      Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, failure.out(),
      kNamespaceAttribute, namespace_.c_str(), kAppAttribute, app_name.c_str(), nullptr);
  secret_value_unref(value);
  // A false result with no GError still counts as a failure, and its reason reads "unknown error".
  if (!stored || failure.failed()) {
    Report("SaveUserData", item, failure, error);
    return false;
  }
  return true;
}

bool UserSecureLinuxInternal::DeleteUserData(const std::string& app_name, std::string* error) {
  const std::string item = namespace_ + "/" + app_name;
  Error failure;
  // False without an error means there was nothing to remove.
  secret_password_clear_sync(Schema(), nullptr, failure.out(), kNamespaceAttribute,
                             namespace_.c_str(), kAppAttribute, app_name.c_str(), nullptr);
  if (failure.failed()) {
    Report("DeleteUserData", item, failure, error);
    return false;
  }
  return true;
}

// Only the namespace attribute is given, so this clears the item of every App stored under this
// namespace.
bool UserSecureLinuxInternal::DeleteAllData(std::string* error) {
  Error failure;
  secret_password_clear_sync(Schema(), nullptr, failure.out(), kNamespaceAttribute,
                             namespace_.c_str(), nullptr);
  if (failure.failed()) {
    Report("DeleteAllData", namespace_ + "/*", failure, error);
    return false;
  }
  return true;
}

std::unique_ptr<UserSecureInternal> CreatePlatformUserSecure(const std::string& domain,
                                                             const std::string& key) {
  return std::make_unique<UserSecureLinuxInternal>(domain, key);
}

}  // namespace secure
}  // namespace app
}  // namespace firebase
