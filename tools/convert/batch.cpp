// The batch: outputs named and checked against each other first, then the conversions on a pool
// of threads, each thread with a converter of its own.
#include "tools/convert/batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "tools/convert/conversion.h"
#include "tools/convert/file_io.h"
#include "tools/convert/memory_budget.h"

namespace rimo::convert {
namespace {

namespace fs = std::filesystem;

// Enough of a file's start to tell a Pi file from a PNG.
constexpr std::size_t kSignatureBytes = 8;

// Chosen once per run by ChooseMode; PlanJobs then uses the same mode for every input.
enum class OutputMode { kBeside, kFolder, kFile, kStandardOutput };

// "-" as the input or the output: standard input or standard output.
constexpr char kStandardStream[] = "-";

struct Job {
  std::string input;
  std::string output;
  FileKind kind = FileKind::kOther;
  std::string problem;               // refused before any conversion
  // Standard input's start, for the input "-": the rest is read by the conversion, within its
  // memory.
  std::vector<std::uint8_t> piped;
  bool pipedEnded = false;           // `piped` is the whole of standard input
};

// Keeps the slash, so that a name can be appended directly: "in/x.pi" gives "in/", while "x.pi"
// gives "" and the output lands in the current folder.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Changes only ASCII letters, so the locale has no say in which extensions match.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// One spelling for every name of a file: the absolute path with links and "." and ".." resolved
// as far as the path exists.
std::string FileKey(const std::string& path) {
  std::error_code error;
  fs::path key = fs::weakly_canonical(fs::absolute(path, error), error);
  // Without a resolved path the key is still absolute and free of "." and "..", but two names that
  // meet through a link can then get different keys.
  if (error) key = fs::absolute(path, error).lexically_normal();
  return key.string();
}

bool ChooseMode(const BatchRequest& request, OutputMode& mode, std::string& problem) {
  const bool piped =
      std::find(request.inputs.begin(), request.inputs.end(), kStandardStream) !=
      request.inputs.end();
  if (piped && request.inputs.size() != 1) {
    problem = "standard input (-) can only be the one input";
    return false;
  }
  if (request.output == kStandardStream) {
    if (request.inputs.size() != 1) {
      problem = "only one input can go to standard output (-o -)";
      return false;
    }
    mode = OutputMode::kStandardOutput;
    return true;
  }
  // Piped data has no name to derive an output name from, so a file or standard output must be
  // given. The empty test comes first because back() on an empty string is undefined.
  if (piped && (request.output.empty() || request.output.back() == '/')) {
    problem = "standard input (-) needs -o FILE or -o -";
    return false;
  }
  std::error_code piping;
  if (piped && fs::is_directory(request.output, piping)) {
    problem = "standard input (-) needs -o FILE or -o -, not a folder";
    return false;
  }
  if (request.output.empty()) {
    mode = OutputMode::kBeside;
    return true;
  }
  std::error_code error;
  if (fs::is_directory(request.output, error)) {
    mode = OutputMode::kFolder;
    return true;
  }
  // A trailing slash asks for a folder, and the test above found none. Without this case a single
  // input would fall through to kFile with a path that cannot name a file.
  if (request.output.back() == '/') {
    problem = "no folder " + request.output;
    return false;
  }
  if (request.inputs.size() != 1) {
    problem = request.output + " is not a folder, and only one input can go to one file";
    return false;
  }
  mode = OutputMode::kFile;
  return true;
}

std::string OutputPath(const BatchRequest& request, OutputMode mode, const Job& job) {
  const std::string name = OutputName(BaseOf(job.input), job.kind == FileKind::kPi);
  switch (mode) {
    case OutputMode::kBeside: return FolderOf(job.input) + name;
    case OutputMode::kFolder:
      return request.output.back() == '/' ? request.output + name : request.output + "/" + name;
    case OutputMode::kFile:
    case OutputMode::kStandardOutput: return request.output;
  }
  return name;
}

// Each input's kind and output; inputs refused here carry their reason.
std::vector<Job> PlanJobs(const BatchRequest& request, OutputMode mode) {
  std::vector<Job> jobs(request.inputs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    Job& job = jobs[i];
    job.input = request.inputs[i];
    std::vector<std::uint8_t> signature;
    if (job.input == kStandardStream) {
      if (!ReadStandardInput(kCostProbeBytes, job.piped, job.pipedEnded, job.problem)) continue;
    } else if (!ReadInputStart(job.input, kSignatureBytes, signature, job.problem)) {
      continue;
    }
    job.kind = KindOf(job.input == kStandardStream ? job.piped : signature);
    if (job.kind == FileKind::kOther) {
      job.problem = "not a Pi or PNG file";
      continue;
    }
    job.output = OutputPath(request, mode, job);
  }

  std::set<std::string> inputKeys;
  for (const Job& job : jobs) {
    if (job.input != kStandardStream) inputKeys.insert(FileKey(job.input));
  }
  std::map<std::string, const Job*> outputs;
  for (Job& job : jobs) {
    if (!job.problem.empty() || mode == OutputMode::kStandardOutput) continue;
    const std::string key = FileKey(job.output);
    if (inputKeys.count(key) != 0) {
      job.problem = "its output " + job.output + " would replace an input of this run";
    } else if (const auto other = outputs.find(key); other != outputs.end()) {
      job.problem = "its output " + job.output + " is the output of " + other->second->input +
                    " already";
    } else {
      outputs.emplace(key, &job);
      std::error_code error;
      const fs::file_status status = fs::symlink_status(job.output, error);
      if (fs::is_directory(status)) {
        job.problem = job.output + " is a folder";
      } else if (fs::exists(status) && !request.force) {
        job.problem = job.output + " exists; give -f to replace it";
      }
    }
  }
  return jobs;
}

class Worker {
 public:
  Worker(const BatchRequest& request, MemoryBudget& budget, const std::atomic<bool>& stop,
         Report& report, posix::TemporarySweeper& sweeper)
      : request_(request), budget_(budget), stop_(stop), report_(report), sweeper_(sweeper) {}

