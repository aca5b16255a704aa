// Data sources: request queueing, entry matching, the split-file writer, and
// whole extraction runs over setup files made by the builder. The file tests
// need tests/e2e/extraction_files.sh, which makes the files and names their
// folder in VT_EXTRACTION_FILES; without it they are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "bundle/archive_module.h"
#include "base/error_words.h"
#include "bundle/block_stream.h"
#include "bundle/config_text.h"
#include "bundle/data_file.h"
#include "bundle/data_source.h"
#include "bundle/extraction.h"
#include "bundle/modules.h"
#include "base/file_operations.h"
#include "platform/platform.h"
#include "base/trace_log.h"
#include "support/test_platform.h"

using namespace vt::bundle;
using vt::base::TTraceLog;

namespace {

// The assertions here end this helper and not the calling test, so a failed open is recorded as a
// failure while the test runs on. The file is closed when its pointer goes out of scope, which
// lets the code under test open it afterwards.
void WriteWinFile(const std::string& path, const std::string& bytes) {
  std::unique_ptr<vt::platform::IFile> file;
  ASSERT_EQ(vt::platform::Files().OpenFile(path, vt::platform::FileAccess::Write, vt::platform::share::None,
                                           vt::platform::FileDisposition::CreateAlways, file), 0u);
  uint32_t done = 0;
  ASSERT_EQ(file->Write(bytes.data(), uint32_t(bytes.size()), done), 0u);
}

// Asks for attributes alone, so a folder counts as well as a file. Tests use that to check that a
// destination folder was not even created.
bool Exists(const std::string& path) {
  return vt::platform::Files().GetAttributes(path) != vt::platform::attr::Invalid;
}

// The list comes from a log shared by the whole program and keeps growing until ResetForTesting,
// so a test with several runs must reset it between them to check one run's messages.
std::vector<std::string> Errors() { return TTraceLog::Instance().ErrorList(); }

// Gives the fixtures a source they can hold as a plain member. Nothing is connected to a setup
// file, so each test sets the fields it needs, such as CurrentItemPath, FileEvent or FilePath, by
// hand.
class TestSource : public TLocalDataSource {
 public:
  TestSource() : TLocalDataSource(nullptr) {}
};

// ---- ordering, masks, path safety, joining ----

TEST(ArchivePaths, OrderPutsBackslashFirstAndIgnoresCase) {
  // The backslash has to sort below other characters although its byte, 0x5C, is higher than "-"
  // (0x2D) and "2" (0x32). A plain byte comparison would put "Bin-x\" and "Bin2\" ahead of "Bin\"
  // and so separate a folder from what lies in it.
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"Bin\\", "Bin\\\\", -1},           // a folder's request before the entry key
      {"Bin\\\\", "Bin\\Framework\\", -1},  // ...and the key before deeper folders
      {"Bin\\", "Bin2\\", -1},
      {"Bin\\", "Bin-x\\", -1},
      {"bin\\", "BIN\\", 0},
      {"Bin\\Z\\", "bin\\a\\", 1},
      {"\\", "A\\", -1},
      {"", "\\", -1},
      // Letters beyond ASCII fold too (UTF-8): \u00C4 and \u00E4, the Kelvin sign and k.
      {"\xC3\x84rger\\", "\xC3\xA4RGER\\", 0},
      {"\xE2\x84\xAAit\\", "kIT\\", 0},
      {"\xC3\x84\\", "\xC3\x84" "b\\", -1},
      {"Z\\", "\xC3\x84\\", -1},
  };
  for (const Case& c : cases) {
    // Only the sign is part of the contract. The subtraction reduces any result to -1, 0 or 1: a
    // result of 7 gives 1 - 0 = 1.
    const int got = CompareArchivePaths(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign. The function serves as a sort comparator, and
    // std::stable_sort needs a consistent order in both directions.
    const int back = CompareArchivePaths(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

TEST(ArchivePaths, MasksSpanFoldersAndIgnoreCase) {
  // "?" stands for exactly one character, so "?b.dll" takes "ab.dll" but not "b.dll". A mask must
  // cover the whole path, which rules out "x.dll.config", and a final "*" may match nothing. A "*"
  // in the path itself is an ordinary character, as the last row shows.
  struct Case {
    const char* path;
    const char* mask;
    bool match;
  } cases[] = {
      {"Bin\\x.dll", "Bin\\*.dll", true},
      {"Bin\\Sub\\x.DLL", "bin\\*.dll", true},  // "*" crosses "\"
      {"Bin\\x.dll.config", "Bin\\*.dll", false},
      {"Bin\\ab.dll", "Bin\\?b.dll", true},
      {"Bin\\b.dll", "Bin\\?b.dll", false},
      {"Bin\\x", "Bin\\*", true},
      {"Doc\\x.dll", "Bin\\*", false},
      {"a*b", "a*b*", true},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesMask(c.path, c.mask), c.match) << c.path << " ~ " << c.mask;
}

TEST(ArchivePaths, UnsafePaths) {
  // A folder part is refused when it is ".." or a longer or spaced run of dots, while dots inside
  // a name ("..x", "a..b") and a single "." pass. Rooted paths, colons and wildcards are refused
  // too. For device names the part before the first dot decides, without trailing spaces: "nul
  // .txt" counts as "nul" and "prn.tar.gz" as "prn". COM and LPT need exactly one digit after
  // them, so "COM" and "COM10" pass.
  struct Case {
    const char* path;
    bool unsafe;
  } cases[] = {
      {"Bin\\x.dll", false},
      {"Bin\\..x\\a..b.dll", false},
      {"Bin\\.\\x.dll", false},
      {"..\\x.dll", true},
      {"Bin\\..\\..\\x.dll", true},
      {"Bin/../../x.dll", true},
      {"Bin\\..", true},
      {"Bin\\. .\\x", true},
      {"Bin\\...\\x", true},
      {"\\Windows\\x.dll", true},
      {"/etc/x", true},
      {"C:\\x.dll", true},
      {"C:x.dll", true},
      {"Bin\\x.dll:stream", true},
      {"Bin\\*.dll", true},
      // Names Windows takes for devices in every folder, as the file or as a folder.
      {"nul.txt", true},
      {"Demos\\NUL", true},
      {"COM1", true},
      {"Bin\\com9.dll", true},
      {"aux.h", true},
      {"Src\\Aux\\x.cs", true},
      {"con", true},
      {"prn.tar.gz", true},
      {"lpt1\\x", true},
      {"LPT0.log", true},
      {"CONIN$", true},
      {"conout$.txt", true},
      {"nul .txt", true},
      {"COM\xC2\xB9.txt", true},  // COM with a superscript one
      {"Bin\\console.txt", false},
      {"Bin\\nul_x.txt", false},
      {"auxiliary\\x", false},
      {"COM10", false},
      {"COM", false},
      {"LPTX.txt", false},
      {"xnul.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUnsafeArchivePath(c.path), c.unsafe) << c.path;
}

// The separator is added or dropped so that one remains, whichever side brought it. An empty
// second part adds nothing to a folder that already ends in a backslash, but an empty first part
// still gets one, so "" and "x" give the rooted "\x".
TEST(ArchivePaths, JoinPathAddsOneBackslash) {
  EXPECT_EQ(JoinPath("D", "x"), "D\\x");
  EXPECT_EQ(JoinPath("D\\", "\\x"), "D\\x");
  EXPECT_EQ(JoinPath("...\\", ""), "...\\");
  EXPECT_EQ(JoinPath("", "x"), "\\x");
}

// ---- requests and matching ----

struct Match {
  // True when the step raised a file event. It is taken from the recorded events and not from the
  // source's own Matched flag, which the unsafe path test checks separately.
  bool matched;
  std::string destDir, subDir, event;
  bool deleteMode;
};

class RequestsTest : public testing::Test {
 protected:
  void SetUp() override { TTraceLog::Instance().ResetForTesting(); }
  // Sorts the queued requests as Process does and matches one entry.
  Match MatchOne(const std::string& entry) {
    // EntryStep expects the requests in this order. The sort is stable, so requests with the same
    // SourceDir, such as two files in Docs, keep the order in which they were added. Sorting again
    // for the next entry changes nothing.
    std::stable_sort(source_.Requests.begin(), source_.Requests.end(),
                     [](const auto& a, const auto& b) { return CompareArchivePaths(a->SourceDir, b->SourceDir) < 0; });
    source_.CurrentItemPath = entry;
    events_.clear();
    source_.FileEvent = [this](const std::string& name, bool) { events_.push_back(name); };
    // Cleared first, so that the value returned below comes from this entry and not from the one
    // before. Counters and the requests' Found flags are left alone and add up over several calls,
    // which the tests rely on.
    source_.DeleteMode = false;
    source_.EntryStep();
    return {!events_.empty(), source_.DestDir, source_.SubDir, events_.empty() ? "" : events_[0],
            source_.DeleteMode};
  }
  // Compares the stored path exactly, case included; a folder request is stored without its final
  // backslash, so it is found as "Bin". The request stays owned by the source. Callers use the
  // result without a null check, so they must name a path that was queued.
  const TExtractRequest* Request(const std::string& sourcePath) {
    for (const auto& r : source_.Requests)
      if (r->SourcePath == sourcePath) return r.get();
    return nullptr;
  }
  TestSource source_;
  std::vector<std::string> events_;
};

TEST_F(RequestsTest, RequestFieldsFromEachForm) {
  source_.AddFile("Bin\\Framework\\x.dll", "D1");
  source_.AddFolder("Bin\\", "D2");
  // An empty folder name means the archive root. It is stored as a lone backslash, which sorts
  // ahead of named folders.
  source_.AddFolder("", "D3");
  source_.AddFile("Bin\\*.dll", "D4");
  source_.AddFileRemoval("Docs\\a.txt", "D5");
  source_.AddFolderRemoval("Docs", "D6");
  // An empty file name queues nothing, which is why seven calls leave six requests.
  source_.AddFile("", "ignored");
  ASSERT_EQ(source_.Requests.size(), 6u);
  struct Expected {
    const char *sourceDir, *fileName, *sourcePath, *mask;
    bool deleteMode;
  } expected[] = {
      {"Bin\\Framework\\", "x.dll", "Bin\\Framework\\x.dll", "", false},
      {"Bin\\", "", "Bin", "", false},
      {"\\", "", "", "", false},
      {"Bin\\", "*.dll", "Bin\\*.dll", "Bin\\*.dll", false},
      {"Docs\\", "a.txt", "Docs\\a.txt", "", true},
      {"Docs\\", "", "Docs", "", true},
  };
  // With or without a final backslash, a folder gives the same form: SourceDir ends in one and
  // SourcePath does not. Mask is filled only for a name with a wildcard, and FileName keeps that
  // wildcard as well.
  for (size_t i = 0; i < 6; ++i) {
    const TExtractRequest& r = *source_.Requests[i];
    EXPECT_EQ(r.SourceDir, expected[i].sourceDir) << i;
    EXPECT_EQ(r.FileName, expected[i].fileName) << i;
    EXPECT_EQ(r.SourcePath, expected[i].sourcePath) << i;
    EXPECT_EQ(r.Mask, expected[i].mask) << i;
    EXPECT_EQ(r.DeleteMode, expected[i].deleteMode) << i;
  }
  // The folder forms add translations; a folder already translated (Docs,
  // below the archive root's pair) adds none.
  EXPECT_EQ(source_.Translations.size(), 2u);
}

TEST_F(RequestsTest, TranslatePathUsesFirstCoveringPair) {
  source_.AddTranslation("Bin", "C:\\Prog\\Bin");
  source_.AddTranslation("bin\\Sub", "C:\\Other");  // covered by Bin: not added
  source_.AddTranslation("Help\\", "C:\\Prog\\Help\\");
  EXPECT_EQ(source_.Translations.size(), 2u);
  // The pair for Bin matches in spite of the case, and the rest of the path, "Sub\x.dll", is
  // appended to its target unchanged. C:\Other plays no part because its pair was not added.
  EXPECT_EQ(source_.TranslatePath("BIN\\Sub\\x.dll"), "C:\\Prog\\Bin\\Sub\\x.dll");
  EXPECT_EQ(source_.TranslatePath("Help\\a.chm"), "C:\\Prog\\Help\\a.chm");
  // A path below none of the pairs gives an empty string, not the path itself.
  EXPECT_EQ(source_.TranslatePath("Docs\\a.txt"), "");
}

TEST_F(RequestsTest, MatchingTable) {
  source_.AddFolder("Bin", "D1");
  source_.AddFolder("Bin\\Framework", "D2");
  // No entry below lies in this folder, so its Found flag has to stay false. It also sorts between
  // Bin and Bin\Framework, so the search for Bin\C\z.dll meets a neighbour that does not fit and
  // has to get back to Bin.
  source_.AddFolder("Bin\\A", "D3");
  source_.AddFile("Docs\\a.txt", "D4");
  source_.AddFile("Docs\\b.txt", "D5");
  source_.AddFile("Help\\*.chm", "D6");
  source_.AddFolderRemoval("Old", "D7");
  // The sub folder is what remains of the entry's folder after the request's folder. For
  // Bin\Framework\Design\y.dll and the request Bin\Framework that is "Design", giving the
  // destination D2\Design and the event name ...\Design\y.dll. Without a sub folder the
  // destination keeps a final backslash, as in "D2\".
  struct Case {
    const char* entry;
    Match expected;
  } cases[] = {
      {"Bin\\Framework\\x.dll", {true, "D2\\", "", "...\\x.dll", false}},  // the deeper request wins
      {"Bin\\Framework\\Design\\y.dll", {true, "D2\\Design", "Design", "...\\Design\\y.dll", false}},
      {"Bin\\x.dll", {true, "D1\\", "", "...\\x.dll", false}},
      // A sibling folder sorted between the requests still reaches Bin.
      {"Bin\\C\\z.dll", {true, "D1\\C", "C", "...\\C\\z.dll", false}},
      {"Docs\\a.txt", {true, "D4\\", "", "...\\a.txt", false}},
      {"Docs\\b.txt", {true, "D5\\", "", "...\\b.txt", false}},
      {"Docs\\a.txt.bak", {false, "", "", "", false}},
      {"Docs\\c.txt", {false, "", "", "", false}},
      {"Help\\en\\x.chm", {true, "D6\\en", "en", "...\\en\\x.chm", false}},
      {"Binaries\\x.dll", {false, "", "", "", false}},
      {"x.dll", {false, "", "", "", false}},
  };
  for (const Case& c : cases) {
    const Match got = MatchOne(c.entry);
    EXPECT_EQ(got.matched, c.expected.matched) << c.entry;
    // The source's folders mean nothing without a match, so the blank fields in those rows are not
    // compared.
    if (!c.expected.matched) continue;
    EXPECT_EQ(got.destDir, c.expected.destDir) << c.entry;
    EXPECT_EQ(got.subDir, c.expected.subDir) << c.entry;
    EXPECT_EQ(got.event, c.expected.event) << c.entry;
  }
  EXPECT_TRUE(Request("Bin")->Found);
  EXPECT_TRUE(Request("Bin\\Framework")->Found);
  EXPECT_FALSE(Request("Bin\\A")->Found);
  EXPECT_TRUE(Request("Docs\\a.txt")->Found);
  EXPECT_TRUE(Request("Docs\\b.txt")->Found);
  EXPECT_TRUE(Request("Help\\*.chm")->Found);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(RequestsTest, LettersBeyondAsciiMatchIgnoringCase) {
  source_.AddFolder("Bin\\\xC3\x84rger", "D1");      // Bin\\Ärger
  source_.AddFile("Docs\\\xC3\x96l.txt", "D2");       // Docs\\Öl.txt
  source_.AddFile("Help\\*.\xCF\x83", "D3");          // Help\\*.σ
  // The matched part must be measured in the entry's own bytes. "Kit\" has 4 bytes, but the same
  // folder written with the Kelvin sign has 3 + 2 + 1 = 6. Cutting the entry after 4 would leave
  // "T\Tools\t.exe" and a wrong destination.
  source_.AddFolder("Kit", "D4");
  struct Case {
    const char* entry;
    const char* destDir;
  } cases[] = {
      {"BIN\\\xC3\xA4RGER\\x.dll", "D1\\"},
      {"bin\\\xC3\xA4rger\\Sub\\y.dll", "D1\\Sub"},
      {"docs\\\xC3\xB6L.TXT", "D2\\"},
      {"Help\\en\\x.\xCE\xA3", "D3\\en"},           // Σ
      {"\xE2\x84\xAAIT\\Tools\\t.exe", "D4\\Tools"},  // the Kelvin sign is 3 bytes, k one
  };
  for (const Case& c : cases) {
    const Match got = MatchOne(c.entry);
    EXPECT_TRUE(got.matched) << c.entry;
    EXPECT_EQ(got.destDir, c.destDir) << c.entry;
  }
  // A file request must match the full name; a longer name that merely begins with it is a
  // different file.
  EXPECT_FALSE(MatchOne("Docs\\\xC3\xB6l.txt.bak").matched);
  // Translation folds letters in the same way as matching does, here with the pair that AddFolder
  // created.
  EXPECT_EQ(source_.TranslatePath("BIN\\\xC3\xA4RGER\\x.dll"), "D1\\x.dll");
}

TEST_F(RequestsTest, MostSpecificRequestOfAFolderWinsWhateverTheOrder) {
  source_.AddFile("Bin\\x.dll", "D1");
  source_.AddFile("Bin\\*.cfg", "D3");
  source_.AddFolder("Bin", "D2");  // added last, yet the least specific
  source_.AddFile("Bin\\y.cfg", "D5");
  // All four requests have the SourceDir "Bin\", so sorting by folder cannot rank them. An exact
  // file name beats a mask and a mask beats the folder: Bin\y.cfg fits D5, D3 and D2 and goes to
  // D5, although D5 was queued last.
  struct Case {
    const char* entry;
    const char* destDir;
  } cases[] = {
      {"Bin\\x.dll", "D1\\"},
      {"Bin\\y.cfg", "D5\\"},
      {"Bin\\a.cfg", "D3\\"},
      {"Bin\\z.dll", "D2\\"},
  };
  for (const Case& c : cases) {
    const Match got = MatchOne(c.entry);
    EXPECT_TRUE(got.matched) << c.entry;
    EXPECT_EQ(got.destDir, c.destDir) << c.entry;
  }
  // The four entries above went to four different requests, so none may remain marked as not
  // found.
  for (const auto& r : source_.Requests) EXPECT_TRUE(r->Found) << r->SourcePath;
}

TEST_F(RequestsTest, RootFolderRequestCoversEverything) {
  source_.AddFolder("", "D");
  // The root request's SourceDir, a lone backslash, is not a textual prefix of this entry, so the
  // root has to be accepted as a case of its own. The entry's whole folder, Bin\Sub, then becomes
  // the sub folder.
  const Match got = MatchOne("Bin\\Sub\\x.dll");
  EXPECT_TRUE(got.matched);
  EXPECT_EQ(got.destDir, "D\\Bin\\Sub");
}

TEST_F(RequestsTest, UnsafeEntryIsReportedAndFailedNotWritten) {
  source_.AddFolder("Bin", "C:\\D");
  source_.AddFolderRemoval("Old", "C:\\E");
  // Both entries begin with the folder of a queued request, so a match by prefix alone would
  // accept them. One belongs to an extraction and one to a removal, since both must be refused.
  for (const char* entry : {"Bin\\..\\..\\x.dll", "Old\\..\\y.dll"}) {
    const Match got = MatchOne(entry);
    EXPECT_FALSE(got.matched) << entry;
    EXPECT_FALSE(source_.Matched) << entry;
  }
  EXPECT_EQ(source_.FailedCount, 2);
  EXPECT_TRUE(source_.Failed);
  const std::vector<std::string> expected = {"Unsafe path Bin\\..\\..\\x.dll in the data file",
                                             "Unsafe path Old\\..\\y.dll in the data file"};
  EXPECT_EQ(Errors(), expected);
}

TEST_F(RequestsTest, InnerBatchesOnlyCountDown) {
  source_.FilePath = "C:\\no-such-setup.exe";
  source_.BeginBatch();
  source_.BeginBatch();
  source_.AddFile("Bin\\x.dll", "D");
  // The depth falls from 2 to 1, so the request stays queued and nothing is opened or reported
  // yet.
  source_.EndBatch();
  EXPECT_EQ(source_.Requests.size(), 1u);
  EXPECT_TRUE(Errors().empty());
  source_.EndBatch();  // the outermost end runs the batch: the file is missing
  // The queue is emptied even though the run failed, so the next batch does not repeat the old
  // requests.
  EXPECT_TRUE(source_.Requests.empty());
  EXPECT_EQ(Errors(), std::vector<std::string>{"Cannot extract 1 file(s) from the data file"});
  source_.EndBatch();  // unbalanced: ignored
  // A depth of -1 would make the next BeginBatch reach just 0, and its batch would no longer be
  // counted as open.
  EXPECT_EQ(source_.BatchDepth, 0);
}

// ---- the split-file writer ----

// Files whose writes stop after a budget of bytes, like a disk that fills.
class FillingFiles : public vt::platform::IFileSystem {
 public:
  // Keeps a reference to the inner file system, which must outlive this object. The budget is one
  // total for the files opened through it, not an allowance per file.
  explicit FillingFiles(vt::platform::IFileSystem& inner, uint64_t budget) : inner_(inner), budget_(budget) {}
  class File : public vt::platform::IFile {
   public:
    File(std::unique_ptr<vt::platform::IFile> inner, FillingFiles& owner) : inner_(std::move(inner)), owner_(owner) {}
    vt::platform::ErrorCode Read(void* b, uint32_t s, uint32_t& d) override { return inner_->Read(b, s, d); }
    vt::platform::ErrorCode Write(const void* b, uint32_t s, uint32_t& d) override {
      // Counts attempts, including those that get no bytes through, so a test can tell a refused
      // write from one that was tried again.
      ++owner_.writes;
      // The minimum is taken in 64 bits and cannot exceed the request, so narrowing it loses
      // nothing. With a budget of 5, a write of 3 passes whole and leaves 2, a write of 6 then
      // passes 2, and later writes pass 0.
      const uint32_t allowed = uint32_t(std::min<uint64_t>(s, owner_.budget_));
      owner_.budget_ -= allowed;
      return inner_->Write(b, allowed, d);  // a short write without an error code
    }
    vt::platform::ErrorCode Seek(int64_t o, vt::platform::SeekOrigin w, int64_t* p) override { return inner_->Seek(o, w, p); }
    vt::platform::ErrorCode GetSize(int64_t& s) override { return inner_->GetSize(s); }
    vt::platform::ErrorCode SetEnd() override { return inner_->SetEnd(); }
    vt::platform::ErrorCode Flush() override { return inner_->Flush(); }

   private:
    std::unique_ptr<vt::platform::IFile> inner_;
    // The file spends its owner's budget through this reference, so it has to be closed before the
    // owner goes away.
    FillingFiles& owner_;
  };
  vt::platform::ErrorCode OpenFile(const std::string& p, vt::platform::FileAccess a, uint32_t s,
                                   vt::platform::FileDisposition d, std::unique_ptr<vt::platform::IFile>& f) override {
    std::unique_ptr<vt::platform::IFile> inner;
    const auto code = inner_.OpenFile(p, a, s, d, inner);
    // Only a successful open is wrapped; on an error the caller's pointer is left as it was and
    // the code is passed on.
    if (code == 0) f = std::make_unique<File>(std::move(inner), *this);
    return code;
  }
  // From here on the calls go straight to the inner file system. Deleting a partial file therefore
  // still works when the budget is used up, which the full disk test depends on.
  uint32_t GetAttributes(const std::string& p, vt::platform::ErrorCode* e) override { return inner_.GetAttributes(p, e); }
  vt::platform::ErrorCode GetLinkCount(const std::string& p, uint32_t& n) override { return inner_.GetLinkCount(p, n); }
  vt::platform::ErrorCode SetAttributes(const std::string& p, uint32_t a) override { return inner_.SetAttributes(p, a); }
  vt::platform::ErrorCode CreateDirectory(const std::string& p) override { return inner_.CreateDirectory(p); }
  vt::platform::ErrorCode RemoveDirectory(const std::string& p) override { return inner_.RemoveDirectory(p); }
  vt::platform::ErrorCode DeleteFile(const std::string& p) override { return inner_.DeleteFile(p); }
  vt::platform::ErrorCode CopyFile(const std::string& s, const std::string& d) override { return inner_.CopyFile(s, d); }
  vt::platform::ErrorCode MoveFile(const std::string& s, const std::string& d) override { return inner_.MoveFile(s, d); }
  vt::platform::ErrorCode MarkDeleteAtRestart(const std::string& p) override { return inner_.MarkDeleteAtRestart(p); }
  vt::platform::ErrorCode DeleteLink(const std::string& p) override { return inner_.DeleteLink(p); }
  vt::platform::ErrorCode FindFiles(const std::string& p, std::vector<vt::platform::FindData>& e) override {
    return inner_.FindFiles(p, e);
  }
  int ShellDelete(const std::string& p) override { return inner_.ShellDelete(p); }
  vt::platform::ErrorCode GetKnownFolder(vt::platform::KnownFolder f, std::string& p) override {
    return inner_.GetKnownFolder(f, p);
  }
  vt::platform::ErrorCode GetTempDirectory(std::string& p) override { return inner_.GetTempDirectory(p); }
  vt::platform::ErrorCode CreateTempFile(const std::string& d, const std::string& x, std::string& p) override {
    return inner_.CreateTempFile(d, x, p);
  }
  vt::platform::ErrorCode GetCurrentDirectory(std::string& p) override { return inner_.GetCurrentDirectory(p); }
  vt::platform::ErrorCode FreeDiskBytes(const std::string& f, uint64_t& b) override {
    return inner_.FreeDiskBytes(f, b);
  }
  std::string GetVersionString(const std::string& p, const std::string& n) override {
    return inner_.GetVersionString(p, n);
  }
  vt::platform::ShellLinkResult SaveShellLink(const std::string& p, const vt::platform::ShellLink& l) override {
    return inner_.SaveShellLink(p, l);
  }
  vt::platform::ErrorCode SetLocalizedName(const std::string& p, const std::string& m, int32_t id) override {
    return inner_.SetLocalizedName(p, m, id);
  }
  vt::platform::ErrorCode RemoveLocalizedName(const std::string& p) override { return inner_.RemoveLocalizedName(p); }
  int writes = 0;

 private:
  vt::platform::IFileSystem& inner_;
  uint64_t budget_;
};

class SplitWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    TTraceLog::Instance().ResetForTesting();
    dir_ = vt::test::ScratchDirectory();
    source_.AddFolder("Bin", dir_);
  }
  void TearDown() override {
    // The installed services hold a plain pointer to filling_, so the saved ones must be back
    // before the fixture's members are destroyed. TearDown runs ahead of that. An empty saved_
    // means nothing was replaced.
    if (saved_) vt::platform::Install(*saved_);
  }
  // Swaps the file service alone and keeps the others. Call it once per test: a second call would
  // save the replaced services as the ones to restore, and would destroy the file system that the
  // new one wraps.
  void FillAfter(uint64_t budget) {
    saved_ = vt::platform::Get();
    filling_ = std::make_unique<FillingFiles>(*saved_->files, budget);
    vt::platform::Services services = *saved_;
    services.files = filling_.get();
    vt::platform::Install(services);
  }
  TestSource source_;
  std::string dir_;
  std::optional<vt::platform::Services> saved_;
  std::unique_ptr<FillingFiles> filling_;
};

TEST_F(SplitWriterTest, SplitsPiecesAcrossEntriesAndCompletesEmptyOnes) {
  // The sizes add up to 9 bytes: 3 for a.txt, 2 for the unmatched skip.txt and 4 for b.txt. The
  // three empty files take no bytes and still have to be created.
  TSplitFileWriter writer({"Bin\\a.txt", "Bin\\e1.txt", "Other\\skip.txt", "Bin\\b.txt", "Bin\\e2.txt", "Bin\\e3.txt"},
                          {3, 0, 2, 4, 0, 0}, source_);
  EXPECT_EQ(writer.Write("ab", 2), 2u);
  // "c" completes a.txt, "XY" belongs to skip.txt and is dropped, and "de" starts b.txt. Dropped
  // bytes count as taken, so the result is 5.
  EXPECT_EQ(writer.Write("cXYde", 5), 5u);
  // "fg" fills b.txt, and with that the list has no room left. The short count of 2 is how the
  // caller learns that the content is longer than the list.
  EXPECT_EQ(writer.Write("fgZZ", 4), 2u);  // beyond the list: refused
  writer.Finish();
  EXPECT_EQ(vt::test::ReadPlatformFile(dir_ + "\\a.txt"), "abc");
  EXPECT_EQ(vt::test::ReadPlatformFile(dir_ + "\\b.txt"), "defg");
  // Reading a missing file gives an empty optional, which is not equal to "". The comparison
  // therefore proves that the file exists and that it is empty.
  for (const char* empty : {"\\e1.txt", "\\e2.txt", "\\e3.txt"}) EXPECT_EQ(vt::test::ReadPlatformFile(dir_ + empty), "") << empty;
  EXPECT_FALSE(Exists(dir_ + "\\skip.txt"));
  // Counts a.txt, b.txt and the three empty files; the skipped entry is left out.
  EXPECT_EQ(source_.ProcessedCount, 5);
  EXPECT_FALSE(source_.Failed);
  EXPECT_THROW(writer.Read(nullptr, 0), std::runtime_error);
}

TEST_F(SplitWriterTest, ContentEndingEarlyFailsTheEntry) {
  TSplitFileWriter writer({"Bin\\a.txt", "Bin\\b.txt"}, {2, 5}, source_);
  // Two bytes complete a.txt and two of the five for b.txt arrive. Write takes them without
  // complaint; the shortage can only show in Finish, when no more content can follow.
  EXPECT_EQ(writer.Write("abcd", 4), 4u);
  writer.Finish();
  EXPECT_EQ(source_.ProcessedCount, 1);
  EXPECT_EQ(source_.FailedCount, 1);
  EXPECT_TRUE(source_.Failed);
}

TEST_F(SplitWriterTest, ContentEndingInAnUnmatchedEntryFailsTheMatchedOnesAfterIt) {
  TSplitFileWriter writer({"Bin\\a.txt", "Other\\skip.txt", "Bin\\b.txt", "Other\\z.txt", "Bin\\c.txt"},
                          {2, 5, 3, 1, 0}, source_);
  EXPECT_EQ(writer.Write("abcd", 4), 4u);  // ends inside skip.txt
  writer.Finish();
  EXPECT_EQ(vt::test::ReadPlatformFile(dir_ + "\\a.txt"), "ab");
  EXPECT_FALSE(Exists(dir_ + "\\b.txt"));
  // c.txt needs no bytes, yet it must not be created: the content ended before its place in the
  // list was reached.
  EXPECT_FALSE(Exists(dir_ + "\\c.txt"));
  EXPECT_EQ(source_.ProcessedCount, 1);
  EXPECT_EQ(source_.FailedCount, 2);  // b.txt and c.txt; the unmatched z.txt is no failure
  EXPECT_TRUE(source_.Failed);
}

TEST_F(SplitWriterTest, FullDiskFailsEntryAndStopsTakingBytes) {
  FillAfter(5);
  {
    TSplitFileWriter writer({"Bin\\a.txt", "Bin\\b.txt", "Bin\\c.txt"}, {3, 6, 2}, source_);
    // The budget of 5 covers the 3 bytes of a.txt and 2 of the 6 for b.txt. The result is the
    // number of bytes that reached the disk, although no error code was raised.
    EXPECT_EQ(writer.Write("abcdefghijk", 11), 5u);
    const int writesAfterFailure = filling_->writes;
    EXPECT_EQ(writer.Write("hijk", 4), 0u);  // the same bytes are refused, not retried
    EXPECT_EQ(filling_->writes, writesAfterFailure);
    writer.Finish();
  }
  EXPECT_EQ(vt::test::ReadPlatformFile(dir_ + "\\a.txt"), "abc");
  EXPECT_FALSE(Exists(dir_ + "\\b.txt"));  // the partial file is removed
  EXPECT_FALSE(Exists(dir_ + "\\c.txt"));
  // Only the entry that hit the full disk is counted here; c.txt, which was not started, is not.
  EXPECT_EQ(source_.FailedCount, 1);
  EXPECT_TRUE(source_.Failed);
  const auto errors = Errors();
  ASSERT_EQ(errors.size(), 1u);
  // rfind with position 0 tests whether the message starts with this text. What follows the path
  // is left open.
  EXPECT_EQ(errors[0].rfind("Cannot write file \"" + dir_ + "\\b.txt\". ", 0), 0u) << errors[0];
}

// ---- processing runs over a stand-in archive ----

// An archive whose two items are given bytes: Extract hands the asked item's
// bytes to the callback's stream and reports success.
class ScriptedArchive : public com::IInArchive {
 public:
  // The source reads item 0 as the file list and item 1 as the joined content of the files.
  std::string items[2];
  com::HRESULT VT_COMCALL QueryInterface(const com::GUID&, void**) override { return com::E_NOINTERFACE; }
  // The archive lives on the test's stack, so the reference count is a constant and Release must
  // not delete anything.
  com::ULONG VT_COMCALL AddRef() override { return 1; }
  com::ULONG VT_COMCALL Release() override { return 1; }
  com::HRESULT VT_COMCALL Open(com::IInStream*, const uint64_t*, com::IUnknown*) override { return com::S_OK; }
  com::HRESULT VT_COMCALL Close() override { return com::S_OK; }
  com::HRESULT VT_COMCALL GetNumberOfItems(uint32_t* count) override {
    *count = 2;
    return com::S_OK;
  }
  com::HRESULT VT_COMCALL GetProperty(uint32_t, uint32_t, void*) override { return com::E_NOTIMPL; }
  com::HRESULT VT_COMCALL Extract(const uint32_t* indices, uint32_t count, int32_t,
                                  com::IArchiveExtractCallback* callback) override {
    for (uint32_t i = 0; i < count; ++i) {
      com::ISequentialOutStream* stream = nullptr;
      if (callback->GetStream(indices[i], &stream, com::kAskExtract) != com::S_OK) return com::E_ABORT;
      // A null stream means that the callback does not want this item, which is no error.
      if (stream != nullptr) {
        const std::string& bytes = items[indices[i]];
        uint32_t done = 0;
        // The result and the written count are ignored on purpose. The archive goes on to report
        // success even when the writer refused bytes, so the failure has to be noticed by the
        // source itself.
        stream->Write(bytes.data(), uint32_t(bytes.size()), &done);
        // GetStream handed over a reference, which the archive has to give back.
        stream->Release();
      }
      callback->SetOperationResult(0);
    }
    return com::S_OK;
  }
};

// A block stream of one block of literals (short header).
std::string LiteralStream(const std::string& literals, uint32_t blockSize) {
  // The length is given because the second byte is zero and a plain C string would end there. For
  // "abXY" the stream has 2 + 12 + 16 + 4 = 34 bytes.
  std::string stream("\x03\x00", 2);
  for (uint32_t value : {uint32_t(literals.size()), blockSize, 0u}) {
    // Writes the lowest byte first, so 4 becomes 04 00 00 00.
    for (int i = 0; i < 4; ++i) stream.push_back(char(value >> (8 * i)));
  }
  stream.append(16, '\0');
  return stream + literals;
}

TEST_F(SplitWriterTest, FailureFoundAfterTheModuleSucceededIsReported) {
  // In the first case the list grants a.txt 2 bytes but the content has 4. In the second, the
  // first block is sound and the next announces 3 bytes while holding 2; substr(2) removes its
  // stream header, because that may stand only once at the front.
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"content longer than the list", LiteralStream("abXY", 4)},
      {"decoding error in the last block", LiteralStream("ab", 2) + LiteralStream("cd", 3).substr(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTraceLog::Instance().ResetForTesting();
    ScriptedArchive archive;
    archive.items[0] = "Bin\\a.txt,2\r\n";
    archive.items[1] = c.content;
    source_.Archive = &archive;
    source_.FullExtraction = true;
    source_.Extract();
    // The archive is local to this pass of the loop, so the source must let go of it before it is
    // destroyed.
    source_.Archive = nullptr;
    const auto errors = Errors();
    // The number is E_FAIL, 0x80004005, as a signed 32-bit value. The archive returned S_OK, so
    // this code can only come from the source's own check after the extraction.
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Extract failed: " + vt::base::ResultWords(-2147467259)), errors.end());
  }
}

TEST_F(SplitWriterTest, CorruptConfigurationAtOpenReachesTheReportAndTheCaller) {
  // The archive file exists, so the open gets as far as gathering the password.
  WriteWinFile(dir_ + "\\setup.exe", "MZ");
  source_.FilePath = dir_ + "\\setup.exe";
  source_.SetConfigText(std::string("\x78\x61\x62\x60\x25\x20\x22", 7));
  source_.BeginBatch();
  source_.AddFile("Bin\\a.txt", dir_);
  try {
    source_.EndBatch();
    // Reached only if EndBatch returns normally. Without this line the test would pass when the
    // exception is swallowed.
    ADD_FAILURE() << "the batch ended without the configuration's exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Corrupt File Format");
  }
  EXPECT_EQ(Errors(), std::vector<std::string>{"Process failed: Header= DstPath= - Corrupt File Format"});
  // The queue must be emptied on the way out through an exception as well.
  EXPECT_TRUE(source_.Requests.empty());
}

TEST(ArchivePassword, UnitsEndAtFirstZeroAndAtTheKey) {
  TArchivePassword.fill(0);
  TArchivePassword[0] = 'a';
  TArchivePassword[2] = 'b';
  TArchivePassword[3] = 0x01;  // high byte kept
  // Two bytes form one unit, low byte first: 'a' and 0 give L'a', then 0x62 and 0x01 give 0x0162.
  // The third pair is zero and ends the password.
  EXPECT_EQ(ArchivePasswordUnits(), (std::vector<wchar_t>{L'a', wchar_t(0x162)}));
  TArchivePassword.fill('z');
  // With no zero unit to stop at, reading ends after 112 units, which is 224 bytes.
  EXPECT_EQ(ArchivePasswordUnits().size(), 112u);
  // The array is shared by the whole program, so it is left zeroed for the tests that follow.
  TArchivePassword.fill(0);
}

// ---- whole runs over builder-made setup files ----

struct Sources : IBundleSink {
  // Takes ownership of the source. The returned reference stays valid while the list grows,
  // because the vector moves the pointers and not the sources they point to.
  TDataSource& AddBundle(std::unique_ptr<TDataSource> source) override {
    list.push_back(std::move(source));
    return *list.back();
  }
  std::vector<std::unique_ptr<TDataSource>> list;
};

// The archive module, loaded once: from the system on the host, and under
// Windows from the DLL VT_ARCHIVE_MODULE names (the test program carries no
// RCDATA 6).
bool LoadArchiveModuleForTests() {
  // Set before the work starts, so a failed attempt is not repeated; later calls just report
  // whether the entry point is there.
  static bool tried = false;
  if (tried) return CreateObjectEntry != nullptr;
  tried = true;
  RegisterArchiveModule();
  for (const auto& record : TModuleList::Instance().Items()) {
    if (record->ResourceId != "6") continue;
    LoadModule(*record);
    const char* dll = std::getenv("VT_ARCHIVE_MODULE");
    // The DLL is a second route, used only if the normal load gave no entry point, the variable is
    // set and the platform can map Windows images. Both routes are judged by CreateObjectEntry at
    // the end.
    if (CreateObjectEntry == nullptr && dll != nullptr && vt::platform::Modules().LoadsPeImages()) {
      const std::optional<std::string> image = vt::test::ReadPlatformFile(dll);
      if (image) {
        record->LibInfo = MapImage(reinterpret_cast<const uint8_t*>(image->data()), image->size(), record->Imports);
      }
    }
  }
  return CreateObjectEntry != nullptr;
}

class ExtractionFiles : public testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("VT_EXTRACTION_FILES");
    // Skipping in SetUp keeps the test body from running. An empty variable is treated like an
    // unset one.
    if (!dir || !*dir) GTEST_SKIP() << "VT_EXTRACTION_FILES is not set (tests/e2e/extraction_files.sh sets it)";
    dir_ = dir;
    ASSERT_TRUE(LoadArchiveModuleForTests()) << "no archive module";
    TTraceLog::Instance().ResetForTesting();
    // An earlier run may have left a password in the shared array, and the removal test has to see
    // whether opening fills it.
    TArchivePassword.fill(0);
    dest_ = vt::test::ScratchDirectory();
  }
  // The data source of the setup file's first bundle, with recorded events.
  TDataSource& Source(const std::string& setupFile) {
    // This object ends with the function, but the source it connects is owned by sources_, so the
    // returned reference stays usable. Call this once per test, since the check below expects a
    // single source.
    TDataFile dataFile;
    dataFile.ConnectBundles(dir_ + "\\" + setupFile, sources_, "", 0, 0,
                            [this](const std::string& name, bool deleted) {
                              // The sign records which kind of event it was: "+" for a written
                              // file and "-" for a removed one.
                              events_.push_back((deleted ? "-" : "+") + name);
                            });
    EXPECT_EQ(sources_.list.size(), 1u);
    return *sources_.list.at(0);
  }
  // A file of the payload tree as the builder read it.
  std::string Payload(const std::string& relative) const {
    // The replacement text keeps a missing payload file from comparing equal to an empty or a
    // missing extracted file.
    return vt::test::ReadPlatformFile(dir_ + "\\payload\\" + relative).value_or("<missing>");
  }
  std::string D(const std::string& relative = "") const { return relative.empty() ? dest_ : dest_ + "\\" + relative; }

  std::string dir_, dest_;
  Sources sources_;
  std::vector<std::string> events_;
};

TEST_F(ExtractionFiles, FolderRequestWithSubFolders) {
  TDataSource& source = Source("main.exe");
  source.BeginBatch();
  source.AddFolder("Bin", D("app"));
  source.EndBatch();
  // The message after << is evaluated only when the check fails, so the first element is not read
  // from an empty list.
  EXPECT_TRUE(Errors().empty()) << Errors()[0];
  for (const char* file : {"a.dll", "b.dll", "Framework\\x.dll", "Framework\\Design\\y.dll"}) {
    EXPECT_EQ(vt::test::ReadPlatformFile(D("app\\") + file), Payload(std::string("Bin\\") + file)) << file;
  }
  EXPECT_EQ(source.ProcessedCount, 4);
  // The order is checked too: the deepest folder comes first. The removal and abort tests count on
  // Design\y.dll being the first event.
  const std::vector<std::string> events = {"+...\\Framework\\Design\\y.dll", "+...\\Framework\\x.dll",
                                           "+...\\a.dll", "+...\\b.dll"};
  EXPECT_EQ(events_, events);
  EXPECT_FALSE(Exists(D("app\\readme.txt")));
}

TEST_F(ExtractionFiles, FileRequestsNestedRequestsAndMissingFile) {
  TDataSource& source = Source("main.exe");
  source.BeginBatch();
  source.AddFolder("Bin", D("one"));
  source.AddFolder("Bin\\Framework", D("two"));
  source.AddFile("Docs\\readme.txt", D("docs"));
  source.AddFile("Docs\\empty.txt", D("docs"));
  source.AddFile("Docs\\missing.txt", D("docs"));
  source.EndBatch();
  // The deeper folder request takes its entries, and both are found.
  EXPECT_EQ(vt::test::ReadPlatformFile(D("one\\a.dll")), Payload("Bin\\a.dll"));
  EXPECT_EQ(vt::test::ReadPlatformFile(D("two\\x.dll")), Payload("Bin\\Framework\\x.dll"));
  EXPECT_EQ(vt::test::ReadPlatformFile(D("two\\Design\\y.dll")), Payload("Bin\\Framework\\Design\\y.dll"));
  EXPECT_FALSE(Exists(D("one\\Framework")));
  // Several file requests in one folder, one of them for an empty file.
  EXPECT_EQ(vt::test::ReadPlatformFile(D("docs\\readme.txt")), Payload("Docs\\readme.txt"));
  EXPECT_EQ(vt::test::ReadPlatformFile(D("docs\\empty.txt")), "");
  EXPECT_EQ(Errors(), std::vector<std::string>{"Cannot find Docs\\missing.txt in the data file"});
  // Four files from Bin and two from Docs; the missing one is not counted.
  EXPECT_EQ(source.ProcessedCount, 6);
}

TEST_F(ExtractionFiles, EmptyEntriesAtTheEndOfTheList) {
  TDataSource& source = Source("main.exe");
  source.BeginBatch();
  source.AddFolder("Zzz", D("z"));
  source.EndBatch();
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(vt::test::ReadPlatformFile(D("z\\last1.txt")), "");
  EXPECT_EQ(vt::test::ReadPlatformFile(D("z\\last2.txt")), "");
  EXPECT_EQ(source.ProcessedCount, 2);
}

TEST_F(ExtractionFiles, RemovalOnlyOpensWithoutGatheringAndDeletes) {
  TDataSource& source = Source("main.exe");
  // A removal needs only the entry names, so opening with false must leave the password untouched,
  // and opening with true must gather it.
  ASSERT_TRUE(source.Open(false));
  EXPECT_TRUE(std::all_of(TArchivePassword.begin(), TArchivePassword.end(), [](uint8_t b) { return b == 0; }));
  source.Close();
  ASSERT_TRUE(source.Open(true));
  EXPECT_NE(TArchivePassword[0], 0);
  source.Close();
  TArchivePassword.fill(0);

  // The outer folder is made first because the call creates a single level.
  vt::platform::Files().CreateDirectory(D("app"));
  vt::platform::Files().CreateDirectory(D("app\\Framework"));
  WriteWinFile(D("app\\a.dll"), "old");
  WriteWinFile(D("app\\Framework\\x.dll"), "old");
  WriteWinFile(D("app\\mine.txt"), "user file");
  source.BeginBatch();
  source.AddFolderRemoval("Bin", D("app"));
  source.EndBatch();
  EXPECT_TRUE(Errors().empty()) << Errors()[0];
  EXPECT_FALSE(Exists(D("app\\a.dll")));
  EXPECT_FALSE(Exists(D("app\\Framework\\x.dll")));
  // Removal goes by the entries in the archive and not by what the folder holds, so a file the
  // user added survives.
  EXPECT_TRUE(Exists(D("app\\mine.txt")));
  EXPECT_FALSE(Exists(D("app\\b.dll")));  // nothing written
  EXPECT_EQ(source.ProcessedCount, 0);
  // Four events come although only two of the files were on disk: an entry whose file is already
  // gone is reported as well.
  ASSERT_EQ(events_.size(), 4u);
  EXPECT_EQ(events_[0], "-...\\Framework\\Design\\y.dll");
}

TEST_F(ExtractionFiles, AbortedRunWritesAndReportsNothingMore) {
  TDataSource& source = Source("main.exe");
  // Replaces the recorder that Source installed, so these names carry no sign. Setting Aborted
  // inside the first event must stop the run before the next entry.
  source.FileEvent = [&](const std::string& name, bool) {
    events_.push_back(name);
    source.Aborted = true;
  };
  source.BeginBatch();
  source.AddFolder("Bin", D("app"));
  source.AddFile("Zzz\\last1.txt", D("z"));
  source.EndBatch();
  source.Aborted = false;
  EXPECT_EQ(events_, std::vector<std::string>{"...\\Framework\\Design\\y.dll"});
  for (const char* later : {"app\\Framework\\x.dll", "app\\a.dll", "app\\b.dll"}) EXPECT_FALSE(Exists(D(later))) << later;
  EXPECT_FALSE(Exists(D("z")));
  // The request for Zzz\last1.txt was not reached. After an abort that says nothing about the
  // archive, so it must not be reported as missing.
  for (const auto& error : Errors()) EXPECT_EQ(error.find("Cannot find"), std::string::npos) << error;
}

TEST_F(ExtractionFiles, WrongPasswordFailsTheExtraction) {
  TDataSource& source = Source("wrong.exe");
  source.BeginBatch();
  source.AddFolder("Bin", D("app"));
  source.EndBatch();
  const auto errors = Errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].rfind("Extract failed: ", 0), 0u) << errors[0];
  // A failure reported with code 0 would read like success, so the message has to carry a real
  // error.
  EXPECT_NE(errors[0], "Extract failed: 0");
  EXPECT_FALSE(Exists(D("app")));
  EXPECT_TRUE(events_.empty());
}

