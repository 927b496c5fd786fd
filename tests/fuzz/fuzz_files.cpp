// libFuzzer target: the configuration file and a loudspeaker's device file, both written by
// this application but open to hand edits and to anything else that writes there. The input
// is the whole file; the sanitizers catch what loading must never do.

#include "core/appconfig.h"
#include "fuzzsupport.h"

#include <cstdint>
#include <cstdlib>

namespace
{
    // The file holds exactly the bytes (replaceWithData would delete it for none).
    bool writeFile (const juce::File& file, const uint8_t* data, size_t size)
    {
        juce::FileOutputStream out (file);
        return out.openedOk() && out.setPosition (0) && out.truncate().wasOk()
               && (size == 0 || out.write (data, size));
    }

    struct Target
    {
        juce::File folder;
        AppConfig* config = nullptr;
        Loudspeaker* loudspeaker = nullptr;
    };

    Target& target()
    {
        static Target& t = *[]
        {
            auto* made = new Target(); // lives until exit, for the clean-up below
            fuzzsupport::silenceLog();
            made->folder = juce::File::createTempFile ("corvali-fuzz-files");
            made->folder.createDirectory();
            made->config = new AppConfig (made->folder.getChildFile ("AppConfig.txt"));
            made->loudspeaker = fuzzsupport::makeQuietLoudspeaker();
            std::atexit ([] { target().folder.deleteRecursively(); });
            return made;
        }();
        return t;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& t = target();
    const auto file = t.folder.getChildFile ("input.json");
    if (! writeFile (file, data, size))
        std::abort();

    // The configuration: loaded, then written and loaded back to the same values.
    const juce::File configFile = t.config->getFile();
    if (! writeFile (configFile, data, size))
        std::abort();

    if (t.config->load())
    {
        const auto loaded = t.config->get();
        if (! configFile.replaceWithText (AppConfig::toFileText (loaded)) || ! t.config->load())
            std::abort();

        const auto again = t.config->get();
        if (again.networkInterfaceIp != loaded.networkInterfaceIp || again.password != loaded.password
            || again.monitorport != loaded.monitorport)
            std::abort();
    }

    // The device file.
    if (! t.loudspeaker->loadFromFile (file))
        std::abort();

    // The profile list stays bounded, as the reply reader's does.
    if (t.loudspeaker->getSettings().profiles.size() > 10000)
        std::abort();

    juce::ignoreUnused (t.loudspeaker->getStatus());
    return 0;
}
