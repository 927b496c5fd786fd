// The cloud calibration conversation against the fake cloud over HTTPS: the shape of every
// request, the answers each call accepts, the stop at the first failure with its log lines,
// and parameters that stay parameters whatever the session id holds.

#include <gtest/gtest.h>

#include "services/calibrationapi.h"
#include "support/fakecloud.h"
#include "support/loudspeakertestsupport.h"
#include "support/testaddress.h"
#include "support/testsupport.h"

namespace
{
    using testsupport::deviceAddress;
    using testsupport::object;

    // Every call of a successful conversation, in order.
    const juce::StringArray conversation {
        "ping.php", "checkmicfile.php", "qserverstatus.php", "qnumberofrequests.php",
        "DbUpsertMachineAndCloudSession.php", "sessionstart.php", "createfolder.php",
        "DbUpdateStatus.php", "DbUpdateStatus.php", "uploaduserdata.php", "DbUpdateStatus.php",
        "DbUpdateStatus.php", "autocaltxt.php", "autocalrun.php", "autocaltxt.php",
        "keepalive_sess.php", "DbUpdateAutocalDuration.php", "autocalDownload.php",
        "DbUpdateStatus.php", "DbUpdateStatus.php", "sessiondestroy.php", "DbUpdateInuseField.php"
    };

    struct Api
    {
        // Builds the fake cloud from the host's device address before the body runs, so each
        // test's host number gives it its own cloud address.
        explicit Api (int host) : cloud (deviceAddress (host))
        {
            // The folder is named by the host, for example host 2 gives "calibration-2", so tests
            // using hosts 2, 3 and 5 never share upload or result files.
            folder = testsupport::testHome().getChildFile ("calibration-" + juce::String (host));
            folder.createDirectory();

            // A small upload archive as the service would pack it.
            juce::ZipFile::Builder zip;
            // File::create makes the missing DSP_Cloud directory as well; the content is only a
            // four-byte marker, and the entry name is what the fake cloud later reports and builds
            // its results from.
            auto wav = folder.getChildFile ("DSP_Cloud").getChildFile ("CV001.wav");
            wav.create();
            wav.replaceWithText ("RIFF");
            zip.addFile (wav, 0, "DSP_Cloud/CV001.wav");
            // The stream closes at the end of the constructor, so the archive is complete on disk
            // before any test builds its settings.
            juce::FileOutputStream out (folder.getChildFile ("ToUpload.zip"));
            zip.writeToStream (out, nullptr);
        }

        // Settings pointing at this fixture's cloud and folder; the space in userId and the '&' in
        // computer must come back unchanged from the form post, which shows the values are
        // url-encoded.
        CalibrationApi::Settings settings() const
        {
            CalibrationApi::Settings s;
            s.cloud = cloud.settings();
            s.userId = "user 1";
            s.macAddress = "00:11:22:33:44:55";
            s.computer = "desk&top";
            s.location = "Hall";
            s.loudspeakerCount = 2;
            s.uploadArchive = folder.getChildFile ("ToUpload.zip");
            s.downloadArchive = folder.getChildFile ("ToDownload.zip");
            s.autocalText = folder.getChildFile ("TmpAutocal.txt");
            return s;
        }

        // The fake cloud's log of calibration requests, one object per request in arrival order,
        // with path, query, form or multipart members.
        juce::var requests() const { return cloud.control ("GET", "/calibration/requests"); }

        // Only the route names from the log, in order, so a whole run can be compared with the
        // conversation list.
        juce::StringArray paths() const
        {
            juce::StringArray out;
            const auto log = requests();
            for (auto& r : *log.getArray())
                out.add (r["path"].toString());
            return out;
        }

        // A juce::var holding an object shares it, so adding the route here changes the caller's
        // object; fields must hold an object, or there is nothing to set the route on.
        void script (const juce::String& route, const juce::var& fields) const
        {
            auto* o = fields.getDynamicObject();
            o->setProperty ("route", route);
            cloud.control ("POST", "/calibration/script", fields);
        }

        testsupport::FakeCloud cloud;
        juce::File folder;
    };

    // The full address that the log lines name, for example the fake cloud's base, then the
    // service path, then "ping.php".
    juce::String url (const Api& api, const juce::String& route)
    {
        return api.cloud.base + CalibrationApi::servicePath + route;
    }
}

