/*
 * Runs the file functions of the setup on the file system of the installed platform, mostly inside
 * a scratch folder taken for each test. The helpers that write, read and probe files go to the
 * platform directly, so contents are prepared and checked without the functions under test.
 * Failures show in three places: entries appended to a vector the caller passes, the process-wide
 * trace log, which the fixture clears before each test, and exceptions. Where the calls themselves
 * matter, a test saves the platform services, installs a forwarding recorder and puts the saved
 * services back before the recorder goes out of scope.
 */
#include "base/file_operations.h"
#include "base/error_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "support/test_platform.h"

#ifndef _WIN32
#include "support/host/test_machine.h"
#endif

namespace vt::base {
namespace {

using platform::ErrorCode;
namespace err = platform::err;

// CreateAlways replaces an existing file, but the folder must be there already. A failed ASSERT
// leaves this helper and not the calling test, which runs on with the failure recorded.
void WriteFile(const std::string& path, const std::string& content) {
  std::unique_ptr<platform::IFile> file;
  ASSERT_EQ(platform::Files().OpenFile(path, platform::FileAccess::Write, platform::share::None,
                                       platform::FileDisposition::CreateAlways, file),
            err::Success)
      << path;
  uint32_t done = 0;
  ASSERT_EQ(file->Write(content.data(), static_cast<uint32_t>(content.size()), done), err::Success);
  // A write can report success and still store fewer bytes, so the count is checked apart from the
  // code.
  ASSERT_EQ(done, content.size());
}

// A file that cannot be opened gives the text "<missing>", which tells it apart from an empty
// file, whose result is "". A read that fails later ends the loop and gives the bytes read so far.
std::string ReadFile(const std::string& path) {
  std::unique_ptr<platform::IFile> file;
  if (platform::Files().OpenFile(path, platform::FileAccess::Read, platform::share::All,
                                 platform::FileDisposition::OpenExisting, file) != err::Success) {
    return "<missing>";
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    uint32_t done = 0;
    // Success with zero bytes is the end of the file.
    if (file->Read(buffer, sizeof buffer, done) != err::Success || done == 0) break;
    content.append(buffer, done);
  }
  return content;
}

// True for folders as well as files. A path whose attributes cannot be read counts as absent,
// whatever the reason.
bool Exists(const std::string& path) {
  return platform::Files().GetAttributes(path) != platform::attr::Invalid;
}

// The log is one object for the whole process, so without the reset in SetUp the entries of an
// earlier test would count in Errors and Logged.
class FileOperationsTest : public testing::Test {
 protected:
  void SetUp() override {
    base::TTraceLog::Instance().ResetForTesting();
    dir_ = test::ScratchDirectory();
  }
  // The name may hold several levels, such as "a\\b", and may end in a backslash; it is appended
  // unchanged.
  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }
  static std::vector<std::string> Errors() { return base::TTraceLog::Instance().ErrorList(); }
  // Looks for the text anywhere in a line, so a caller can give just the part of the message it
  // knows.
  static bool Logged(const std::string& text) {
    for (const std::string& line : base::TTraceLog::Instance().LogLines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string dir_;
};

// Records the sizes written through files opened by the core and the
// attributes set.
class RecordingFiles : public platform::IFileSystem {
 public:
  // The inner file system is taken once, at construction. Calls are therefore still forwarded to
  // it after this object is installed in its place; it must outlive the recorder.
  explicit RecordingFiles(platform::IFileSystem& inner) : inner_(inner) {}
  std::vector<uint32_t> writes;
  std::vector<std::pair<std::string, uint32_t>> attributeCalls;

  ErrorCode OpenFile(const std::string& path, platform::FileAccess access, uint32_t shareMode,
                     platform::FileDisposition disposition, std::unique_ptr<platform::IFile>& file) override {
    std::unique_ptr<platform::IFile> real;
    const ErrorCode code = inner_.OpenFile(path, access, shareMode, disposition, real);
    // Files are wrapped on success alone; on failure the caller's pointer stays as it was. The
    // wrapper writes into this object's vector, so a file opened here must be closed before the
    // recorder is destroyed.
    if (code == err::Success) file = std::make_unique<CountingFile>(std::move(real), writes);
    return code;
  }
  uint32_t GetAttributes(const std::string& p, ErrorCode* e) override { return inner_.GetAttributes(p, e); }
  ErrorCode GetLinkCount(const std::string& p, uint32_t& n) override { return inner_.GetLinkCount(p, n); }
  ErrorCode SetAttributes(const std::string& p, uint32_t a) override {
    // Noted before the call is forwarded, so an attempt that fails is recorded too.
    attributeCalls.emplace_back(p, a);
    return inner_.SetAttributes(p, a);
  }
  ErrorCode CreateDirectory(const std::string& p) override { return inner_.CreateDirectory(p); }
  ErrorCode RemoveDirectory(const std::string& p) override { return inner_.RemoveDirectory(p); }
  ErrorCode DeleteFile(const std::string& p) override { return inner_.DeleteFile(p); }
  ErrorCode CopyFile(const std::string& s, const std::string& d) override { return inner_.CopyFile(s, d); }
  ErrorCode MoveFile(const std::string& s, const std::string& d) override { return inner_.MoveFile(s, d); }
  ErrorCode MarkDeleteAtRestart(const std::string& p) override { return inner_.MarkDeleteAtRestart(p); }
  ErrorCode DeleteLink(const std::string& p) override { return inner_.DeleteLink(p); }
  ErrorCode FindFiles(const std::string& p, std::vector<platform::FindData>& e) override {
    return inner_.FindFiles(p, e);
  }
  int ShellDelete(const std::string& p) override { return inner_.ShellDelete(p); }
  ErrorCode GetKnownFolder(platform::KnownFolder f, std::string& p) override { return inner_.GetKnownFolder(f, p); }
  ErrorCode GetTempDirectory(std::string& p) override { return inner_.GetTempDirectory(p); }
  ErrorCode CreateTempFile(const std::string& d, const std::string& x, std::string& p) override {
    return inner_.CreateTempFile(d, x, p);
  }
  ErrorCode GetCurrentDirectory(std::string& p) override { return inner_.GetCurrentDirectory(p); }
  ErrorCode FreeDiskBytes(const std::string& f, uint64_t& b) override { return inner_.FreeDiskBytes(f, b); }
  std::string GetVersionString(const std::string& p, const std::string& n) override {
    return inner_.GetVersionString(p, n);
  }
  platform::ShellLinkResult SaveShellLink(const std::string& p, const platform::ShellLink& l) override {
    return inner_.SaveShellLink(p, l);
  }
  ErrorCode SetLocalizedName(const std::string& p, const std::string& m, int32_t id) override {
    return inner_.SetLocalizedName(p, m, id);
  }
  ErrorCode RemoveLocalizedName(const std::string& p) override { return inner_.RemoveLocalizedName(p); }

 private:
  class CountingFile : public platform::IFile {
   public:
    CountingFile(std::unique_ptr<platform::IFile> inner, std::vector<uint32_t>& writes)
        : inner_(std::move(inner)), writes_(writes) {}
    ErrorCode Read(void* b, uint32_t s, uint32_t& d) override { return inner_->Read(b, s, d); }
    ErrorCode Write(const void* b, uint32_t s, uint32_t& d) override {
      // Notes the size asked for, not the count written, because the tests check how a copy is cut
      // into blocks.
      writes_.push_back(s);
      return inner_->Write(b, s, d);
    }
    ErrorCode Seek(int64_t o, platform::SeekOrigin w, int64_t* n) override { return inner_->Seek(o, w, n); }
    ErrorCode GetSize(int64_t& s) override { return inner_->GetSize(s); }
    ErrorCode SetEnd() override { return inner_->SetEnd(); }
    ErrorCode Flush() override { return inner_->Flush(); }

   private:
    std::unique_ptr<platform::IFile> inner_;
    std::vector<uint32_t>& writes_;
  };
  platform::IFileSystem& inner_;
};

// Whether this file system stores the not-content-indexed attribute.
bool KeepsNotContentIndexed() {
  // Sets the bit on a scratch folder and reads it back. The result of SetAttributes is not looked
  // at: a refused call and a silently dropped bit both end in false.
  const std::string probe = test::ScratchDirectory();
  const uint32_t attributes = platform::Files().GetAttributes(probe);
  platform::Files().SetAttributes(probe, attributes | platform::attr::NotContentIndexed);
  return (platform::Files().GetAttributes(probe) & platform::attr::NotContentIndexed) != 0;
}

// Each row names its function by a short key that the loop turns into a call; results that are not
// text are written as "1" or "0".
TEST(PathHelpersTest, PureFunctions) {
  struct Case {
    const char* function;
    std::string a, b, expected;
  };
  // The Strip rows drop as many characters as the base has, then everything through the next
  // backslash. The base is measured, not compared: "C:\\Bxx\\" has 7 characters, which takes
  // "C:\\Ba\xc3\xa9\\" off the path and leaves "Group\\f.txt", then "f.txt". Seven bytes would
  // stop one short, before the backslash, and give "Group\\f.txt". A path shorter than the base
  // gives an empty result.
  const Case cases[] = {
      {"Wild", "C:\\a\\*.dll", "", "1"},
      {"Wild", "C:\\a\\file?.txt", "", "1"},
      {"Wild", "C:\\a\\b.txt", "", "0"},
      {"Combine", "C:\\dir", "name.txt", "C:\\dir\\name.txt"},
      {"Combine", "C:\\dir\\", "\\name.txt", "C:\\dir\\name.txt"},
      {"Combine", "C:\\dir\\", "\\\\name.txt", "C:\\dir\\\\name.txt"},  // only one backslash goes
      {"NoExt", "C:\\Bin\\Sample.Data.dll", "", "Sample.Data"},
      {"NoExt", "C:\\Bin.d\\Readme", "", "Readme"},
      {"NoExt", "Sample.dll", "", "Sample"},
      {"Strip", "C:\\Base\\Group\\sub\\file.dll", "C:\\Base\\", "sub\\file.dll"},
      {"Strip", "C:\\Base\\file.dll", "C:\\Base\\", "file.dll"},  // no backslash left: kept
      {"Strip", "C:\\Ba\xc3\xa9\\Group\\f.txt", "C:\\Bxx\\", "f.txt"},  // counts characters, not bytes
      {"Strip", "C:\\x", "C:\\longer\\than\\path", ""},
  };
  for (const Case& c : cases) {
    std::string got;
    const std::string f = c.function;
    if (f == "Wild") got = HasWildcards(c.a) ? "1" : "0";
    if (f == "Combine") got = CombinePath(c.a, c.b);
    if (f == "NoExt") got = FileNameWithoutExtension(c.a);
    if (f == "Strip") got = StripBaseAndFirstComponent(c.a, c.b);
    EXPECT_EQ(got, c.expected) << f << "(" << c.a << ", " << c.b << ")";
  }
}

// The entry put in beforehand shows that DeletePath appends and does not clear the list. A path
// that is not there counts as deleted, even when its parent folders are missing too.
TEST_F(FileOperationsTest, DeletePathOfMissingOrEmptyPath) {
  std::vector<std::string> errors{"earlier entry"};
  DeletePath(Path("missing"), errors);
  DeletePath(Path("missing\\deeper\\file.txt"), errors);
  EXPECT_EQ(errors, std::vector<std::string>{"earlier entry"});

  // An empty path is the exception: it is reported, with nothing after the words.
  DeletePath("", errors);
  EXPECT_EQ(errors, (std::vector<std::string>{"earlier entry", "Cannot delete "}));
}

TEST_F(FileOperationsTest, DeletePathRemovesTreeFilesAndPatterns) {
  const std::string tree = Path("tree");
  CreateDirectoryChain(tree + "\\sub\\deeper\\");
  WriteFile(tree + "\\a.txt", "a");
  WriteFile(tree + "\\sub\\b.txt", "b");
  WriteFile(tree + "\\sub\\deeper\\c.txt", "c");
  WriteFile(tree + "\\readonly.txt", "r");
  // Windows refuses to delete a file with the read-only attribute, so the tree goes completely
  // only if DeletePath copes with that attribute.
  ASSERT_EQ(platform::Files().SetAttributes(tree + "\\readonly.txt", platform::attr::ReadOnly), err::Success);

  WriteFile(Path("one.tmp"), "1");
  WriteFile(Path("two.tmp"), "2");
  WriteFile(Path("keep.txt"), "k");
  WriteFile(Path("single.txt"), "s");

  std::vector<std::string> errors;
  DeletePath(tree + "\\", errors);  // with the trailing backslash of a directory path
  DeletePath(Path("*.tmp"), errors);
  DeletePath(Path("single.txt"), errors);
  // The message after the check is evaluated only when the check fails, so front() is not called
  // on an empty vector.
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_FALSE(Exists(tree));
  EXPECT_FALSE(Exists(Path("one.tmp")));
  EXPECT_FALSE(Exists(Path("two.tmp")));
  EXPECT_FALSE(Exists(Path("single.txt")));
  EXPECT_TRUE(Exists(Path("keep.txt")));
}

// A file held open without sharing cannot be deleted: both passes name it,
// then the directory; once the file is free, the same call leaves nothing.
TEST_F(FileOperationsTest, DeletePathOfDirectoryWithLockedFile) {
  // The locked file has a free neighbour, to show that one failure does not stop the rest of the
  // folder from being deleted.
  const std::string locked = Path("held\\locked.bin");
  CreateDirectoryChain(Path("held"));
  WriteFile(Path("held\\free.bin"), "free");
  WriteFile(locked, "locked");
  std::unique_ptr<platform::IFile> holder;
  ASSERT_EQ(platform::Files().OpenFile(locked, platform::FileAccess::Read, platform::share::None,
                                       platform::FileDisposition::OpenExisting, holder),
            err::Success);

  std::vector<std::string> errors{"earlier entry"};
  DeletePath(Path("held"), errors);
  // The file is named twice, once for each pass, and the folder once at the end because it still
  // holds the file.
  const std::vector<std::string> expected{"earlier entry", "Cannot delete " + locked,
                                          "Cannot delete " + locked, "Cannot delete " + Path("held")};
  EXPECT_EQ(errors, expected);
  EXPECT_TRUE(Logged("Cannot delete " + locked));
  EXPECT_FALSE(Exists(Path("held\\free.bin")));
  EXPECT_TRUE(Exists(locked));

  // The reporting form passes each entry to ReportError.
  DeleteDirectory(Path("held\\"));
  // The list holds just these three entries: the DeletePath call above wrote log lines but added
  // nothing to the error list. The folder is named without the trailing backslash it was given
  // with.
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Cannot delete " + locked, "Cannot delete " + locked,
                                                "Cannot delete " + Path("held")}));

