// The built feedback service carries its manifest and string 120 in every shipped language.
#include <gtest/gtest.h>

#include <set>

#include "shared/service_host/win/testing/string_resources.h"

namespace brivo::host::testing {
namespace {

TEST(FeedbackServiceResources, DescriptionInEveryShippedLanguage) {
  const brivo::win::UniqueModule program = LoadProgramResources(PROGRAM_PATH);
  ASSERT_TRUE(program) << ::GetLastError();
  const HMODULE exe = program.get();
  std::set<std::wstring> texts;
  for (LANGID language : kShippedLanguages) {
    const std::wstring text = LoadStringIn(exe, 120, language);
    EXPECT_GT(text.size(), 40u) << "language " << language;
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), std::size(kShippedLanguages));  // each one its own translation
  EXPECT_EQ(LoadStringIn(exe, 120, 1033),
            L"Brivo Player Feedback Service sends anonymous usage data to Velmont to help "
            L"improve Brivo Player.");
  // The lookup is exact: a language that is not shipped finds nothing.
  EXPECT_TRUE(LoadStringIn(exe, 120, 1034).empty());
  EXPECT_TRUE(HasManifest(exe));
}

}  // namespace
}  // namespace brivo::host::testing
