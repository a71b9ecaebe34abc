/*
 * Parses route patterns into segment lists when they are added, then matches request paths against
 * them in the order added. Add splits a pattern with SplitPath into literals, single captures with
 * optional literal prefix and suffix, and a trailing rest capture. MatchPath splits the request
 * path the same way and walks both lists in step, filling the captures. Route tests the path
 * before the method so it can tell 405 from 404.
 */
#include "emulator/router.h"

#include <stdexcept>

namespace quillmere::emulator {
namespace {

// "/a/b" -> {"a", "b"}; "/" -> {""}; "/a/" -> {"a", ""}.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> segments;
  // Empty input or a path without a leading slash yields no segments, so it matches no route, not
  // even "/", whose pattern is {""}.
  if (path.empty() || path.front() != '/') return segments;
  path.remove_prefix(1);
  while (true) {
    size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

// HEAD is answered by the GET route; the server leaves out the body.
bool MethodMatches(std::string_view route_method, std::string_view method) {
  return route_method == "*" || route_method == method || (route_method == "GET" && method == "HEAD");
}

}  // namespace

void Router::Add(std::string method, std::string_view pattern, RouteHandler handler) {
  if (pattern.empty() || pattern.front() != '/') {
    throw std::invalid_argument("route pattern must start with '/': " + std::string(pattern));
  }
  Entry route;
  route.method = std::move(method);
  route.handler = std::move(handler);
  std::vector<std::string_view> parts = SplitPath(pattern);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    Segment segment;
    size_t open = part.find('{');
    size_t close = part.find('}');
    if (open == std::string_view::npos && close == std::string_view::npos) {
      segment.prefix = std::string(part);
    } else {
      // Rejects a lone brace, an empty name (close < open + 2 also catches "}{"), and any second
      // '{' or '}', so a segment holds at most one capture.
      if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2 ||
          part.find('{', open + 1) != std::string_view::npos || part.find('}', close + 1) != std::string_view::npos) {
        throw std::invalid_argument("bad capture in route pattern: " + std::string(pattern));
      }
      segment.capture = true;
      segment.prefix = std::string(part.substr(0, open));
      segment.suffix = std::string(part.substr(close + 1));
      segment.name = std::string(part.substr(open + 1, close - open - 1));
      // The checks above guarantee a non-empty name, so back() is valid; "{*}" is left with an
      // empty name after the pop and is rejected below.
      if (segment.name.back() == '*') {
        segment.name.pop_back();
        segment.rest = true;
        if (i + 1 != parts.size() || !segment.prefix.empty() || !segment.suffix.empty() || segment.name.empty()) {
          throw std::invalid_argument("{name*} must be the whole last segment: " + std::string(pattern));
        }
      }
    }
    route.segments.push_back(std::move(segment));
  }
  routes_.push_back(std::move(route));
}

bool Router::MatchPath(const std::vector<Segment>& pattern, std::string_view path, RouteParams* params) {
  std::vector<std::string_view> parts = SplitPath(path);
  // Cleared on every call because Match and Route reuse one map across routes, and a failed route
  // can leave partial captures in it.
  params->clear();
  for (size_t i = 0; i < pattern.size(); ++i) {
    const Segment& segment = pattern[i];
    if (segment.rest) {
      // The remainder of the path after the segments matched so far.
      std::string rest;
      // Joins the remaining parts with '/'. If the path ends before this segment the value is
      // empty, so "/files" and "/files/" both give rest = "".
      for (size_t j = i; j < parts.size(); ++j) {
        if (j > i) rest.push_back('/');
        rest.append(parts[j]);
      }
      params->emplace(segment.name, PercentDecode(rest, false));
      return true;
    }
    if (i >= parts.size()) return false;
    std::string_view part = parts[i];
    if (!segment.capture) {
      if (part != segment.prefix) return false;
      continue;
    }
    // Requiring more characters than prefix plus suffix keeps the capture non-empty and the suffix
    // offset from underflowing. For "1:23:web:exchange" (17 chars) with suffix ":exchange" (9),
    // the value is the first 8, "1:23:web".
    if (part.size() <= segment.prefix.size() + segment.suffix.size()) return false;
    if (part.substr(0, segment.prefix.size()) != segment.prefix) return false;
    if (part.substr(part.size() - segment.suffix.size()) != segment.suffix) return false;
    std::string_view value =
        part.substr(segment.prefix.size(), part.size() - segment.prefix.size() - segment.suffix.size());
    params->emplace(segment.name, PercentDecode(value, false));
  }
  // Extra path segments fail here, so "/items/42/more" does not match "/items/{id}".
  return parts.size() == pattern.size();
}

std::optional<RouteParams> Router::Match(std::string_view method, std::string_view path) const {
  RouteParams params;
  for (const Entry& route : routes_) {
    // Method first, so a path that fits only under another method is simply no match: the 405
    // cases give nullopt.
    if (!MethodMatches(route.method, method)) continue;
    if (MatchPath(route.segments, path, &params)) return params;
  }
  return std::nullopt;
}

HttpResponse Router::Route(const HttpRequest& request) const {
  RouteParams params;
  bool path_known = false;
  for (const Entry& route : routes_) {
    // A route whose path fits but whose method does not only sets path_known, and the scan goes
    // on, so a later "*" route can still answer.
    if (!MatchPath(route.segments, request.path, &params)) continue;
    if (!MethodMatches(route.method, request.method)) {
      path_known = true;
      continue;
    }
    return route.handler(request, params);
  }
  if (path_known) return HttpResponse::Error(405, "method " + request.method + " not allowed on " + request.path);
  return HttpResponse::Error(404, "no route for " + request.method + " " + request.path);
}

}  // namespace quillmere::emulator