  // Closes the handle opened without sharing; until then the file cannot be deleted.
  holder.reset();
  errors = {"earlier entry"};
  DeletePath(Path("held"), errors);
  EXPECT_EQ(errors, std::vector<std::string>{"earlier entry"});
  EXPECT_FALSE(Exists(Path("held")));
}

TEST_F(FileOperationsTest, IsDirectoryEmptyAndDeleteIfEmpty) {
  // A folder that does not exist counts as empty, so a caller who must tell the two apart has to
  // test for existence first.
  EXPECT_TRUE(IsDirectoryEmpty(Path("missing")));
  CreateDirectoryChain(Path("empty\\"));
  CreateDirectoryChain(Path("full\\child"));
  EXPECT_TRUE(IsDirectoryEmpty(Path("empty")));
  EXPECT_TRUE(IsDirectoryEmpty(Path("empty\\")));
  EXPECT_FALSE(IsDirectoryEmpty(Path("full\\")));

  // The folder with a child stays, since it is not empty. A trailing backslash is accepted in both
  // calls.
  DeleteDirectoryIfEmpty(Path("empty\\"));
  DeleteDirectoryIfEmpty(Path("full\\"));
  EXPECT_FALSE(Exists(Path("empty")));
  EXPECT_TRUE(Exists(Path("full\\child")));
}

