// The reporter every benchmark binary here prints its ratio lines from: it
// shows the runs as the console reporter does and remembers, per benchmark
// (name and arguments, whatever its repetitions), the best CPU time per
// iteration. CPU rather than wall time, and the best of the repetitions: the
// benchmarks are single-threaded and the machine is shared, so wall time and
// single runs mostly measure the neighbours.
#ifndef QUILLMERE_BENCH_RATIO_REPORTER_H_
#define QUILLMERE_BENCH_RATIO_REPORTER_H_

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace quillmere::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      double seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      auto found = seconds_.find(name);
      if (found == seconds_.end() || seconds < found->second) seconds_[name] = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Seconds per iteration of the benchmark `name` ("BM_X" or "BM_X/arg"); 0
  // when it did not run.
  double seconds(const std::string& name) const {
    auto found = seconds_.find(name);
    return found == seconds_.end() ? 0 : found->second;
  }

  // Prints "ratio NAME VALUE" for `ours` over `floor`, when both ran.
  void PrintRatio(const char* name, const std::string& ours, const std::string& floor) const {
    double ours_seconds = seconds(ours);
    double floor_seconds = seconds(floor);
    if (ours_seconds > 0 && floor_seconds > 0) {
      std::printf("ratio %s %.3f\n", name, ours_seconds / floor_seconds);
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace quillmere::bench

#endif  // QUILLMERE_BENCH_RATIO_REPORTER_H_
