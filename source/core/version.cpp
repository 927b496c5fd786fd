/*
 * Defines the version string from the CORVALI_VERSION macro supplied by the build.
 */
#include "core/version.h"

const char* const applicationVersion = CORVALI_VERSION;
