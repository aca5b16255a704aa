// Engine events that a test reads back: the step weights and the status
// messages, in order; files, downloads and retries are not kept.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/engine_events.h"

namespace vt::test {

class RecordedEvents : public base::IEngineEvents {
 public:
  void StepWeight(const std::string& name, int32_t weight) override {
    weights.push_back(name + "=" + std::to_string(weight));
  }
  void Message(uint8_t kind, const std::string& text) override {
    messages.push_back(std::to_string(kind) + ":" + text);
  }
  void FileEvent(const std::string&, bool) override {}
  void DownloadPieceDone() override {}
  int RetryQuery() override { return 0; }
  bool IsTerminated() const override { return false; }
  std::vector<std::string> weights, messages;  // "NAME=WEIGHT", "KIND:TEXT"
};

}  // namespace vt::test