TEST_F(FileOperationsTest, CreateDirectoryChainMarksOnlyNewFolders) {
  // Made through the platform directly, so it lacks the attribute that CreateDirectoryChain gives
  // the folders it makes. The chain below then starts from a folder it did not make.
  ASSERT_EQ(platform::Files().CreateDirectory(Path("a")), err::Success);
  const uint32_t before = platform::Files().GetAttributes(Path("a"));
  ASSERT_EQ(before & platform::attr::NotContentIndexed, 0u);

  // The recorder is a local object and the installed services hold a plain pointer to it, so the
  // saved services must be back before the test returns.
  const platform::Services saved = platform::Get();
  RecordingFiles recording(platform::Files());
  platform::Services services = saved;
  services.files = &recording;
  platform::Install(services);
  CreateDirectoryChain(Path("a\\b\\c\\"));
  // The folder exists by now, so this call must set no attribute; a third recorded call would fail
  // the count below.
  EnsureDirectory(Path("a\\b\\c"));
  // Put back before the checks, because KeepsNotContentIndexed sets attributes itself and those
  // calls would be recorded as well.
  platform::Install(saved);

  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(platform::Files().GetAttributes(Path("a")), before);
  ASSERT_EQ(recording.attributeCalls.size(), 2u);
  const char* made[] = {"a\\b", "a\\b\\c"};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(recording.attributeCalls[i].first, Path(made[i]));
    // Only this bit is compared; the other attributes passed along are left open.
    EXPECT_EQ(recording.attributeCalls[i].second & platform::attr::NotContentIndexed,
              platform::attr::NotContentIndexed);
    // Read back where the file system keeps the attribute (Wine does not).
    if (KeepsNotContentIndexed()) {
      EXPECT_NE(platform::Files().GetAttributes(Path(made[i])) & platform::attr::NotContentIndexed, 0u)
          << made[i];
    }
  }
}

