// Error numbers in messages and their texts, on the backend the tests run on.
#include <gtest/gtest.h>

#include "base/error_words.h"
#include "platform/platform.h"
#include "support/recording_platform.h"

namespace vt::base {
namespace {

#ifdef _WIN32
constexpr bool kHost = false;
#else
constexpr bool kHost = true;
#endif

// Kinds of answer a backend gives for a code.
enum class Text {
  Exact,      // the text given (the same on both backends, or the host's own)
  System,     // the system's message table: some text, not checked word for word
  SameAs,     // the text of the Windows code given in `alias`
  None,       // no text: the number stays bare
};

struct Case {
  int64_t code;          // a Windows code (>= 0) or an HRESULT (< 0)
  const char* written;   // the number as the message writes it
  const char* hex;       // the hexadecimal form, or null
  Text host, win32;
  const char* text;      // for Exact
  uint32_t alias;        // for SameAs
};

const Case kCases[] = {
    // Windows error codes: the host's own words, the system's on Windows.
    {3, "3", nullptr, Text::Exact, Text::System, "A folder of the path does not exist.", 0},
    {2, "2", nullptr, Text::Exact, Text::System, "The file does not exist.", 0},
    {5, "5", nullptr, Text::Exact, Text::System, "Access was refused.", 0},
    {32, "32", nullptr, Text::Exact, Text::System, "Another process has the file open.", 0},
    {126, "126", nullptr, Text::Exact, Text::System, "A module (DLL) could not be found.", 0},
    {193, "193", nullptr, Text::Exact, Text::System, "The file is not a Windows program this system can run.", 0},
    {1314, "1314", nullptr, Text::Exact, Text::System, "The process lacks a privilege it needs.", 0},
    // A code no system knows stays a number.
    {0x3FFFFFF, "67108863", nullptr, Text::None, Text::None, nullptr, 0},
    // HRESULTs of the assembly cache and the runtime: the same words everywhere.
    {-2146234300, "-2146234300", "0x80131044", Text::Exact, Text::Exact,
     "The assembly has no strong name; the Global Assembly Cache takes only strong-named assemblies.", 0},
    {-2146234297, "-2146234297", "0x80131047", Text::Exact, Text::Exact,
     "The assembly name is not valid, or the file is not named like the assembly.", 0},
    {-2146234341, "-2146234341", "0x8013101B", Text::Exact, Text::Exact,
     "The assembly was built for a newer .NET runtime than the one loaded.", 0},
    {-2146232576, "-2146232576", "0x80131700", Text::Exact, Text::Exact, "The .NET runtime could not be loaded.", 0},
    {-2146233054, "-2146233054", "0x80131522", Text::Exact, Text::Exact, "A type could not be loaded.", 0},
    {-2146238463, "-2146238463", "0x80130001", Text::Exact, Text::Exact, "An error of the .NET runtime.", 0},
    // HRESULTs that carry a Windows code mean what the code means.
    {-2147024894, "-2147024894", "0x80070002", Text::SameAs, Text::SameAs, nullptr, 2},
    {-2147024864, "-2147024864", "0x80070020", Text::SameAs, Text::SameAs, nullptr, 32},
    {-2147024885, "-2147024885", "0x8007000B", Text::SameAs, Text::SameAs, nullptr, 11},
    // General COM failures.
    {-2147467259, "-2147467259", "0x80004005", Text::Exact, Text::System,
     "The operation failed without a more precise reason.", 0},
    {-2147467262, "-2147467262", "0x80004002", Text::Exact, Text::System,
     "The object does not offer the interface asked for.", 0},
    // An HRESULT nobody has a text for keeps its hexadecimal form.
    {-1610612735, "-1610612735", "0xA0000001", Text::None, Text::None, nullptr, 0},
};

TEST(ErrorWords, CodesAndResultsCarryTheirTexts) {
  test::ScopedRecordingPlatform platform;  // its system is the backend's
  for (const Case& c : kCases) {
    const Text kind = kHost ? c.host : c.win32;
    const std::string words = c.code >= 0 ? ErrorCodeWords(static_cast<uint32_t>(c.code))
                                          : ResultWords(static_cast<int32_t>(c.code));
    SCOPED_TRACE(words);
    const std::string number = c.written;
    const std::string head = number + " (" + (c.hex ? std::string(c.hex) + ": " : std::string());
    switch (kind) {
      case Text::Exact:
        EXPECT_EQ(words, head + c.text + ")");
        break;
      case Text::SameAs: {
        const std::string text = platform::System().ErrorText(c.alias);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(words, head + text + ")");
        break;
      }
      case Text::System: {
        ASSERT_GT(words.size(), head.size() + 2);
        EXPECT_EQ(words.substr(0, head.size()), head);
        EXPECT_EQ(words.back(), ')');
        // One line: the system's closing line break is gone.
        EXPECT_EQ(words.find_first_of("\r\n"), std::string::npos);
        EXPECT_NE(words[words.size() - 2], ' ');
        break;
      }
      case Text::None:
        EXPECT_EQ(words, c.hex ? number + " (" + c.hex + ")" : number);
        break;
    }
  }
}

TEST(ErrorWords, SuccessAndNoPlatformGiveBareNumbers) {
  {
    test::ScopedRecordingPlatform platform;
    EXPECT_EQ(ErrorCodeWords(0), "0");
    EXPECT_EQ(ResultWords(0), "0");
    EXPECT_EQ(ResultWords(1), "1");  // S_FALSE is no failure
  }
  // Before a platform is installed a message still gets its number.
  platform::Services saved = platform::Get();
  platform::Install(platform::Services{});
  EXPECT_EQ(ErrorCodeWords(3), "3");
  EXPECT_EQ(ResultWords(-2146234300), "-2146234300 (0x80131044)");
  platform::Install(saved);
}

}  // namespace
}  // namespace vt::base
