// The built update service carries its manifest, string 120 (service description) and string
// 110 (task description) in every shipped language.
#include <gtest/gtest.h>

#include <set>

#include "shared/service_host/win/testing/string_resources.h"

namespace brivo::host::testing {
namespace {

TEST(UpdateServiceResources, DescriptionsInEveryShippedLanguage) {
  const brivo::win::UniqueModule program = LoadProgramResources(PROGRAM_PATH);
  // A null module fails here and reports the Windows error code.
  ASSERT_TRUE(program) << ::GetLastError();
  const HMODULE exe = program.get();
  for (UINT id : {110u, 120u}) {
    std::set<std::wstring> texts;
    // Each string is loaded in every language of kShippedLanguages and collected in a set.
    for (LANGID language : kShippedLanguages) {
      const std::wstring text = LoadStringIn(exe, id, language);
      // Each text must be longer than 40 characters, so an empty or stub string fails.
      EXPECT_GT(text.size(), 40u) << "string " << id << " language " << language;
      texts.insert(text);
    }
    // Every language must give a distinct text, so a string copied untranslated into another
    // language is caught.
    EXPECT_EQ(texts.size(), std::size(kShippedLanguages)) << "string " << id;
  }
  // 1033 is US English; its text is pinned word for word.
  EXPECT_EQ(LoadStringIn(exe, 120, 1033),
            L"This service keeps your Velmont Brivo Player installation up to date with the "
            L"latest enhancements and security fixes.");
  EXPECT_EQ(LoadStringIn(exe, 110, 1033),
            L"This task keeps your Velmont Brivo Player installation up to date with the latest "
            L"enhancements and security fixes. If this task is disabled or removed, Velmont Brivo "
            L"Player will be unable to automatically secure your machine with the latest "
            L"security fixes.");
  EXPECT_TRUE(HasManifest(exe));
}

}  // namespace
}  // namespace brivo::host::testing
