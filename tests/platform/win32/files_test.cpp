// The file backend against Wine's file system.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <string>

#include "platform/platform.h"
#include "platform/win32/utf16.h"
#include "support/test_platform.h"

namespace {

using namespace vt::platform;

// Checks the file services behind Files() by running them on real files and looking at what is
// left on disk. The tests that write work in a directory from ScratchDirectory: WriteAll puts
// known content there, the operation under test runs, and ReadAll, Names or GetAttributes show the
// outcome. ASSERT guards steps that later lines build on, while EXPECT lets a test go on after a
// mismatch. The session manager's list of pending renames belongs to the whole machine, so its
// test saves it first and puts it back.
std::string ReadAll(const std::string& path) {
  std::unique_ptr<IFile> file;
  // Any failed open gives this text, a sharing conflict as well as an absent file, so a caller can
  // tell it from an empty file, which gives "".
  if (Files().OpenFile(path, FileAccess::Read, share::All, FileDisposition::OpenExisting, file)) return "<missing>";
  // One read of at most 4096 bytes: longer content comes back cut, so this helper suits the short
  // texts used here.
  std::string text(4096, '\0');
  uint32_t done = 0;
  EXPECT_EQ(file->Read(text.data(), static_cast<uint32_t>(text.size()), done), err::Success);
  text.resize(done);
  return text;
}

// Creates the file or replaces its whole content. A failed ASSERT leaves only this helper, not the
// test that called it, so the test runs on with the failure recorded. The handle goes with the
// local pointer on return, which matters because it shares nothing: a later open would otherwise
// meet a sharing violation.
void WriteAll(const std::string& path, const std::string& text) {
  std::unique_ptr<IFile> file;
  ASSERT_EQ(Files().OpenFile(path, FileAccess::Write, share::None, FileDisposition::CreateAlways, file),
            err::Success)
      << path;
  uint32_t done = 0;
  ASSERT_EQ(file->Write(text.data(), static_cast<uint32_t>(text.size()), done), err::Success);
  ASSERT_EQ(done, text.size());
}

std::vector<std::string> Names(const std::string& pattern) {
  std::vector<FindData> entries;
  EXPECT_EQ(Files().FindFiles(pattern, entries), err::Success) << pattern;
  std::vector<std::string> names;
  for (const auto& e : entries)
    if (e.name != "." && e.name != "..") names.push_back(e.name);
  // The file system chooses the order of the results, so sorting makes them comparable with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Win32Files, OpenHonoursDispositionSharingAndTheFilePointer) {
  std::string dir = vt::test::ScratchDirectory();
  std::string path = dir + "\\log \xC3\xA9.txt";  // non-ASCII names reach the system intact
  std::unique_ptr<IFile> file;
  EXPECT_EQ(Files().OpenFile(path, FileAccess::Read, share::All, FileDisposition::OpenExisting, file),
            err::FileNotFound);
  EXPECT_EQ(Files().OpenFile(path, FileAccess::Write, share::All, FileDisposition::TruncateExisting, file),
            err::FileNotFound);
  WriteAll(path, "first");
  // CreateNew must refuse and leave the content alone: the seek below still finds the 5 bytes of
  // "first".
  EXPECT_EQ(Files().OpenFile(path, FileAccess::Write, share::All, FileDisposition::CreateNew, file),
            err::FileExists);

  // Append: open existing, seek to the end, write.
  ASSERT_EQ(Files().OpenFile(path, FileAccess::ReadWrite, share::Read | share::Write, FileDisposition::OpenAlways,
                             file),
            err::Success);
  int64_t position = -1;
  ASSERT_EQ(file->Seek(0, SeekOrigin::End, &position), err::Success);
  EXPECT_EQ(position, 5);
  uint32_t done = 0;
  ASSERT_EQ(file->Write("+second", 7, done), err::Success);
  int64_t size = 0;
  ASSERT_EQ(file->GetSize(size), err::Success);
  EXPECT_EQ(size, 12);

  // A second opener that shares read and write gets in; one that shares
  // nothing does not.
  std::unique_ptr<IFile> other;
  EXPECT_EQ(Files().OpenFile(path, FileAccess::ReadWrite, share::Read | share::Write, FileDisposition::OpenExisting,
                             other),
            err::Success);
  other.reset();
  // Only reading is asked for, but refusing to share clashes with the read and write access that
  // `file` already holds.
  EXPECT_EQ(Files().OpenFile(path, FileAccess::Read, share::None, FileDisposition::OpenExisting, other),
            err::SharingViolation);

  // Cut the file at the current position.
  ASSERT_EQ(file->Seek(-7, SeekOrigin::Current, &position), err::Success);
  // 12 - 7 = 5, the border between "first" and "+second"; SetEnd then drops the 7 bytes behind it.
  EXPECT_EQ(position, 5);
  ASSERT_EQ(file->SetEnd(), err::Success);
  ASSERT_EQ(file->Flush(), err::Success);
  file.reset();
  EXPECT_EQ(ReadAll(path), "first");

  // Reading at the end gives 0 bytes, not an error.
  ASSERT_EQ(Files().OpenFile(path, FileAccess::Read, share::All, FileDisposition::OpenExisting, file), err::Success);
  ASSERT_EQ(file->Seek(0, SeekOrigin::End), err::Success);
  char c;
  EXPECT_EQ(file->Read(&c, 1, done), err::Success);
  // The write above left its count in `done`, so the 0 must come from this read.
  EXPECT_EQ(done, 0u);
}

TEST(Win32Files, DirectoriesAttributesAndSearch) {
  std::string dir = vt::test::ScratchDirectory();
  ErrorCode error = 0;
  EXPECT_EQ(Files().GetAttributes(dir + "\\nothing", &error), attr::Invalid);
  EXPECT_EQ(error, err::FileNotFound);
  EXPECT_EQ(Files().CreateDirectory(dir + "\\a\\b"), err::PathNotFound);  // one level at a time
  ASSERT_EQ(Files().CreateDirectory(dir + "\\a"), err::Success);
  EXPECT_EQ(Files().CreateDirectory(dir + "\\a"), err::AlreadyExists);
  uint32_t a = Files().GetAttributes(dir + "\\a", &error);
  // A successful call must reset the code, which still held FileNotFound.
  EXPECT_EQ(error, err::Success);
  EXPECT_TRUE(a & attr::Directory);
  // Wine accepts the not-content-indexed bit but does not keep it.
  EXPECT_EQ(Files().SetAttributes(dir + "\\a", a | attr::NotContentIndexed), err::Success);

  WriteAll(dir + "\\one.dll", "1");
  WriteAll(dir + "\\two.dll", "22");
  WriteAll(dir + "\\three.txt", "333");
  ASSERT_EQ(Files().SetAttributes(dir + "\\three.txt", attr::ReadOnly | attr::Hidden), err::Success);
  EXPECT_EQ(Files().GetAttributes(dir + "\\three.txt") & (attr::ReadOnly | attr::Hidden),
            attr::ReadOnly | attr::Hidden);
  // The hidden three.txt is listed too: a search filters by name, not by attribute.
  EXPECT_EQ(Names(dir + "\\*"), (std::vector<std::string>{"a", "one.dll", "three.txt", "two.dll"}));
  EXPECT_EQ(Names(dir + "\\*.dll"), (std::vector<std::string>{"one.dll", "two.dll"}));
  std::vector<FindData> entries;
  ASSERT_EQ(Files().FindFiles(dir + "\\two.dll", entries), err::Success);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].size, 2);
  EXPECT_FALSE(entries[0].attributes & attr::Directory);
  // Emptied first, so that the final check shows the two failed searches added nothing. No match
  // is an error here, not a success with an empty list.
  entries.clear();
  EXPECT_NE(Files().FindFiles(dir + "\\*.none", entries), err::Success);
  EXPECT_NE(Files().FindFiles(dir + "\\missing\\*", entries), err::Success);
  EXPECT_TRUE(entries.empty());

  EXPECT_EQ(Files().RemoveDirectory(dir), err::DirNotEmpty);
  EXPECT_EQ(Files().DeleteFile(dir + "\\three.txt"), err::AccessDenied);  // read-only
  // Normal drops both the read-only and the hidden bit, after which the same deletion succeeds.
  ASSERT_EQ(Files().SetAttributes(dir + "\\three.txt", attr::Normal), err::Success);
  EXPECT_EQ(Files().DeleteFile(dir + "\\three.txt"), err::Success);
  EXPECT_EQ(Files().DeleteFile(dir + "\\three.txt"), err::FileNotFound);
  EXPECT_EQ(Files().RemoveDirectory(dir + "\\a"), err::Success);
}

