// The machine's HKEY_LOCAL_MACHINE kept in one text file, in a form people
// can read and edit:
//
//   [SOFTWARE\Vantrel\Suite]
//   @=sz:"default value"
//   "RootDirectory"=sz:"C:\\Program Files\\Vantrel\\"
//   "Build"=dword:17
//   "Lines"=multi:"one","","three"
//   "Path"=expand:"%SystemRoot%\\x"
//   "Blob"=hex:01,02,ff
//   "Big"=qword:4294967296
//
// Each key is one "[path]" line followed by its values. Strings escape "\\",
// "\"" and control characters (\n, \r, \t, \xHH); key names escape "%", "]" and
// control characters as %HH. Writers take registry.lock, re-read the file,
// change it and replace it atomically; readers keep the parsed tree until the
// file's content changes.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/host/host_paths.h"
#include "platform/registry.h"

namespace vt::host {

struct RegNode {
  std::string name;
  std::vector<std::pair<std::string, platform::RegValue>> values;  // in creation order
  std::map<std::string, std::unique_ptr<RegNode>, NoCaseLess> children;

  RegNode* Child(const std::string& childName) const;
  RegNode* Find(const std::vector<std::string>& path);
  RegNode* Create(const std::vector<std::string>& path);
  platform::RegValue* FindValue(const std::string& valueName);
  void SetValue(const std::string& valueName, const platform::RegValue& value);
  bool DeleteValue(const std::string& valueName);
  std::unique_ptr<RegNode> Clone() const;
};

std::string SerializeRegistry(const RegNode& root);
// False with `error` set (line number and reason) when the text is malformed.
bool ParseRegistry(const std::string& text, RegNode& root, std::string& error);

// Splits "A\B\C" (leading, trailing and doubled backslashes ignored).
std::vector<std::string> SplitKeyPath(const std::string& path);

class RegistryStore {
 public:
  RegistryStore(std::string file, std::string lockFile);

  // The current tree (shared, never changed once returned).
  platform::ErrorCode Read(std::shared_ptr<const RegNode>& tree);
  // Runs `change` on a fresh copy under the lock; writes the tree back when
  // it returns Success and set `changed`.
  platform::ErrorCode Update(const std::function<platform::ErrorCode(RegNode& root, bool& changed)>& change);

  const std::string& File() const { return file_; }
  // Removes, under the lock, what writers killed while writing left behind.
  void SweepLeftovers();

 private:
  platform::ErrorCode LoadLocked(std::shared_ptr<const RegNode>& tree);

  std::string file_, lockFile_;
  std::mutex mutex_;
  std::string cacheText_;  // the file content `cache_` was parsed from
  std::shared_ptr<const RegNode> cache_;
};

}  // namespace vt::host
