// Google Benchmark with our defaults: each measurement repeated five times for at least 0.1 s,
// the repetitions of all of them run in a random order and their medians reported, so that a slow
// spell of a shared machine falls on both sides of a ratio. The command line overrides each.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

namespace rimo::bench {

// Initializes Google Benchmark; the arguments it leaves (the program's name first, then those it
// did not take), valid for the rest of the run.
inline std::vector<char*> InitializeInterleaved(int argc, char** argv) {
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleaving[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  static char minTime[] = "--benchmark_min_time=0.1";
  std::vector<char*> args = {argv[0], repetitions, interleaving, aggregates, minTime};
  args.insert(args.end(), argv + 1, argv + argc);
  args.push_back(nullptr);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  args.resize(static_cast<std::size_t>(count));
  return args;
}

// Whether a run the reporter gets is the one that counts: a repeated measurement's median, or a
// measurement made once.
inline bool Counts(const benchmark::BenchmarkReporter::Run& run) {
  using Run = benchmark::BenchmarkReporter::Run;
  return run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median"
                                           : run.repetitions <= 1;
}

}  // namespace rimo::bench
