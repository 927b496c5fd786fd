#pragma once

// The application's version, as the build gives it (the project version in CMakeLists.txt),
// for every part that shows or logs it.
extern const char* const applicationVersion;