// Each level that cannot be made is reported with the path it was asked for.
TEST_F(FileOperationsTest, CreateDirectoryChainReportsEveryFailedLevel) {
  // A plain file stands where the chain needs a folder, so the first level fails and the levels
  // below it cannot be made either. The chain goes on after a failure and reports each of the
  // three, with the trailing backslash, while the existing folders above are not mentioned.
  WriteFile(Path("file"), "x");
  CreateDirectoryChain(Path("file\\x\\y\\"));
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Cannot create " + Path("file\\"),
                                                "Cannot create " + Path("file\\x\\"),
                                                "Cannot create " + Path("file\\x\\y\\")}));
}

TEST_F(FileOperationsTest, ListDirectoryOrder) {
  CreateDirectoryChain(Path("list\\d1"));
  CreateDirectoryChain(Path("list\\d2"));
  WriteFile(Path("list\\f1.txt"), "1");
  WriteFile(Path("list\\f2.txt"), "2");
  WriteFile(Path("list\\f3.dll"), "3");

  // What the system enumerates, in its order.
  std::vector<platform::FindData> found;
  // The order of enumeration belongs to the file system, so the expected list is built from what
  // it returns here and not from fixed names.
  ASSERT_EQ(platform::Files().FindFiles(Path("list\\*"), found), err::Success);
  std::vector<std::string> files, dirs;
  for (const auto& entry : found) {
    // The entries for the folder itself and its parent may be enumerated, and ListDirectory leaves
    // them out.
    if (entry.name == "." || entry.name == "..") continue;
    ((entry.attributes & platform::attr::Directory) ? dirs : files).push_back(entry.name);
  }
  ASSERT_EQ(files.size(), 3u);
  ASSERT_EQ(dirs.size(), 2u);

  // Files come in the reverse of the system's order, then folders in the system's order. If it
  // gives d1, d2, f1.txt, f2.txt, f3.dll, the list is f3.dll, f2.txt, f1.txt, d1, d2. The entry
  // "before" shows that the list is appended to.
  std::vector<std::string> expected{"before"};
  expected.insert(expected.end(), files.rbegin(), files.rend());
  expected.insert(expected.end(), dirs.begin(), dirs.end());
  std::vector<std::string> list{"before"};
  ListDirectory(Path("list"), list, listkind::All, false);
  EXPECT_EQ(list, expected);

  list.clear();
  // The last argument asks for full paths instead of bare names. The folder may be given with or
  // without its closing backslash, and no second one is added.
  ListDirectory(Path("list\\"), list, listkind::Directories, true);
  EXPECT_EQ(list, (std::vector<std::string>{Path("list\\") + dirs[0], Path("list\\") + dirs[1]}));

  list.clear();
  ListDirectory(Path("list\\*.txt"), list, listkind::Files, true);
  // Sorted because this step checks the pattern and the kind; the order was checked above.
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (std::vector<std::string>{Path("list\\f1.txt"), Path("list\\f2.txt")}));

  list.clear();
  ListDirectory(Path("nothing\\*"), list, listkind::All, true);
  EXPECT_TRUE(list.empty());
}

