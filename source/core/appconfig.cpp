/*
 * Holds the settings in memory behind one lock and moves them to and from a JSON file. get hands
 * out a whole copy and update runs a change under the same lock, so a reader on another thread
 * never sees a half-changed set. load fills the values from the file, and save writes them
 * atomically with owner-only access and then broadcasts a change.
 */
#include "core/appconfig.h"

#include "core/atomicfile.h"
#include "core/jsonutil.h"

AppConfig::AppConfig (const juce::File& configFile) : file (configFile) {}

AppConfig::~AppConfig() = default;

AppConfig::Values AppConfig::get() const
{
    const juce::ScopedLock sl (lock);
    return values;
}

void AppConfig::update (const std::function<void (Values&)>& change)
{
    const juce::ScopedLock sl (lock);
    change (values);
}

bool AppConfig::load()
{
    // An unset path or an absent file reports false and leaves every value in memory as it was.
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return false;

    // Read as bytes: the reader checks them as UTF-8 before any of it becomes text.
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return false;

    juce::var parsed;
    if (JsonUtil::parse (bytes, parsed).failed())
        return false;

    // Locked only after the file has been read and parsed, so a slow disk never holds up readers
    // of get.
    const juce::ScopedLock sl (lock);

    // These three keys are read unconditionally: a missing key gives an empty var whose text is
    // empty, so it clears the value held in memory.
    values.networkInterfaceIp = parsed.getProperty ("networkInterfaceIp", {}).toString();
    values.cloudLoginId       = parsed.getProperty ("cloudLoginId", {}).toString();
    values.cloudUser          = parsed.getProperty ("cloudUser", {}).toString();

    // The remaining keys are optional: a missing one keeps the value in memory.
    auto* object = parsed.getDynamicObject();
    auto has = [object] (const char* key) { return object != nullptr && object->hasProperty (key); };

    if (has ("connectionType"))    values.connectionType    = parsed["connectionType"].toString();
    if (has ("mdnsQueryInterval")) values.mdnsQueryInterval = JsonUtil::toInt (parsed["mdnsQueryInterval"]);
    if (has ("username"))          values.username          = parsed["username"].toString();
    if (has ("password"))          values.password          = parsed["password"].toString();
    if (has ("multicastaddress"))  values.multicastaddress  = parsed["multicastaddress"].toString();
    if (has ("monitorport"))       values.monitorport       = JsonUtil::toInt (parsed["monitorport"]);

    return true;
}

juce::String AppConfig::toFileText (const Values& v)
{
    // The var built at the end holds this reference-counted object, and the object is freed with
    // it.
    auto* object = new juce::DynamicObject();
    object->setProperty ("networkInterfaceIp", v.networkInterfaceIp);
    object->setProperty ("cloudLoginId", v.cloudLoginId);
    object->setProperty ("cloudUser", v.cloudUser);
    object->setProperty ("username", v.username);
    object->setProperty ("password", v.password);
    object->setProperty ("multicastaddress", v.multicastaddress);
    object->setProperty ("monitorport", v.monitorport);

    // Multi-line output, with at most 5 decimal places for numbers.
    return juce::JSON::toString (juce::var (object), false, 5);
}

bool AppConfig::save()
{
    // get copies the values under the lock, so the text is built and the file written without
    // holding it.
    const auto text = toFileText (get());

    // The file holds the default device password: only its owner may read it.
    const bool written = AtomicFile::replaceWithText (file, text, AtomicFile::ownerOnly);

    if (! written)
        juce::Logger::writeToLog ("Could not write the configuration file " + file.getFullPathName());

    sendChangeMessage();
    return written;
}