TEST(Win32Files, CopyAndMoveReplaceTheDestination) {
  std::string dir = vt::test::ScratchDirectory();
  WriteAll(dir + "\\src", "new content");
  WriteAll(dir + "\\dst", "old");
  ASSERT_EQ(Files().CopyFile(dir + "\\src", dir + "\\dst"), err::Success);
  EXPECT_EQ(ReadAll(dir + "\\dst"), "new content");
  EXPECT_EQ(ReadAll(dir + "\\src"), "new content");
  EXPECT_EQ(Files().CopyFile(dir + "\\missing", dir + "\\dst"), err::FileNotFound);

  WriteAll(dir + "\\moved", "older");
  ASSERT_EQ(Files().MoveFile(dir + "\\src", dir + "\\moved"), err::Success);
  EXPECT_EQ(ReadAll(dir + "\\moved"), "new content");
  EXPECT_EQ(Files().GetAttributes(dir + "\\src"), attr::Invalid);
  EXPECT_EQ(Files().MoveFile(dir + "\\src", dir + "\\x"), err::FileNotFound);
  // A file in use (open with delete sharing) can still be moved within the volume.
  std::unique_ptr<IFile> busy;
  ASSERT_EQ(Files().OpenFile(dir + "\\moved", FileAccess::Read, share::All, FileDisposition::OpenExisting, busy),
            err::Success);
  EXPECT_EQ(Files().MoveFile(dir + "\\moved", dir + "\\away"), err::Success);
}

