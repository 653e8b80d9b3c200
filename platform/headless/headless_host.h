// The host without a window: a virtual clock that only the program's polls move, and a key script
// (key_script.h) played against it.
//   - Clock: each read of the retrace port lets kRetracePollTicks pass, so a retrace wait ends
//     after at most a frame of reads.
//   - Pacing: when the program asks for a character a second time within one frame and none is
//     waiting, the clock first jumps to the start of the next frame (applying the tokens that
//     fall due), then the poll is answered; so a key loop makes one pass per frame.
//   - Tokens at the start of the script apply before the first poll is answered.
//   - End: once the script is used up, kIdleFrames frames in a row in which the program waits
//     for a key (asks for a character again within the frame, finds none, and has drawn nothing
//     since its last look) end the run like Ctrl-Break (code 255). Any number of pictures shown
//     without a wait never adds up to it.
//   - Every poll checks the break flag, so Ctrl-C ends the run at the next poll.
//   - Given the machine, the host shows the console on its text plane while it lives; at the end
//     of the run (HoldAfterRun) the plane's 25 rows go, as UTF-8 lines without trailing blanks,
//     to the file RIMO_TEXT_SCREEN names, written atomically.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/headless/key_script.h"
#include "platform/host.h"
#include "platform/machine/machine.h"

namespace rimo::platform {

class HeadlessHost final : public Host, private ConsoleListener {
 public:
  static constexpr std::uint64_t kRetracePollTicks = 10;
  static constexpr std::uint64_t kIdleFrames = 600;

  // A bad token is reported on standard error ("rimo: bad key script token 'X'") and ends the
  // script there.
  HeadlessHost(std::string_view script, Dos& dos, Machine* machine = nullptr);
  ~HeadlessHost() override;

  std::uint64_t NowTicks() override { return now_; }
  void OnCharacterPoll(Machine& machine, bool characterWaiting) override;
  void OnMatrixPoll(Machine& machine) override;
  void OnRetracePoll(Machine& machine) override;
  void HoldAfterRun() override;

  const std::string& BadToken() const { return badToken_; }

 private:
  static constexpr std::uint64_t kNoFrame = ~std::uint64_t{0};

  std::uint64_t Frame() const { return now_ / kTicksPerFrame; }
  bool ScriptUsedUp() const { return next_ == steps_.size() && now_ >= nextStepTick_; }
  void ApplyDueSteps(Machine& machine);
  void Apply(const KeyStep& step, Machine& machine);
  void UpdateMatrix(Machine& machine);
  void CountIdleFrame();
  void OnConsoleWrite(std::string_view bytes, ConsoleOrigin origin) override;
  void OnErrorLine(std::string_view line) override;

  Dos& dos_;
  Machine* machine_ = nullptr;
  std::vector<KeyStep> steps_;
  std::string badToken_;
  std::size_t next_ = 0;
  std::uint64_t nextStepTick_ = 0;
  std::uint64_t now_ = 0;

  // The keys the script touches: held by hold:, or pressed until a tick.
  struct KeyState {
    std::uint8_t keyCode = 0;
    bool held = false;
    std::uint64_t pressedUntil = 0;
  };
  std::vector<KeyState> keys_;

  std::uint64_t lastCharacterPollFrame_ = kNoFrame;
  std::uint64_t lastIdleFrame_ = kNoFrame;
  std::uint64_t idleFrames_ = 0;
  std::uint64_t drawingAtLastPoll_ = 0;
};

}  // namespace rimo::platform
