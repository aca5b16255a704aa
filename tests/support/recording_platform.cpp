/*
 * Records message boxes, shell opens and pipe traffic while tests run against the platform
 * interfaces. RecordingSystem notes a call and then usually forwards it to the wrapped system;
 * FakePipes hands out handles onto in-memory pipes that the test reaches by the same name.
 * ScopedRecordingPlatform installs both in place of the current services and puts the saved ones
 * back when it ends. Each double guards its records with its own mutex, so the test can read them
 * while other threads add to them.
 */
#include "support/recording_platform.h"

#include "setup/command_line.h"
#include "setup/engine_access.h"
#include "base/trace_log.h"

namespace vt::test {

void RecordingSystem::ShowMessage(const std::string& text, const std::string& caption, platform::MessageIcon icon) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    messages_.push_back({text, caption, icon});
  }
  // Called after the lock is released: a real message box can stay open for long, and Messages
  // would block until it closed.
  if (showMessages) inner_.ShowMessage(text, caption, icon);
}

std::vector<ShownMessage> RecordingSystem::Messages() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return messages_;
}

std::vector<std::string> RecordingSystem::ShellOpens() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return shellOpens_;
}

void RecordingSystem::OpenWithShell(const std::string& target) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    shellOpens_.push_back("shell " + target);
  }
  inner_.OpenWithShell(target);
}

platform::DesktopStart RecordingSystem::OpenAsDesktopUser(const std::string& target) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    shellOpens_.push_back("desktop " + target);
  }
  // The open is recorded above even when desktopStart supplies the answer and nothing is really
  // opened.
  return desktopStart ? *desktopStart : inner_.OpenAsDesktopUser(target);
}

platform::ErrorCode FakePipe::Write(const void* data, uint32_t size) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (broken_) return platform::err::NoData;
  // The size is passed on, so zero bytes inside a message survive. One call makes one entry, and
  // after Break nothing more is recorded.
  messages_.emplace_back(static_cast<const char*>(data), size);
  return platform::err::Success;
}

platform::ErrorCode FakePipe::ReadByte(uint8_t& byte) {
  std::unique_lock<std::mutex> guard(mutex_);
  // Tested once, before the wait, so HoldReads has to come before the read it is meant to hold.
  if (!held_) return platform::err::BrokenPipe;
  // The condition is tested under the lock, so a Feed or Close that came before the read is not
  // missed, and a spurious wakeup goes back to waiting.
  readable_.wait(guard, [this] { return closed_ || !fed_.empty(); });
  // Bytes already fed are delivered before the close shows: after Feed(1) and Close, the first
  // read gives 1 and the next one BrokenPipe.
  if (fed_.empty()) return platform::err::BrokenPipe;
  byte = fed_.front();
  fed_.erase(fed_.begin());
  return platform::err::Success;
}

void FakePipe::Close() {
  std::lock_guard<std::mutex> guard(mutex_);
  closed_ = true;
  readable_.notify_all();
}

void FakePipe::HoldReads() {
  std::lock_guard<std::mutex> guard(mutex_);
  held_ = true;
}

void FakePipe::Feed(uint8_t byte) {
  std::lock_guard<std::mutex> guard(mutex_);
  fed_.push_back(byte);
  readable_.notify_all();
}

std::vector<std::string> FakePipe::Messages() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return messages_;
}

void FakePipe::Break() {
  std::lock_guard<std::mutex> guard(mutex_);
  broken_ = true;
}

// The handle given to the core shares the recorded pipe with the test.
namespace {
class PipeHandle : public platform::IPipe {
 public:
  PipeHandle(std::shared_ptr<FakePipe> pipe, platform::PipeAccess access) : pipe_(std::move(pipe)), access_(access) {}
  platform::ErrorCode Write(const void* data, uint32_t size) override {
    if (access_ != platform::PipeAccess::ReadWrite) return platform::err::AccessDenied;
    return pipe_->Write(data, size);
  }
  platform::ErrorCode ReadByte(uint8_t& byte) override { return pipe_->ReadByte(byte); }
  void Close() override { pipe_->Close(); }

 private:
  // Shared with the map in FakePipes, so the recorded messages remain readable after the handle is
  // destroyed.
  std::shared_ptr<FakePipe> pipe_;
  platform::PipeAccess access_;
};
}  // namespace

platform::ErrorCode FakePipes::Open(const std::string& fullName, platform::PipeAccess access,
                                    std::unique_ptr<platform::IPipe>& pipe) {
  if (existing) {
    // The match is exact, including case. A refused name creates no pipe and leaves no access
    // entry.
    bool found = false;
    for (const auto& name : *existing) found = found || name == fullName;
    if (!found) return platform::err::FileNotFound;
  }
  // Get locks mutex_ itself, and a std::mutex cannot be locked twice by one thread, so the lock
  // for access_ is taken only afterwards.
  pipe = std::make_unique<PipeHandle>(Get(fullName), access);
  std::lock_guard<std::mutex> guard(mutex_);
  access_[fullName] = access;
  return platform::err::Success;
}

std::optional<platform::PipeAccess> FakePipes::AccessOf(const std::string& fullName) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = access_.find(fullName);
  if (it == access_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<FakePipe> FakePipes::Get(const std::string& fullName) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The lookup inserts an empty slot for a new name, which is filled at once. A test may therefore
  // call Get before the program opens the pipe, to hold its reads for instance, and both share one
  // object.
  auto& slot = pipes_[fullName];
  if (!slot) slot = std::make_shared<FakePipe>();
  return slot;
}

ScopedRecordingPlatform::ScopedRecordingPlatform() : saved_(platform::Get()) {
  system_ = std::make_unique<RecordingSystem>(*saved_.system);
  pipes_ = std::make_unique<FakePipes>();
  // Starts from a copy of the saved services, so everything except the system and the pipes stays
  // as it was.
  platform::Services services = saved_;
  services.system = system_.get();
  services.pipes = pipes_.get();
  platform::Install(services);
  base::TTraceLog::Instance().ResetForTesting();
  SetCommandLine({});
}

ScopedRecordingPlatform::~ScopedRecordingPlatform() {
  setup::SetEngineFactory(nullptr);
  setup::SetQuietRun(nullptr);
  setup::SetWizardRun(nullptr);
  setup::TCommandLine::SetInstanceForTesting(nullptr);
  base::TTraceLog::Instance().ResetForTesting();
  // Runs before the members are destroyed, so the installed services stop pointing at the doubles
  // while these still exist.
  platform::Install(saved_);
}

void ScopedRecordingPlatform::SetCommandLine(const std::vector<std::string>& args) {
  // The parser receives the program name as its first element: {"/S"} becomes {"setup.exe", "/S"}.
  std::vector<std::string> all{"setup.exe"};
  all.insert(all.end(), args.begin(), args.end());
  setup::TCommandLine::SetInstanceForTesting(nullptr);
  setup::TCommandLine::SetInstanceForTesting(std::make_unique<setup::TCommandLine>(all));
}

}  // namespace vt::test