TEST(Win32Files, ShellDeleteTakesWildcardsAndWholeTrees) {
  std::string dir = vt::test::ScratchDirectory();
  ASSERT_EQ(Files().CreateDirectory(dir + "\\tree"), err::Success);
  ASSERT_EQ(Files().CreateDirectory(dir + "\\tree\\sub"), err::Success);
  WriteAll(dir + "\\tree\\sub\\f.txt", "x");
  WriteAll(dir + "\\a.tmp", "x");
  WriteAll(dir + "\\b.tmp", "x");
  WriteAll(dir + "\\keep.txt", "x");
  EXPECT_EQ(Files().ShellDelete(dir + "\\*.tmp"), 0);
  // The tree goes with its subfolder and file, which RemoveDirectory would refuse with
  // DirNotEmpty.
  EXPECT_EQ(Files().ShellDelete(dir + "\\tree"), 0);
  EXPECT_EQ(Names(dir + "\\*"), (std::vector<std::string>{"keep.txt"}));
}

constexpr const char* kSessionManager = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// The session manager's list of renames and deletions waiting for a restart.
bool PendingRenames(RegValue& value) {
  std::unique_ptr<IRegKey> key;
  if (Registry().OpenKey(kSessionManager, RegAccess::Read, RegView::Wide64, key)) return false;
  return key->QueryValue("PendingFileRenameOperations", value) == err::Success;
}

