// The engine over setup files made by the builder. tests/e2e/engine_files.sh
// makes the files and runs these tests with VT_ENGINE_FILES naming their
// folder (a Windows path); without it they are skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>

#include "platform/platform.h"
#include "setup/engine.h"
#include "base/trace_log.h"
#include "support/recording_platform.h"

using namespace vt::setup;
using namespace vt::base;
using vt::platform::RegValue;
using vt::platform::RegView;

namespace {

class EngineFiles : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from here, so the registry is left alone and the test body does not run;
  // gtest still calls TearDown. The tree is deleted before each test as well as after it, because
  // a run that was cut short may have left recorded installations behind.
  void SetUp() override {
    const char* dir = std::getenv("VT_ENGINE_FILES");
    if (!dir || !*dir) GTEST_SKIP() << "VT_ENGINE_FILES is not set (tests/e2e/engine_files.sh sets it)";
    dir_ = dir;
    vt::platform::Registry().DeleteTree("SOFTWARE\\Vantrel", RegView::Default);
  }
  void TearDown() override {
    // The engine goes first, while the registry entries it was created with still exist. After a
    // skipped SetUp the pointer is null and the reset does nothing.
    engine_.reset();
    vt::platform::Registry().DeleteTree("SOFTWARE\\Vantrel", RegView::Default);
  }
  std::string File(const std::string& name) const { return dir_ + "\\" + name; }
  // The program path and arguments must be in place before the engine is constructed, because its
  // constructor runs the whole initialisation; the tests check the outcome straight after this
  // call. For the same reason RecordInstallation has to be called before Create.
  TSetupEngine& Create(const std::string& name, const std::vector<std::string>& args = {}) {
    fake_.System().programPath = File(name);
    fake_.SetCommandLine(args);
    engine_ = std::make_unique<TSetupEngine>();
    return *engine_;
  }
  // Finds the text anywhere within a single line; text that spans two log lines is not found.
  bool Logged(const std::string& text) const {
    for (const auto& line : TTraceLog::Instance().LogLines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> BoxTexts() {
    std::vector<std::string> texts;
    for (const auto& m : fake_.System().Messages()) texts.push_back(m.text);
    return texts;
  }
  // Records an installation of `setupFile` as the registry of a machine does.
  void RecordInstallation(const std::string& setupFile) {
    std::unique_ptr<vt::platform::IRegKey> key;
    // The key always carries version 15.2, whatever version the setup file itself holds; one test
    // below relies on that mismatch. A failed ASSERT leaves this helper only, not the test that
    // called it.
    ASSERT_EQ(vt::platform::Registry().CreateKey("SOFTWARE\\Vantrel\\Components\\15.2", RegView::Default, key), 0u);
    ASSERT_EQ(key->SetValue("SetupFilePath", RegValue::String(File(setupFile))), 0u);
  }

  // Members are destroyed in reverse order, so the platform stays installed until the engine is
  // gone.
  vt::test::ScopedRecordingPlatform fake_;
  std::unique_ptr<TSetupEngine> engine_;
  std::string dir_;
};

// A file without bundles fails quietly as far as corruption goes: the log records the abort, but
// no message box may speak of an internal error.
TEST_F(EngineFiles, FileWithoutBundlesAbortsInitialisation) {
  TSetupEngine& engine = Create("empty.exe");
  EXPECT_TRUE(engine.InitFailed());
  EXPECT_EQ(engine.BundleCount(), 0);
  EXPECT_TRUE(Logged("==[Init aborted]"));
  EXPECT_FALSE(Logged("Init complete"));
  for (const auto& text : BoxTexts()) EXPECT_EQ(text.find("Internal error"), std::string::npos);
}

// The bundle without a configuration still counts, hence 2, and the failure does not unload the
// one read before it.
TEST_F(EngineFiles, SecondBundleWithoutConfigurationIsCorrupt) {
  TSetupEngine& engine = Create("second-empty.exe");
  EXPECT_TRUE(engine.InitFailed());
  ASSERT_EQ(engine.BundleCount(), 2);
  EXPECT_EQ(engine.Bundle(0)->Name, "Components");  // the first configuration stays loaded
  auto boxes = BoxTexts();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes[0], "Internal error - installation corrupted");
  EXPECT_TRUE(Logged("==[Init aborted]"));
}

// Here the reason goes to the log and must not appear in a message box, unlike the missing second
// configuration above.
TEST_F(EngineFiles, CorruptConfigurationAbortsInitialisation) {
  TSetupEngine& engine = Create("corrupt.exe");
  EXPECT_TRUE(engine.InitFailed());
  EXPECT_TRUE(Logged("Cannot initialize setup - Corrupt File Format"));
  EXPECT_TRUE(Logged("==[Init aborted]"));
  for (const auto& text : BoxTexts()) EXPECT_EQ(text.find("Cannot initialize setup"), std::string::npos);
}

// The same corrupt file that aborts initialisation as the running setup is harmless as a recorded
// installation: the error is logged, the bundle enters neither list and initialisation completes.
TEST_F(EngineFiles, InstalledSetupWithACorruptConfigurationIsSkipped) {
  RecordInstallation("corrupt.exe");
  TSetupEngine& engine = Create("one.exe");
  EXPECT_EQ(engine.BundleCount(), 1);
  EXPECT_EQ(engine.InstalledBundles.Count(), 0);
  EXPECT_EQ(engine.ReplacedBundles.Count(), 0);
  EXPECT_TRUE(Logged("Cannot initialize setup - Corrupt File Format"));
  EXPECT_TRUE(Logged("==[Init complete]"));
}

TEST_F(EngineFiles, ConfigFileIsSavedBesideTheSetupFile) {
  TSetupEngine& engine = Create("one.exe", {"/CONFIGFILE"});
  ASSERT_FALSE(engine.BundleCount() == 0);
  std::unique_ptr<vt::platform::IFile> file;
  ASSERT_EQ(vt::platform::Files().OpenFile(File("15.2.5.0.Components_config.xml"), vt::platform::FileAccess::Read,
                                           vt::platform::share::All, vt::platform::FileDisposition::OpenExisting,
                                           file),
            0u);
  char head[64] = {};
  uint32_t done = 0;
  ASSERT_EQ(file->Read(head, sizeof head, done), 0u);
  // The buffer is not treated as a terminated string; the text takes its length from the bytes
  // read, which may fill all 64.
  std::string text(head, done);
  // The file must open with the UTF-8 byte order mark.
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(text.find("<Setup"), std::string::npos);
}

TEST_F(EngineFiles, InstalledOlderVersionIsDiscovered) {
  RecordInstallation("old.exe");
  TSetupEngine& engine = Create("one.exe");
  ASSERT_EQ(engine.BundleCount(), 1);
  ASSERT_EQ(engine.InstalledBundles.Count(), 1);
  vt::config::TBundle* old = engine.InstalledBundles.Bundle(0);
  EXPECT_EQ(old->Origin, vt::config::origin::Earlier);
  EXPECT_TRUE(old->Installed);
  EXPECT_EQ(old->Info.Version, "15.2.4");
  EXPECT_EQ(old->Paths.SetupPath(), File("old.exe"));
  EXPECT_TRUE(engine.AnyOlderVersionInstalled());
  EXPECT_EQ(engine.Bundle(0)->Origin, vt::config::origin::SetupFile);
  EXPECT_TRUE(Logged("::: CONNECT_INFO:"));
  EXPECT_TRUE(Logged("::: Bundle Components connected to: " + File("one.exe")));
}

// The bundle in web.exe has a web data source. The recorded one.exe takes over its place at index
// 0, and the web bundle moves to ReplacedBundles. The installed copy is then the active bundle, so
// it is not listed in InstalledBundles as well.
TEST_F(EngineFiles, InstalledCopyTakesThePlaceOfWebData) {
  RecordInstallation("one.exe");
  TSetupEngine& engine = Create("web.exe");
  ASSERT_EQ(engine.BundleCount(), 1);
  vt::config::TBundle* bundle = engine.Bundle(0);
  EXPECT_EQ(bundle->Origin, vt::config::origin::TakesPlace);
  EXPECT_EQ(bundle->Paths.SetupPath(), File("one.exe"));
  ASSERT_EQ(engine.ReplacedBundles.Count(), 1);
  EXPECT_NE(dynamic_cast<vt::bundle::TWebDataSource*>(engine.ReplacedBundles.Bundle(0)->DataSource.get()), nullptr);
  EXPECT_EQ(engine.InstalledBundles.Count(), 0);
  EXPECT_TRUE(Logged("::: Bundle Components connected to: " + File("one.exe")));
}

TEST_F(EngineFiles, RecordedSetupWhoseBundleKeyIsGoneIsPutAside) {
  // The key of version 15.2 names a setup file of version 15.1, whose own
  // bundle key does not exist: that bundle is not installed.
  RecordInstallation("major.exe");
  TSetupEngine& engine = Create("one.exe");
  EXPECT_EQ(engine.InstalledBundles.Count(), 0);
  ASSERT_EQ(engine.ReplacedBundles.Count(), 1);
  // Put aside means kept in ReplacedBundles but not marked installed, so 15.1.3 does not count as
  // an older installed version although its number is lower.
  EXPECT_FALSE(engine.ReplacedBundles.Bundle(0)->Installed);
  EXPECT_EQ(engine.ReplacedBundles.Bundle(0)->Info.Version, "15.1.3");
  EXPECT_FALSE(engine.AnyOlderVersionInstalled());
  EXPECT_EQ(engine.Bundle(0)->Origin, vt::config::origin::SetupFile);
}

// A sequence that weighs its steps and checks Terminated between them.
class CountingSequence : public IOperationSequences {
 public:
  // The recorded name shows which way the engine passed the flag: "repair" for a full install,
  // "install" otherwise.
  void Install(TSetupEngine& engine, bool full) override { Run(engine, full ? "repair" : "install"); }
  void Uninstall(TSetupEngine& engine, bool) override { Run(engine, "uninstall"); }
  void Update(TSetupEngine& engine) override { Run(engine, "update"); }
  void PrepareSetupCopies(TSetupEngine&, bool) override { calls.push_back("copies"); }
  void Run(TSetupEngine& engine, const std::string& name) {
    calls.push_back(name);
    // The weights are 10, 20 and 30, so a complete run adds up to 60 and the position passes
    // through 10, 30 and 60.
    for (int step = 1; step <= 3; ++step) {
      if (engine.Terminated) return;
      engine.StepWeight("step", step * 10);
    }
  }
  std::vector<std::string> calls;
};

// Dispatch is called twice for one operation. The first pass, with true, adds the weights up into
// ProgressMax and reports nothing; the second runs the same sequence and reports the position
// against that total. The sequence is therefore called twice.
TEST_F(EngineFiles, DispatchCountsThenReportsProgress) {
  CountingSequence sequence;
  // The engine is handed the address of a local object, so the test must set it back to null
  // before returning; these tests use EXPECT rather than ASSERT after this point for that reason
  // to hold on failure too.
  SetOperationSequences(&sequence);
  TSetupEngine& engine = Create("one.exe", {"/Q:rep"});
  std::vector<std::pair<int, int>> progress;
  engine.OnProgress = [&](TSetupEngine&, int32_t max, int32_t pos) { progress.emplace_back(max, pos); };
  std::vector<int> kinds;
  engine.OnMessage = [&](TSetupEngine&, const TSetupMessage& m) { kinds.push_back(m.Kind); };

  engine.Dispatch(opInstall, true);
  EXPECT_EQ(engine.ProgressMax, 60);
  EXPECT_TRUE(progress.empty());
  EXPECT_FALSE(Logged("!!! OPERATION="));
  engine.Dispatch(opInstall, false);
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{60, 10}, {60, 30}, {60, 60}}));
  EXPECT_EQ(kinds, (std::vector<int>{0, 0}));
  EXPECT_TRUE(Logged("::: OS Version="));
  EXPECT_TRUE(Logged("::: WOW64="));
  EXPECT_TRUE(Logged(">>>>>>>>>>>>> Init state Installed | Selected options:"));
  EXPECT_TRUE(Logged("::: !!! OPERATION=0 Sources=No"));
  std::vector<std::string> progressMessages;
  for (const auto& m : fake_.Pipes().Get("\\\\.\\pipe\\rep")->Messages())
    if (m[0] == 4) progressMessages.push_back(m.substr(1));
  // The first byte of a pipe message is its kind. Kind 4 carries the position and then the
  // maximum, the reverse of the order OnProgress receives them in.
  EXPECT_EQ(progressMessages, (std::vector<std::string>{"10;60", "30;60", "60;60"}));
  EXPECT_EQ(sequence.calls, (std::vector<std::string>{"install", "install"}));
  SetOperationSequences(nullptr);
}

