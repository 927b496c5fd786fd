// The end of the application log at shutdown while jobs of the shared pool still run: a
// firmware upload may take longer than a plain request and is seen through, other requests end
// at once, and a job may be inside a write to the log. The real application quit while a device
// or the firmware cloud keeps it waiting.
// Devices of this file live in the loopback block the build gives it, each test case on its own
// hosts (support/testaddress.h).

#include <gtest/gtest.h>

#include "app/processobjects.h"
#include "core/globals.h"
#include "core/loudspeaker.h"
#include "support/devicestatesprint.h"
#include "support/loudspeakertestsupport.h"
#include "support/netnstestsupport.h"
#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::deviceAddress;

extern char** environ;

using testsupport::pumpUntil;

namespace
{
    juce::File makeBundle (const juce::String& version)
    {
        const juce::String text = "CORVALI-FW " + version + "\n" + juce::String::repeatedString ("0123456789abcdef", 4096);
        const auto file = firmwareFolder.getChildFile (version + ".bun");
        EXPECT_TRUE (firmwareFolder.createDirectory().wasOk());
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    }

    // The log as the application holds it: published in `logger` and installed, kept until
    // after the pool's jobs (the end of the test program).
    std::unique_ptr<juce::FileLogger> openedLog;

    void openLog (const juce::String& name)
    {
        openedLog = std::make_unique<juce::FileLogger> (testsupport::testHome().getChildFile (name), "test log", 0);
        logger = openedLog.get();
        juce::Logger::setCurrentLogger (logger);
    }

    // Closed: out of service, so that nothing written afterwards reaches the file.
    void expectClosed (const juce::String& name)
    {
        EXPECT_EQ (logger, nullptr);
        juce::Logger::writeToLog ("after the close");
        EXPECT_FALSE (testsupport::readText (testsupport::testHome().getChildFile (name)).contains ("after the close"));
    }
}

// An upload that takes longer than ten seconds (and less than its own deadline) ends before the
// log goes, and the device has the bundle.
TEST (Shutdown, WaitsForAFirmwareUploadBeforeTheLogGoes)
{
    const juce::String ip = deviceAddress (1);
    testsupport::Simulator sim { "ip=" + deviceAddress (1) + ",mac=00:1A:2B:3C:30:01,fw=1.2.3" };
    ASSERT_TRUE (sim.ready()) << sim.startError();

    auto l = std::make_shared<Loudspeaker> (ip, "00:1A:2B:3C:30:01", "loudspeaker");
    l->initialize (ip);
    ASSERT_TRUE (pumpUntil ([&] { return l->getStatus().connectionStatus == ConnectionStatus::online && testsupport::settled (*l); }, 10000));

    const int uploadMs = 12000;
    static_assert (uploadMs < Loudspeaker::uploadTimeoutMs);
    sim.setFault (ip, "delay", { { "path", "device/uploadFw" }, { "ms", uploadMs } });

    openLog ("upload-log.txt");
    l->setAvailableUpdate ("1.5.0", makeBundle ("1.5.0").getFullPathName(), "note");
    l->startFirmwareUpdate();
    // The device logs the upload as it arrives, then holds its answer back: under way.
    ASSERT_TRUE (pumpUntil ([&] { return sim.requestLog (ip, "device/uploadFw").size() > 0; }, 10000));

    const auto t0 = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (ProcessObjects::closeLog (*threadPool, ProcessObjects::poolDrainTimeoutMs));
    const auto waited = juce::Time::getMillisecondCounter() - t0;

    EXPECT_GE (waited, (juce::uint32) uploadMs - 2000);
    EXPECT_EQ (threadPool->getNumJobs(), 0) << "its job has ended";
    EXPECT_EQ (logger, nullptr);
    EXPECT_EQ (juce::Logger::getCurrentLogger(), nullptr);
    expectClosed ("upload-log.txt");

    const auto uploads = sim.requestLog (ip, "device/uploadFw");
    ASSERT_EQ (uploads.size(), 1) << juce::JSON::toString (uploads);
    EXPECT_EQ ((int) uploads[0]["status"], 200);

    // Nothing is left to upload: the next job sends the restart the upload asks for (refused
    // here, so the loudspeaker stays online) and no second bundle.
    sim.clearFaults (ip);
    sim.setFault (ip, "status", { { "path", "device/pwr" }, { "method", "PUT" }, { "status", 500 } });
    ASSERT_TRUE (testsupport::sendWhatIsMarked ({ l.get() }));
    EXPECT_EQ (testsupport::requestCount (sim, ip, "device/pwr", "PUT"), 1);
    EXPECT_EQ (sim.requestLog (ip, "device/uploadFw").size(), 1);
}