TEST(Win32Files, DeleteAtRestartIsRecordedForTheSessionManager) {
  RegValue before;
  // Must come before the first MarkDeleteAtRestart, or the saved list would contain this test's
  // own entries.
  bool hadList = PendingRenames(before);
  struct Restore {
    bool hadList;
    // A reference is enough: `before` is declared ahead of `restore`, so it is destroyed after it.
    const RegValue& before;
    ~Restore() {  // leave the machine's list as it was, also when a check fails
      std::unique_ptr<IRegKey> key;
      if (Registry().OpenKey(kSessionManager, RegAccess::ReadWrite, RegView::Wide64, key)) return;
      // Where there was no value, it is deleted rather than written back as an empty list.
      if (hadList)
        key->SetValue("PendingFileRenameOperations", before);
      else
        key->DeleteValue("PendingFileRenameOperations");
    }
  } restore{hadList, before};

  std::string dir = vt::test::ScratchDirectory();
  // Two paths, so that the first one's entry is followed by another pair and its empty destination
  // can be checked.
  std::vector<std::string> paths = {dir + "\\later.dll", dir + "\\later2.dll"};
  for (const auto& path : paths) {
    WriteAll(path, "x");
    ASSERT_EQ(Files().MarkDeleteAtRestart(path), err::Success);
  }
  RegValue after;
  ASSERT_TRUE(PendingRenames(after));
  // The list holds pairs of source and destination (empty for a deletion);
  // the source carries the \??\ prefix.
  for (const auto& path : paths) {
    auto it = std::find_if(after.lines.begin(), after.lines.end(), [&](const std::string& line) {
      return _stricmp(line.c_str(), ("\\??\\" + path).c_str()) == 0;
    });
    ASSERT_NE(it, after.lines.end()) << "not in PendingFileRenameOperations: " << path;
    if (path == paths[0]) {  // not the list's last entry: its empty destination follows
      ASSERT_NE(it + 1, after.lines.end());
      EXPECT_EQ(*(it + 1), "");
    }
    EXPECT_NE(Files().GetAttributes(path), attr::Invalid);  // still there until the restart
  }
}

TEST(Win32Files, KnownFoldersTemporaryNamesAndCurrentDirectory) {
  for (KnownFolder folder : {KnownFolder::ProgramFiles, KnownFolder::CommonPrograms, KnownFolder::System,
                             KnownFolder::CommonDocuments, KnownFolder::CommonAppData, KnownFolder::Windows}) {
    std::string path;
    ASSERT_EQ(Files().GetKnownFolder(folder, path), err::Success) << static_cast<int>(folder);
    ASSERT_GE(path.size(), 3u);
    EXPECT_EQ(path[1], ':') << path;
    EXPECT_NE(path.back(), '\0');
    EXPECT_TRUE(Files().GetAttributes(path) & attr::Directory) << path;
  }
  std::string temp;
  ASSERT_EQ(Files().GetTempDirectory(temp), err::Success);
  EXPECT_EQ(temp.back(), '\\');
  std::string dir = vt::test::ScratchDirectory();
  std::string first, second;
  ASSERT_EQ(Files().CreateTempFile(dir, "VT", first), err::Success);
  ASSERT_EQ(Files().CreateTempFile(dir, "VT", second), err::Success);
  // The first call creates its file, so the second finds that name taken and has to pick another.
  EXPECT_NE(first, second);
  // rfind with position 0 looks only at the start, so 0 means that the name begins with the
  // directory and the prefix.
  EXPECT_EQ(first.rfind(dir + "\\VT", 0), 0u) << first;
  EXPECT_EQ(ReadAll(first), "");  // created, empty
  EXPECT_NE(Files().CreateTempFile(dir + "\\missing", "VT", first), err::Success);

  std::string current;
  ASSERT_EQ(Files().GetCurrentDirectory(current), err::Success);
  EXPECT_EQ(current[1], ':');
}