struct StopRecorder : TSetupEngine::IStopHook {
  int Stop(TSetupEngine&) override {
    stopped = true;
    // An arbitrary value that lets the test see Terminate hand back the hook's own result.
    return 7;
  }
  bool stopped = false;
};

// Terminate comes after the counting pass has finished, so the total is known but the real pass
// must not advance: no progress is reported and the position stays 0.
TEST_F(EngineFiles, TerminateBetweenThePassesStopsTheRealPass) {
  CountingSequence sequence;
  SetOperationSequences(&sequence);
  TSetupEngine& engine = Create("one.exe");
  int reports = 0;
  engine.OnProgress = [&](TSetupEngine&, int32_t, int32_t) { ++reports; };
  engine.Dispatch(opInstall, true);
  auto worker = std::make_shared<StopRecorder>();
  engine.SetOnStop(worker);
  EXPECT_EQ(engine.Terminate(), 7);
  EXPECT_TRUE(worker->stopped);
  EXPECT_TRUE(engine.Bundle(0)->Cancelled);
  EXPECT_TRUE(engine.Bundle(0)->DataSource->Aborted);
  EXPECT_TRUE(Logged("==[Terminate]"));
  engine.Dispatch(opInstall, false);
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(engine.ProgressPos, 0);
  SetOperationSequences(nullptr);
}