  std::size_t Failures() const { return failed_; }

  // True when the output is in place.
  bool Run(Job& job) {
    if (!job.problem.empty()) return Fail(job, job.problem);
    std::string reason;
    MemoryBudget::Lease lease;
    if (!TakeMemory(job, lease, reason)) {
      if (!reason.empty()) Fail(job, reason);
      return false;
    }
    std::vector<std::uint8_t> bytes;
    if (job.input == kStandardStream) {
      bytes = std::move(job.piped);
    } else if (!ReadInputFile(job.input, bytes, reason)) {
      return Fail(job, reason);
    }
    if (KindOf(bytes) != job.kind) return Fail(job, "changed while the run went on");
    if (stop_) return false;
    const Converted converted =
        job.kind == FileKind::kPi ? converter_.PiToPng(bytes) : converter_.PngToPi(bytes);
    if (!converted.ok) return Fail(job, converted.reason);
    for (const std::string& warning : converted.warnings) report_.Warned(job.input, warning);
    if (job.output == kStandardStream) {
      if (stop_) return false;
      return WriteStandardOutput(converted.file, reason) || Fail(job, reason);
    }
    switch (WriteOutputFile(job.output, converted.file, request_.force,
                            [this] { return stop_.load(); }, sweeper_, reason)) {
      case WriteOutcome::kWritten: return true;
      case WriteOutcome::kExists:
        return Fail(job, job.output + " exists; give -f to replace it");
      case WriteOutcome::kCancelled: return false;
      case WriteOutcome::kFailed: return Fail(job, reason);
    }
    return false;
  }

 private:
  // The memory the job can take, from the budget, before its input is read. False with `reason`
  // set when the job is refused, with it empty when the run is stopped meanwhile.
  bool TakeMemory(Job& job, MemoryBudget::Lease& lease, std::string& reason) {
    if (job.input == kStandardStream) {
      if (!ReadPiped(job, reason)) return false;
      return Acquire(CostOf(job.kind, job.piped, job.piped.size()), lease, reason);
    }
    std::vector<std::uint8_t> start;
    if (!ReadInputStart(job.input, kCostProbeBytes, start, reason)) return false;
    struct stat info {};
    const std::uint64_t size = stat(job.input.c_str(), &info) == 0
                                   ? static_cast<std::uint64_t>(info.st_size)
                                   : start.size();
    return Acquire(CostOf(job.kind, start, size), lease, reason);
  }

