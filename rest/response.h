// Response: what came back for one request: status, headers, body, and how
// the transfer ended.
//
// Thread rules: while a transfer runs the transfer worker alone writes the
// response (header lines, body chunks, the final mark); the caller reads it
// after Transport::RunTransfer has returned. Use a fresh response for each
// transfer: header values keep the first occurrence.
//
// How a transfer ended:
//   completed() true: the server answered; status() is its HTTP status, which
//     may well be an error status that the caller interprets.
//   completed() false after the transfer: it failed and error() says why.
//     Cancelled transfers read status 204, timed-out ones 408, all other
//     failures (refused connection, TLS failure, connection cut before the
//     answer was whole) status 0. The body of a failed transfer is dropped:
//     a partial answer must never pass for a whole one.
#ifndef QUILLMERE_REST_RESPONSE_H_
#define QUILLMERE_REST_RESPONSE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rest/request.h"

namespace firebase {
namespace rest {

enum class TransferError {
  kNone = 0,
  // Cancelled through its Controller, or the transfer worker stopped.
  kCanceled,
  // Exceeded the request's time_limit_ms.
  kTimedOut,
  // No connection, TLS or certificate failure, broken or cut-off answer, or a
  // callback that refused data.
  kTransport,
  // libcurl refused an option for the request (bad URL, method...).
  kOption,
  // RunTransfer was called without a running transfer worker, or from the
  // worker thread itself.
  kNoWorker,
  // The transport would not send the request as it stands: plain http to a
  // host that is not loopback, a body that could not be built, a header
  // that would split the request. Nothing went out.
  kRefused,
  // The body grew past the response's max_body_size().
  kTooLarge,
};

class Response : public Transfer {
 public:
  // Far above any answer of the services; a server (or something posing as
  // one) cannot make the process hold more.
  static constexpr size_t kDefaultMaxBodySize = size_t{64} << 20;

  Response();
  ~Response() override;

  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  // Stamps server_time with the local time when no Date header came, and
  // marks headers and body as complete.
  void SetCompleted() override;
  void SetFailed() override;
  // One header line as the server sent it, line ending included: a status
  // line, a "name: value" line or the blank line that ends the block.
  // Returns false to stop the transfer.
  virtual bool TakeHeaderLine(const char* buffer, size_t length);
  virtual bool TakeBodyChunk(const char* buffer, size_t length);
  // The whole body; *data stays valid until the response changes.
  virtual void BodyText(const char** data, size_t* size);

  // The whole body as NUL-terminated text.
  const char* BodyText();
  // Exact, case-sensitive name; null when absent.
  const char* HeaderValue(const std::string& name) const;

  int status() const { return status_; }
  void set_status(int status) { status_ = status; }
  bool header_completed() const { return headers_done_; }
  bool body_completed() const { return body_done_; }
  // The server answered and the answer is whole (see the file comment).
  bool completed() const { return body_done_; }
  // The largest body accepted; a longer one fails the transfer with
  // TransferError::kTooLarge. Set before the transfer.
  size_t max_body_size() const { return max_body_size_; }
  void set_max_body_size(size_t size) { max_body_size_ = size; }
  // TakeBodyChunk refused a chunk past max_body_size().
  bool body_too_large() const { return body_too_large_; }
  int option_error() const { return option_error_; }
  void set_option_error(int code) { option_error_ = code; }
  // Seconds since the Unix epoch: the server's Date header, else the local
  // time when the transfer completed.
  int64_t server_time() const { return server_time_; }
  const std::map<std::string, std::string>& headers() const { return headers_; }

  TransferError error() const { return error_; }
  // libcurl's result code for the failure (0 when there was none).
  int error_code() const { return error_code_; }
  // libcurl's description of the failure, for logs.
  const std::string& error_message() const { return error_message_; }
  // Records why the transfer failed; the transport calls it before SetFailed.
  void SetError(TransferError error, int code, std::string message);
  // Drops the body received so far.
  void ClearBody();

 private:
  int status_ = 0;
  bool headers_done_ = false;
  bool body_done_ = false;
  int option_error_ = 0;
  int64_t server_time_ = 0;
  std::map<std::string, std::string> headers_;
  // One copy of the body, appended to as chunks arrive.
  std::string body_;
  size_t max_body_size_ = kDefaultMaxBodySize;
  bool body_too_large_ = false;
  TransferError error_ = TransferError::kNone;
  int error_code_ = 0;
  std::string error_message_;
};

}  // namespace rest
}  // namespace firebase

#endif  // QUILLMERE_REST_RESPONSE_H_