TEST_F(FileOperationsTest, CopyFileRangeCopiesThroughOneMebibyteBuffer) {
  std::string source(3 * CopyBufferSize, '\0');
  // The product alone repeats every 256 bytes, so blocks taken from a wrong place could look
  // right. The quotient shifts the pattern: byte 0 is 0, while byte 1048576 is 1048576 / 4099 =
  // 255, so swapped or repeated blocks show up in the comparison.
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>((i * 7 + i / 4099) & 0xFF);
  WriteFile(Path("source.bin"), source);
  WriteFile(Path("target.bin"), std::string(5 * CopyBufferSize / 2, 'x'));  // longer: must be cut

  struct Case {
    int32_t length, offset;
    std::vector<uint32_t> writes;
  };
  // One full buffer makes one write; one and a half buffers from an odd offset make a full and a
  // half write, still well inside the source of three buffers. Length 0 makes no write at all, yet
  // the target must end up empty. The cases share the target, so each starts from what the one
  // before left.
  const Case cases[] = {
      {static_cast<int32_t>(CopyBufferSize), 0, {CopyBufferSize}},
      {static_cast<int32_t>(CopyBufferSize * 3 / 2), 12345, {CopyBufferSize, CopyBufferSize / 2}},
      {0, 0, {}},
  };
  const platform::Services saved = platform::Get();
  RecordingFiles counting(platform::Files());
  platform::Services services = saved;
  services.files = &counting;
  platform::Install(services);
  for (const Case& c : cases) {
    // The recorder gathers sizes across calls, so each case starts with an empty list.
    counting.writes.clear();
    EXPECT_TRUE(CopyFileRange(Path("source.bin"), Path("target.bin"), c.length, c.offset));
    EXPECT_EQ(counting.writes, c.writes) << c.length;
    // Compared inside EXPECT_TRUE so that a failure does not print the contents, which can be over
    // a mebibyte long.
    EXPECT_TRUE(ReadFile(Path("target.bin")) == source.substr(c.offset, c.length)) << c.length;
  }
  platform::Install(saved);
}

TEST_F(FileOperationsTest, CopyFileRangeRaisesOnStreamErrors) {
  WriteFile(Path("short.bin"), std::string(100, 's'));
  EXPECT_THROW(CopyFileRange(Path("missing.bin"), Path("out1.bin"), 10, 0), platform::SystemError);
  // A source that ends too early raises an error instead of leaving a short copy unnoticed. Here
  // 101 bytes are asked of 100; in the next call offset 95 leaves 5 bytes of the 10 wanted.
  EXPECT_THROW(CopyFileRange(Path("short.bin"), Path("out2.bin"), 101, 0), platform::SystemError);
  EXPECT_THROW(CopyFileRange(Path("short.bin"), Path("out3.bin"), 10, 95), platform::SystemError);
  EXPECT_THROW(CopyFileRange(Path("short.bin"), Path("no\\such\\dir\\out.bin"), 10, 0), platform::SystemError);
  // The files are closed on the error path: the destination can go at once.
  std::vector<std::string> errors;
  DeletePath(Path("out2.bin"), errors);
  EXPECT_TRUE(errors.empty());
}

TEST_F(FileOperationsTest, CopyAndMoveReplaceOrReport) {
  WriteFile(Path("src.txt"), "new");
  WriteFile(Path("dst.txt"), "old content");
  // Both CopyOneFile and MoveOneFile replace an existing target. The new text is shorter than the
  // old, so leftovers of the old content would show.
  EXPECT_TRUE(CopyOneFile(Path("src.txt"), Path("dst.txt")));
  EXPECT_EQ(ReadFile(Path("dst.txt")), "new");

  WriteFile(Path("moved.txt"), "moved");
  EXPECT_TRUE(MoveOneFile(Path("moved.txt"), Path("dst.txt")));
  EXPECT_EQ(ReadFile(Path("dst.txt")), "moved");
  EXPECT_FALSE(Exists(Path("moved.txt")));
  EXPECT_TRUE(Errors().empty());

  // A missing source gives false and an entry in the error list, not an exception as in
  // CopyFileRange.
  EXPECT_FALSE(CopyOneFile(Path("none.txt"), Path("x.txt")));
  EXPECT_FALSE(MoveOneFile(Path("none.txt"), Path("x.txt")));
  // The words for code 2 are taken from ErrorCodeWords, because the text after the number depends
  // on the backend.
  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "Cannot copy files from " + Path("none.txt") + " to " + Path("x.txt") + " error code " + ErrorCodeWords(2),
                          "Cannot move files from " + Path("none.txt") + " to " + Path("x.txt") + " error code " + ErrorCodeWords(2)}));
}

