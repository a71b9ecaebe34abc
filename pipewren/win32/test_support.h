// Plain test helpers for the Windows test programs, which run under Wine
// where no test framework is available. A program records failed checks,
// prints each with its case, and ends with Finish(), whose result is the
// program's exit code.
#ifndef QUILLMERE_PIPEWREN_WIN32_TEST_SUPPORT_H_
#define QUILLMERE_PIPEWREN_WIN32_TEST_SUPPORT_H_

#include <windows.h>

#include <string>
#include <vector>

namespace pipewren::wintest {

// Names the case that following failures belong to.
void SetCase(const std::string& name);

bool Expect(bool ok, const std::string& what, const char* file, int line);
bool ExpectEqual(const std::string& actual, const std::string& expected, const std::string& what,
                 const char* file, int line);

// Prints the count and returns 0 when every check held, 1 otherwise.
int Finish(const char* program);

// This program's own path and folder (without a trailing backslash).
std::string ProgramPath();
std::string ProgramFolder();

// A fresh folder beside the program, removed with everything in it on exit.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name);
  ~ScratchFolder();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

// The file's bytes with every "\r\n" read as "\n" (the streams write text
// mode); empty when it cannot be read.
std::string ReadText(const std::string& path);
bool WriteText(const std::string& path, const std::string& text);
bool Exists(const std::string& path);

// Runs this program again with `arguments`, its standard output and error
// going to the named files (created afresh), in `folder` when not empty.
// Returns the child's exit code, or -1 when it could not be started.
int RunSelf(const std::vector<std::string>& arguments, const std::string& out_path,
            const std::string& err_path, const std::string& folder = "");

}  // namespace pipewren::wintest

#define PW_EXPECT(cond) ::pipewren::wintest::Expect((cond), #cond, __FILE__, __LINE__)
#define PW_EXPECT_MSG(cond, msg) ::pipewren::wintest::Expect((cond), (msg), __FILE__, __LINE__)
#define PW_EXPECT_EQ(actual, expected) \
  ::pipewren::wintest::ExpectEqual((actual), (expected), #actual, __FILE__, __LINE__)

#endif  // QUILLMERE_PIPEWREN_WIN32_TEST_SUPPORT_H_