// Any other request of a job ends as soon as shutdown asks the job to stop, and the job sends
// nothing more: a device that answers its information but hangs on everything else would
// otherwise hold shutdown for one deadline per request of its refresh.
TEST (Shutdown, EndsAJobInAHangingRequestAtOnce)
{
    const juce::String ip = deviceAddress (2);
    testsupport::Simulator sim { "ip=" + ip + ",mac=00:1A:2B:3C:30:02" };
    ASSERT_TRUE (sim.ready()) << sim.startError();

    auto l = std::make_shared<Loudspeaker> (ip, "00:1A:2B:3C:30:02", "loudspeaker");
    l->initialize (ip);
    ASSERT_TRUE (pumpUntil ([&] { return l->getStatus().connectionStatus == ConnectionStatus::online && testsupport::settled (*l); }, 10000));

    // The first matching fault wins: the information is answered, everything else hangs.
    sim.setFault (ip, "delay", { { "path", "device/info" }, { "ms", 0 } });
    sim.setFault (ip, "hang");
    sim.clearLog (ip);

    openLog ("hang-log.txt");
    l->initialize (ip); // a full refresh: information, power state, id, ...
    // The device logs the power-state read as it arrives and never answers: the job waits in it.
    ASSERT_TRUE (pumpUntil ([&] { return sim.requestLog (ip, "device/pwr").size() > 0; }, 10000));

    const auto t0 = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (ProcessObjects::closeLog (*threadPool, ProcessObjects::poolDrainTimeoutMs));
    const auto waited = juce::Time::getMillisecondCounter() - t0;

    EXPECT_LT (waited, 1500u); // the power state's deadline alone is 2 s
    EXPECT_EQ (threadPool->getNumJobs(), 0) << "its job has ended";
    expectClosed ("hang-log.txt");
    EXPECT_EQ (sim.requestLog (ip, "device/id").size(), 0); // nothing sent after the stop
}

// A job that is still inside a write when the wait ends finds the log alive: it stays until the
// pool is gone (under ASan a deleted log would be a use after free here).
TEST (Shutdown, AJobStillWritingKeepsTheLogAlive)
{
    struct Writer : juce::ThreadPoolJob
    {
        juce::WaitableEvent started, release;
        Writer() : juce::ThreadPoolJob ("writer") {}

        JobStatus runJob() override
        {
            auto* log = dynamic_cast<juce::FileLogger*> (juce::Logger::getCurrentLogger()); // a write that has begun
            started.signal();
            release.wait (10000);
            log->logMessage ("written late");
            return jobHasFinished;
        }
    };

    openLog ("late-log.txt");
    Writer writer;
    threadPool->addJob (&writer, false);
    ASSERT_TRUE (writer.started.wait (5000));

    EXPECT_FALSE (ProcessObjects::closeLog (*threadPool, 200));
    EXPECT_EQ (logger, nullptr);
    EXPECT_EQ (juce::Logger::getCurrentLogger(), nullptr);

    writer.release.signal();
    EXPECT_TRUE (threadPool->waitForJobToFinish (&writer, 5000));
    EXPECT_TRUE (testsupport::readText (testsupport::testHome().getChildFile ("late-log.txt")).contains ("written late"));
    openedLog.reset();
}

//==================================================================================================
// The real application quit (SIGINT, as at a logout) while a device hangs in a request: on a
// virtual network (tools/netns/testnet.sh), the app in one namespace, a simulated loudspeaker
// that answers multicast DNS and never answers HTTP in the other. Needs root and ip netns.

namespace
{
    const juce::File sourceDir (CORVALI_SOURCE_DIR);