//==================================================================================================
TEST (CalibrationApi, WholeConversation)
{
    Api api (2);
    ASSERT_TRUE (api.cloud.ready()) << api.cloud.startError();
    // The session id the fake cloud hands out; every later session_id parameter must carry it.
    api.cloud.control ("POST", "/calibration/session", object ({ { "id", "s-42" } }));

    CalibrationApi calls (api.settings());
    juce::StringArray shown;
    // The callback collects each progress text in the order it is shown.
    ASSERT_TRUE (calls.runCloudCalibration ([&] (const juce::String& t) { shown.add (t); }));

    EXPECT_EQ (shown, juce::StringArray ({ "Initializing cloud...", "Uploading...", "Calibrating...", "Downloading..." }));
    EXPECT_EQ (calls.getSessionId(), "s-42");
    EXPECT_EQ (api.paths(), conversation);

    const auto log = api.requests();
    // Indexes follow the conversation list: 1 is checkmicfile.php, 4 the upsert, 5
    // sessionstart.php, 6 createfolder.php.
    auto request = [&log] (int i) { return log[i]; };

    EXPECT_EQ (request (1)["query"]["mic_serial"].toString(), "942580");

    // The two form posts, url-encoded.
    const auto upsert = request (4)["form"];
    EXPECT_EQ (upsert["user_id"].toString(), "user 1");
    EXPECT_EQ (upsert["mac_address"].toString(), "00:11:22:33:44:55");
    EXPECT_EQ (upsert["computer"].toString(), "desk&top");
    EXPECT_EQ (upsert["location"].toString(), "Hall");
    EXPECT_EQ (upsert["cloud_version"].toString(), "3.1.0  Build 128");
    EXPECT_EQ (upsert["param1"].toString(), "2");
    EXPECT_EQ (upsert["param2"].toString(), "1");

    const auto start = request (5)["form"];
    EXPECT_EQ (start["session_id"].toString(), "s-42");
    EXPECT_EQ (start["login_status"].toString(), "nonlogged");
    EXPECT_EQ (start["login_id"].toString(), "");
    EXPECT_TRUE (start.hasProperty ("user_name"));
    // Exactly ten form fields, with an empty login_id and a user_name present.
    EXPECT_EQ (start.getDynamicObject()->getProperties().size(), 10);

    EXPECT_EQ (request (6)["query"]["session_id"].toString(), "s-42");
    const char* statuses[] = { "FolderCreated", "DataZipped", "Uploaded", "Calibrating..." };
    // uploaduserdata.php at index 9 splits the four DbUpdateStatus calls, so i 0 and 1 map to 7
    // and 8, and i 2 and 3 map to 10 and 11.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (request (i < 2 ? 7 + i : 8 + i)["query"]["current_status"].toString(), statuses[i]);
    EXPECT_EQ (request (18)["query"]["current_status"].toString(), "Downloaded");
    EXPECT_EQ (request (19)["query"]["current_status"].toString(), "Completed");

    // The archive as a multipart file field beside the session id.
    const auto upload = request (9)["multipart"];
    EXPECT_EQ (upload["fields"]["session_id"].toString(), "s-42");
    EXPECT_EQ (upload["files"]["file"]["filename"].toString(), "ToUpload.zip");
    EXPECT_EQ (upload["files"]["file"]["contentType"].toString(), "application/zip");
    EXPECT_EQ (upload["files"]["file"]["names"][0].toString(), "DSP_Cloud/CV001.wav");

    EXPECT_EQ (request (17)["query"]["file_to_download"].toString(), "ToDownload.zip");
    // Index 21 is the last call, DbUpdateInuseField.php.
    EXPECT_EQ (request (21)["query"]["mac_address"].toString(), "00:11:22:33:44:55");
    EXPECT_EQ (request (21)["query"]["yes_or_no"].toString(), "no");

    // The two files it leaves: the autocal text and the result archive built from the upload.
    EXPECT_EQ (api.folder.getChildFile ("TmpAutocal.txt").loadFileAsString(), "Autocal progress: done\n");
    // One wav entry in the upload yields two result entries, a .txt and a .tt, in that order.
    juce::ZipFile results (api.folder.getChildFile ("ToDownload.zip"));
    ASSERT_EQ (results.getNumEntries(), 2);
    EXPECT_EQ (results.getEntry (0)->filename, "CV001.txt");
    EXPECT_EQ (results.getEntry (1)->filename, "CV001.tt");
}

