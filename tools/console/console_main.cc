// quillmere-console: runs the native side as the host does (engine, plugin
// registration list, every bridge) without a window, with standard input
// playing the application. See channel_console.h for the protocol.
#include <string>
#include <vector>

#include "tools/console/console_app.h"

int main(int argc, char** argv) {
  return quillmere::RunChannelConsole(argv[0], std::vector<std::string>(argv + 1, argv + argc));
}
