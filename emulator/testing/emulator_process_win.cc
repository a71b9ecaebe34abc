// The emulator of the Windows tests: one the caller started on the build
// machine, named by its readiness line in QUILLMERE_EMULATOR_READY.
#include <cstdlib>
#include <stdexcept>

#include "emulator/testing/emulator_process.h"

namespace quillmere::testing {

std::string RawExchange(uint16_t, std::string_view, int) {
  throw std::runtime_error("RawExchange is not available on Windows");
}

EmulatorProcess::EmulatorProcess(std::vector<std::string> extra_args, int) {
  if (!extra_args.empty()) throw std::runtime_error("an emulator with its own arguments cannot be shared");
  const char* line = std::getenv("QUILLMERE_EMULATOR_READY");
  if (line == nullptr || *line == '\0') {
    throw std::runtime_error("QUILLMERE_EMULATOR_READY names no running emulator (tools/test_windows.sh starts one)");
  }
  ParseReadyLine(line);
}

EmulatorProcess::~EmulatorProcess() = default;

std::optional<int> EmulatorProcess::WaitForExit(std::chrono::milliseconds) { return std::nullopt; }

void EmulatorProcess::SendSignal(int) {}

}  // namespace quillmere::testing