  // The rest of standard input after its start, read in steps and only as far as its header
  // allows and the budget holds: its size is not known before it ends, so what it has brought so
  // far is what it costs. The one input of its run, it has the budget to itself meanwhile.
  bool ReadPiped(Job& job, std::string& reason) {
    std::vector<std::uint8_t>& bytes = job.piped;
    const InputBound bound = BoundOf(job.kind, bytes);
    const std::uint64_t limit = std::min(bound.largest, kMaxInputBytes);
    if (!job.pipedEnded) {
      // One byte more than may be taken tells an input of that size from a longer one.
      std::uint64_t fits = 0;
      if (LargestSizeWithin(job.kind, bytes, limit, budget_.Total(), fits) &&
          !ReadStandardInput(static_cast<std::size_t>(fits + 1), bytes, job.pipedEnded, reason)) {
        return false;
      }
    }
    if (job.pipedEnded && bytes.size() <= limit) return true;
    if (bytes.size() > limit) {
      reason = bound.what.empty()
                   ? "standard input is larger than " + std::to_string(kMaxInputBytes >> 20) +
                         " MB"
                   : "standard input is larger than " + bound.what + " can be (more than " +
                         std::to_string(bound.largest) + " bytes)";
    } else {
      reason = "standard input needs more than the " + std::to_string(budget_.Total() / 1024) +
               " KiB of the memory budget (--memory)";
    }
    std::vector<std::uint8_t>().swap(bytes);
    return false;
  }

  bool Acquire(const InputCost& cost, MemoryBudget::Lease& lease, std::string& reason) {
    if (!cost.problem.empty()) {
      reason = cost.problem;
      return false;
    }
    if (budget_.Acquire(cost.bytes, stop_, lease)) return true;
    if (!stop_) {
      reason = "needs up to " + std::to_string(cost.bytes / 1024) + " KiB, more than the " +
               std::to_string(budget_.Total() / 1024) + " KiB of the memory budget (--memory)";
    }
    return false;
  }

  // Returns false in every case, so that callers can report, count and leave in one statement.
  bool Fail(const Job& job, const std::string& reason) {
    report_.Failed(job.input, reason);
    ++failed_;
    return false;
  }

  const BatchRequest& request_;
  MemoryBudget& budget_;
  const std::atomic<bool>& stop_;
  Report& report_;
  posix::TemporarySweeper& sweeper_;
  Converter converter_;
  // Needs no atomic: only the owning thread changes it, and the thread adds it to the shared total
  // after its last job.
  std::size_t failed_ = 0;
};

}  // namespace

// With toPng set, "x.PI" gives "x.png", but "x.png" holding Pi data gives "x.png.png". A leading
// dot does not start an extension, so ".pi" becomes ".pi.png".
std::string OutputName(const std::string& inputBase, bool toPng) {
  std::string stem = inputBase;
  const std::size_t dot = stem.rfind('.');
  if (dot != std::string::npos && dot > 0 && Lower(stem.substr(dot)) == (toPng ? ".pi" : ".png")) {
    stem.resize(dot);
  }
  return stem + (toPng ? ".png" : ".pi");
}

bool RunBatch(const BatchRequest& request, const std::atomic<bool>& stop, Report& report,
              BatchSummary& summary, std::string& problem) {
  summary = BatchSummary{};
  OutputMode mode = OutputMode::kBeside;
  if (!ChooseMode(request, mode, problem)) return false;
  std::vector<Job> jobs = PlanJobs(request, mode);
  summary.total = jobs.size();
  report.SetTotal(jobs.size());

  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> converted{0};
  std::atomic<std::size_t> failed{0};
  MemoryBudget budget(request.memoryBudget != 0 ? request.memoryBudget : DefaultMemoryBudget());
  posix::TemporarySweeper sweeper;
  auto work = [&]() {
    Worker worker(request, budget, stop, report, sweeper);
    for (std::size_t i; !stop && (i = next++) < jobs.size();) {
      report.Started(jobs[i].input);
      if (worker.Run(jobs[i])) ++converted;
      report.Finished();
    }
    failed += worker.Failures();
  };
  const std::size_t threads =
      std::clamp<std::size_t>(request.jobs, 1, std::max<std::size_t>(jobs.size(), 1));
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
  report.EndProgress();

  summary.converted = converted;
  summary.failed = failed;
  summary.interrupted = stop;
  return true;
}

}  // namespace rimo::convert
