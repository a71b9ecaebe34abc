// Request: one outgoing HTTP request (URL, method, headers, body, limits) and
// the base class Transfer that requests and responses share.
//
// Thread rules: a request is used by one thread at a time. The caller builds
// it, the transfer worker reads it and marks it while the transfer runs
// (Transport::RunTransfer blocks the caller meanwhile), and the caller may
// read or reuse it once RunTransfer has returned.
#ifndef QUILLMERE_REST_REQUEST_H_
#define QUILLMERE_REST_REQUEST_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace firebase {
namespace rest {

class CancelToken;

// Both halves of a transfer are marked together when it ends.
class Transfer {
 public:
  virtual ~Transfer();
  // The transfer ran to its end; any HTTP status counts as an end.
  virtual void SetCompleted() = 0;
  // The transfer ended without a usable answer: cancelled, timed out, or the
  // connection, TLS or protocol failed.
  virtual void SetFailed() = 0;
};

class Request : public Transfer {
 public:
  static constexpr int64_t kDefaultTimeLimitMs = 300000;
  // BodyLength() of a streamed body whose length is not known in advance.
  static constexpr size_t kUnknownLength = static_cast<size_t>(-1);

  Request();
  // Reads the body from `data` in place: the bytes are not copied and must
  // outlive every transfer of this request.
  Request(const char* data, size_t size);
  ~Request() override;

  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  void SetCompleted() override;
  void SetFailed() override;
  virtual void SetUrl(std::string_view url);
  virtual void SetMethod(std::string_view method);
  // A NUL-terminated body text.
  virtual void SetBodyText(const char* text);
  // Copies the bytes into body_text() and reads the body from that copy,
  // starting again at its first byte.
  virtual void SetBodyText(const char* data, size_t size);
  virtual size_t BodyLength() const;
  // Keeps the first value when a header of the same name was added before.
  virtual void AddHeader(std::string_view name, std::string_view value);
  virtual void SetVerbose(bool verbose);
  // Hands out the next at most `length` bytes of the body and returns how
  // many (0 at the end). Sets *abort to true when the body cannot be read;
  // the transfer then stops.
  virtual size_t PullBody(char* buffer, size_t length, bool* abort);

  // Appends the rest of the body (from the read position on) to *output.
  // False when there is no body or reading it aborted.
  bool CopyBodyToText(std::string* output);
  // The URL, a line feed, the body (or "*** aborted ***\n") and a line feed,
  // for logs and test failures. Leaves the read position where it was.
  std::string ToString();

  const std::string& url() const { return url_; }
  const std::string& method() const { return method_; }
  const std::string& body_text() const { return body_text_; }
  const std::map<std::string, std::string>& headers() const { return headers_; }

  // When set, the body of a POST goes to the server through PullBody as
  // libcurl asks for it, instead of as one block.
  bool streamed_body() const { return streamed_body_; }
  void set_streamed_body(bool streamed) { streamed_body_ = streamed; }

  // Limit for the whole transfer; a transfer that takes longer fails with
  // status 408.
  int64_t time_limit_ms() const { return time_limit_ms_; }
  void set_time_limit_ms(int64_t limit) { time_limit_ms_ = limit; }

  // Why this request cannot be sent as it stands (a body that could not be
  // built from its data, such as text that is not valid UTF-8); empty when
  // it can. The transport refuses a request that has one
  // (TransferError::kRefused), so that a bad value from outside fails the
  // operation instead of going out wrong.
  const std::string& build_error() const { return build_error_; }
  void set_build_error(std::string error) { build_error_ = std::move(error); }

  // Whether the URL's host came from an emulator or service-host setting
  // rather than being a built-in public service host. Only such requests
  // trust the extra CA file (SetTrustedCaFile): a CA made for a local
  // emulator must not vouch for the public hosts, which are checked against
  // the system's trust store alone. The URL builders of the services set it.
  bool configured_host() const { return configured_host_; }
  void set_configured_host(bool configured) { configured_host_ = configured; }

  // The owner's way to end this transfer from another thread (see
  // CancelToken); null for none.
  const std::shared_ptr<CancelToken>& cancel_token() const { return cancel_token_; }
  void set_cancel_token(std::shared_ptr<CancelToken> token) { cancel_token_ = std::move(token); }

  bool verbose() const { return verbose_; }
  // Set by SetCompleted, cleared by SetFailed.
  bool completed() const { return completed_; }

  // Where PullBody reads next; the transport rewinds it to send the body.
  size_t read_position() const { return read_position_; }
  void set_read_position(size_t position) { read_position_ = position; }

 private:
  std::string url_;
  std::string method_ = "GET";
  std::string body_text_;
  bool streamed_body_ = false;
  // Sorted by name in byte order, which is the order they are sent in.
  std::map<std::string, std::string> headers_;
  int64_t time_limit_ms_ = kDefaultTimeLimitMs;
  std::string build_error_;
  bool configured_host_ = false;
  std::shared_ptr<CancelToken> cancel_token_;
  bool verbose_ = false;
  const char* read_buffer_ = nullptr;
  size_t read_buffer_size_ = 0;
  size_t read_position_ = 0;
  bool completed_ = false;
};

}  // namespace rest
}  // namespace firebase

#endif  // QUILLMERE_REST_REQUEST_H_
