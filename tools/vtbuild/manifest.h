// Builds a setup file from a manifest (JSON):
//
// {
//   "image": {"file": "setup.exe", "rcdata": {"7": "ui.bin"}}
//                                                  a stripped PE image to carry the container,
//                                                  with RCDATA resources added or replaced
//                                                  (resource_editor.h)
//         or {"host": true, "sevenZip": "/usr/lib/p7zip/7z.so",
//             "rcdata": {"7": "ui.bin"}, "strings": {"100": "..."}}   a generated host image
//   "records": [                                   in container order, behind the type-1 record
//     {"type": "archive", "file": "data.7z"},                               type 2
//     {"type": "archive", "tree": "payload/", "files": [{"name": "Bin\\x.dll",
//      "file": "x.dll" | "text": "..."}], "level": 5, "passwordFrom": "other.xml",
//      "saveAs": "data.7z", "sevenZipTool": "7z"}                         type 2, made here
//     {"type": "config", "file": "setup.xml", "plain": false, "pad": true,
//      "check": true},                                                      type 5
//     {"type": "web", "file": "full.exe", "url": "https://...", "fileName": "Full.exe",
//      "text": "URL;name (instead of url and fileName)", "archiveOffset": 1234,
//      "marked": false},                                                    type 6 / 8
//     {"type": "nested", "name": "Inner.exe", "manifest": {...} | "manifestFile": "inner.json"
//      | "file": "inner.exe", "marked": false},                              type 7 / 9
//     {"type": "raw", "code": 3, "file": "payload.bin" | "text": "..."}     any type
//   ],
//   "trailer": "signature.bin"                     bytes behind the container end
// }
//
// An archive made here holds the files of "tree" (every file below the
// folder, sorted by path) followed by "files" in their order: the file list
// as item 0, the content encoded by the block stream encoder as item 1, both
// encrypted with the archive password of the configuration the setup program
// pairs with the archive: the last configuration record behind it before the
// next record that makes a bundle (an archive or a web data file).
// "passwordFrom" takes the password of another configuration text instead. "level" is 7-Zip's -mx
// (0 to 9, default 5), "saveAs" also writes the archive alone. A nested or web data file made from such a
// manifest carries its own archive the same way.
//
// Every configuration record needs an archive or web record before it (the
// bundle it describes) and is checked as the setup program reads it: well-formed
// XML, known elements and attributes, sub-products that name products, values
// the program can convert, and a FileCount that matches the archive made here
// (written in when the attribute is absent). "check": false packs the text as it
// is, for setup files that show how the program meets a broken configuration.
// Keys that are not listed above are refused.
//
// Relative paths are taken from the folder of the manifest. A web record's
// archive offset, when not given, is that of the first archive record of the
// data file.
#pragma once
#include <string>
#include <vector>

#include "config_check.h"
#include "container_writer.h"
#include "json.h"

namespace vt::build {

struct BuildSettings {
  std::string baseDir = ".";                           // folder of the manifest
  std::string sevenZipPath = "/usr/lib/p7zip/7z.so";  // default RCDATA 6 of host images
  // Configurations are checked as the setup program reads them
  // (config_check.h); `relaxed` turns the checks of names, sub-products and
  // FileCount into warnings, which go to `warnings`.
  bool checkConfigs = true;
  bool relaxed = false;
  std::vector<std::string>* warnings = nullptr;
  // Shows a line on standard error for each archive while it is packed.
  bool progress = false;
};

struct BuildResult {
  Bytes file;
  // The archive password gathered from each configuration record, in order
  // of the records (nested setups included, depth first).
  std::vector<std::string> passwords;
  // What each checked configuration installs, in the same order.
  std::vector<BundleSummary> summaries;
};

BuildResult BuildSetupFile(const Json& manifest, const BuildSettings& settings);

}  // namespace vt::build
