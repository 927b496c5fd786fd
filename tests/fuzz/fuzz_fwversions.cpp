// libFuzzer target: the reader of the cloud's firmware version list, on any answer body the
// cloud (or whoever answers in its place) may send, up to a few MiB; then what the firmware
// check does with each listed version. The sanitizers catch what the reader must never do.
//
// Inputs up to 4 MiB and the dictionary beside this file are the defaults, so a plain run
// (make fuzz) covers answers of the size the client accepts.

#include "services/fwupdatemanager.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#ifndef CORVALI_FUZZ_DICTIONARY
 #define CORVALI_FUZZ_DICTIONARY ""
#endif

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    static std::vector<std::string> added;
    static std::vector<char*> arguments;

    auto given = [&] (const char* flag)
    {
        for (int i = 1; i < *argc; ++i)
            if (std::strncmp ((*argv)[i], flag, std::strlen (flag)) == 0)
                return true;
        return false;
    };

    if (! given ("-max_len="))
        added.push_back ("-max_len=4194304");
    if (! given ("-dict=") && std::strlen (CORVALI_FUZZ_DICTIONARY) > 0)
        added.push_back (std::string ("-dict=") + CORVALI_FUZZ_DICTIONARY);

    // The program name first, then ours, then the caller's, so that the caller's corpus
    // folders stay positional arguments at the end.
    arguments.push_back ((*argv)[0]);
    for (auto& a : added)
        arguments.push_back (&a[0]);
    for (int i = 1; i < *argc; ++i)
        arguments.push_back ((*argv)[i]);
    arguments.push_back (nullptr);

    *argc = (int) arguments.size() - 1;
    *argv = arguments.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto versions = FwUpdateManager::readVersionList (data, size);

    juce::String newest;
    for (auto& version : versions)
        if (FwUpdateManager::isPlainVersion (version) && FwUpdateManager::compareVersions (newest, version) > 0)
            newest = version;

    // Only a plain version may ever name a cache file.
    if (newest.isNotEmpty() && ! FwUpdateManager::isPlainVersion (newest))
        std::abort();

    return 0;
}
