// Maps a method and a path to the handler that answers it.
//
// Path patterns are matched segment by segment against the raw request path
// (the query is ignored):
//   "/test/echo"                                literal segments
//   "/test/status/{code}"                       {name} captures one segment
//   "/v1/projects/{project}/apps/{app}:exchange" a capture may have a literal
//                                               prefix and suffix in its segment
//   "/files/{rest*}"                            a final {name*} captures the
//                                               remainder, slashes included
// Captures are percent-decoded and never empty, except a final {name*}.
// Routes are tried in the order added; the first match answers. The method
// "*" matches any method; a GET route also answers HEAD.
//
// Not thread-safe: add every route before the server starts; afterwards Route
// only reads.
#ifndef QUILLMERE_EMULATOR_ROUTER_H_
#define QUILLMERE_EMULATOR_ROUTER_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/http_message.h"

namespace quillmere::emulator {

using RouteParams = std::map<std::string, std::string, std::less<>>;
using RouteHandler = std::function<HttpResponse(const HttpRequest& request, const RouteParams& params)>;

class Router {
 public:
  // A malformed pattern (no leading '/', unbalanced braces, more than one
  // capture in a segment, {name*} not last) is a programming error: throws
  // std::invalid_argument.
  void Add(std::string method, std::string_view pattern, RouteHandler handler);

  // Runs the matching handler. Without a route for the path answers 404; with
  // routes for the path but none for the method answers 405.
  HttpResponse Route(const HttpRequest& request) const;

  // The captures of the first route that matches, or nullopt. For tests and
  // for callers that must know whether a route exists.
  std::optional<RouteParams> Match(std::string_view method, std::string_view path) const;

 private:
  struct Segment {
    std::string prefix;   // literal text; the whole segment when !capture
    std::string name;     // capture name
    std::string suffix;
    bool capture = false;
    bool rest = false;    // {name*}
  };
  struct Entry {
    std::string method;
    std::vector<Segment> segments;
    RouteHandler handler;
  };

  static bool MatchPath(const std::vector<Segment>& pattern, std::string_view path, RouteParams* params);

  std::vector<Entry> routes_;
};

}  // namespace quillmere::emulator

#endif  // QUILLMERE_EMULATOR_ROUTER_H_
