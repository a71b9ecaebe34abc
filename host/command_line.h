// The process's command line as the application receives it: every argument
// after the program name, UTF-16 converted to UTF-8. Portable, so the
// conversion rules are tested on every platform; host/win32/ feeds it the
// split Windows command line.
#ifndef QUILLMERE_HOST_COMMAND_LINE_H_
#define QUILLMERE_HOST_COMMAND_LINE_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// UTF-8 of `text`. Text that is not valid UTF-16 (an unpaired surrogate)
// converts to "" as a whole rather than to a guess with replacement
// characters, so the application never sees an argument that differs from
// what was typed without knowing it.
std::string Utf16ToUtf8(std::u16string_view text);

// The same for a null-terminated string; null gives "".
std::string Utf16ToUtf8(const char16_t* text);

// `arguments` without the first (the program), each converted as above, in
// order. An empty list (splitting failed) gives an empty list.
std::vector<std::string> EntrypointArguments(std::span<const std::u16string_view> arguments);

}  // namespace quillmere

#endif  // QUILLMERE_HOST_COMMAND_LINE_H_
