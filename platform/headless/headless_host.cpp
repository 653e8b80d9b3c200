// The headless host: the key script played against a virtual clock.
#include "platform/headless/headless_host.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/posix/files.h"

#include "platform/screen_file.h"

namespace rimo::platform {

HeadlessHost::HeadlessHost(std::string_view script, Dos& dos, Machine* machine)
    : dos_(dos), machine_(machine) {
  if (machine_ != nullptr) dos_.SetConsoleListener(this);
  KeyScript parsed = ParseKeyScript(script);
  steps_ = std::move(parsed.steps);
  badToken_ = std::move(parsed.badToken);
  if (!badToken_.empty())
    dos_.ErrorLine("rimo: bad key script token '" + badToken_ + "'");
  for (const KeyStep& step : steps_) {
    if (!step.keyCode) continue;
    const bool known = std::any_of(keys_.begin(), keys_.end(), [&](const KeyState& key) {
      return key.keyCode == *step.keyCode;
    });
    if (!known) keys_.push_back(KeyState{*step.keyCode});
  }
}

HeadlessHost::~HeadlessHost() {
  if (machine_ != nullptr) dos_.SetConsoleListener(nullptr);
}

void HeadlessHost::OnConsoleWrite(std::string_view bytes, ConsoleOrigin origin) {
  machine_->Text().Write(bytes, origin);
}

void HeadlessHost::OnErrorLine(std::string_view line) { ShowErrorLine(machine_->Text(), line); }

void HeadlessHost::HoldAfterRun() {
  const std::string path = dos_.GetEnv("RIMO_TEXT_SCREEN");
  if (machine_ == nullptr || path.empty()) return;
  std::string text;
  for (int row = 0; row < TextPlane::kRows; ++row) {
    text += SjisToUtf8(machine_->Text().RowText(row));
    text += '\n';
  }
  std::string error;
  if (!WriteStateFile(path, text, error))
    dos_.ErrorLine("rimo: text screen " + path + " not written: " + error);
}

void HeadlessHost::OnCharacterPoll(Machine& machine, bool) {
  dos_.CheckBreak();
  ApplyDueSteps(machine);
  const bool again = !machine.CharacterWaiting() && lastCharacterPollFrame_ == Frame();
  if (again) {
    now_ = (Frame() + 1) * kTicksPerFrame;
    ApplyDueSteps(machine);
  }
  lastCharacterPollFrame_ = Frame();
  // Waiting for a key is looking again and again with nothing drawn in between; the one look
  // per picture after its decode never adds to the count, however many pictures follow.
  const std::uint64_t drawing = machine.Generation() + machine.BlockPuts();
  const bool drawn = drawing != drawingAtLastPoll_;
  drawingAtLastPoll_ = drawing;
  if (machine.CharacterWaiting() || drawn) {
    idleFrames_ = 0;
  } else if (again && ScriptUsedUp()) {
    CountIdleFrame();
  }
}

void HeadlessHost::OnMatrixPoll(Machine& machine) {
  dos_.CheckBreak();
  ApplyDueSteps(machine);
}

void HeadlessHost::OnRetracePoll(Machine& machine) {
  dos_.CheckBreak();
  now_ += kRetracePollTicks;
  ApplyDueSteps(machine);
}

void HeadlessHost::ApplyDueSteps(Machine& machine) {
  while (next_ < steps_.size() && now_ >= nextStepTick_) Apply(steps_[next_++], machine);
  UpdateMatrix(machine);
}

void HeadlessHost::Apply(const KeyStep& step, Machine& machine) {
  idleFrames_ = 0;
  auto key = std::find_if(keys_.begin(), keys_.end(), [&](const KeyState& k) {
    return step.keyCode && k.keyCode == *step.keyCode;
  });
  switch (step.kind) {
    case KeyStep::Kind::kWait:
      nextStepTick_ = now_ + std::uint64_t{step.frames} * kTicksPerFrame;
      break;
    case KeyStep::Kind::kPress:
      machine.QueueCharacter(step.character);
      // A typed Esc is its character only: it is up again before the viewer next looks for a
      // held Esc, so it never ends a run by itself (hold:esc does that).
      if (key != keys_.end() && key->keyCode != key_code::kEsc)
        key->pressedUntil = now_ + kTicksPerFrame;
      nextStepTick_ = now_ + kTicksPerFrame;
      break;
    case KeyStep::Kind::kHold:
    case KeyStep::Kind::kRelease:
      if (key != keys_.end()) key->held = step.kind == KeyStep::Kind::kHold;
      break;
  }
}

void HeadlessHost::UpdateMatrix(Machine& machine) {
  for (const KeyState& key : keys_)
    machine.SetKeyDown(key.keyCode, key.held || now_ < key.pressedUntil);
}

void HeadlessHost::CountIdleFrame() {
  const std::uint64_t frame = Frame();
  if (lastIdleFrame_ == frame) return;
  // A wait for a key looks in every frame; a frame without a fruitless look (a pause, a decode, a
  // glide) ends that wait, and the next look starts a new count.
  if (lastIdleFrame_ == kNoFrame || frame != lastIdleFrame_ + 1) idleFrames_ = 0;
  lastIdleFrame_ = frame;
  if (++idleFrames_ < kIdleFrames) return;
  dos_.RequestBreak();
  dos_.CheckBreak();
}

namespace {

constexpr std::uint64_t kMaxKeyScriptFileBytes = std::uint64_t{1} << 20;

// RIMO_KEYS, else the text of the file RIMO_KEYS_FILE names. A file that cannot be read (missing,
// not a regular file) is reported and gives an empty script; of a longer file than 1 MiB only the
// tokens wholly within its first MiB are played: like a bad token, one line says so and the script
// ends there.
std::string KeyScriptText(const Dos& dos) {
  std::string text = dos.GetEnv("RIMO_KEYS");
  if (!text.empty()) return text;
  const std::string path = dos.GetEnv("RIMO_KEYS_FILE");
  if (path.empty()) return {};
  posix::FileError error;
  const posix::Fd fd = posix::OpenRegularFile(path, error);
  std::vector<std::uint8_t> bytes;
  if (fd.Valid()) error = posix::ReadAllFrom(fd.Get(), kMaxKeyScriptFileBytes, bytes);
  if (error.fault == posix::FileFault::kTooLarge) {
    std::fprintf(stderr, "rimo: key script file '%s' is longer than 1 MiB; the script ends there\n",
                 path.c_str());
    text.assign(bytes.begin(), bytes.end());
    // The token cut by the limit is not played.
    const std::size_t last = text.find_last_of(" \t\r\n,");
    text.resize(last == std::string::npos ? 0 : last);
    return text;
  }
  if (!error.Ok()) {
    std::fprintf(stderr, "rimo: cannot read key script file '%s': %s\n", path.c_str(),
                 error.reason.c_str());
    return {};
  }
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::unique_ptr<Host> MakeHeadlessHost(Machine& machine, Dos& dos) {
  return std::make_unique<HeadlessHost>(KeyScriptText(dos), dos, &machine);
}

}  // namespace rimo::platform