// Each case makes one route fail and checks how many requests were made, what was returned, and
// which lines were logged.
TEST (CalibrationApi, StopsAtTheFirstFailure)
{
    Api api (3);
    ASSERT_TRUE (api.cloud.ready()) << api.cloud.startError();

    struct Case
    {
        const char* route;
        juce::var script;           // answer, action, status
        int requests;               // requests made in all (conversation.size(): it went on)
        const char* logged;         // the answer line, "" for none
        bool noAnswer;              // a "Using URL ... failed!" line too
    };

    auto answer = [] (const char* text) { return object ({ { "answer", text } }); };
    auto drop = [] { return object ({ { "action", "drop" } }); };
    // The length of a full run, 22 requests.
    const int all = conversation.size();

    // A route that appears more than once fails at its first call; for example, DbUpdateStatus
    // with 8 requests stops at index 7. Where requests equal all, the run goes on past that answer
    // and still succeeds. "FREE " shows that a trailing space alone is refused. For status 500 the
    // log shows the status rather than the body.
    const Case cases[] = {
        { "ping.php",                            answer ("busy"),  1, "busy", false },
        { "ping.php",                            drop(),           1, "", true },
        { "checkmicfile.php",                    answer ("unknown mic"), all, "unknown mic", false },
        { "qserverstatus.php",                   answer ("FREE "), 3, "FREE ", false },
        { "qnumberofrequests.php",               answer ("3"),     4, "3", false },
        { "DbUpsertMachineAndCloudSession.php",  answer ("session:x"), 5, "session:x", false },
        { "sessionstart.php",                    answer ("sess0002"), 6, "sess0002", false },
        { "createfolder.php",                    answer ("0"),     7, "0", false },
        { "DbUpdateStatus.php",                  answer ("err"),   8, "err", false },
        { "DbUpdateStatus.php",                  drop(),           8, "", true },
        { "uploaduserdata.php",                  answer ("failed"), 10, "failed", false },
        { "autocaltxt.php",                      object ({ { "answer", "gone" }, { "status", 500 } }), 13, "status 500", false },
        { "autocalrun.php",                      answer ("AutocalFailed"), 14, "AutocalFailed", false },
        { "keepalive_sess.php",                  drop(),           16, "", true },
        { "DbUpdateAutocalDuration.php",         answer ("0"),     all, "0", false },
        { "autocalDownload.php",                 drop(),           18, "", true },
        { "sessiondestroy.php",                  answer ("busy"),  21, "busy", false },
        { "DbUpdateInuseField.php",              drop(),           all, "", true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.route + juce::String (" ") + juce::JSON::toString (c.script, true));
        // Only the scripts are cleared; the request log grows across cases, so made is counted
        // from before.
        api.cloud.control ("POST", "/calibration/script/clear", object ({}));
        const auto before = api.requests().getArray()->size();
        // A clone is passed so that adding the route leaves the case table's object unchanged.
        api.script (c.route, c.script.clone());

        // Created before the calls so that it catches every line this case logs.
        testsupport::CapturingLogger log;
        CalibrationApi calls (api.settings());
        // The run reports success exactly when it made every call.
        EXPECT_EQ (calls.runCloudCalibration(), c.requests == all);

        const auto made = api.requests().getArray()->size() - before;
        EXPECT_EQ (made, c.requests);

        const auto address = url (api, c.route);
        // Only a dropped request logs the "failed!" line, and then exactly once; an answered one
        // never does.
        EXPECT_EQ (log.count ("Using URL " + address + " failed!"), c.noAnswer ? 1 : 0) << log.text();
        if (juce::String (c.logged).isNotEmpty())
        {
            EXPECT_EQ (log.count ("URL " + address + " returned: " + c.logged), 1) << log.text();
        }
        // No line carries a query, and so no session id.
        EXPECT_EQ (log.countContaining ("?"), 0) << log.text();
    }
}

// Nothing answers on port 9 of this address, so the first call, ping.php, fails and the run stops
// there.
TEST (CalibrationApi, UnreachableCloud)
{
    auto settings = CalibrationApi::Settings();
    settings.cloud.baseUrl = "https://" + deviceAddress (4) + ":9";
    testsupport::CapturingLogger log;
    CalibrationApi calls (settings);

    EXPECT_FALSE (calls.runCloudCalibration());
    const auto address = settings.cloud.baseUrl + CalibrationApi::servicePath + "ping.php";
    EXPECT_EQ (log.count ("Using URL " + address + " failed!"), 1) << log.text();
    // The returned line is logged as well, here with an empty answer after it.
    EXPECT_EQ (log.count ("URL " + address + " returned: "), 1) << log.text();
}

// Session ids holding '&', '=', spaces, '/', '?', '#' or '%' must reach the cloud as a single
// session_id value and add no other parameters.
TEST (CalibrationApi, SessionIdStaysOneParameter)
{
    Api api (5);
    ASSERT_TRUE (api.cloud.ready()) << api.cloud.startError();

    // Sent unencoded, the first id would add current_status=Completed as a second parameter and
    // push the createfolder query to two properties.
    for (const juce::String id : { "abc&current_status=Completed", "a b/c?d=e#f", "x%26y" })
    {
        SCOPED_TRACE (id);
        api.cloud.control ("POST", "/calibration/session", object ({ { "id", id } }));
        const auto before = api.requests().getArray()->size();

        // sessionstart must echo the id, so the conversation goes on to createfolder.php.
        CalibrationApi calls (api.settings());
        // The steps are called one by one rather than through a whole run; the upsert is where the
        // id from the fake cloud is taken.
        ASSERT_TRUE (calls.upsertMachineAndSession());
        EXPECT_EQ (calls.getSessionId(), id);
        ASSERT_TRUE (calls.startSession());
        ASSERT_TRUE (calls.createFolder());
        ASSERT_TRUE (calls.updateStatus ("Uploaded"));

        const auto log = api.requests();
        // The upsert is at before, sessionstart.php at before + 1, createfolder.php at before + 2
        // and the status update at before + 3.
        const auto folder = log[before + 2]["query"];
        EXPECT_EQ (folder["session_id"].toString(), id);
        EXPECT_EQ (folder.getDynamicObject()->getProperties().size(), 1);

        const auto status = log[before + 3]["query"];
        EXPECT_EQ (status["session_id"].toString(), id);
        EXPECT_EQ (status["current_status"].toString(), "Uploaded");
        // Exactly two parameters: the id, still whole, and the status.
        EXPECT_EQ (status.getDynamicObject()->getProperties().size(), 2);
    }
}