// Links a standard user plants where the setup writes (the demos folder lies
// under the common documents, which every user can write). The setup writes
// demos\Bin\file.txt; "outside" stands for C:\Windows with its victim.txt.
struct PlantedLink {
  const char* name;
  test::LinkKind kind;
  const char* link;    // below the case's folder
  const char* target;  // below the case's folder
  bool refused;        // a folder link: the write is refused; else the link goes
};

// GoogleTest finds this by the argument's type and prints the case's name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const PlantedLink& plant, std::ostream* out) { *out << plant.name; }

class PlantedLinkTest : public FileOperationsTest, public testing::WithParamInterface<PlantedLink> {};

// The entries of a folder with their contents, to see that nothing changed.
std::vector<std::string> Snapshot(const std::string& dir) {
  // Looks at one level only and sorts the names, since ListDirectory follows the system's order.
  // Names and contents are both kept, so a new file and a changed file each alter the result.
  std::vector<std::string> names, entries;
  ListDirectory(dir, names, listkind::All, false);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) entries.push_back(name + "=" + ReadFile(dir + "\\" + name));
  return entries;
}

// Each of the three writers gets its own numbered folder with its own link and victim, because a
// write may remove the link and would spoil the next round.
TEST_P(PlantedLinkTest, WritesNeverReachWhatTheLinkLeadsTo) {
  const PlantedLink& plant = GetParam();
  const char* writers[] = {"WriteWholeFile", "CopyFileRange", "CopyOneFile"};
  int n = 0;
  for (const char* writer : writers) {
    SCOPED_TRACE(writer);
    base::TTraceLog::Instance().ResetForTesting();
    const std::string base = Path(std::to_string(++n));
    const std::string outside = base + "\\outside", file = base + "\\demos\\Bin\\file.txt";
    CreateDirectoryChain(outside);
    WriteFile(outside + "\\victim.txt", "victim");
    WriteFile(base + "\\source.bin", "demo bytes");
    // A link in place of the file needs its folder first. A junction takes the place of a folder,
    // so that folder must not exist yet: for "demos\\Bin" only the parent is made, and for "demos"
    // nothing, as the case's folder came with "outside".
    if (plant.kind != test::LinkKind::Junction) CreateDirectoryChain(base + "\\demos\\Bin");
    if (std::string(plant.link) == "demos\\Bin") CreateDirectoryChain(base + "\\demos");
    const uint32_t made = test::MakeLink(plant.kind, base + "\\" + plant.link, base + "\\" + plant.target);
    if (made != 0) GTEST_SKIP() << "this system cannot make a " << plant.name << " (error " << made << ")";
    // Taken after the link is made and before anything is written, so a difference later comes
    // from the write.
    const std::vector<std::string> before = Snapshot(outside);
    // Preparing the case must log nothing, or the entries counted below would not be the writer's
    // alone.
    ASSERT_EQ(Errors(), std::vector<std::string>{});

    if (!plant.refused) {
      // The seam never makes a new file through a link at its name.
      std::unique_ptr<platform::IFile> opened;
      // This holds for the dangling link too: its name is taken although its target does not
      // exist.
      EXPECT_EQ(platform::Files().OpenFile(file, platform::FileAccess::Write, platform::share::None,
                                           platform::FileDisposition::CreateNew, opened),
                err::FileExists);
      // If the open did succeed, a handle without sharing would otherwise stay open and disturb
      // the writer below.
      opened.reset();
    }
    bool written = false;
    std::string raised;
    // Only a refused link is caught here. Another exception leaves the test body and fails the
    // test.
    try {
      const std::string w = writer;
      if (w == "WriteWholeFile") WriteWholeFile(file, "demo bytes");
      if (w == "CopyFileRange") CopyFileRange(base + "\\source.bin", file, 10, 0);
      // Reached only if nothing was raised. The first two writers signal failure by an exception,
      // so returning counts as written; CopyOneFile tells by its return value.
      written = w != "CopyOneFile" || CopyOneFile(base + "\\source.bin", file);
    } catch (const LinkRefused& e) {
      raised = e.what();
    }
    EXPECT_EQ(Snapshot(outside), before) << "the write reached through the " << plant.name;
    const std::vector<std::string> errors = Errors();
    if (plant.refused) {
      EXPECT_FALSE(written);
      // The message names the link itself, which may lie above the folder written into: for the
      // junction further up it is "demos", not "demos\\Bin".
      const std::string words = " - " + base + "\\" + plant.link + " is a link (a junction or symbolic link), and "
                                "the setup does not write through links";
      if (std::string(writer) != "CopyOneFile") {
        EXPECT_EQ(raised, "Cannot create " + file + words);
      }
      // The folder chain and the copy report it; a raised refusal is the caller's to report.
      if (std::string(writer) != "CopyFileRange") {
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors.front().find(words), std::string::npos) << errors.front();
      }
      // Making a folder below the link must be refused as well, or "sub" would appear in
      // "outside".
      CreateDirectoryChain(base + "\\demos\\Bin\\sub\\");
      EXPECT_EQ(Snapshot(outside), before) << "a folder was made through the " << plant.name;
    } else {
      // A link at the file's own name does not stop the write: it is removed and a new file takes
      // its place.
      EXPECT_TRUE(written) << raised;
      EXPECT_EQ(ReadFile(file), "demo bytes");
      const uint32_t attributes = platform::Files().GetAttributes(file);
      EXPECT_EQ(attributes & platform::attr::ReparsePoint, 0u);
      uint32_t names = 0;
      EXPECT_EQ(platform::Files().GetLinkCount(file, names), err::Success);
      // A count of 1 means the name no longer shares its data with the victim, which a hard link
      // would show as 2.
      EXPECT_EQ(names, 1u) << "the file is not one of its own";
      const std::string removed = plant.kind == test::LinkKind::HardLink ? "Removed the hard link " : "Removed the link ";
      ASSERT_EQ(errors.size(), 1u);
      // A search that may match only at position 0 tests the beginning; what follows the opening
      // bracket is left open.
      EXPECT_EQ(errors[0].rfind(removed + file + " (", 0), 0u) << errors[0];
    }
  }
}

