// The firmware service's direct install: the cached bundle uploaded, and the device restarted
// only when it took the bundle.

#include <gtest/gtest.h>

#include "core/globals.h"
#include "core/loudspeaker.h"
#include "services/fwupdatemanager.h"
#include "support/loudspeakertestsupport.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

using testsupport::requestCount;

TEST (FwUpdateManager, UpdateLoudspeakerRestartsOnlyADeviceThatTookTheBundle)
{
    struct Case
    {
        const char* what;
        bool offered;        // an update with its cached bundle is offered
        int uploadStatus;    // the device's answer to the upload (200: accepted)
        int calls;           // times updateLoudspeaker is called
        int uploads, boots;  // what the device receives in all
        bool lastResult;
    };

    const Case cases[] = {
        { "accepted",                     true,  200, 1, 1, 1, true },
        { "nothing offered",              false, 200, 1, 0, 0, false },
        { "refused until abandoned",      true,  500, Loudspeaker::maxUploadAttempts, Loudspeaker::maxUploadAttempts, 0, false },
    };

    juce::StringArray ips;
    for (int i = 0; i < (int) std::size (cases); ++i)
        ips.add ("ip=" + testsupport::deviceAddress (10 + i) + ",fw=1.0.0");
    testsupport::Simulator sim (ips);
    ASSERT_TRUE (sim.ready()) << sim.startError();

    // A bundle in the cache, as a firmware pass leaves it.
    const auto bundle = FwUpdateManager::bundleFile ("2.0.0");
    ASSERT_TRUE (bundle.getParentDirectory().createDirectory());
    const juce::String image ("CORVALI-FW 2.0.0\nimage bytes");
    ASSERT_TRUE (bundle.replaceWithData (image.toRawUTF8(), image.getNumBytesAsUTF8()));

    FwUpdateManager service;

    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.what);
        const auto ip = testsupport::deviceAddress (10 + i);

        auto device = std::make_shared<Loudspeaker> (ip, "02:00:7f:02:00:" + juce::String (10 + i), "loudspeaker");
        device->initialize (ip);
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return testsupport::settled (*device); }, 15000));
        device->stopTimer (Loudspeaker::writeBackTimer); // no write-back job of its own from here: the service does the work
        device->stopTimer (Loudspeaker::eventsSetupTimer);
        ASSERT_EQ (device->getStatus().connectionStatus, ConnectionStatus::online);

        if (c.offered)
            device->setAvailableUpdate ("2.0.0", bundle.getFullPathName(), "note");
        if (c.uploadStatus != 200)
            sim.setFault (ip, "status", { { "path", "device/uploadFw" }, { "status", c.uploadStatus } });
        sim.clearLog (ip);

        bool result = false;
        for (int call = 0; call < c.calls; ++call)
            result = service.updateLoudspeaker (device, juce::File());

        EXPECT_EQ (result, c.lastResult);
        EXPECT_EQ (requestCount (sim, ip, "device/uploadFw", "PUT"), c.uploads);
        EXPECT_EQ (requestCount (sim, ip, "device/boot", "PUT"), c.boots);

        if (c.uploads > 0)
        {
            EXPECT_EQ ((int) testsupport::lastRequest (sim, ip, "device/uploadFw", "PUT")["bodyLength"],
                       (int) image.getNumBytesAsUTF8());
        }

        EXPECT_EQ (device->getStatus().connectionStatus, c.boots > 0 ? ConnectionStatus::offline : ConnectionStatus::online);
    }
}