    juce::String runQuietly (const juce::StringArray& args, int timeoutMs = 20000)
    {
        juce::ChildProcess p;
        if (! p.start (args))
            return {};
        auto out = p.readAllProcessOutput();
        p.waitForProcessToFinish (timeoutMs);
        return out;
    }

    class HangingDeviceNetwork : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            if (::geteuid() != 0)
                GTEST_SKIP() << "needs root for ip netns";

            name = "hs" + juce::String (::getpid() % 100000);
            juce::ChildProcess up;
            ASSERT_TRUE (up.start ({ sourceDir.getChildFile ("tools/netns/testnet.sh").getFullPathName(), "up", "-n", name, "-d", "1" }));
            const auto output = up.readAllProcessOutput();
            if (up.getExitCode() != 0)
                GTEST_SKIP() << "ip netns is not available here: " << output;
            netUp = true;

            juce::StringArray args { "ip", "netns", "exec", name + "-dev", "python3",
                                     sourceDir.getChildFile ("tools/simloudspeaker/simloudspeaker.py").getFullPathName(),
                                     "--mdns", "--control", "127.0.0.1:0", "--lifetime", "120" };
            args.addArray (deviceArguments());
            ASSERT_TRUE (sim.start (args));
            // One byte at a time: a longer read waits for the whole length.
            juce::String ready;
            for (char c = 0; ready.length() < 200 && sim.readProcessOutput (&c, 1) == 1 && c != '\n';)
                ready += juce::String::charToString ((juce::juce_wchar) (juce::uint8) c);
            ASSERT_TRUE (ready.startsWith ("READY control=")) << ready;
            simControlPort = ready.fromLastOccurrenceOf (":", false, false).getIntValue();
        }

        // The simulated device: here every request hangs; the device still answers the app's
        // multicast DNS query.
        virtual juce::StringArray deviceArguments() const
        {
            return { "--device", "ip=" + deviceIp + ",mac=02:00:a9:fe:4d:0b,name=Hanging",
                     "--fault", "ip=" + deviceIp + ",action=hang" };
        }

        void TearDown() override
        {
            if (appPid > 0)
            {
                ::kill (appPid, SIGKILL);
                ::waitpid (appPid, nullptr, 0);
            }
            sim.kill();
            if (netUp)
                runQuietly ({ sourceDir.getChildFile ("tools/netns/testnet.sh").getFullPathName(), "down", "-n", name });
        }

        // The app in the application namespace, with its own HOME and single-instance folder and
        // the given environment ("NAME=value" entries).
        bool startApp (const juce::StringArray& environment = {})
        {
            const auto lockFolder = home.getChildFile ("instance-lock");
            lockFolder.createDirectory();
            configFile().getParentDirectory().createDirectory();
            configFile().replaceWithText (R"({"networkInterfaceIp": "169.254.77.1"})");

            const juce::String app (CORVALI_APP_PATH);
            juce::StringArray args { "/usr/bin/env", "ip", "netns", "exec", name + "-app", "/bin/sh", "-c",
                                     "mount --bind \"$1\" /var/tmp && export HOME=\"$2\" && shift 2 && exec env \"$@\"", "sh",
                                     lockFolder.getFullPathName(), home.getFullPathName() };
            args.addArray (environment);
            args.add (app);
            appPid = testsupport::spawnWithOutput (args, environ, home.getChildFile ("app-output.txt"));
            return appPid > 0;
        }

        // The exit code, or -1 when it did not end in time.
        int waitForApp (int timeoutMs)
        {
            const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
            while (juce::Time::getMillisecondCounter() < end)
            {
                int status = 0;
                if (::waitpid (appPid, &status, WNOHANG) == appPid)
                {
                    appPid = -1;
                    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
                }
                juce::Thread::sleep (50);
            }
            return -1;
        }

        juce::File configFile() const { return home.getChildFile ("Documents/Sorvane/AppConfig.txt"); }
        juce::File logFile() const { return home.getChildFile (".config/Corvali/log.txt"); }
        juce::String output() const { return testsupport::readText (home.getChildFile ("app-output.txt")); }

        const juce::String deviceIp { "169.254.77.11" };
        const juce::File home { testsupport::testHome().getChildFile ("hanging") };
        juce::String name;
        bool netUp = false;
        juce::ChildProcess sim;
        int simControlPort = 0;
        pid_t appPid = -1;
    };
}

