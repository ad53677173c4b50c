// The players' registry keys as the tests spell them out (not through the production constants,
// so that a changed key name shows up as a failing test).
#pragma once

#include <string>

namespace brivo::update::testing {

inline const std::string kAx = "Software\\Tessaline\\BrivoPlayerActiveX";
inline const std::string kPl = "Software\\Tessaline\\BrivoPlayerPlugin";

}  // namespace brivo::update::testing