// No installation is recorded, so neither pass reaches the sequence, yet the operation line is
// still logged.
TEST_F(EngineFiles, UninstallWithNothingInstalledDoesNothingAfterTheDumps) {
  CountingSequence sequence;
  SetOperationSequences(&sequence);
  TSetupEngine& engine = Create("one.exe");
  engine.Dispatch(opUninstall, true);
  engine.Dispatch(opUninstall, false);
  EXPECT_TRUE(sequence.calls.empty());
  EXPECT_TRUE(Logged("::: !!! OPERATION=3 Sources=No"));
  SetOperationSequences(nullptr);
}

// A worker that its owner clears and frees while Terminate is calling it
// stays alive until that call returns, and is not called again.
TEST(EngineStop, WorkerFreedDuringTheCallOutlivesIt) {
  vt::test::ScopedRecordingPlatform fake;
  // This test does not use the fixture, so it runs without the builder's files; the engine needs
  // no bundles for Terminate to call its worker.
  fake.System().programPath = "C:\\no-such-setup.exe";
  TSetupEngine engine;
  struct Worker : TSetupEngine::IStopHook {
    explicit Worker(std::atomic<bool>& freed) : freed_(freed) {}
    ~Worker() override { freed_ = true; }
    int Stop(TSetupEngine&) override {
      // Tells the test that Terminate is inside the call, then blocks, which gives the test time
      // to drop its references.
      entered.set_value();
      release.wait();
      return freed_ ? -1 : 7;  // -1: it ran on freed memory
    }
    std::promise<void> entered;
    std::shared_future<void> release;
    std::atomic<bool>& freed_;
  };
  std::atomic<bool> freed{false};
  std::promise<void> release;
  auto worker = std::make_shared<Worker>(freed);
  worker->release = release.get_future().share();
  // Taken now, because the test's pointer to the worker is null by the time the call ends.
  std::future<void> entered = worker->entered.get_future();
  engine.SetOnStop(worker);
  // The async policy forces a separate thread. A deferred call would not start before
  // result.get(), and the wait below would never end.
  std::future<int> result = std::async(std::launch::async, [&] { return engine.Terminate(); });
  entered.wait();
  engine.ClearOnStop();
  worker.reset();  // the owner frees its worker
  // The engine's reference and the test's are both gone, so the running call alone keeps the
  // worker alive. This must stay an EXPECT: returning before release is set would hang, as the
  // destructor of result waits for the blocked thread.
  EXPECT_FALSE(freed);
  release.set_value();
  EXPECT_EQ(result.get(), 7);
  EXPECT_TRUE(freed);
  // The hook was cleared, so a second Terminate finds no worker to call and returns 0.
  EXPECT_EQ(engine.Terminate(), 0);
}

}  // namespace
