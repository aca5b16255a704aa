// The file actions of products and bundles: every object of a bundle turns
// its registrations, its copy items and its fixed archive folders into
// extraction and removal requests on the bundle's data source, and deletes
// whole product folders when a product's files go. The engine's file step
// wraps all of it in one batch of each data source, so the requests run
// together when the batch ends; folder deletions happen at once.
// The other per-bundle operations of the sequences have their own files
// (installers, assembly cache, toolbox, shortcuts).
#pragma once
#include <cstdint>
#include <string>

#include "base/engine_events.h"
#include "bundle/data_source.h"
#include "config/bundle.h"

namespace vt::actions {

// The copy items a step takes, by the macros of their destination.
enum class TMacroGroup {
  AllSources,     // "[VTSRC]" and "[VTSHAREDSRC]"
  SharedSources,  // "[VTSHAREDSRC]" only
  Core,           // "[WINSYS32]", "[VTASSEMBLY]", "[SLASSEMBLY]", "[WINRTASSEMBLY]", "[VTSYS]"
};

// A set of registration kinds: bit (1 << kind).
using TKindSet = uint32_t;
constexpr TKindSet KindBit(config::TRegistrationKind kind) { return 1u << static_cast<unsigned>(kind); }
namespace kindset {
constexpr TKindSet Assemblies = KindBit(config::TRegistrationKind::Assembly);
constexpr TKindSet SilverlightAssemblies = KindBit(config::TRegistrationKind::SLAssembly);
constexpr TKindSet WinRTAssemblies = KindBit(config::TRegistrationKind::WinRTAssembly);
constexpr TKindSet SystemFiles = KindBit(config::TRegistrationKind::Installer) |
                                 KindBit(config::TRegistrationKind::WizardInstaller) |
                                 KindBit(config::TRegistrationKind::CustomAssembly);
}  // namespace kindset

// What the file actions of one bundle work with.
struct TFileActionScope {
  const config::TBundlePaths& Paths;
  bundle::TDataSource& Source;
  base::IEngineEvents* Events;  // status messages and step weights; null: none
  bool Suite;                   // the bundle is a suite: products get sub-folders
};

// The cultures of a registration's Locales ("de;ja"). An empty piece (a
// trailing ";") names no culture: no satellite folder is made or read for it.
std::vector<std::string> SplitCultures(const std::string& locales);

// The requests of the object's registrations of `kinds` into `folder` (or its
// "Design" sub-folder), with their satellite assemblies per culture.
void AddRegistrationFiles(const config::TLibrary& object, TKindSet kinds, const std::string& folder, bool removal,
                          TFileActionScope& scope);
// The requests of the object's copy items whose destination holds a macro of `group`.
void AddCopyItems(const config::TLibrary& object, TMacroGroup group, bool removal, TFileActionScope& scope);
// Deletes a folder tree now, with its log line and status message.
void RemoveDirectoryLogged(const config::TLibrary& object, const std::string& folder, TFileActionScope& scope);

// Mask bits: config::optflag (1 top product's core files, 2 sources, 4 core files, 8 demos).
void InstallFiles(config::TLibrary& object, TFileActionScope& scope, uint32_t mask);
void RemoveFiles(config::TLibrary& object, TFileActionScope& scope, uint32_t mask);
// One object's file step: InstallFiles with the install mask unless the mode
// removes, then RemoveFiles with the remove mask unless the mode installs.
void ProcessObject(config::TLibrary& object, TFileActionScope& scope, int mode);

// A bundle's file step: the common folders when its main product comes, every
// object of its product list (until the list is cancelled), and the folders
// that go when its main product's demos or core files go.
void Process(config::TBundle& bundle, int mode, base::IEngineEvents* events);

}  // namespace vt::actions
