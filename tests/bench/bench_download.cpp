// The program's download and self check as whole processes, for timing
// against curl and md5sum (tests/bench/download_and_self_check.sh):
//
//   vt_bench_download MACHINE-DIR download WEB-SETUP TARGET
//       downloads the data file the web setup names (URL, size and block
//       digests from its descriptor) into TARGET, a host path, as the
//       program does: 1 MiB ranges, every block checked against its digest
//   vt_bench_download MACHINE-DIR selfcheck SETUP-FILE
//       the self check of SETUP-FILE's container
//
// Exits 1 when the download failed or the self check found the file corrupt.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bundle/data_file.h"
#include "bundle/data_source.h"
#include "bundle/download.h"
#include "platform/host/host_platform.h"

namespace {

struct Sources : vt::bundle::IBundleSink {
  vt::bundle::TDataSource& AddBundle(std::unique_ptr<vt::bundle::TDataSource> source) override {
    list.push_back(std::move(source));
    return *list.back();
  }
  std::vector<std::unique_ptr<vt::bundle::TDataSource>> list;
};

std::string WindowsPath(const std::string& hostPath) {
  std::string path = "Z:" + hostPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (std::string(argv[2]) == "download" && argc != 5)) {
    std::fprintf(stderr, "usage: vt_bench_download MACHINE-DIR download WEB-SETUP TARGET | selfcheck SETUP-FILE\n");
    return 2;
  }
  const std::string command = argv[2];
  vt::host::HostOptions options;
  options.machineDirectory = argv[1];
  options.programPath = argv[3];
  vt::host::HostPlatform platform(options);
  platform.Install();
  Sources sources;
  vt::bundle::TDataFile dataFile;
  const std::string setup = WindowsPath(argv[3]);
  dataFile.ConnectBundles(setup, sources, "", 0, 0, {});
  if (sources.list.empty()) {
    std::fprintf(stderr, "no bundle in %s\n", argv[3]);
    return 1;
  }
  if (command == "selfcheck") {
    vt::bundle::TDataSource& source = *sources.list[0];
    source.FilePath = setup;
    dataFile.VerifyContainer(source);
    if (!source.VerifyDone || source.VerifyFailed) {
      std::fprintf(stderr, "the self check failed\n");
      return 1;
    }
    return 0;
  }
  auto* web = dynamic_cast<vt::bundle::TWebDataSource*>(sources.list[0].get());
  if (web == nullptr) {
    std::fprintf(stderr, "%s is not a web setup\n", argv[3]);
    return 1;
  }
  vt::bundle::TDownloadThread download(nullptr, web->Url, WindowsPath(argv[4]), web->BlockSize, web->DataFileSize,
                                       web->BlockDigests);
  download.Start();
  download.WaitFor();
  if (download.Failed || !download.Pending().empty()) {
    std::fprintf(stderr, "the download failed\n");
    return 1;
  }
  return 0;
}