TEST_F (HangingDeviceNetwork, QuitWhileADeviceHangsInARequest)
{
    // A request gives up after two seconds, so the quit must come while the first one is
    // under way; on a busy machine that may take another try.
    bool quitDuringTheRequest = false;

    for (int attempt = 0; attempt < 4 && ! quitDuringTheRequest; ++attempt)
    {
        SCOPED_TRACE (attempt);
        ASSERT_TRUE (startApp());

        const juce::String initLine = "Starting init device of " + deviceIp;
        ASSERT_TRUE (pumpUntil ([&] { return testsupport::readText (logFile()).contains (initLine) || waitForApp (1) >= 0; }, 60000))
            << "the app never reached the device\nlog:\n" << testsupport::readText (logFile()) << "\noutput:\n" << output();
        ASSERT_GT (appPid, 0) << output();
        juce::Thread::sleep (400); // the write-back job has begun its first request

        const auto t0 = juce::Time::getMillisecondCounter();
        ::kill (appPid, SIGINT);
        EXPECT_EQ (waitForApp (60000), 0) << output();
        // Well under the pool's drain time-out: the job's request ends when shutdown stops it.
        EXPECT_LT (juce::Time::getMillisecondCounter() - t0, 5000u);
        EXPECT_FALSE (output().contains ("ERROR: AddressSanitizer")) << output();

        const auto log = testsupport::readText (logFile());
        ASSERT_EQ (log.indexOf ("Shutting down..."), log.lastIndexOf ("Shutting down...")) << log;
        ASSERT_TRUE (log.contains ("\r\nShutting down...\r\n")) << log;

        // The job that was in the hanging request ended within the wait and still wrote to the
        // log, after shutdown had begun.
        quitDuringTheRequest = log.fromFirstOccurrenceOf ("\r\nShutting down...\r\n", false, false)
                                  .contains (deviceIp + ":9000/device/info");
    }

    EXPECT_TRUE (quitDuringTheRequest) << "never quit while the request was under way";
}

//==================================================================================================
// The real application quit while a device fails the same request again and again: the
// loudspeaker holds the repeats of its lines back and sums them up, and the summaries it still
// holds at quit are the log's last lines, not lost to the standard error.

namespace
{
    class RepeatingFailureNetwork : public HangingDeviceNetwork
    {
    protected:
        // Its zone is never found, so its refresh fails there and is tried again on every tick.
        juce::StringArray deviceArguments() const override
        {
            return { "--device", "ip=" + deviceIp + ",mac=02:00:a9:fe:4d:0d,name=Failing",
                     "--fault", "ip=" + deviceIp + ",path=network/zone,method=GET,action=status,status=404" };
        }

        int zoneReads() const
        {
            testsupport::ScopedNetns inside (name + "-dev");
            const auto log = inside.ok() ? testsupport::controlRequest (simControlPort, "GET", "/log?ip=" + deviceIp + "&path=network/zone")
                                         : juce::var();
            return log.isArray() ? log.size() : 0;
        }
    };
}

TEST_F (RepeatingFailureNetwork, TheSummariesOfRepeatedLinesReachTheLogAtQuit)
{
    ASSERT_TRUE (startApp());

    // The first failure is written, and the requests that follow it are held back as repeats.
    const juce::String notFound = "Not found: http://" + deviceIp + ":9000/api/v1/network/zone";
    ASSERT_TRUE (pumpUntil ([&] { return (testsupport::readText (logFile()).contains (notFound) && zoneReads() >= 4)
                                         || waitForApp (1) >= 0; }, 60000))
        << "the device's zone was not read again and again\nlog:\n" << testsupport::readText (logFile()) << "\noutput:\n" << output();
    ASSERT_GT (appPid, 0) << output();

    ::kill (appPid, SIGINT);
    EXPECT_EQ (waitForApp (60000), 0) << output();

    const auto log = testsupport::readText (logFile());
    const auto afterShutdown = log.fromFirstOccurrenceOf ("\r\nShutting down...\r\n", false, false);
    EXPECT_TRUE (afterShutdown.contains (notFound + " ... repeated ")) << log;
    const auto ownLine = "\r\n" + notFound + "\r\n";
    EXPECT_EQ (log.indexOf (ownLine), log.lastIndexOf (ownLine)) << "written once, then summed up\n" << log;
    EXPECT_FALSE (output().contains (" ... repeated ")) << output();
}

