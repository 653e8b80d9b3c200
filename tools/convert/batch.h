// A run over many inputs: each gets its output's name (beside it, in a folder, or the one file
// named), inputs that cannot be converted are reported by name and the others go on, on as many
// threads as asked for.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/convert/report.h"

namespace rimo::convert {

struct BatchRequest {
  std::vector<std::string> inputs;
  std::string output;  // a folder, or the one output file; empty: beside each input
  bool force = false;  // replace output files that exist
  unsigned jobs = 1;   // threads
  // Memory all threads' conversions may take together (memory_budget.h); 0: the default.
  std::uint64_t memoryBudget = 0;
};

struct BatchSummary {
  std::size_t total = 0;
  std::size_t converted = 0;
  std::size_t failed = 0;
  bool interrupted = false;
};

// The name "x.pi" gets as a PNG, "x.png" as a Pi file: the input's extension, in any case, gives
// way to the other format's when it names the input's format; any other name gets it appended,
// so an output never takes its input's name.
std::string OutputName(const std::string& inputBase, bool toPng);

// False, with `problem` set, when the output option cannot serve these inputs (nothing is done
// then). Otherwise the batch has run; `stop` ends it early.
bool RunBatch(const BatchRequest& request, const std::atomic<bool>& stop, Report& report,
              BatchSummary& summary, std::string& problem);

}  // namespace rimo::convert
