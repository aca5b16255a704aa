// Windows' file rules that the host machine plays: literal \\?\ paths,
// Unicode names in NTFS order, devices and wildcards, files deleted while
// open, copies that never leave a partial destination, the redirected system
// folder, and links.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "platform/host/host_services.h"
#include "support/host/test_machine.h"

namespace vt::host {
namespace {

namespace err = platform::err;
namespace attr = platform::attr;
namespace share = platform::share;
using platform::FileAccess;
using platform::FileDisposition;
using platform::FindData;
using platform::IFile;

class HostRulesTest : public ::testing::Test {
 protected:
  test::TemporaryMachine temp_;
  Machine& machine_ = temp_.machine();
  HostFileSystem files_{machine_, "C:\\"};

  std::string Host(const std::string& relative) { return machine_.Directory() + "/drive_c/" + relative; }
  bool HostExists(const std::string& relative) {
    struct stat st {};
    return ::lstat(Host(relative).c_str(), &st) == 0;
  }
  platform::ErrorCode Write(const std::string& path, const std::string& content) {
    std::unique_ptr<IFile> file;
    platform::ErrorCode e = files_.OpenFile(path, FileAccess::Write, share::Read, FileDisposition::CreateAlways, file);
    if (e != err::Success) return e;
    uint32_t done = 0;
    return file->Write(content.data(), static_cast<uint32_t>(content.size()), done);
  }
  std::string Read(const std::string& path) {
    std::unique_ptr<IFile> file;
    if (files_.OpenFile(path, FileAccess::Read, share::All, FileDisposition::OpenExisting, file) != err::Success)
      return "<error>";
    std::string out(1 << 16, '\0');
    uint32_t done = 0;
    file->Read(out.data(), static_cast<uint32_t>(out.size()), done);
    out.resize(done);
    return out;
  }
  std::vector<std::string> Names(const std::string& pattern) {
    std::vector<FindData> entries;
    files_.FindFiles(pattern, entries);
    std::vector<std::string> names;
    for (const auto& e : entries)
      if (e.name != "." && e.name != "..") names.push_back(e.name);
    return names;
  }
};

TEST_F(HostRulesTest, LongPrefixPathsAreTakenAsWritten) {
  // A UNC path is refused in both spellings and makes no folder here.
  EXPECT_EQ(files_.CreateDirectory("\\\\?\\UNC"), err::BadPathname);
  EXPECT_EQ(files_.CreateDirectory("\\\\?\\UNC\\server"), err::BadPathname);
  EXPECT_EQ(Write("\\\\?\\UNC\\server\\share\\x", "x"), err::BadPathname);
  EXPECT_FALSE(HostExists("UNC"));
  // ".." is no step up after \\?\.
  ASSERT_EQ(Write("C:\\b", "B"), err::Success);
  std::unique_ptr<IFile> file;
  EXPECT_EQ(files_.OpenFile("\\\\?\\C:\\a\\..\\b", FileAccess::Read, share::All, FileDisposition::OpenExisting, file),
            err::InvalidName);
  // A trailing dot stays part of the name, and so does a device's name.
  ASSERT_EQ(Write("\\\\?\\C:\\trail.", "dot"), err::Success);
  EXPECT_EQ(Names("C:\\trail*"), (std::vector<std::string>{"trail."}));
  EXPECT_EQ(files_.GetAttributes("C:\\trail."), attr::Invalid);  // normalised: "trail", another name
  EXPECT_EQ(Read("\\\\?\\C:\\trail."), "dot");
  ASSERT_EQ(Write("\\\\?\\C:\\nul", "file"), err::Success);
  EXPECT_EQ(Read("\\\\?\\C:\\nul"), "file");
  EXPECT_TRUE(HostExists("nul"));
}

TEST_F(HostRulesTest, NamesMatchWithUnicodeCaseAndListInNtfsOrder) {
  ASSERT_EQ(files_.CreateDirectory("C:\\names"), err::Success);
  ASSERT_EQ(Write("C:\\names\\\xC3\x84rger.txt", "umlaut"), err::Success);
  EXPECT_EQ(Read("C:\\NAMES\\\xC3\xA4RGER.TXT"), "umlaut");
  ASSERT_EQ(Write("C:\\names\\\xC3\xA4rger.txt", "again"), err::Success);  // no second file
  for (const char* name : {"ab", "a_b", "B"}) ASSERT_EQ(Write(std::string("C:\\names\\") + name, "x"), err::Success);
  EXPECT_EQ(Names("C:\\names\\*"), (std::vector<std::string>{"ab", "a_b", "B", "\xC3\x84rger.txt"}));
  EXPECT_EQ(Names("C:\\names\\\xC3\xA4*"), (std::vector<std::string>{"\xC3\x84rger.txt"}));
}

TEST_F(HostRulesTest, DevicesAndWildcardsNeverBecomeFiles) {
  ASSERT_EQ(files_.CreateDirectory("C:\\d"), err::Success);
  ASSERT_EQ(Write("C:\\d\\keep.txt", "keep"), err::Success);
  std::unique_ptr<IFile> file;
  EXPECT_EQ(files_.OpenFile("C:\\d\\aux.h", FileAccess::Write, share::All, FileDisposition::CreateAlways, file),
            err::FileNotFound);
  EXPECT_EQ(files_.CreateDirectory("C:\\d\\aux"), err::Directory);
  EXPECT_EQ(files_.CreateDirectory("C:\\d\\Com1.txt"), err::Directory);
  EXPECT_EQ(files_.GetAttributes("C:\\d\\nul"), attr::Archive);
  EXPECT_EQ(files_.DeleteFile("C:\\d\\nul"), err::AccessDenied);
  EXPECT_EQ(files_.CopyFile("C:\\d\\keep.txt", "C:\\d\\nul"), err::Success);
  EXPECT_EQ(files_.MoveFile("C:\\d\\keep.txt", "C:\\d\\nul.txt"), err::AccessDenied);
  // Wildcards outside a search pattern's last name.
  EXPECT_EQ(files_.DeleteFile("C:\\d\\*.txt"), err::InvalidName);
  EXPECT_EQ(files_.CopyFile("C:\\d\\keep.txt", "C:\\d\\copy?.txt"), err::InvalidName);
  EXPECT_EQ(files_.MarkDeleteAtRestart("C:\\d\\*"), err::InvalidName);
  std::vector<FindData> entries;
  EXPECT_EQ(files_.FindFiles("C:\\d*\\keep.txt", entries), err::InvalidName);
  EXPECT_EQ(files_.ShellDelete("C:\\?\\keep.txt"), static_cast<int>(err::InvalidName));
  EXPECT_EQ(Names("C:\\d\\*"), (std::vector<std::string>{"keep.txt"}));
  EXPECT_EQ(Read("C:\\d\\keep.txt"), "keep");
}

// Checked on the host only: Wine lets a file whose deletion is pending be
// opened again.
TEST_F(HostRulesTest, AFileWhoseDeletionIsPendingRefusesEveryUse) {
  ASSERT_EQ(files_.CreateDirectory("C:\\pend"), err::Success);
  ASSERT_EQ(Write("C:\\pend\\pending.txt", "p"), err::Success);
  ASSERT_EQ(Write("C:\\other.txt", "o"), err::Success);
  std::unique_ptr<IFile> first, second;
  ASSERT_EQ(
      files_.OpenFile("C:\\pend\\pending.txt", FileAccess::Read, share::All, FileDisposition::OpenExisting, first),
      err::Success);
  ASSERT_EQ(
      files_.OpenFile("C:\\pend\\pending.txt", FileAccess::Read, share::All, FileDisposition::OpenExisting, second),
      err::Success);
  ASSERT_EQ(files_.DeleteFile("C:\\PEND\\PENDING.TXT"), err::Success);
  EXPECT_EQ(files_.DeleteFile("C:\\pend\\pending.txt"), err::AccessDenied);
  std::unique_ptr<IFile> again;
  EXPECT_EQ(
      files_.OpenFile("C:\\pend\\pending.txt", FileAccess::Read, share::All, FileDisposition::OpenExisting, again),
      err::AccessDenied);
  EXPECT_EQ(
      files_.OpenFile("C:\\pend\\pending.txt", FileAccess::Write, share::All, FileDisposition::CreateAlways, again),
      err::AccessDenied);
  EXPECT_EQ(files_.GetAttributes("C:\\pend\\pending.txt"), attr::Invalid);
  EXPECT_EQ(files_.RemoveDirectory("C:\\pend"), err::DirNotEmpty);
  EXPECT_EQ(files_.MoveFile("C:\\pend\\pending.txt", "C:\\moved.txt"), err::AccessDenied);
  EXPECT_EQ(files_.MoveFile("C:\\other.txt", "C:\\pend\\pending.txt"), err::AccessDenied);
  EXPECT_EQ(files_.CopyFile("C:\\other.txt", "C:\\pend\\pending.txt"), err::AccessDenied);
  EXPECT_EQ(Names("C:\\pend\\*"), (std::vector<std::string>{"pending.txt"}));
  // The open handles still read the content.
  char buffer[8] = {};
  uint32_t done = 0;
  ASSERT_EQ(first->Read(buffer, sizeof buffer, done), err::Success);
  EXPECT_EQ(std::string(buffer, done), "p");
  first.reset();
  EXPECT_TRUE(HostExists("pend/pending.txt"));  // one handle is still open
  second.reset();
  EXPECT_FALSE(HostExists("pend/pending.txt"));
  platform::ErrorCode error = err::Success;
  EXPECT_EQ(files_.GetAttributes("C:\\pend\\pending.txt", &error), attr::Invalid);
  EXPECT_EQ(error, err::FileNotFound);
  EXPECT_EQ(Write("C:\\pend\\pending.txt", "new"), err::Success);  // the name is free again
  EXPECT_EQ(Read("C:\\other.txt"), "o");
}

// Runs `copy` in a child process whose files cannot grow past 64 KiB, the way
// a full disk stops a copy part way; returns the child's result.
platform::ErrorCode InChildWithFullDisk(const std::function<platform::ErrorCode()>& copy) {
  pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(static_cast<int>(copy()) & 0xFF);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? static_cast<platform::ErrorCode>(WEXITSTATUS(status)) : 0xFF;
}

TEST_F(HostRulesTest, AFailedCopyLeavesTheDestinationAsItWas) {
  std::ofstream(Host("big.bin"), std::ios::binary) << std::string(1 << 20, 'B');
  ASSERT_EQ(Write("C:\\dest.bin", "old"), err::Success);
  platform::ErrorCode e = InChildWithFullDisk([&] { return files_.CopyFile("C:\\big.bin", "C:\\dest.bin"); });
  EXPECT_EQ(e, err::DiskFull);
  EXPECT_EQ(Read("C:\\dest.bin"), "old");
  // A copy that succeeds replaces the destination whole and leaves nothing else.
  std::vector<std::string> before = Names("C:\\*");
  ASSERT_EQ(files_.CopyFile("C:\\big.bin", "C:\\dest.bin"), err::Success);
  EXPECT_EQ(Read("C:\\dest.bin").size(), 1u << 16);  // Read takes 64 KiB
  EXPECT_EQ(Names("C:\\*"), before);
  EXPECT_EQ(std::filesystem::file_size(Host("dest.bin")), 1u << 20);
}

TEST_F(HostRulesTest, AFailedMoveAcrossFileSystemsKeepsBothFiles) {
  // /dev/shm is a file system of its own: a move from there copies.
  char pattern[] = "/dev/shm/vt-move.XXXXXX";
  if (!::mkdtemp(pattern)) GTEST_SKIP() << "no /dev/shm to move from";
  std::string outside = pattern;
  struct Cleanup {
    std::string path;
    ~Cleanup() { test::RemoveHostTree(path); }
  } cleanup{outside};
  struct stat a {}, b {};
  if (::stat(outside.c_str(), &a) != 0 || ::stat(Host("").c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system to move across";
  std::ofstream(outside + "/big.bin", std::ios::binary) << std::string(1 << 20, 'M');
  ASSERT_EQ(Write("C:\\moved.bin", "old"), err::Success);
  std::string source = machine_.ToWindowsPath(outside + "/big.bin");
  platform::ErrorCode e = InChildWithFullDisk([&] { return files_.MoveFile(source, "C:\\moved.bin"); });
  EXPECT_EQ(e, err::DiskFull);
  EXPECT_EQ(Read("C:\\moved.bin"), "old");
  EXPECT_EQ(std::filesystem::file_size(outside + "/big.bin"), 1u << 20);
  ASSERT_EQ(files_.MoveFile(source, "C:\\moved.bin"), err::Success);
  EXPECT_EQ(std::filesystem::file_size(Host("moved.bin")), 1u << 20);
  EXPECT_FALSE(std::filesystem::exists(outside + "/big.bin"));
}

TEST(HostRules, TheSystemFolderOfThe32BitProgramIsRedirected) {
  struct Case {
    bool wow64;
    const char* written;
    const char* lands;  // host path below drive_c
  } cases[] = {
      {true, "C:\\Windows\\system32\\vt32.dll", "Windows/SysWOW64/vt32.dll"},
      {true, "C:\\WINDOWS\\System32\\vt32b.dll", "Windows/SysWOW64/vt32b.dll"},
      {true, "C:\\Windows\\Sysnative\\vt64.dll", "Windows/System32/vt64.dll"},
      {true, "C:\\Windows\\System32\\drivers\\etc\\hosts", "Windows/System32/drivers/etc/hosts"},
      {true, "C:\\Windows\\System32\\spool\\job", "Windows/System32/spool/job"},
      {false, "C:\\Windows\\system32\\vt32.dll", "Windows/System32/vt32.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    Profile profile;
    profile.wow64 = c.wow64;
    test::TemporaryMachine temp(profile, false);
    std::string drive = temp.directory() + "/drive_c/";
    std::filesystem::create_directories(drive + "Windows/System32/drivers/etc");
    std::filesystem::create_directories(drive + "Windows/System32/spool");
    HostFileSystem files(temp.machine(), "C:\\");
    std::unique_ptr<IFile> file;
    ASSERT_EQ(files.OpenFile(c.written, FileAccess::Write, share::None, FileDisposition::CreateAlways, file),
              err::Success);
    file.reset();
    EXPECT_TRUE(std::filesystem::exists(drive + c.lands));
    EXPECT_NE(files.GetAttributes(c.written), attr::Invalid);
    std::string system;
    ASSERT_EQ(files.GetKnownFolder(platform::KnownFolder::System, system), err::Success);
    EXPECT_EQ(system, "C:\\Windows\\system32");
  }
}

TEST_F(HostRulesTest, LinksAreListedAndRemovedAsLinks) {
  ASSERT_EQ(files_.CreateDirectory("C:\\target"), err::Success);
  ASSERT_EQ(Write("C:\\target\\keep.txt", "keep"), err::Success);
  ASSERT_EQ(files_.CreateDirectory("C:\\tree"), err::Success);
  ASSERT_EQ(files_.CreateLink("C:\\tree\\folder", "C:\\target"), err::Success);
  ASSERT_EQ(files_.CreateLink("C:\\tree\\file.txt", "C:\\target\\keep.txt"), err::Success);
  ASSERT_EQ(files_.CreateLink("C:\\tree\\dangling", "C:\\nowhere"), err::Success);
  EXPECT_EQ(files_.CreateLink("C:\\tree\\folder", "C:\\target"), err::AlreadyExists);

  std::vector<FindData> entries;
  ASSERT_EQ(files_.FindFiles("C:\\tree\\*", entries), err::Success);
  std::map<std::string, uint32_t> listed;
  for (const auto& e : entries) listed[e.name] = e.attributes;
  EXPECT_EQ(listed["folder"], attr::Directory | attr::ReparsePoint);
  EXPECT_EQ(listed["file.txt"] & (attr::Directory | attr::ReparsePoint), attr::ReparsePoint);
  EXPECT_EQ(listed["dangling"] & attr::ReparsePoint, attr::ReparsePoint);
  EXPECT_EQ(files_.GetAttributes("C:\\tree\\folder"), attr::Directory | attr::ReparsePoint);
  // What is reached through the link is still there to read.
  EXPECT_EQ(Read("C:\\tree\\folder\\keep.txt"), "keep");

  EXPECT_EQ(files_.DeleteFile("C:\\tree\\folder"), err::AccessDenied);
  EXPECT_EQ(files_.RemoveDirectory("C:\\tree\\file.txt"), err::Directory);
  EXPECT_EQ(files_.RemoveDirectory("C:\\tree\\folder"), err::Success);  // not empty behind it: the link goes alone
  EXPECT_EQ(files_.DeleteLink("C:\\tree\\file.txt"), err::Success);
  EXPECT_EQ(files_.DeleteLink("C:\\tree\\dangling"), err::Success);
  EXPECT_EQ(files_.DeleteLink("C:\\target"), err::NotAReparsePoint);
  EXPECT_EQ(Names("C:\\tree\\*"), (std::vector<std::string>{}));
  EXPECT_EQ(Read("C:\\target\\keep.txt"), "keep");

  // The shell's deletion of a tree takes a link inside it, not its target.
  ASSERT_EQ(files_.CreateLink("C:\\tree\\folder", "C:\\target"), err::Success);
  EXPECT_EQ(files_.ShellDelete("C:\\tree"), 0);
  EXPECT_EQ(files_.GetAttributes("C:\\tree"), attr::Invalid);
  EXPECT_EQ(Read("C:\\target\\keep.txt"), "keep");
}

}  // namespace
}  // namespace vt::host