//==================================================================================================
// The real application quit while it fetches a firmware bundle from a slow cloud: the device
// answers normally and runs older firmware; the fake cloud listens on the application side's
// own loopback and sends the bundle slowly but steadily, for minutes.

namespace
{
    class SlowFirmwareCloudNetwork : public HangingDeviceNetwork
    {
    protected:
        juce::StringArray deviceArguments() const override
        {
            return { "--device", "ip=" + deviceIp + ",mac=02:00:a9:fe:4d:0c,name=Current,fw=1.2.3" };
        }

        void SetUp() override
        {
            HangingDeviceNetwork::SetUp();
            if (IsSkipped() || HasFatalFailure())
                return;

            // 1 MiB in 4 KiB pieces every 500 ms: about two minutes.
            cloud = std::make_unique<testsupport::ToolProcess> ("tools/fakecloud/fakecloud.py",
                juce::StringArray { "--bind", "127.0.0.1:0", "--certdir", home.getChildFile ("cloud").getFullPathName(),
                                    "--release", "17=1.3.0", "--bundle-size", "1048576", "--slow-ms", "500", "--lifetime", "120" },
                juce::StringArray { "ip", "netns", "exec", name + "-app" });
            ASSERT_TRUE (cloud->ready()) << cloud->startError();

            // "READY https://host:port control=host:port ca=path"
            juce::StringArray words;
            words.addTokens (cloud->readyText(), " ", {});
            cloudUrl = words[1];
            controlPort = words[2].fromLastOccurrenceOf (":", false, false).getIntValue();
            cloudCa = words[3].fromFirstOccurrenceOf ("ca=", false, false);
            ASSERT_GT (controlPort, 0);
            ASSERT_TRUE (control ("POST", "/mode", R"({"bundle": "slow"})").isObject());
        }

        // The fake cloud's control API, reached from inside the application's namespace.
        juce::var control (const juce::String& method, const juce::String& path, const juce::String& body = {}) const
        {
            testsupport::ScopedNetns inside (name + "-app");
            return inside.ok() ? testsupport::controlRequest (controlPort, method, path, body) : juce::var();
        }

        bool bundleRequested() const
        {
            const auto log = control ("GET", "/log");
            for (auto& entry : log.isArray() ? *log.getArray() : juce::Array<juce::var>())
                if (entry["path"].toString().endsWith ("/bundle.php"))
                    return true;
            return false;
        }

        std::unique_ptr<testsupport::ToolProcess> cloud;
        juce::String cloudUrl, cloudCa;
        int controlPort = 0;
    };
}

TEST_F (SlowFirmwareCloudNetwork, QuitWhileAFirmwareBundleDownloads)
{
    ASSERT_TRUE (startApp ({ "CORVALI_CLOUD_URL=" + cloudUrl, "CORVALI_CLOUD_CA=" + cloudCa }));

    // The first check comes ten seconds after start, once the device is known.
    ASSERT_TRUE (pumpUntil ([&] { return bundleRequested() || waitForApp (1) >= 0; }, 60000))
        << "no bundle was asked for\nlog:\n" << testsupport::readText (logFile()) << "\noutput:\n" << output();
    ASSERT_GT (appPid, 0) << output();
    juce::Thread::sleep (1000); // well into the transfer

    const auto t0 = juce::Time::getMillisecondCounter();
    ::kill (appPid, SIGINT);
    EXPECT_EQ (waitForApp (60000), 0) << output();
    EXPECT_LT (juce::Time::getMillisecondCounter() - t0, 5000u);
    EXPECT_FALSE (output().contains ("ERROR: AddressSanitizer")) << output();

    // Neither the bundle nor a part of it was kept.
    const auto cache = home.getChildFile ("Documents/Sorvane/firmware");
    EXPECT_EQ (cache.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no).size(), 0);
    EXPECT_TRUE (testsupport::readText (logFile()).contains ("\r\nShutting down...\r\n"));
}
