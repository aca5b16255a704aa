/*
 * Exercises the host machine's registry through HostRegistry and its key handles, and through the
 * parser and serializer of the text store underneath. The tests share no state: those that touch a
 * machine build a TemporaryMachine, fill it through Create and read it back through Exists or an
 * opened key. Where persistence matters, a second Machine is opened on the same directory, so
 * results must come from the files and not from memory. The later tests turn to leftover temporary
 * files, refused writes, damaged text, and processes that write at once or are killed.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/host/host_services.h"
#include "platform/host/registry_store.h"
#include "support/host/test_machine.h"

namespace vt::host {
namespace {

namespace err = platform::err;
using platform::IRegKey;
using platform::RegAccess;
using platform::RegType;
using platform::RegValue;
using platform::RegView;

Profile MakeProfile(bool wow64) {
  Profile p;
  p.wow64 = wow64;
  return p;
}

// Reports a failure without stopping the test, because a fatal gtest assertion cannot be used in a
// function that returns a value. Creating a path that already exists succeeds and gives a handle
// to it, which several tests use to reopen a parent after making its children.
std::unique_ptr<IRegKey> Create(HostRegistry& registry, const std::string& path, RegView view = RegView::Default) {
  std::unique_ptr<IRegKey> key;
  EXPECT_EQ(registry.CreateKey(path, view, key), err::Success) << path;
  return key;
}

// Any error counts as absent, so a false result alone does not tell a missing key from a denied or
// unreadable one.
bool Exists(HostRegistry& registry, const std::string& path, RegView view) {
  std::unique_ptr<IRegKey> key;
  return registry.OpenKey(path, RegAccess::Read, view, key) == err::Success;
}

TEST(HostRegistry, EveryValueTypeSurvivesTheStore) {
  test::TemporaryMachine temp;
  // The names and texts hold quotes, backslashes, a newline, a control character and commas, which
  // a line-based text store must escape. The empty string inside Multi must not end the list
  // early, and the empty list and empty bytes must keep their types.
  std::vector<std::pair<std::string, RegValue>> values = {
      {"", RegValue::String("default value")},
      {"Quoted \"name\"", RegValue::String("C:\\Program Files\\Vantrel\\ \"q\" \n line\ttab \x01 \xC3\xA9")},
      {"Expand", RegValue::Expand("%SystemRoot%\\system32")},
      {"Zero", RegValue::Dword(0)},
      {"Max", RegValue::Dword(0xFFFFFFFFu)},
      {"Multi", RegValue::Multi({"\\??\\C:\\a", "", "with,comma \"q\""})},
      {"EmptyMulti", RegValue::Multi({})},
      {"Binary", RegValue::Binary({0x00, 0xFF, 0x10})},
      {"EmptyBinary", RegValue::Binary({})},
  };
  // The number needs more than 32 bits: a store that cut it to a Dword would give back 0x89ABCDEF.
  RegValue qword;
  qword.type = RegType::Qword;
  qword.number = 0x123456789ABCDEFull;
  values.push_back({"Qword", qword});
  {
    HostRegistry registry(temp.machine());
    // The bracket and the percent sign both have a meaning in the store's key lines. Unless the
    // percent sign is itself escaped, "%20" would come back as a space.
    auto key = Create(registry, "SOFTWARE\\Vantrel\\Odd]Name%20\\Key");
    for (const auto& [name, value] : values) ASSERT_EQ(key->SetValue(name, value), err::Success) << name;
  }
  // A second machine object reads the file afresh, as another process would.
  Machine again(temp.directory());
  HostRegistry registry(again);
  std::unique_ptr<IRegKey> key;
  // Opened in another letter case than it was created in, since key lookup ignores case.
  ASSERT_EQ(registry.OpenKey("software\\VANTREL\\odd]name%20\\key", RegAccess::Read, RegView::Default, key),
            err::Success);
  for (const auto& [name, expected] : values) {
    RegValue got;
    ASSERT_EQ(key->QueryValue(name, got), err::Success) << name;
    // All fields are compared whatever the type, so those a type does not use must come back as
    // they were left in the original value.
    EXPECT_EQ(got.type, expected.type) << name;
    EXPECT_EQ(got.text, expected.text) << name;
    EXPECT_EQ(got.lines, expected.lines) << name;
    EXPECT_EQ(got.number, expected.number) << name;
    EXPECT_EQ(got.bytes, expected.bytes) << name;
  }
  std::vector<std::string> names;
  ASSERT_EQ(key->EnumValues(names), err::Success);
  // Fatal on a mismatch, because the next check indexes into the list.
  ASSERT_EQ(names.size(), values.size());
  EXPECT_EQ(names[1], "Quoted \"name\"");  // creation order
  RegValue missing;
  EXPECT_EQ(key->QueryValue("nope", missing), err::FileNotFound);
  // The value does not exist either, yet the answer is not FileNotFound: the handle's access is
  // checked before the name is looked up.
  EXPECT_EQ(key->DeleteValue("nope"), err::AccessDenied);  // opened for reading
}

TEST(HostRegistry, ViewsOfAWow64Machine) {
  test::TemporaryMachine temp(MakeProfile(true));
  HostRegistry registry(temp.machine());
  // The same SOFTWARE\Vantrel parent is used through both views. The default view puts Thirty
  // under Wow6432Node, while Wide64 puts Sixty at the literal path.
  Create(registry, "SOFTWARE\\Vantrel\\Thirty", RegView::Default);
  Create(registry, "SOFTWARE\\Vantrel\\Sixty", RegView::Wide64);
  Create(registry, "SYSTEM\\Shared", RegView::Default);
  struct Case {
    const char* path;
    RegView view;
    bool exists;
  } cases[] = {
      {"SOFTWARE\\Wow6432Node\\Vantrel\\Thirty", RegView::Wide64, true},
      {"SOFTWARE\\Vantrel\\Thirty", RegView::Wide64, false},
      {"SOFTWARE\\Vantrel\\Thirty", RegView::Default, true},
      {"SOFTWARE\\Wow6432Node\\Vantrel\\Thirty", RegView::Default, true},  // the node itself is not doubled
      {"SOFTWARE\\Vantrel\\Sixty", RegView::Wide64, true},
      {"SOFTWARE\\Vantrel\\Sixty", RegView::Default, false},
      {"SYSTEM\\Shared", RegView::Wide64, true},  // only SOFTWARE is redirected
  };
  for (const auto& c : cases) EXPECT_EQ(Exists(registry, c.path, c.view), c.exists) << c.path;
  // Through the default view this removes only the redirected Wow6432Node\Vantrel branch, so Sixty
  // must outlive it.
  EXPECT_EQ(registry.DeleteTree("SOFTWARE\\Vantrel", RegView::Default), err::Success);
  EXPECT_TRUE(Exists(registry, "SOFTWARE\\Vantrel\\Sixty", RegView::Wide64));
  EXPECT_FALSE(Exists(registry, "SOFTWARE\\Vantrel", RegView::Default));
}

// With wow64 off both views reach the same key, and no Wow6432Node branch may appear as a side
// effect.
TEST(HostRegistry, ViewsOfA32BitMachineAreOneTree) {
  test::TemporaryMachine temp(MakeProfile(false));
  HostRegistry registry(temp.machine());
  Create(registry, "SOFTWARE\\Vantrel\\Key", RegView::Default);
  EXPECT_TRUE(Exists(registry, "SOFTWARE\\Vantrel\\Key", RegView::Wide64));
  EXPECT_FALSE(Exists(registry, "SOFTWARE\\Wow6432Node\\Vantrel\\Key", RegView::Wide64));
}

TEST(HostRegistry, TreesSubkeysAndDeletedHandles) {
  test::TemporaryMachine temp;
  HostRegistry registry(temp.machine());
  // The last path also creates the missing levels gamma and deep, so Fam ends up with three direct
  // subkeys.
  for (const char* sub : {"beta", "Alpha", "gamma\\deep\\deeper"}) Create(registry, std::string("SOFTWARE\\Fam\\") + sub);
  auto family = Create(registry, "SOFTWARE\\Fam");
  std::vector<std::string> names;
  ASSERT_EQ(family->EnumSubkeys(names), err::Success);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  auto deep = Create(registry, "SOFTWARE\\Fam\\gamma\\deep");
  ASSERT_EQ(deep->SetValue("v", RegValue::Dword(1)), err::Success);
  // The delete takes the whole branch although deep is still open. That handle stays usable as an
  // object but answers KeyDeleted from then on, while a new open by path gives FileNotFound.
  EXPECT_EQ(registry.DeleteTree("software\\fam\\GAMMA", RegView::Default), err::Success);
  EXPECT_EQ(registry.DeleteTree("SOFTWARE\\Fam\\gamma", RegView::Default), err::FileNotFound);
  RegValue v;
  EXPECT_EQ(deep->QueryValue("v", v), err::KeyDeleted);
  EXPECT_EQ(deep->SetValue("v", RegValue::Dword(2)), err::KeyDeleted);
  // The vector still holds the three earlier names, so enumeration must replace its contents
  // rather than append.
  ASSERT_EQ(family->EnumSubkeys(names), err::Success);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta"}));
  std::unique_ptr<IRegKey> key;
  EXPECT_EQ(registry.OpenKey("SOFTWARE\\Fam\\gamma", RegAccess::Read, RegView::Default, key), err::FileNotFound);
}

TEST(HostRegistry, SubkeysComeInTheOrderOfUpperCasedNames) {
  test::TemporaryMachine temp;
  HostRegistry registry(temp.machine());
  auto parent = Create(registry, "SOFTWARE\\Order");
  // Created out of order on purpose. Comparing lower-cased names would fail here: '_' (0x5F) sorts
  // before 'b' (0x62), which would put "a_b" ahead of "ab".
  for (const char* name : {"\xC3\xA4rger", "a_b", "B", "ab", "Z"})
    Create(registry, std::string("SOFTWARE\\Order\\") + name);
  // Upper-cased: "AB" before "A_B" ('B' 0x42, '_' 0x5F), "Z" before "ÄRGER".
  std::vector<std::string> names;
  ASSERT_EQ(parent->EnumSubkeys(names), err::Success);
  EXPECT_EQ(names, (std::vector<std::string>{"ab", "a_b", "B", "Z", "\xC3\xA4rger"}));
  // The order survives the store.
  Machine again(temp.directory());
  HostRegistry other(again);
  std::unique_ptr<IRegKey> key;
  ASSERT_EQ(other.OpenKey("SOFTWARE\\ORDER", RegAccess::Read, RegView::Default, key), err::Success);
  ASSERT_EQ(key->EnumSubkeys(names), err::Success);
  EXPECT_EQ(names, (std::vector<std::string>{"ab", "a_b", "B", "Z", "\xC3\xA4rger"}));
}

TEST(HostRegistry, WritersSweepTheTemporaryFilesOfKilledWriters) {
  test::TemporaryMachine temp;
  // A process that has ended, as a writer killed halfway would have.
  pid_t gone = ::fork();
  // The child leaves at once without running any test code. Its parent then waits for it, because
  // an ended child that has not been reaped still occupies its process id and could pass for a
  // live writer.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string dir = temp.directory();
  // The names carry the writer's process id and then a number. Only the id decides the expected
  // result: this test's own process is alive, so its file must stay.
  struct Leftover {
    std::string file;
    bool swept;
  } leftovers[] = {
      {dir + "/registry.reg.tmp." + std::to_string(gone) + ".3", true},
      {dir + "/registry.reg.tmp." + std::to_string(::getpid()) + ".999", false},  // a live writer's
      {dir + "/attributes.txt.tmp." + std::to_string(gone) + ".1", true},
      {dir + "/profile.ini.tmp." + std::to_string(gone) + ".1", true},
  };
  for (const auto& l : leftovers) {
    FILE* f = fopen(l.file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("[half written", f);
    fclose(f);
  }
  HostRegistry registry(temp.machine());
  // One write for each of the three stores follows: the registry here, then the attributes, then
  // the profile. The profile is set to its present value, and even that must sweep.
  Create(registry, "SOFTWARE\\Sweep");
  HostFileSystem files(temp.machine(), "C:\\");
  ASSERT_EQ(files.SetAttributes("C:\\Windows", platform::attr::Hidden), err::Success);
  ASSERT_EQ(temp.machine().SetProfile(temp.machine().GetProfile()), err::Success);
  for (const auto& l : leftovers) EXPECT_EQ(::access(l.file.c_str(), F_OK) != 0, l.swept) << l.file;
  ::unlink(leftovers[1].file.c_str());
}

TEST(HostRegistry, NonAdministratorsCannotWrite) {
  Profile p;
  p.admin = "no";
  test::TemporaryMachine temp(p);
  HostRegistry registry(temp.machine());
  std::unique_ptr<IRegKey> key;
  EXPECT_EQ(registry.CreateKey("SOFTWARE\\Vantrel", RegView::Default, key), err::AccessDenied);
  // SYSTEM exists on a fresh machine, as the read-only open below shows, so this refusal comes
  // from the requested access and not from a missing key.
  EXPECT_EQ(registry.OpenKey("SYSTEM", RegAccess::ReadWrite, RegView::Default, key), err::AccessDenied);
  EXPECT_EQ(registry.OpenKey("SYSTEM", RegAccess::Read, RegView::Default, key), err::Success);
}

// Text that parses must come back unchanged when the tree is written and
// read again; what cannot (a key name holding a backslash, a value of a
// type with a form of its own given as bytes, whose bytes the next write
// would drop) is damaged.
TEST(HostRegistry, OnlyTextThatSurvivesAWriteParses) {
  // The refused numbers 1, 2, 4, 7 and b are the Windows types for string, expandable string,
  // dword, multi-string and qword. Binary (3) and types without a form of their own keep their
  // bytes and parse.
  struct Case {
    const char* line;
    bool parses;
  } cases[] = {
      {"[SOFTWARE\\A%5CB]", false},     {"[SOFTWARE\\A%5cB]", false},     {"[SOFTWARE\\A%5DB%25]", true},
      {"\"v\"=hex(1):41,00", false},    {"\"v\"=hex(2):41,00", false},    {"\"v\"=hex(4):01,00,00,00", false},
      {"\"v\"=hex(7):41,00,00", false}, {"\"v\"=hex(b):01", false},       {"\"v\"=hex(0xb):01", false},
      {"\"v\"=hex(3):01,02", true},     {"\"v\"=hex(0):01", true},        {"\"v\"=hex(9):00,01", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A value line needs a key to belong to, so it gets a section line in front; a case that is
    // itself a key line stands alone.
    const std::string text = std::string(c.line[0] == '[' ? "" : "[SOFTWARE\\X]\n") + c.line + "\n";
    RegNode tree;
    std::string error;
    ASSERT_EQ(ParseRegistry(text, tree, error), c.parses) << error;
    if (!c.parses) continue;
    const std::string written = SerializeRegistry(tree);
    RegNode again;
    ASSERT_TRUE(ParseRegistry(written, again, error)) << error;
    // Compares the second writing with the first, not with the input, since the writer may spell
    // the same tree differently.
    EXPECT_EQ(SerializeRegistry(again), written);
  }
}

TEST(HostRegistry, DamagedStoreIsAnErrorNotAnEmptyRegistry) {
  test::TemporaryMachine temp;
  HostRegistry registry(temp.machine());
  Create(registry, "SOFTWARE\\Before");
  // Appends one bad line after intact content. The registry object already in use must notice the
  // changed file, and must refuse even the undamaged key and any new one.
  FILE* f = fopen((temp.directory() + "/registry.reg").c_str(), "a");
  fputs("\"orphan\"=bogus:1\n", f);
  fclose(f);
  std::unique_ptr<IRegKey> key;
  EXPECT_EQ(registry.OpenKey("SOFTWARE\\Before", RegAccess::Read, RegView::Default, key), err::InvalidData);
  EXPECT_EQ(registry.CreateKey("SOFTWARE\\After", RegView::Default, key), err::InvalidData);
}

// Two processes adding keys at the same time lose none; a process killed in
// the middle of its writes leaves a readable store.
TEST(HostRegistry, ConcurrentAndKilledWriters) {
  test::TemporaryMachine temp;
  const std::string dir = temp.directory();
  const int kKeys = 60;
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child opens its own Machine on the directory, so the two writers can only coordinate
      // through what is on disk.
      Machine machine(dir);
      HostRegistry registry(machine);
      // Failures are counted and passed on as the exit status, because a gtest failure recorded in
      // the child would not reach the parent.
      int failures = 0;
      for (int i = 0; i < kKeys; ++i) {
        std::unique_ptr<IRegKey> key;
        std::string path = "SOFTWARE\\Race\\P" + std::to_string(child) + "_" + std::to_string(i);
        if (registry.CreateKey(path, RegView::Default, key) != err::Success ||
            key->SetValue("i", RegValue::Dword(static_cast<uint32_t>(i))) != err::Success)
          ++failures;
      }
      // Ends the child without unwinding, so it neither runs the destructor of the parent's
      // temporary machine nor goes on into the remaining tests.
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  {
    Machine machine(dir);
    HostRegistry registry(machine);
    auto key = Create(registry, "SOFTWARE\\Race");
    std::vector<std::string> names;
    ASSERT_EQ(key->EnumSubkeys(names), err::Success);
    // The names differ by child and index, P0_0 to P1_59, so a write that overwrote the other
    // process's change would leave fewer than 120.
    EXPECT_EQ(names.size(), static_cast<size_t>(2 * kKeys));
  }

  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    Machine machine(dir);
    HostRegistry registry(machine);
    // Runs until the process is killed. Each round adds 2000 characters of payload, so the store
    // keeps growing while the parent waits.
    for (int i = 0;; ++i) {
      std::unique_ptr<IRegKey> key;
      registry.CreateKey("SOFTWARE\\Killed\\K" + std::to_string(i), RegView::Default, key);
      if (key) key->SetValue("payload", RegValue::String(std::string(2000, 'x')));
    }
  }
  usleep(300 * 1000);
  // SIGKILL cannot be caught, so the writer gets no chance to finish or tidy up. The wait after it
  // ensures that nothing is still writing when the store is read.
  kill(writer, SIGKILL);
  int status = 0;
  waitpid(writer, &status, 0);
  Machine machine(dir);
  HostRegistry registry(machine);
  std::unique_ptr<IRegKey> key;
  ASSERT_EQ(registry.OpenKey("SOFTWARE\\Killed", RegAccess::Read, RegView::Default, key), err::Success);
  std::vector<std::string> names;
  ASSERT_EQ(key->EnumSubkeys(names), err::Success);
  // How many keys were written depends on the speed of the machine, so only a lower bound is
  // checked.
  EXPECT_GT(names.size(), 1u);
  std::vector<std::string> race;
  std::unique_ptr<IRegKey> raceKey;
  ASSERT_EQ(registry.OpenKey("SOFTWARE\\Race", RegAccess::Read, RegView::Default, raceKey), err::Success);
  ASSERT_EQ(raceKey->EnumSubkeys(race), err::Success);
  // The keys of the earlier race must still all be there, 120 of them, after the killed writer's
  // many updates to the same store.
  EXPECT_EQ(race.size(), static_cast<size_t>(2 * kKeys));
}

}  // namespace
}  // namespace vt::host
