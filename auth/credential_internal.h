// The credential behind an AuthCredential handle: what it proves and how it
// signs in. Immutable once made, so handles share it across threads.
#ifndef QUILLMERE_AUTH_CREDENTIAL_INTERNAL_H_
#define QUILLMERE_AUTH_CREDENTIAL_INTERNAL_H_

#include <string>

#include "auth/identity_requests.h"

namespace firebase {
namespace auth {
namespace internal {

class CredentialImpl {
 public:
  enum class Kind {
    // Email and password: verifyPassword to sign in, accounts:signUp to link.
    kEmail,
    // A federated provider's token: verifyAssertion.
    kAssertion,
    // Not available on desktop.
    kPhone,
  };

  static CredentialImpl Email(std::string email, std::string password) {
    CredentialImpl impl(Kind::kEmail, kPasswordProviderId);
    impl.email_ = std::move(email);
    impl.password_ = std::move(password);
    return impl;
  }
  static CredentialImpl Assertion(AssertionCredential assertion) {
    CredentialImpl impl(Kind::kAssertion, assertion.provider_id);
    impl.assertion_ = std::move(assertion);
    return impl;
  }
  static CredentialImpl Phone(std::string verification_id, std::string code) {
    CredentialImpl impl(Kind::kPhone, "phone");
    impl.verification_id_ = std::move(verification_id);
    impl.code_ = std::move(code);
    return impl;
  }

  Kind kind() const { return kind_; }
  const std::string& provider_id() const { return provider_id_; }
  const std::string& email() const { return email_; }
  const std::string& password() const { return password_; }
  const AssertionCredential& assertion() const { return assertion_; }

 private:
  CredentialImpl(Kind kind, std::string provider_id) : kind_(kind), provider_id_(std::move(provider_id)) {}

  Kind kind_;
  std::string provider_id_;
  std::string email_;
  std::string password_;
  AssertionCredential assertion_;
  std::string verification_id_;
  std::string code_;
};

}  // namespace internal
}  // namespace auth
}  // namespace firebase

#endif  // QUILLMERE_AUTH_CREDENTIAL_INTERNAL_H_
