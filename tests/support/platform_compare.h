// What the platform's lstrcmpiA answers beyond ASCII, for tests on every target.
#pragma once

namespace xmlsift_test {

// The own layer folds ASCII letters only. The system's lstrcmpiA on Windows
// folds the letters of the user's code page too: capital and small e acute
// (0xC9, 0xE9 in Windows-1252) are equal there.
#if defined(_WIN32)
inline constexpr int CapitalVersusSmallEAcute = 0;
#else
inline constexpr int CapitalVersusSmallEAcute = -1;
#endif

}  // namespace xmlsift_test
