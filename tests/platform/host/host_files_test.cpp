/*
 * Exercises the emulated Windows file system on top of real host files: opening, sharing, locking,
 * attributes, searching, moving, deleting, version strings and deletion at restart. Each test gets
 * its own temporary machine, reaches drive C: through one file system object, and goes around that
 * object with plain host calls where an outside change is needed. Where state must outlive an
 * object or be seen by another process, a second Machine is built on the same directory, so that
 * the two share only what lies there. Expected results are Windows error codes and attribute bits,
 * mostly compared exactly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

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

class HostFilesTest : public ::testing::Test {
 protected:
  // Declared first because members are built in this order and destroyed in reverse: machine_
  // refers into temp_, and files_ is built from machine_, so both need temp_ alive.
  test::TemporaryMachine temp_;
  Machine& machine_ = temp_.machine();
  HostFileSystem files_{machine_, "C:\\"};

  // Maps a path below C: to the host file behind it, so "Many/Other.txt" becomes
  // <machine>/drive_c/Many/Other.txt. It only joins text: the caller uses '/' and the stored
  // spelling, since nothing here ignores case.
  std::string Host(const std::string& relative) { return machine_.Directory() + "/drive_c/" + relative; }
  // Goes around files_, as another process would. The stream is a temporary, closed at the end of
  // the statement, so the content is in the file before the next call looks.
  void WriteHost(const std::string& relative, const std::string& content) {
    std::ofstream(Host(relative), std::ios::binary) << content;
  }
  // Makes a file through the emulated API and closes the handle on return; a handle left open
  // here, sharing only reading, would turn later writes and deletes into sharing violations.
  // Failures use EXPECT because ASSERT cannot be used in a function that returns a value.
  std::string Write(const std::string& path, const std::string& content,
                    FileDisposition disposition = FileDisposition::CreateAlways) {
    std::unique_ptr<IFile> file;
    EXPECT_EQ(files_.OpenFile(path, FileAccess::Write, share::Read, disposition, file), err::Success) << path;
    // After a failed open there may be no object to write to; the failure is already recorded, and
    // the empty result tells the caller.
    if (!file) return {};
    uint32_t done = 0;
    EXPECT_EQ(file->Write(content.data(), static_cast<uint32_t>(content.size()), done), err::Success);
    return path;
  }
  // Gives "<error>" for a failed open whatever the reason, so a missing file stays distinct from
  // an empty one, which gives "". Tests that care about the error code call OpenFile themselves.
  std::string Read(const std::string& path) {
    std::unique_ptr<IFile> file;
    if (files_.OpenFile(path, FileAccess::Read, share::All, FileDisposition::OpenExisting, file) != err::Success)
      return "<error>";
    // A single read of at most 65,536 bytes; longer content would come back cut, so the tests
    // using this keep theirs short.
    std::string out(1 << 16, '\0');
    uint32_t done = 0;
    file->Read(out.data(), static_cast<uint32_t>(out.size()), done);
    out.resize(done);
    return out;
  }
  // Returns the names in the order FindFiles delivers them, because that order is itself under
  // test. A search meant to fail passes its error code and compares with an empty list.
  std::vector<std::string> Names(const std::string& pattern, platform::ErrorCode expected = err::Success) {
    std::vector<FindData> entries;
    EXPECT_EQ(files_.FindFiles(pattern, entries), expected) << pattern;
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
  }
};

// A record of attributes.txt is eight hex digits, a tab and the host path; a
// hand-edited line with a sign, blanks or "0x" (which a lenient number reader
// takes, "-0000001" as every attribute at once) is no record.
TEST_F(HostFilesTest, AttributeRecordsAreEightHexDigits) {
  struct Case {
    const char* number;
    // Whether the line counts as a record. "0000000f" does, and has the read-only bit among its
    // four set bits; "0000001g" has eight characters but one is no hex digit.
    bool readOnly;
  } cases[] = {{"00000001", true}, {"0000000f", true}, {"-0000001", false}, {"+0000001", false},
               {"  000001", false}, {"0x000001", false}, {"0000001 ", false}, {"0000001g", false}};
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const std::string name = "attr" + std::to_string(index) + ".txt";
    // The file is made before its record is written, since making a file drops an old record of
    // the same name, as AttributesPersistAndReadOnlyProtects shows.
    Write("C:\\" + name, "x");
    // Each case a file of its own length, so that no cached reading stands in for it.
    const std::string padding(size_t(++index), '#');
    // Replaces the whole attributes file, bypassing SetAttributes. Case 0 has one '#', case 7 has
    // eight, and the names attr0 to attr7 are equally long, so the file grows by exactly one byte
    // per case. The '#' line is itself no record and must be skipped.
    ASSERT_TRUE(WriteFileAtomically(machine_.Directory() + "/attributes.txt",
                                    padding + "\n" + c.number + "\t" + Host(name) + "\n", false));
    const uint32_t attributes = files_.GetAttributes("C:\\" + name);
    // Checked first so that the bit test below looks at real attributes and not at the failure
    // value.
    ASSERT_NE(attributes, attr::Invalid);
    EXPECT_EQ((attributes & attr::ReadOnly) != 0, c.readOnly);
    std::unique_ptr<IFile> file;
    // The bit must also be enforced, not just reported: the same record decides whether opening
    // for writing is denied.
    EXPECT_EQ(files_.OpenFile("C:\\" + name, FileAccess::Write, share::Read, FileDisposition::OpenExisting, file),
              c.readOnly ? err::AccessDenied : err::Success);
  }
}

// A lookup ignores case, while the stored name keeps the spelling it was first made with.
TEST_F(HostFilesTest, NamesMatchIgnoringCaseAndKeepTheirSpelling) {
  ASSERT_EQ(files_.CreateDirectory("C:\\Data"), err::Success);
  Write("C:\\Data\\Report.TXT", "hello");
  EXPECT_EQ(Read("c:\\DATA\\report.txt"), "hello");
  EXPECT_EQ(files_.CreateDirectory("c:\\data"), err::AlreadyExists);
  // A second spelling does not make a second file.
  Write("C:\\data\\REPORT.txt", "again");
  // The search pattern matches without regard to case too, and the single result proves that the
  // second Write went into the existing file.
  EXPECT_EQ(Names("C:\\Data\\*.txt"), (std::vector<std::string>{"Report.TXT"}));
  EXPECT_EQ(Read("C:\\Data\\Report.TXT"), "again");
  // Mixed separators and relative forms reach the same file.
  HostFileSystem relative(machine_, "C:\\Data");
  // A path without a drive is resolved against the folder given to the constructor, here C:\Data.
  std::unique_ptr<IFile> file;
  EXPECT_EQ(relative.OpenFile("report.txt", FileAccess::Read, share::All, FileDisposition::OpenExisting, file),
            err::Success);
  // No folder "x" exists, so "x/.." has to be removed from the text of the path before anything is
  // looked up. Archive is what a newly written file carries.
  EXPECT_EQ(files_.GetAttributes("C:/data/./x/../report.txt"), attr::Archive);
}

// The folder listings behind the case-insensitive lookups follow what other
// processes do to a folder (here: the test, on the host files directly) as
// well as what the program makes itself.
TEST_F(HostFilesTest, LookupsIgnoringCaseFollowChangesToTheFolder) {
  ASSERT_EQ(files_.CreateDirectory("C:\\Many"), err::Success);
  // Each Write both looks up a name and adds one, so a listing not updated after the program's own
  // changes would go wrong here.
  for (int i = 0; i < 50; ++i) Write("C:\\Many\\File" + std::to_string(i) + ".bin", std::to_string(i));
  // Each new name was looked up after the one before it was made.
  EXPECT_EQ(Read("C:\\MANY\\file49.BIN"), "49");
  EXPECT_EQ(Read("c:\\many\\FILE0.bin"), "0");
  // This miss matters: the folder has now been searched without finding the name, so the later
  // success shows that the earlier answer was not kept.
  EXPECT_EQ(Read("C:\\Many\\Other.txt"), "<error>");
  // Made outside the program after the folder was listed: found. (The
  // folder's time tells the change; it must come at another instant than the
  // program's last change, which a coarse file system clock may not give.)
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  WriteHost("Many/Other.txt", "outside");
  EXPECT_EQ(Read("C:\\Many\\OTHER.TXT"), "outside");
  // Taken away and made again in another spelling outside the program.
  ASSERT_EQ(std::rename(Host("Many/File7.bin").c_str(), Host("Many/FILE7.BIN").c_str()), 0);
  // The content "7" shows that the renamed file itself was found through its new host spelling.
  EXPECT_EQ(Read("C:\\Many\\file7.bin"), "7");
  ASSERT_EQ(std::remove(Host("Many/FILE7.BIN").c_str()), 0);
  EXPECT_EQ(Read("C:\\Many\\file7.bin"), "<error>");
  // The folder still exists, hence FileNotFound and not PathNotFound.
  EXPECT_EQ(files_.DeleteFile("C:\\Many\\file7.bin"), err::FileNotFound);
  // The program's own new file in a folder it has listed is one file.
  Write("C:\\Many\\New.dat", "a");
  // Must open New.dat again under the other spelling; a lookup missing the file just made would
  // leave two files on a host that tells case apart.
  Write("C:\\Many\\NEW.DAT", "b");
  EXPECT_EQ(Names("C:\\Many\\new.*"), (std::vector<std::string>{"New.dat"}));
  EXPECT_EQ(Read("C:\\Many\\new.dat"), "b");
}

// Drive Z: stands for the host's root folder. A host path outside drive_c becomes "Z:" plus the
// path with its slashes turned, so /tmp/a/Outside.bin would be Z:\tmp\a\Outside.bin.
TEST_F(HostFilesTest, HostFilesAppearOnDriveZ) {
  std::string folder = test::MakeTemporaryFolder("vt-zdrive");
  std::ofstream(folder + "/Outside.bin") << "z";
  std::string windows = machine_.ToWindowsPath(folder + "/Outside.bin");
  std::string expected = "Z:" + folder + "/Outside.bin";
  std::replace(expected.begin(), expected.end(), '/', '\\');
  EXPECT_EQ(windows, expected);
  EXPECT_EQ(Read(windows), "z");
  // Paths inside drive_c are also below the host root, but C: takes precedence. The next line
  // checks that the drive folder itself keeps its final backslash.
  EXPECT_EQ(machine_.ToWindowsPath(Host("Windows/System32")), "C:\\Windows\\System32");
  EXPECT_EQ(machine_.ToWindowsPath(machine_.Directory() + "/drive_c"), "C:\\");
  EXPECT_EQ(machine_.ToWindowsPath("/"), "Z:\\");
}

// FileNotFound means that just the last part of the path is missing; PathNotFound means that a
// folder on the way, or the drive, is. Opening, attributes and deletion must agree on this.
TEST_F(HostFilesTest, MissingFileAndMissingFolderGiveDifferentErrors) {
  struct Case {
    const char* path;
    platform::ErrorCode error;
  } cases[] = {{"C:\\nothing.txt", err::FileNotFound},
               {"C:\\no\\such\\file.txt", err::PathNotFound},
               {"Q:\\drive\\missing", err::PathNotFound}};
  for (const auto& c : cases) {
    std::unique_ptr<IFile> file;
    EXPECT_EQ(files_.OpenFile(c.path, FileAccess::Read, share::All, FileDisposition::OpenExisting, file), c.error)
        << c.path;
    // Starts at a value none of the cases expects, so a call that leaves it untouched is noticed.
    platform::ErrorCode e = 0;
    EXPECT_EQ(files_.GetAttributes(c.path, &e), attr::Invalid);
    EXPECT_EQ(e, c.error) << c.path;
    EXPECT_EQ(files_.DeleteFile(c.path), c.error) << c.path;
  }
  // Just one level is made per call: the missing parent C:\a is an error and is not created on the
  // way.
  EXPECT_EQ(files_.CreateDirectory("C:\\a\\b"), err::PathNotFound);
  std::unique_ptr<IFile> file;
  EXPECT_EQ(files_.OpenFile("C:\\no\\new.txt", FileAccess::Write, 0, FileDisposition::CreateAlways, file),
            err::PathNotFound);
}

// Follows one file through the dispositions; each handle is released before the next successful
// open, because those opened with share mode 0 let nobody else in.
TEST_F(HostFilesTest, DispositionsAndFilePointer) {
  std::unique_ptr<IFile> file;
  ASSERT_EQ(files_.OpenFile("C:\\f.bin", FileAccess::ReadWrite, 0, FileDisposition::CreateNew, file), err::Success);
  uint32_t done = 0;
  ASSERT_EQ(file->Write("0123456789", 10, done), err::Success);
  int64_t position = -1;
  // Ten bytes were written, so four back from the end is position 6. SetEnd then cuts the file
  // there, leaving "012345".
  ASSERT_EQ(file->Seek(-4, platform::SeekOrigin::End, &position), err::Success);
  EXPECT_EQ(position, 6);
  ASSERT_EQ(file->SetEnd(), err::Success);
  int64_t size = 0;
  ASSERT_EQ(file->GetSize(size), err::Success);
  EXPECT_EQ(size, 6);
  EXPECT_NE(file->Seek(-1, platform::SeekOrigin::Begin), err::Success);
  file.reset();
  // CreateNew refuses an existing file, OpenAlways opens it with its content kept, and
  // TruncateExisting opens it and empties it; the reads in between show the difference.
  EXPECT_EQ(files_.OpenFile("C:\\f.bin", FileAccess::Write, 0, FileDisposition::CreateNew, file), err::FileExists);
  ASSERT_EQ(files_.OpenFile("C:\\f.bin", FileAccess::Write, 0, FileDisposition::OpenAlways, file), err::Success);
  file.reset();
  EXPECT_EQ(Read("C:\\f.bin"), "012345");
  ASSERT_EQ(files_.OpenFile("C:\\f.bin", FileAccess::Write, 0, FileDisposition::TruncateExisting, file), err::Success);
  file.reset();
  EXPECT_EQ(Read("C:\\f.bin"), "");
  // A read-only handle cannot write; a directory cannot be opened as a file.
  ASSERT_EQ(files_.OpenFile("C:\\f.bin", FileAccess::Read, share::All, FileDisposition::OpenExisting, file),
            err::Success);
  EXPECT_EQ(file->Write("x", 1, done), err::AccessDenied);
  EXPECT_EQ(files_.OpenFile("C:\\Windows", FileAccess::Read, share::All, FileDisposition::OpenExisting, file),
            err::AccessDenied);
}

// A new open is checked against the handles already open on the file, in both directions: its
// access against their sharing and its sharing against their access. Deleting and moving count as
// accesses too.
TEST_F(HostFilesTest, ShareModesOfOpenHandles) {
  Write("C:\\shared.txt", "x");
  std::unique_ptr<IFile> exclusive, second;
  ASSERT_EQ(files_.OpenFile("C:\\shared.txt", FileAccess::Read, share::None, FileDisposition::OpenExisting, exclusive),
            err::Success);
  // The other spelling shows that sharing is tracked per file and not per path text. Asking for
  // share::All does not help, as the first handle shares nothing.
  EXPECT_EQ(files_.OpenFile("C:\\SHARED.txt", FileAccess::Read, share::All, FileDisposition::OpenExisting, second),
            err::SharingViolation);
  EXPECT_EQ(files_.DeleteFile("C:\\shared.txt"), err::SharingViolation);
  EXPECT_EQ(files_.MoveFile("C:\\shared.txt", "C:\\moved.txt"), err::SharingViolation);
  exclusive.reset();
  // The handle that made a file obeys the same rules.
  std::unique_ptr<IFile> made;
  ASSERT_EQ(files_.OpenFile("C:\\made.txt", FileAccess::Write, share::None, FileDisposition::CreateAlways, made),
            err::Success);
  EXPECT_EQ(files_.OpenFile("C:\\MADE.txt", FileAccess::Read, share::All, FileDisposition::OpenExisting, second),
            err::SharingViolation);
  EXPECT_EQ(files_.DeleteFile("C:\\made.txt"), err::SharingViolation);
  ASSERT_EQ(files_.OpenFile("C:\\pending.txt", FileAccess::Write, share::All, FileDisposition::CreateAlways, made),
            err::Success);
  // The open handle shares deletion, so the call succeeds, but the file goes away when that handle
  // closes. Until then the name is still taken and cannot be queried.
  ASSERT_EQ(files_.DeleteFile("C:\\pending.txt"), err::Success);
  EXPECT_EQ(files_.GetAttributes("C:\\pending.txt"), attr::Invalid);  // deletion pending: access denied
  made.reset();
  // Closing the handle completed the deletion, so the search now finds nothing.
  EXPECT_EQ(Names("C:\\pending.*", err::FileNotFound), std::vector<std::string>{});
  // Readers sharing read and write let a writer in, and deletion when shared for it.
  ASSERT_EQ(files_.OpenFile("C:\\shared.txt", FileAccess::Read, share::All, FileDisposition::OpenExisting, exclusive),
            err::Success);
  EXPECT_EQ(files_.OpenFile("C:\\shared.txt", FileAccess::Write, share::All, FileDisposition::OpenExisting, second),
            err::Success);
  second.reset();
  exclusive.reset();
  EXPECT_EQ(files_.DeleteFile("C:\\shared.txt"), err::Success);
}

// A lock stands for a file in use by a running program: reading stays possible, while whatever
// would change, replace or move the file is a sharing violation.
TEST_F(HostFilesTest, LockedPathsCannotBeDeletedMovedOrWritten) {
  ASSERT_EQ(files_.CreateDirectory("C:\\app"), err::Success);
  Write("C:\\app\\busy.dll", "code");
  Write("C:\\app\\free.dll", "code");
  // Lock takes a host path, unlike the file system calls, which take Windows paths.
  ASSERT_EQ(machine_.Lock(Host("app/busy.dll")), err::Success);
  // Another object on the same machine (another process) sees the lock.
  Machine again(machine_.Directory());
  HostFileSystem other(again, "C:\\");
  EXPECT_EQ(other.DeleteFile("C:\\APP\\busy.dll"), err::SharingViolation);
  // The locked file is protected as the source of a move, as the target of a move or copy, and, by
  // the folder move below, as something inside a moved tree.
  EXPECT_EQ(other.MoveFile("C:\\app\\busy.dll", "C:\\app\\x.dll"), err::SharingViolation);
  EXPECT_EQ(other.MoveFile("C:\\app\\free.dll", "C:\\app\\busy.dll"), err::SharingViolation);
  EXPECT_EQ(other.CopyFile("C:\\app\\free.dll", "C:\\app\\busy.dll"), err::SharingViolation);
  EXPECT_EQ(other.MoveFile("C:\\app", "C:\\app2"), err::SharingViolation);
  std::unique_ptr<IFile> file;
  EXPECT_EQ(other.OpenFile("C:\\app\\busy.dll", FileAccess::Write, 0, FileDisposition::OpenExisting, file),
            err::SharingViolation);
  EXPECT_EQ(Read("C:\\app\\busy.dll"), "code");  // reading is allowed
  // The shell deletion reports failure but does not stop at the locked file: free.dll goes,
  // busy.dll stays, and therefore the folder stays as well.
  EXPECT_NE(other.ShellDelete("C:\\app"), 0);
  EXPECT_EQ(Read("C:\\app\\busy.dll"), "code");
  EXPECT_EQ(other.GetAttributes("C:\\app\\free.dll"), attr::Invalid);  // the shell went on with the rest
  EXPECT_EQ(other.RemoveDirectory("C:\\app"), err::DirNotEmpty);
  ASSERT_EQ(machine_.Unlock(Host("app/busy.dll")), err::Success);
  EXPECT_EQ(other.ShellDelete("C:\\app"), 0);
  EXPECT_EQ(other.GetAttributes("C:\\app"), attr::Invalid);
}

// Attributes are compared as whole values, so an extra or lost bit fails as surely as a wrong one.
TEST_F(HostFilesTest, AttributesPersistAndReadOnlyProtects) {
  ASSERT_EQ(files_.CreateDirectory("C:\\made"), err::Success);
  EXPECT_EQ(files_.GetAttributes("C:\\made"), attr::Directory);
  uint32_t a = files_.GetAttributes("C:\\made");
  ASSERT_EQ(files_.SetAttributes("C:\\made", a | attr::NotContentIndexed), err::Success);
  {
    // A new Machine on the same directory has to read the attributes from disk, which shows that
    // they were stored and not just remembered by the first object.
    Machine again(machine_.Directory());
    HostFileSystem other(again, "C:\\");
    EXPECT_EQ(other.GetAttributes("C:\\MADE"), attr::Directory | attr::NotContentIndexed);
  }
  Write("C:\\made\\ro.txt", "keep");
  ASSERT_EQ(files_.SetAttributes("C:\\made\\ro.txt", attr::ReadOnly), err::Success);
  // SetAttributes replaces the whole set: the Archive bit that the new file had is gone.
  EXPECT_EQ(files_.GetAttributes("C:\\made\\ro.txt"), attr::ReadOnly);
  EXPECT_EQ(files_.DeleteFile("C:\\made\\ro.txt"), err::AccessDenied);
  std::unique_ptr<IFile> file;
  EXPECT_EQ(files_.OpenFile("C:\\made\\ro.txt", FileAccess::Write, 0, FileDisposition::OpenExisting, file),
            err::AccessDenied);
  // Normal stands for no other attribute being set, so this clears ReadOnly.
  ASSERT_EQ(files_.SetAttributes("C:\\made\\ro.txt", attr::Normal), err::Success);
  EXPECT_EQ(files_.GetAttributes("C:\\made\\ro.txt"), attr::Normal);
  // Moving carries the attributes; a new file of an old name starts afresh.
  ASSERT_EQ(files_.MoveFile("C:\\made", "C:\\renamed"), err::Success);
  EXPECT_EQ(files_.GetAttributes("C:\\renamed"), attr::Directory | attr::NotContentIndexed);
  // The folder that had this name took its record along when it moved, so the new one has the
  // Directory bit alone.
  ASSERT_EQ(files_.CreateDirectory("C:\\made"), err::Success);
  EXPECT_EQ(files_.GetAttributes("C:\\made"), attr::Directory);
  // A file deleted outside the machine leaves its record behind; a new file
  // of that name does not take it over.
  Write("C:\\made\\gone.txt", "x");
  ASSERT_EQ(files_.SetAttributes("C:\\made\\gone.txt", attr::ReadOnly | attr::Hidden), err::Success);
  // Removed behind the machine's back, so no code of its own could drop the record. Were the old
  // ReadOnly still in force, the Write below would be denied.
  ASSERT_EQ(std::remove(Host("made/gone.txt").c_str()), 0);
  Write("C:\\made\\gone.txt", "y");
  EXPECT_EQ(files_.GetAttributes("C:\\made\\gone.txt"), attr::Archive);
  EXPECT_EQ(Read("C:\\made\\gone.txt"), "y");
}

// Copying and moving replace an existing file, but files and folders are not interchangeable: each
// deletion call refuses the other kind.
TEST_F(HostFilesTest, CopyMoveAndDeleteRules) {
  Write("C:\\a.txt", "A");
  Write("C:\\b.txt", "B");
  ASSERT_EQ(files_.CopyFile("C:\\a.txt", "C:\\b.txt"), err::Success);
  EXPECT_EQ(Read("C:\\b.txt"), "A");
  EXPECT_EQ(files_.CopyFile("C:\\missing.txt", "C:\\c.txt"), err::FileNotFound);
  EXPECT_EQ(files_.CopyFile("C:\\a.txt", "C:\\no\\c.txt"), err::PathNotFound);
  ASSERT_EQ(files_.MoveFile("C:\\b.txt", "C:\\a.txt"), err::Success);  // replaces
  EXPECT_EQ(files_.GetAttributes("C:\\b.txt"), attr::Invalid);
  ASSERT_EQ(files_.CreateDirectory("C:\\d"), err::Success);
  EXPECT_EQ(files_.MoveFile("C:\\a.txt", "C:\\d"), err::AccessDenied);  // never replaces a folder
  EXPECT_EQ(files_.DeleteFile("C:\\d"), err::AccessDenied);
  EXPECT_EQ(files_.RemoveDirectory("C:\\a.txt"), 267u);
  Write("C:\\d\\inside.txt", "i");
  EXPECT_EQ(files_.RemoveDirectory("C:\\d"), err::DirNotEmpty);
  ASSERT_EQ(files_.DeleteFile("C:\\d\\inside.txt"), err::Success);
  EXPECT_EQ(files_.RemoveDirectory("C:\\d"), err::Success);
  // Ignoring case, source and target are the same file, so the rule of replacing the target must
  // not delete it first.
  ASSERT_EQ(files_.MoveFile("C:\\a.txt", "C:\\A.TXT"), err::Success);  // a change of case only
  EXPECT_EQ(Names("C:\\a.txt"), (std::vector<std::string>{"A.TXT"}));
}

// Results come sorted whatever the order of creation, and a search replaces the previous content
// of the list it is given.
TEST_F(HostFilesTest, FindFilesOrderAndDots) {
  ASSERT_EQ(files_.CreateDirectory("C:\\list"), err::Success);
  for (const char* name : {"b.dll", "A.dll", "c.txt", "_x.dll"}) Write(std::string("C:\\list\\") + name, "x");
  ASSERT_EQ(files_.CreateDirectory("C:\\list\\Sub"), err::Success);
  // NTFS orders upper-cased names: "_" (0x5F) comes after every letter.
  EXPECT_EQ(Names("C:\\list\\*"), (std::vector<std::string>{".", "..", "A.dll", "b.dll", "c.txt", "Sub", "_x.dll"}));
  // By the Windows rule "*.*" also matches names without a dot, so Sub, "." and ".." count: five
  // entries made here plus two.
  EXPECT_EQ(Names("C:\\list\\*.*").size(), 7u);
  EXPECT_EQ(Names("C:\\list\\*.DLL"), (std::vector<std::string>{"A.dll", "b.dll", "_x.dll"}));
  EXPECT_EQ(Names("C:\\list\\c.txt"), (std::vector<std::string>{"c.txt"}));
  // An existing folder without a match gives FileNotFound; a missing folder gives PathNotFound.
  EXPECT_EQ(Names("C:\\list\\*.exe", err::FileNotFound), (std::vector<std::string>{}));
  EXPECT_EQ(Names("C:\\nolist\\*", err::PathNotFound), (std::vector<std::string>{}));
  // The drive root has no dot entries.
  auto root = Names("C:\\*");
  ASSERT_FALSE(root.empty());
  // Looking at the first name is enough, as "." sorts ahead of ordinary names in the listing
  // above.
  EXPECT_NE(root[0], ".");
  std::vector<FindData> entries;
  ASSERT_EQ(files_.FindFiles("C:\\list\\Sub*", entries), err::Success);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].attributes, attr::Directory);
  ASSERT_EQ(files_.FindFiles("C:\\list\\c.txt", entries), err::Success);
  EXPECT_EQ(entries[0].size, 1);
  EXPECT_EQ(entries[0].attributes, attr::Archive);
}

// Unlike DeleteFile and RemoveDirectory, the shell deletion takes whole trees, patterns and
// read-only files.
TEST_F(HostFilesTest, ShellDeleteTreesAndPatterns) {
  ASSERT_EQ(files_.CreateDirectory("C:\\t"), err::Success);
  ASSERT_EQ(files_.CreateDirectory("C:\\t\\deep"), err::Success);
  Write("C:\\t\\deep\\ro.txt", "x");
  ASSERT_EQ(files_.SetAttributes("C:\\t\\deep\\ro.txt", attr::ReadOnly), err::Success);
  Write("C:\\t\\one.log", "x");
  Write("C:\\t\\two.log", "x");
  EXPECT_EQ(files_.ShellDelete("C:\\t\\*.log"), 0);
  EXPECT_EQ(Names("C:\\t\\*"), (std::vector<std::string>{".", "..", "deep"}));
  EXPECT_EQ(files_.ShellDelete("C:\\t\\*.log"), 0);  // nothing left to match
  EXPECT_EQ(files_.ShellDelete("C:\\t"), 0);          // read-only files go too
  EXPECT_EQ(files_.GetAttributes("C:\\t"), attr::Invalid);
  // A plain name that is missing is an error, whereas a pattern without matches, as above, is a
  // success.
  EXPECT_EQ(files_.ShellDelete("C:\\t"), static_cast<int>(err::FileNotFound));
}

TEST_F(HostFilesTest, TempFilesAndKnownFolders) {
  std::string temp;
  ASSERT_EQ(files_.GetTempDirectory(temp), err::Success);
  // Callers append names directly to this folder, as the prefix check below does, so the final
  // backslash is part of the contract.
  EXPECT_EQ(temp.back(), '\\');
  std::string first, second;
  ASSERT_EQ(files_.CreateTempFile(temp, "VTX", first), err::Success);
  ASSERT_EQ(files_.CreateTempFile(temp, "VT", second), err::Success);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind(temp + "VTX", 0), 0u) << first;
  // The call makes the file and does not merely propose a name; the file exists and is empty.
  EXPECT_EQ(files_.GetAttributes(first), attr::Archive);
  EXPECT_EQ(Read(second), "");
  std::string none;
  EXPECT_EQ(files_.CreateTempFile("C:\\missing", "VT", none), 267u);

  struct Case {
    platform::KnownFolder folder;
    // The path told to a 32-bit process, which is why Program Files has the "(x86)" ending.
    const char* wow64;
  } cases[] = {{platform::KnownFolder::ProgramFiles, "C:\\Program Files (x86)"},
               // What Windows tells a 32-bit process; its accesses are redirected.
               {platform::KnownFolder::System, "C:\\Windows\\system32"},
               {platform::KnownFolder::CommonPrograms, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
               {platform::KnownFolder::CommonDocuments, "C:\\Users\\Public\\Documents"},
               {platform::KnownFolder::CommonAppData, "C:\\ProgramData"},
               {platform::KnownFolder::Windows, "C:\\Windows"}};
  for (const auto& c : cases) {
    std::string path;
    ASSERT_EQ(files_.GetKnownFolder(c.folder, path), err::Success);
    EXPECT_EQ(path, c.wow64);
    // Masked because just being a folder matters here; other attributes may be set.
    EXPECT_EQ(files_.GetAttributes(path) & attr::Directory, attr::Directory) << path << " exists";
  }
}

TEST_F(HostFilesTest, Kernel32StatesTheProfileVersion) {
  EXPECT_EQ(files_.GetVersionString("C:\\Windows\\System32\\kernel32.dll", "ProductVersion"), "6.1.7601");
  // A bare name finds the system's file although the current folder is C:\, which has no
  // kernel32.dll.
  EXPECT_EQ(files_.GetVersionString("kernel32.dll", "ProductVersion"), "6.1.7601");
  EXPECT_EQ(files_.GetVersionString("kernel32.dll", "FileDescription"), "Windows NT BASE API Client DLL");
  EXPECT_EQ(files_.GetVersionString("kernel32.dll", "NoSuchString"), "");
  Profile p = machine_.GetProfile();
  p.windowsVersion = "10.0.19045";
  ASSERT_EQ(machine_.SetProfile(p), err::Success);
  // The same files_ object must follow the changed profile, in both system folders; an answer kept
  // from the calls above would still say 6.1.7601.
  EXPECT_EQ(files_.GetVersionString("C:\\Windows\\SysWOW64\\kernel32.dll", "ProductVersion"), "10.0.19045");
  EXPECT_EQ(files_.GetVersionString("C:\\Windows\\System32\\kernel32.dll", "ProductVersion"), "10.0.19045");
  // Files without a version resource, or no image at all, give nothing.
  WriteHost("notpe.dll", "MZ but nothing else");
  EXPECT_EQ(files_.GetVersionString("C:\\notpe.dll", "ProductVersion"), "");
  EXPECT_EQ(files_.GetVersionString("C:\\missing.dll", "ProductVersion"), "");
}

// Marking a path merely records it in the registry; Restart carries the deletions out and clears
// the record.
TEST_F(HostFilesTest, DeleteAtRestartIsRecordedAndAppliedByRestart) {
  ASSERT_EQ(files_.CreateDirectory("C:\\Old"), err::Success);
  Write("C:\\Old\\Setup.exe", "x");
  ASSERT_EQ(machine_.Lock(Host("Old/Setup.exe")), err::Success);
  // The file is marked before its folder, and the list keeps that order, so the folder is empty
  // when its own turn comes.
  ASSERT_EQ(files_.MarkDeleteAtRestart("c:\\old\\setup.exe"), err::Success);
  ASSERT_EQ(files_.MarkDeleteAtRestart("C:\\old"), err::Success);
  HostRegistry registry(machine_);
  std::unique_ptr<platform::IRegKey> key;
  ASSERT_EQ(registry.OpenKey(Machine::kSessionManagerKey, platform::RegAccess::Read, platform::RegView::Wide64, key),
            err::Success);
  platform::RegValue value;
  ASSERT_EQ(key->QueryValue("PendingFileRenameOperations", value), err::Success);
  EXPECT_EQ(value.type, platform::RegType::MultiString);
  EXPECT_EQ(value.lines, (std::vector<std::string>{"\\??\\C:\\Old\\Setup.exe", "", "\\??\\C:\\Old", ""}));
  // Being marked does not lift the lock: the file cannot be deleted until the restart.
  EXPECT_EQ(files_.DeleteFile("C:\\Old\\Setup.exe"), err::SharingViolation);

  auto report = machine_.Restart();  // the lock ends with the programs, then the deletions run
  EXPECT_EQ(report.size(), 2u);
  EXPECT_EQ(files_.GetAttributes("C:\\Old"), attr::Invalid);
  // Asked through the key opened before the restart: the whole value is gone, so a second restart
  // would not repeat the deletions.
  EXPECT_EQ(key->QueryValue("PendingFileRenameOperations", value), err::FileNotFound);
  EXPECT_TRUE(machine_.Locks().empty());

  Profile p = machine_.GetProfile();
  p.admin = "no";
  ASSERT_EQ(machine_.SetProfile(p), err::Success);
  // C:\x was never made, yet the answer is AccessDenied: without administrator rights the call is
  // refused whether or not the path exists.
  EXPECT_EQ(files_.MarkDeleteAtRestart("C:\\x"), err::AccessDenied);
}

}  // namespace
}  // namespace vt::host
