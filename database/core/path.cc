/*
 * Keeps each path as one normalised text and derives navigation from the positions of '/' in it,
 * so parents, base names and relative paths are substrings rather than segment lists. The public
 * constructors go through IsNormalised and AppendNormalised, while derived paths use the private
 * Normalised constructor, because cutting normalised text at a '/' leaves normalised text.
 */
#include "database/core/path.h"

namespace firebase {
namespace {

bool IsNormalised(std::string_view text) {
  if (text.empty()) return true;
  if (text.front() == '/' || text.back() == '/') return false;
  return text.find("//") == std::string_view::npos;
}

// Empty pieces (end == start) are skipped, and a '/' is written only when out already holds text,
// so appending to an existing path joins with exactly one slash. Example: "/a//b/" into an empty
// out gives "a/b".
void AppendNormalised(std::string_view text, std::string* out) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) {
      if (!out->empty()) out->push_back('/');
      out->append(text.substr(start, end - start));
    }
    start = end + 1;
  }
}

}  // namespace

Path::Path(std::string_view text) {
  if (IsNormalised(text)) {
    text_.assign(text);
  } else {
    AppendNormalised(text, &text_);
  }
}

Path::Path(const std::vector<std::string>& segments) : Path(segments.begin(), segments.end()) {}

Path::Path(std::vector<std::string>::const_iterator begin,
           std::vector<std::string>::const_iterator end) {
  for (auto it = begin; it != end; ++it) AppendNormalised(*it, &text_);
}

Path Path::GetChild(std::string_view child) const {
  if (text_.empty()) return Path(child);
  if (IsNormalised(child)) {
    // Two normalised texts joined by one '/' are themselves normalised, so no further check is
    // needed.
    if (child.empty()) return *this;
    std::string text;
    text.reserve(text_.size() + 1 + child.size());
    text.append(text_).push_back('/');
    text.append(child);
    return Path(Normalised(), std::move(text));
  }
  std::string text = text_;
  AppendNormalised(child, &text);
  return Path(Normalised(), std::move(text));
}

Path Path::GetChild(const Path& child) const { return GetChild(std::string_view(child.text_)); }

Path Path::GetParent() const {
  size_t slash = text_.rfind('/');
  if (slash == std::string::npos) return Path();
  return Path(Normalised(), text_.substr(0, slash));
}

std::string_view Path::GetBaseName() const {
  size_t slash = text_.rfind('/');
  if (slash == std::string::npos) return text_;
  return std::string_view(text_).substr(slash + 1);
}

std::vector<std::string> Path::GetDirectories() const {
  std::vector<std::string> segments;
  ForEachSegment([&](std::string_view segment) { segments.emplace_back(segment); });
  return segments;
}

std::string_view Path::FrontDirectoryName() const {
  size_t slash = text_.find('/');
  if (slash == std::string::npos) return text_;
  return std::string_view(text_).substr(0, slash);
}

Path Path::PopFrontDirectory() const {
  size_t slash = text_.find('/');
  if (slash == std::string::npos) return Path();
  return Path(Normalised(), text_.substr(slash + 1));
}

size_t Path::NumDirectories() const {
  if (text_.empty()) return 0;
  size_t count = 1;
  // Segments are never empty, so the count is the number of slashes plus one: "a/b/c" gives 3.
  for (char c : text_) count += c == '/';
  return count;
}

bool Path::IsParent(const Path& other) const {
  if (text_.empty()) return true;
  if (other.text_.size() < text_.size()) return false;
  if (other.text_.compare(0, text_.size(), text_) != 0) return false;
  // The character after the prefix must be '/' or the end, so "a/b" is not parent of "a/bc"
  // although its text is a prefix.
  return other.text_.size() == text_.size() || other.text_[text_.size()] == '/';
}

std::optional<Path> Path::GetRelative(const Path& from, const Path& to) {
  if (!from.IsParent(to)) return std::nullopt;
  if (from.text_.empty()) return to;
  if (from.text_.size() == to.text_.size()) return Path();
  // Drops the prefix and the slash after it: from "a" to "a/b/c" takes substr(2), which is "b/c".
  return Path(Normalised(), to.text_.substr(from.text_.size() + 1));
}

// Writes out only on success; on failure out keeps its previous value.
bool Path::GetRelative(const Path& from, const Path& to, Path* out) {
  std::optional<Path> relative = GetRelative(from, to);
  if (!relative) return false;
  *out = std::move(*relative);
  return true;
}

}  // namespace firebase
