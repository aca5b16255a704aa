// What the subsystems below the engine tell it while they work: step weights
// for the progress, status messages, file events, download pieces and retry
// questions, and whether the operation has been stopped. The setup engine
// implements this interface; data sources, extraction and downloads hold a
// pointer to it (null when no engine runs, as in tools and tests).
#pragma once
#include <cstdint>
#include <string>

namespace vt::base {

// Status message kinds.
namespace msgkind {
constexpr uint8_t PassStart = 0;
constexpr uint8_t FileCopied = 1;
constexpr uint8_t FileExtracted = 2;
constexpr uint8_t FileDeleted = 3;
constexpr uint8_t RunInstaller = 4;
constexpr uint8_t StartMenu = 5;
constexpr uint8_t AssemblyCache = 6;
constexpr uint8_t Toolbox = 7;
constexpr uint8_t Cleanup = 8;
constexpr uint8_t ProductInstall = 9;
constexpr uint8_t ProductRemove = 10;
}  // namespace msgkind

class IEngineEvents {
 public:
  virtual ~IEngineEvents() = default;
  // Adds a step's weight: to the maximum in the counting pass, to the
  // position (with a progress report) in the real pass.
  virtual void StepWeight(const std::string& name, int32_t weight) = 0;
  // A status message of the given kind.
  virtual void Message(uint8_t kind, const std::string& text) = 0;
  // A file was written (deleted = false) or removed (deleted = true).
  virtual void FileEvent(const std::string& fileName, bool deleted) = 0;
  // A 128 KiB piece of a download is done.
  virtual void DownloadPieceDone() = 0;
  // Asks whether a failing download is tried again: the answer of the
  // retry question, 0 when nobody can be asked.
  virtual int RetryQuery() = 0;
  // Whether the running operation has been stopped.
  virtual bool IsTerminated() const = 0;
  // Whether the running operation installs again what is installed (a
  // repair): what it places is counted once already.
  virtual bool IsRepairing() const { return false; }
};

}  // namespace vt::base
