#pragma once

#include "core/appconfig.h"
#include "core/cloudlogin.h"
#include "core/globals.h"

// The shared pool, the configuration and the cloud login, each published through its accessor
// for its life, in the order they depend on each other. The application's ProcessObjects holds
// these between its log and its registry; test programs, fuzz targets and benches, which run
// without the application, hold them here.
struct SharedObjects
{
    Published<juce::ThreadPool> pool { threadPool, 4 };
    Published<AppConfig> configuration { appConfig, appConfigFile };
    Published<CloudLogin> login { cloudLogin, *configuration };
};
