// Shell links of the host machine: .lnk files that an independent reader of
// the format (lnkinfo, Debian's liblnk-utils) reads back with their target,
// arguments, working folder and icon; the application identity in the
// property store; and the localised names in desktop.ini.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/common/utf.h"
#include "platform/host/host_services.h"
#include "support/host/test_machine.h"

namespace vt::host {
namespace {

namespace err = platform::err;

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The value of a "Name : value" line of lnkinfo's output.
std::string Field(const std::string& output, const std::string& name) {
  size_t at = output.find("\t" + name);
  if (at == std::string::npos) return "<no " + name + ">";
  size_t colon = output.find(':', at);
  size_t end = output.find('\n', colon);
  std::string value = output.substr(colon + 1, end - colon - 1);
  return value.substr(value.find_first_not_of(" \t"));
}

std::string HostText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string FromUtf16(const std::string& bytes) {
  std::u16string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
  return utf::Utf16ToUtf8(text);
}

TEST(HostShellLink, LnkinfoReadsTargetArgumentsFolderAndIcon) {
  test::TemporaryMachine temp;
  HostFileSystem files(temp.machine());
  ASSERT_EQ(files.CreateDirectory("C:\\Menu"), err::Success);
  struct Case {
    platform::ShellLink link;
    const char* file;
  } cases[] = {
      {{"C:\\Program Files\\Vantrel\\Demos\\Démo Center.exe", "/start \"a b\"", "C:\\Program Files\\Vantrel\\Demos\\",
        "C:\\Program Files\\Vantrel\\Demos\\app.ico", 2, "Components_15_2_Demo_Center_15_2"},
       "C:\\Menu\\Demo Center.lnk"},
      {{"C:\\Program Files\\Vantrel\\", "", "C:\\Program Files\\Vantrel\\", "", 0, ""}, "C:\\Menu\\Sources.lnk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    platform::ShellLinkResult result = files.SaveShellLink(c.file, c.link);
    ASSERT_EQ(result.stage, platform::ShellLinkResult::Stage::Saved);
    const std::string host = files.HostPath(c.file);
    const std::string output = RunCommand("lnkinfo '" + host + "' 2>&1");
    ASSERT_NE(output.find("Windows Shortcut information"), std::string::npos) << output;
    EXPECT_EQ(Field(output, "Local path"), c.link.target) << output;
    if (!c.link.arguments.empty()) {
      EXPECT_EQ(Field(output, "Command line arguments"), c.link.arguments) << output;
    }
    EXPECT_EQ(Field(output, "Working directory"), c.link.workingDirectory) << output;
    if (!c.link.iconFile.empty()) {
      EXPECT_EQ(Field(output, "Icon location"), c.link.iconFile) << output;
      EXPECT_EQ(Field(output, "Icon index"), std::to_string(c.link.iconIndex)) << output;
    }
    // The identity: a UTF-16 string of the property store block.
    const std::string bytes = HostText(host);
    std::string wide;
    for (char ch : c.link.appUserModelId) wide += std::string(1, ch) + '\0';
    EXPECT_EQ(!c.link.appUserModelId.empty() && bytes.find(wide) != std::string::npos,
              !c.link.appUserModelId.empty());
    EXPECT_EQ(bytes.find("1SPS") != std::string::npos, !c.link.appUserModelId.empty());
  }
}

TEST(HostShellLink, LocalisedNamesLiveInDesktopIni) {
  test::TemporaryMachine temp;
  HostFileSystem files(temp.machine());
  ASSERT_EQ(files.CreateDirectory("C:\\Menu"), err::Success);
  const std::string ini = files.HostPath("C:\\Menu\\desktop.ini");
  ASSERT_EQ(files.SetLocalizedName("C:\\Menu\\Demo Source Code.lnk", "C:\\App\\setup.exe", 101), err::Success);
  ASSERT_EQ(files.SetLocalizedName("C:\\Menu\\Tools.lnk", "C:\\App\\setup.exe", 102), err::Success);
  ASSERT_EQ(files.SetLocalizedName("C:\\Menu\\Demo Source Code.lnk", "C:\\App2\\setup.exe", 101), err::Success);
  EXPECT_EQ(FromUtf16(HostText(ini)),
            "[LocalizedFileNames]\r\nDemo Source Code.lnk=@C:\\App2\\setup.exe,-101\r\n"
            "Tools.lnk=@C:\\App\\setup.exe,-102\r\n");
  EXPECT_EQ(files.GetAttributes("C:\\Menu\\desktop.ini"), platform::attr::Hidden | platform::attr::System);
  ASSERT_EQ(files.RemoveLocalizedName("C:\\Menu\\Demo Source Code.lnk"), err::Success);
  EXPECT_EQ(FromUtf16(HostText(ini)), "[LocalizedFileNames]\r\nTools.lnk=@C:\\App\\setup.exe,-102\r\n");
  // The last entry gone, so is the file: it would keep the folder.
  ASSERT_EQ(files.RemoveLocalizedName("C:\\Menu\\Tools.lnk"), err::Success);
  EXPECT_EQ(files.GetAttributes("C:\\Menu\\desktop.ini"), platform::attr::Invalid);
}

}  // namespace
}  // namespace vt::host