TEST(Win32Files, VersionStringsOfTheSystemLibrary) {
  std::string system;
  ASSERT_EQ(Files().GetKnownFolder(KnownFolder::System, system), err::Success);
  std::string kernel = system + "\\kernel32.dll";
  std::string version = Files().GetVersionString(kernel, "ProductVersion");
  EXPECT_FALSE(version.empty());
  EXPECT_NE(version.find('.'), std::string::npos) << version;
  EXPECT_EQ(version.find('\0'), std::string::npos);
  EXPECT_FALSE(Files().GetVersionString(kernel, "FileDescription").empty());
  // An unknown name, a missing file and a file without version data all give an empty string
  // rather than an error.
  EXPECT_EQ(Files().GetVersionString(kernel, "NoSuchName"), "");
  EXPECT_EQ(Files().GetVersionString(system + "\\missing.dll", "ProductVersion"), "");
  std::string plain = vt::test::ScratchDirectory() + "\\plain.dll";
  WriteAll(plain, "MZ not really");
  EXPECT_EQ(Files().GetVersionString(plain, "ProductVersion"), "");
}

// A junction at `link` to the folder `target`, as Windows makes one since
// Windows 2000; false when the system cannot (Wine's file system).
bool MakeJunction(const std::wstring& link, const std::wstring& target) {
  // A junction is reparse data attached to an empty directory, so that directory is made first; an
  // existing `link` makes the call fail.
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory at all, and
  // FILE_FLAG_OPEN_REPARSE_POINT opens the directory itself instead of following a link.
  HANDLE h = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::wstring substitute = L"\\??\\" + target;
  // 8 bytes of header, 8 of offsets and lengths, then both names in 2-byte characters with a null
  // each. For the target C:\t, 4 characters, the substitute name has 8, which gives 16 + (8 + 4 +
  // 2) * 2 = 44 bytes. The vector starts zeroed, so the nulls and the reserved field need no
  // writing.
  std::vector<uint8_t> buffer(16 + (substitute.size() + target.size() + 2) * 2);
  auto put16 = [&](size_t at, size_t v) { buffer[at] = v & 0xFF, buffer[at + 1] = (v >> 8) & 0xFF; };
  const uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
  memcpy(buffer.data(), &tag, 4);
  // Counts what follows the 8-byte header: 36 for the 44 bytes above.
  put16(4, buffer.size() - 8);                       // data length
  put16(8, 0);                                       // substitute name offset
  put16(10, substitute.size() * 2);                  // and length
  // Offsets count from byte 16, where the names begin, and lengths leave out the null: in the
  // example the print name sits at 18 with length 8.
  put16(12, (substitute.size() + 1) * 2);            // print name offset
  put16(14, target.size() * 2);                      // and length
  memcpy(buffer.data() + 16, substitute.c_str(), substitute.size() * 2);
  memcpy(buffer.data() + 16 + (substitute.size() + 1) * 2, target.c_str(), target.size() * 2);
  DWORD returned = 0;
  BOOL made = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                                0, &returned, nullptr);
  ::CloseHandle(h);
  // Takes the plain directory away again, so that a refused request leaves no folder named like
  // the link. The handle must be closed before, since it shares nothing and would block the
  // removal.
  if (!made) ::RemoveDirectoryW(link.c_str());
  return made != FALSE;
}

TEST(Win32Files, AJunctionIsListedAndRemovedAsALink) {
  std::string dir = vt::test::ScratchDirectory();
  ASSERT_EQ(Files().CreateDirectory(dir + "\\target"), err::Success);
  WriteAll(dir + "\\target\\keep.txt", "keep");
  if (!MakeJunction(vt::win32::Widen(dir + "\\link"), vt::win32::Widen(dir + "\\target")))
    GTEST_SKIP() << "this system makes no junctions (Wine's file system has no reparse points)";
  std::vector<FindData> entries;
  // The wildcard finds the link as an entry of its parent, so its own attributes are reported, not
  // those of the target.
  ASSERT_EQ(Files().FindFiles(dir + "\\link*", entries), err::Success);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].attributes & (attr::Directory | attr::ReparsePoint), attr::Directory | attr::ReparsePoint);
  EXPECT_EQ(Files().DeleteLink(dir + "\\link"), err::Success);
  EXPECT_EQ(Files().GetAttributes(dir + "\\link"), attr::Invalid);
  EXPECT_EQ(ReadAll(dir + "\\target\\keep.txt"), "keep");
}

}  // namespace
