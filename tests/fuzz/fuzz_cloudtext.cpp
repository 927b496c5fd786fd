// libFuzzer target: text from the cloud where it enters. The input is the body of every answer
// the firmware service reads (versions list, release note, and an error answer, which goes to
// the log), handed over by a fake HTTP client (no socket is opened), and the "error.txt" of a
// calibration result. Whatever the bytes, what comes out must be strict UTF-8 text that JUCE's
// functions can walk; text that was valid UTF-8 must come out unchanged.

#include "core/httpclient.h"
#include "core/jsonutil.h"
#include "fuzzsupport.h"
#include "services/calibrationservice.h"
#include "services/fwupdatemanager.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
    // Answers every request with the current input and status.
    struct ReplayClient : HttpClient
    {
        juce::MemoryBlock body;
        int status = 200;

        Response perform (const Request&) override
        {
            Response r;
            r.status = status;
            r.failure = Failure::none;
            if (! body.isEmpty()) // copying an empty MemoryBlock passes memcpy a null pointer
                r.body = body;
            r.bytesReceived = (juce::int64) body.getSize();
            return r;
        }
    };

    // Walks every text it is given, as the log file would.
    struct WalkingLogger : juce::Logger
    {
        void logMessage (const juce::String& message) override { check (message); }

        static void check (const juce::String& text)
        {
            const auto* raw = text.toRawUTF8();
            if (! JsonUtil::isValidUtf8 (raw, std::strlen (raw)))
                std::abort();
            juce::ignoreUnused (text.length(), text.toUTF16(), text.toLowerCase());
        }
    };

    struct Target
    {
        std::shared_ptr<ReplayClient> client = std::make_shared<ReplayClient>();
        std::unique_ptr<FwUpdateManager> firmware;
        juce::File folder;
    };

    Target& target()
    {
        static Target t = []
        {
            fuzzsupport::makeSharedObjects();
            Target made;
            static WalkingLogger logger;
            juce::Logger::setCurrentLogger (&logger);
            HttpClient::install (made.client);
            made.firmware = std::make_unique<FwUpdateManager>();
            made.folder = juce::File::createTempFile ("fuzz-calibration");
            return made;
        }();
        return t;
    }

    // UTF-8 text without a zero byte, which must come through whole.
    bool isPlainText (const uint8_t* data, size_t size)
    {
        return size > 0 && std::memchr (data, 0, size) == nullptr && JsonUtil::isValidUtf8 (data, size);
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& t = target();
    if (size > 0)
        t.client->body.replaceAll (data, size);
    else
        t.client->body.reset();

    // An answer is text when all its bytes are UTF-8; the text ends at a zero byte.
    const auto plain = isPlainText (data, size);
    const auto* zero = size > 0 ? std::memchr (data, 0, size) : nullptr;
    const auto textBytes = zero != nullptr ? (size_t) (static_cast<const uint8_t*> (zero) - data) : size;
    const auto input = JsonUtil::isValidUtf8 (data, size) ? juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) textBytes)
                                                          : juce::String();

    // The firmware service's answers, as a pass reads them.
    t.client->status = 200;
    const auto reply = t.firmware->queryVersions (17);
    WalkingLogger::check (reply);
    for (auto& version : FwUpdateManager::readVersionList (reply.toRawUTF8(), reply.getNumBytesAsUTF8()))
        WalkingLogger::check (version);

    const auto note = t.firmware->downloadReleaseNote ("1.3.0");
    WalkingLogger::check (note);
    if (note != input || reply != input)
        std::abort();

    t.client->status = 503; // the error answer's text goes to the log
    if (t.firmware->queryVersions (17).isNotEmpty())
        std::abort();

    // The calibration cloud's error text, at most its first 2000 bytes.
    CalibrationService::Settings settings;
    settings.calibrationFolder = t.folder;
    CalibrationService calibration (settings);
    const auto errorFile = calibration.getResultFolder().getChildFile ("error.txt");
    errorFile.getParentDirectory().createDirectory();
    errorFile.deleteFile();
    {
        juce::FileOutputStream out (errorFile); // an empty file too
        if (size > 0)
            out.write (data, size);
    }

    if (calibration.applyResults())
        std::abort();
    const auto message = calibration.getErrorMessage();
    WalkingLogger::check (message);
    if (message.isEmpty() || (plain && size <= 2000 && message != input))
        std::abort();

    return 0;
}