TEST_F(ExtractionFiles, DotDotEntryStaysInsideItsDestination) {
  TDataSource& source = Source("main.exe");
  const std::string outside = D("evil.txt");  // where Evil\..\..\evil.txt would land from D\a\dest
  WriteWinFile(D("keep.txt"), "keep");
  source.BeginBatch();
  source.AddFolder("Evil", D("a\\dest"));
  source.EndBatch();
  EXPECT_FALSE(Exists(outside));
  // Refusing one entry does not stop the run: its neighbour in the same folder is still written.
  EXPECT_EQ(vt::test::ReadPlatformFile(D("a\\dest\\ok.txt")), Payload("Evil\\ok.txt"));
  const std::vector<std::string> expected = {"Unsafe path Evil\\..\\..\\evil.txt in the data file",
                                             "Cannot extract 1 file(s) from the data file"};
  EXPECT_EQ(Errors(), expected);

  // Nor removed from there.
  TTraceLog::Instance().ResetForTesting();
  // Puts a user's file exactly where the refused path would lead, so that a removal following it
  // would be noticed.
  WriteWinFile(outside, "user file");
  source.BeginBatch();
  source.AddFolderRemoval("Evil", D("a\\dest"));
  source.EndBatch();
  EXPECT_EQ(vt::test::ReadPlatformFile(outside), "user file");
  EXPECT_FALSE(Exists(D("a\\dest\\ok.txt")));
  EXPECT_EQ(Errors(), expected);
}