// Junctions stand for a folder on the way and are refused; links at the file's name are replaced.
// The dangling link points to a file that does not exist, so a write through it would show as a
// new entry in the snapshot.
INSTANTIATE_TEST_SUITE_P(
    Planted, PlantedLinkTest,
    testing::Values(
        PlantedLink{"junction on the folder written into", test::LinkKind::Junction, "demos\\Bin", "outside", true},
        PlantedLink{"junction further up", test::LinkKind::Junction, "demos", "outside", true},
        PlantedLink{"file symbolic link", test::LinkKind::FileSymbolicLink, "demos\\Bin\\file.txt",
                    "outside\\victim.txt", false},
        PlantedLink{"dangling file symbolic link", test::LinkKind::FileSymbolicLink, "demos\\Bin\\file.txt",
                    "outside\\new.txt", false},
        PlantedLink{"hard link", test::LinkKind::HardLink, "demos\\Bin\\file.txt", "outside\\victim.txt", false}),
    [](const testing::TestParamInfo<PlantedLink>& info) {
      // GoogleTest takes only letters, digits and underscores in a test name, so "hard link"
      // becomes "hard_link". The cast is needed because isalnum is undefined for negative char
      // values.
      std::string name;
      for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

TEST_F(FileOperationsTest, FindLinkOnTheWayLooksAtEveryExistingFolder) {
  CreateDirectoryChain(Path("real\\deeper"));
  CreateDirectoryChain(Path("elsewhere"));
  if (test::MakeLink(test::LinkKind::Junction, Path("real\\link"), Path("elsewhere")) != 0)
    GTEST_SKIP() << "this system cannot make a junction";
  EXPECT_EQ(FindLinkOnTheWay(Path("real\\deeper")), "");
  // Levels that do not exist are no obstacle; the folders that do exist are still looked at.
  EXPECT_EQ(FindLinkOnTheWay(Path("real\\deeper\\missing\\more")), "");
  // The last component counts too, not only the folders above it. The result is the path up to and
  // including the link, without what follows.
  EXPECT_EQ(FindLinkOnTheWay(Path("real\\link")), Path("real\\link"));
  EXPECT_EQ(FindLinkOnTheWay(Path("real\\link\\x\\y")), Path("real\\link"));
  // Forward slashes separate components as well, and the result keeps them as they were given.
  EXPECT_EQ(FindLinkOnTheWay(Path("real/link/x")), Path("real/link"));
}

TEST_F(FileOperationsTest, ShellFileOperationLogsFailure) {
  WriteFile(Path("gone.txt"), "x");
  EXPECT_TRUE(ShellFileOperation(shellop::Delete, Path("gone.txt"), ""));
  EXPECT_FALSE(Exists(Path("gone.txt")));
  // Checked before the failing call, so the line found afterwards must come from that call.
  EXPECT_FALSE(Logged("SHFileOperation failed - "));
  EXPECT_FALSE(ShellFileOperation(shellop::Delete, Path("never\\there.txt"), ""));
  EXPECT_TRUE(Logged("SHFileOperation failed - "));
}

TEST_F(FileOperationsTest, TempNamesAndKnownFolders) {
  const std::string temp = GetTempDirectory();
  ASSERT_FALSE(temp.empty());
  // The call also creates the file, which keeps the next call from returning the same name.
  const std::string first = GetTempFileName();
  const std::string second = GetTempFileName();
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
  for (const std::string& name : {first, second}) {
    // The backslash is added if it is not there, because ExtractFilePath keeps the closing one.
    EXPECT_EQ(ExtractFilePath(name), IncludeTrailingBackslash(temp)) << name;
    EXPECT_EQ(ExtractFileName(name).substr(0, 2), "VT") << name;
    // ReadFile gives "<missing>" for a file it cannot open, so an empty result shows that the file
    // exists.
    EXPECT_EQ(ReadFile(name), "") << name;  // made, and empty
    std::vector<std::string> errors;
    DeletePath(name, errors);
  }
  for (auto folder : {platform::KnownFolder::ProgramFiles, platform::KnownFolder::CommonPrograms,
                      platform::KnownFolder::System, platform::KnownFolder::CommonDocuments}) {
    const std::string path = GetKnownFolder(folder);
    // A std::string can carry zero characters inside, and a path with one would be cut short once
    // passed on as a C string.
    EXPECT_EQ(path.find('\0'), std::string::npos);
    EXPECT_TRUE(DirectoryExists(path)) << path;
  }
}

// The value is a list of lines in pairs, a source and then its destination. No key and no value
// both give an empty list, the same as nothing pending.
std::vector<std::string> PendingRenames() {
  std::unique_ptr<platform::IRegKey> key;
  platform::RegValue value;
  if (platform::Registry().OpenKey("SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                   platform::RegAccess::Read, platform::RegView::Default, key) != err::Success ||
      key->QueryValue("PendingFileRenameOperations", value) != err::Success) {
    return {};
  }
  return value.lines;
}

// The marks are recorded as the system records them: "\??\" + path, then an
// empty destination.
TEST_F(FileOperationsTest, MarkForDeletingRecordsPendingDeletions) {
  WriteFile(Path("at-restart.txt"), "x");
  CreateDirectoryChain(Path("empty-at-restart"));
  MarkForDeleting(Path("at-restart.txt"));
  MarkForDeleting(Path("empty-at-restart"));
  const std::vector<std::string> pending = PendingRenames();
  for (const char* name : {"at-restart.txt", "empty-at-restart"}) {
    // The machine may have other operations pending, so the path is searched for and the list is
    // not compared as a whole. SameText is used, not an exact comparison.
    auto it = std::find_if(pending.begin(), pending.end(),
                           [&](const std::string& line) { return SameText(line, "\\??\\" + Path(name)); });
    ASSERT_NE(it, pending.end()) << name;
    // Ensures that a destination line follows before it is read below.
    ASSERT_NE(it + 1, pending.end());
    EXPECT_EQ(*(it + 1), "");
  }
  EXPECT_TRUE(Exists(Path("at-restart.txt")));  // nothing happens before the restart
#ifndef _WIN32
  // The host's test machine carries out the pending deletions when it restarts and clears the
  // list, so the effect can be checked in the same test.
  test::TestMachine().Restart();
  EXPECT_FALSE(Exists(Path("at-restart.txt")));
  EXPECT_FALSE(Exists(Path("empty-at-restart")));
  EXPECT_TRUE(PendingRenames().empty());
#endif
}

// Driven by tests/e2e/mark_for_deleting.sh, which restarts the machine
// afterwards and checks that the paths went; ';' separates the paths.
TEST(MarkForDeletingStage, MarkGivenPaths) {
  // Without the variable the test is skipped, so an ordinary run marks nothing.
  const char* paths = std::getenv("VT_MARK_FOR_DELETING");
  if (paths == nullptr) GTEST_SKIP() << "run by tests/e2e/mark_for_deleting.sh";
  std::string rest = paths;
  while (!rest.empty()) {
    // For "C:\\a;C:\\b" the first end is 4, which marks "C:\\a" and leaves "C:\\b". The next
    // search finds no separator, so substr takes the whole rest and the loop ends. A closing ';'
    // adds no empty path.
    const size_t end = rest.find(';');
    MarkForDeleting(rest.substr(0, end));
    rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
  }
}

TEST_F(FileOperationsTest, VersionStringsOfKernel32) {
  const std::string kernel32 = CombinePath(GetKnownFolder(platform::KnownFolder::System), "kernel32.dll");
  const std::string version = GetProductVersion(kernel32);
  // "major.minor.build[.revision]"; the machine decides the numbers.
  ASSERT_FALSE(version.empty());
  // Two dots are the least for three parts; a fourth part, the revision, may follow.
  EXPECT_GE(std::count(version.begin(), version.end(), '.'), 2) << version;
  EXPECT_NE(version.find_first_of("0123456789"), std::string::npos) << version;
#ifndef _WIN32
  // The host machine's kernel32.dll states the machine profile's version.
  const platform::OsVersion os = platform::System().GetOsVersion();
  // Only the beginning is compared, since a revision may follow the build number.
  EXPECT_EQ(version.rfind(std::to_string(os.major) + "." + std::to_string(os.minor) + "." +
                              std::to_string(os.build), 0),
            0u)
      << version;
#endif
  EXPECT_FALSE(GetFileDescription(kernel32).empty());
  // A file without version data and a file that is missing both give an empty string, not an
  // exception.
  WriteFile(Path("plain.dll"), "not an image");
  EXPECT_EQ(GetProductVersion(Path("plain.dll")), "");
  EXPECT_EQ(GetFileDescription(Path("missing.dll")), "");
}

}  // namespace
}  // namespace vt::base
