// firebase::Path: a normalised location in the database tree.
//
// A path holds one text whose segments are separated by exactly one '/', with
// no leading or trailing '/' and no empty segment; the empty text is the root.
// Any byte other than '/' may appear in a segment. Paths are immutable values
// that compare by their text, byte-wise, so they can key ordered maps.
//
// Thread rules: a value type without shared state.
#ifndef QUILLMERE_DATABASE_CORE_PATH_H_
#define QUILLMERE_DATABASE_CORE_PATH_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace firebase {

class Path {
 public:
  Path() = default;
  // Splits on '/', drops empty segments and joins the rest with '/'.
  explicit Path(std::string_view text);
  explicit Path(const std::string& text) : Path(std::string_view(text)) {}
  explicit Path(const char* text) : Path(std::string_view(text ? text : "")) {}
  explicit Path(const std::vector<std::string>& segments);
  Path(std::vector<std::string>::const_iterator begin,
       std::vector<std::string>::const_iterator end);

  const std::string& str() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  bool empty() const { return text_.empty(); }

  // The own text, '/', then the child text, normalised: a child text with
  // slashes descends several levels.
  Path GetChild(std::string_view child) const;
  Path GetChild(const Path& child) const;
  // The text before the last '/'; the root's parent is the root.
  Path GetParent() const;
  // The text after the last '/', or the whole text.
  std::string_view GetBaseName() const;
  std::vector<std::string> GetDirectories() const;
  // The first segment (empty for the root) and the path without it.
  std::string_view FrontDirectoryName() const;
  Path FrontDirectory() const { return Path(Normalised(), std::string(FrontDirectoryName())); }
  Path PopFrontDirectory() const;
  size_t NumDirectories() const;

  // True when this path equals `other` or is one of its ancestors, segment by
  // segment: "a/b" is parent of "a/b/c" but not of "a/bc". The root is parent
  // of every path.
  bool IsParent(const Path& other) const;

  // When the segments of `from` are a prefix of those of `to`, the remaining
  // segments of `to` (the root when equal); otherwise nothing.
  static std::optional<Path> GetRelative(const Path& from, const Path& to);
  static bool GetRelative(const Path& from, const Path& to, Path* out);

  // Calls f(std::string_view segment) for each segment, front first.
  template <typename F>
  void ForEachSegment(F&& f) const {
    size_t start = 0;
    while (start < text_.size()) {
      size_t end = text_.find('/', start);
      if (end == std::string::npos) end = text_.size();
      f(std::string_view(text_).substr(start, end - start));
      start = end + 1;
    }
  }

  friend bool operator==(const Path& a, const Path& b) { return a.text_ == b.text_; }
  friend bool operator!=(const Path& a, const Path& b) { return a.text_ != b.text_; }
  friend bool operator<(const Path& a, const Path& b) { return a.text_ < b.text_; }
  friend bool operator>(const Path& a, const Path& b) { return b.text_ < a.text_; }
  friend bool operator<=(const Path& a, const Path& b) { return !(b.text_ < a.text_); }
  friend bool operator>=(const Path& a, const Path& b) { return !(a.text_ < b.text_); }

 private:
  struct Normalised {};
  // Takes text that is already normalised.
  Path(Normalised, std::string text) : text_(std::move(text)) {}

  std::string text_;
};

}  // namespace firebase

#endif  // QUILLMERE_DATABASE_CORE_PATH_H_