TEST_F(ExtractionFiles, EntriesNamedAsDevicesAreRefused) {
  TDataSource& source = Source("main.exe");
  source.BeginBatch();
  source.AddFolder("Devices", D("dev"));
  source.EndBatch();
  EXPECT_EQ(vt::test::ReadPlatformFile(D("dev\\ok.txt")), "fine");
  std::vector<std::string> errors = Errors();
  // Sorted so that the check does not depend on the entries' order in the archive. The sort goes
  // by bytes, which puts "Aux" and "COM1" before "conin$".
  std::sort(errors.begin(), errors.end());
  const std::vector<std::string> expected = {"Cannot extract 4 file(s) from the data file",
                                             "Unsafe path Devices\\Aux\\x.h in the data file",
                                             "Unsafe path Devices\\COM1 in the data file",
                                             "Unsafe path Devices\\conin$ in the data file",
                                             "Unsafe path Devices\\nul.txt in the data file"};
  EXPECT_EQ(errors, expected);
  EXPECT_EQ(events_, std::vector<std::string>{"+...\\ok.txt"});
}

TEST_F(ExtractionFiles, FolderLinkOnTheWayRefusesWritingAndRemoving) {
  TDataSource& source = Source("main.exe");
  vt::base::CreateDirectoryChain(D("outside"));
  WriteWinFile(D("outside\\keep.txt"), "keep");
  if (vt::test::MakeLink(vt::test::LinkKind::Junction, D("demos"), D("outside")) != 0)
    GTEST_SKIP() << "this system cannot make a junction";
  source.BeginBatch();
  source.AddFolder("Docs", D("demos\\Docs"));
  source.EndBatch();
  EXPECT_FALSE(Exists(D("outside\\Docs")));
  const std::string refusal = " - " + D("demos") + " is a link (a junction or symbolic link), and the setup does not "
                              "write through links";
  // Reported once for the link, every entry behind it failed.
  std::vector<std::string> errors = Errors();
  ASSERT_EQ(errors.size(), 2u);
  // Only the folder is compared, since the test does not fix which of the two entries is tried
  // first.
  EXPECT_EQ(errors[0].rfind("Cannot create " + D("demos\\Docs\\"), 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find(refusal), std::string::npos) << errors[0];
  EXPECT_EQ(errors[1], "Cannot extract 2 file(s) from the data file");

  // Nor does a removal go through the link.
  TTraceLog::Instance().ResetForTesting();
  vt::base::CreateDirectoryChain(D("outside\\Docs"));
  // A file that really exists behind the link, under the name of an archive entry, so a removal
  // through the link would delete it.
  WriteWinFile(D("outside\\Docs\\readme.txt"), "user file");
  source.BeginBatch();
  source.AddFolderRemoval("Docs", D("demos\\Docs"));
  source.EndBatch();
  EXPECT_EQ(vt::test::ReadPlatformFile(D("outside\\Docs\\readme.txt")), "user file");
  errors = Errors();
  // A refused removal gives just this one message, without the total that follows a refused
  // extraction.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Cannot delete " + D("demos\\Docs\\"), 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find(D("demos") + " is a link"), std::string::npos) << errors[0];
}

TEST_F(ExtractionFiles, MissingArchiveReportsOneFile) {
  TDataSource& source = Source("main.exe");
  source.ArchiveOffset += 1;  // no archive starts there or behind
  source.BeginBatch();
  source.AddFolder("Bin", D("app"));
  source.EndBatch();
  // The count stands for the one request, not for the four files in Bin, because an archive that
  // was not opened cannot list them.
  EXPECT_EQ(Errors(), std::vector<std::string>{"Cannot extract 1 file(s) from the data file"});
  EXPECT_FALSE(Exists(D("app")));
}

}  // namespace
