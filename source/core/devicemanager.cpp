/*
 * Keeps the set of known loudspeakers and the zones they are placed in. Discovery records are
 * queued under pendingLock, so they can come from other threads. The timer then walks the states
 * scanning, connecting and found, turning queued records into Loudspeaker objects, initializing
 * them and placing each initialized device into the zones. devices and zones share devicesLock,
 * and most readers copy them under it and work on the copy. The registry also writes the zones and
 * the devices to files, and loads saved devices back.
 */
#include "core/devicemanager.h"

#include "core/atomicfile.h"
#include "core/globals.h"
#include "core/jsonutil.h"
#include "core/logtext.h"

#include <algorithm>

namespace
{
    using Lock = std::lock_guard<std::mutex>;

    // Device files are small; anything far larger is not one of ours.
    constexpr juce::int64 maxDeviceFileBytes = 1024 * 1024;
}

//==================================================================================================
DeviceManager::DeviceManager() : juce::Thread ("Device manager thread")
{
}

DeviceManager::~DeviceManager()
{
    // The timer stops first, so no tick can start initPendingDevices or addDevice during teardown.
    // The idle thread is then asked to exit, with up to 4 seconds allowed for it to end.
    stopTimer();
    stopThread (4000);

    // Unhooks this object from every loudspeaker, because the loudspeakers may outlive the
    // registry.
    releaseAll();

    Lock lock (pendingLock);
    pending.clear();
}

void DeviceManager::run()
{
    // Nothing runs here: the registry works from its timer.
    while (! threadShouldExit())
        wait (1000);
}

void DeviceManager::changeListenerCallback (juce::ChangeBroadcaster*)
{
}

// Takes a list rather than reading devices, so it can run on the list that releaseAll has swapped
// out, without devicesLock held.
void DeviceManager::stopListeningTo (const std::vector<std::shared_ptr<Loudspeaker>>& list)
{
    for (auto& d : list)
        d->zoneChanges().removeChangeListener (this);
}

void DeviceManager::setQuerySender (QuerySender sender)
{
    querySender = std::move (sender);
}

//==================================================================================================
void DeviceManager::queryDevices()
{
    // A query restarts the cycle: any running tick is stopped, the state goes back to scanning,
    // and listeners hear of it.
    stopTimer();
    state = scanning;
    sendChangeMessage();

    // Without a sender nothing is asked on the network, but the timer still turns whatever is
    // already pending into devices.
    if (querySender)
        querySender();

    // The first tick comes after firstTickMs, so answers to the query have time to collect in
    // pending before scanning ends.
    startTimer (firstTickMs);
    sendChangeMessage();
}

void DeviceManager::addDiscoveredDevice (const juce::String& ip, const juce::String& mac, int port, const juce::String& name)
{
    DiscoveryRecord record;
    record.ip = ip;
    record.port = port;
    record.mac = mac;
    record.serviceName = name;

    // Only queued here: building and initializing the device is left to the timer, so the
    // reporting thread does little work.
    Lock lock (pendingLock);
    pending.push_back (record);
}

void DeviceManager::addDiscoveredDevice (const DiscoveryRecord& record)
{
    addDiscoveredDevice (record.ip, record.mac, record.port, record.name);
}

std::vector<DiscoveryRecord> DeviceManager::getPendingDevices() const
{
    Lock lock (pendingLock);
    return pending;
}

void DeviceManager::timerCallback()
{
    switch (state.load())
    {
        case scanning:
            // scanning to connecting: the pending batch is initialized with the timer stopped,
            // then the timer restarts at the regular tickMs.
            state = connecting;
            stopTimer();
            initPendingDevices();
            startTimer (tickMs);
            break;

        case connecting:
        {
            // Each known device is offered to addDevice, which places it in the zones only once
            // its status is no longer initializing.
            for (auto& d : getDevices())
                addDevice (d);

            // The zone pointers are copied under the lock and refreshed after it is released, so
            // no refresh runs with devicesLock held.
            std::vector<Zone*> current;
            {
                Lock lock (devicesLock);
                for (auto& z : zones)
                    current.push_back (z.get());
            }

            for (auto* z : current)
                if (! z->isRefreshed())
                    z->refresh();

            state = found;
            sendChangeMessage();
            break;
        }

        // found: every later tick takes in new announcements and tries again to place devices that
        // are still initializing.
        case found:
            initPendingDevices();

            for (auto& d : getDevices())
                addDevice (d);

            break;

        default:
            break;
    }

    // The registry's clock is the devices' pace for reads asked again.
    for (auto& d : getDevices())
        d->registryTick();
}

void DeviceManager::initPendingDevices()
{
    // Swapped out under the lock: records that arrive meanwhile wait for the next tick, and
    // initialization runs without pendingLock held.
    std::vector<DiscoveryRecord> batch;
    {
        Lock lock (pendingLock);
        batch.swap (pending);
    }

    for (auto& entry : batch)
    {
        // A record with neither a MAC nor an address names no device and is dropped.
        if (entry.mac.isEmpty() && entry.ip.isEmpty())
            continue;

        std::shared_ptr<Loudspeaker> device;

        if (entry.mac.isNotEmpty())
            device = findDeviceByMac (entry.mac);

        // The device at that address otherwise: an answer without a MAC address, or one whose
        // MAC differs from what the device itself reports (device/id), would make another
        // loudspeaker for the same device at every announcement.
        if (device == nullptr && entry.ip.isNotEmpty())
            device = findDeviceByIp (entry.ip);

        if (device == nullptr)
        {
            // A service name containing "ctrl", such as "spk-ctrl-1", makes a controller; any
            // other name makes a loudspeaker.
            const auto type = entry.serviceName.contains ("ctrl") ? "controller" : "loudspeaker";
            device = std::make_shared<Loudspeaker> (entry.ip, entry.mac, type);

            {
                Lock lock (devicesLock);
                devices.push_back (device);
            }

            device->zoneChanges().addChangeListener (this);
        }
        else
        {
            // A known device is initialized again only when it is offline, or when its power state
            // is neither active nor issSleep and it is not unauthorized; otherwise the
            // announcement is ignored.
            const auto status = device->getStatus();
            const bool offline = status.connectionStatus == ConnectionStatus::offline;
            const bool notRunning = status.powerState != PowerState::active && status.powerState != PowerState::issSleep
                                    && status.connectionStatus != ConnectionStatus::unauthorized;

            if (! offline && ! notRunning)
                continue;
        }

        juce::Logger::writeToLog ("Starting init device of " + LogText::clean (entry.ip, 64));
        device->initialize (entry.ip);
    }
}

//==================================================================================================
void DeviceManager::addDevice (const std::shared_ptr<Loudspeaker>& device)
{
    if (device == nullptr)
        return;

    bool zoneAdded = false;

    {
        Lock lock (devicesLock);

        // A device from loadDevices or from getDevices may already be listed, so it is added and
        // listened to only once.
        if (std::find (devices.begin(), devices.end(), device) == devices.end())
        {
            devices.push_back (device);
            device->zoneChanges().addChangeListener (this);
        }

        // Placed once its settings, zone id among them, have been read.
        if (device->getStatus().connectionStatus == ConnectionStatus::initializing)
            return;

        const auto s = device->getSettings();
        // A device with zoneId -1 has no zone of its own, and such devices go to one zone named
        // "unknown".
        const auto zoneName = s.zoneId == -1 ? juce::String ("unknown") : s.zoneName;

        auto existing = std::find_if (zones.begin(), zones.end(), [&] (const auto& z) { return z->getId() == s.zoneId; });

        if (existing != zones.end())
        {
            if (zoneName != s.zoneName)
            {
                device->addError (Severity::configurationError, "Multiple Zones with same id are found from device network!");
                device->addError (Severity::configurationError, "z->name: " + zoneName + " settings.zonename: " + s.zoneName);
            }
        }
        else
        {
            zones.push_back (std::make_unique<Zone> (zoneName, s.zoneId, this));
            zoneAdded = true;
        }

        // The device is handed to every zone, not only to the one whose id matches.
        for (auto& z : zones)
            z->addLoudspeaker (device);
    }

    // The change message is sent after devicesLock has been released, so listeners that read the
    // registry can take the lock.
    if (zoneAdded)
        sendChangeMessage();
}

//==================================================================================================
std::shared_ptr<Loudspeaker> DeviceManager::findByMacLocked (const juce::String& mac) const
{
    // Called for every discovered entry against every device: compared in place, without
    // an upper-cased copy of each side.
    for (auto& d : devices)
        if (d->getMac().equalsIgnoreCase (mac))
            return d;

    return {};
}

std::shared_ptr<Loudspeaker> DeviceManager::findByIpLocked (const juce::String& ip) const
{
    // Called for every event datagram: only the address is read.
    for (auto& d : devices)
        if (d->getIp() == ip)
            return d;

    return {};
}

std::shared_ptr<Loudspeaker> DeviceManager::findDeviceByMac (const juce::String& mac) const
{
    Lock lock (devicesLock);
    return findByMacLocked (mac);
}

std::shared_ptr<Loudspeaker> DeviceManager::findDeviceByIp (const juce::String& ip) const
{
    Lock lock (devicesLock);
    return findByIpLocked (ip);
}

std::vector<std::shared_ptr<Loudspeaker>> DeviceManager::getDevices() const
{
    Lock lock (devicesLock);
    return devices;
}

std::vector<Zone*> DeviceManager::getZones() const
{
    std::vector<Zone*> list;
    {
        Lock lock (devicesLock);
        for (auto& z : zones)
            list.push_back (z.get());
    }

    // Sorted by name outside the lock, with a case-sensitive compare. The sort is stable, so zones
    // with equal names keep the order in which they were created.
    std::stable_sort (list.begin(), list.end(),
                      [] (const Zone* a, const Zone* b) { return a->getName().compare (b->getName()) < 0; });
    return list;
}

// visit runs with devicesLock held, and std::mutex is not recursive: visit must not call any
// registry method that takes that lock.
void DeviceManager::forEachZone (const std::function<void (Zone&)>& visit) const
{
    Lock lock (devicesLock);

    for (auto& z : zones)
        visit (*z);
}

// The pointer stays valid only until releaseAll, or clear, destroys the zones.
Zone* DeviceManager::getZone (int id) const
{
    Lock lock (devicesLock);

    for (auto& z : zones)
        if (z->getId() == id)
            return z.get();

    return nullptr;
}

Zone* DeviceManager::createZone (const juce::String& name, int id, juce::String* refusal)
{
    Zone* zone = nullptr;

    {
        Lock lock (devicesLock);

        for (auto& z : zones)
        {
            if (z->getId() == id)
            {
                // A second zone with the same id would take the same devices: they would sit
                // in both.
                const auto reason = "Zone id " + juce::String (id) + " is already used by zone \"" + LogText::clean (z->getName())
                                  + "\"; zone \"" + LogText::clean (name) + "\" was not created.";
                juce::Logger::writeToLog (reason);

                if (refusal != nullptr)
                    *refusal = reason;

                return nullptr;
            }
        }

        // The id check and the insertion happen under one lock, so two callers cannot both add the
        // same id.
        zones.push_back (std::make_unique<Zone> (name, id, this));
        zone = zones.back().get();
    }

    sendChangeMessage();
    juce::Logger::writeToLog (Loudspeaker::timeStamp() + " created zone " + LogText::clean (name));
    return zone;
}

int DeviceManager::nextZoneId() const
{
    Lock lock (devicesLock);
    // Ids count up from above 0xC000: with no zones, or only lower ids, the result is 0xC001; with
    // a zone at 0xC005 it is 0xC006.
    int largest = 0xC000;

    for (auto& z : zones)
        largest = juce::jmax (largest, z->getId());

    return largest + 1;
}

void DeviceManager::clearAllErrors()
{
    for (auto& d : getDevices())
        d->addError (Severity::none, "Cleared errors...");
}

void DeviceManager::clear()
{
    releaseAll();
    sendChangeMessage();
}

void DeviceManager::releaseAll()
{
    // The loudspeakers may outlive the registry (others hold them): they must not call back
    // into it.
    std::vector<std::shared_ptr<Loudspeaker>> released;
    std::vector<std::unique_ptr<Zone>> oldZones;
    {
        Lock lock (devicesLock);
        released.swap (devices);
        oldZones.swap (zones);
    }

    stopListeningTo (released);
    // The zones are destroyed here, after the lock has been released and after this object has
    // stopped listening to the devices.
    oldZones.clear();
}

//==================================================================================================
juce::String DeviceManager::toJSON() const
{
    // Pointers are taken under the lock and read after it, so the JSON is built without holding
    // devicesLock.
    std::vector<Zone*> list;
    {
        Lock lock (devicesLock);
        for (auto& z : zones)
            list.push_back (z.get());
    }

    juce::Array<juce::var> zoneArray;

    for (auto* z : list)
    {
        auto* zoneObject = new juce::DynamicObject();
        zoneObject->setProperty ("id", z->getId());
        zoneObject->setProperty ("name", z->getName());

        juce::Array<juce::var> deviceArray;
        for (auto& d : z->getLoudspeakers())
        {
            const auto s = d->getSettings();
            auto* device = new juce::DynamicObject();
            device->setProperty ("name", s.name);
            device->setProperty ("type", s.type);
            device->setProperty ("mac", s.mac);
            device->setProperty ("ip", s.ip);
            device->setProperty ("model", d->getDeviceInfo().model);
            device->setProperty ("inputMode", d->getAcousticSettings().inputMode);
            device->setProperty ("zoneName", s.zoneName);
            device->setProperty ("zoneId", s.zoneId);
            deviceArray.add (juce::var (device));
        }
        zoneObject->setProperty ("devices", deviceArray);

        juce::Array<juce::var> profileArray;
        for (auto* p : z->getProfiles())
        {
            auto* profile = new juce::DynamicObject();
            profile->setProperty ("name", p->getName());
            profile->setProperty ("id", p->getIndex());
            profileArray.add (juce::var (profile));
        }
        zoneObject->setProperty ("profiles", profileArray);

        zoneArray.add (juce::var (zoneObject));
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("zones", zoneArray);

    // The multi-line layout ends its lines with "\r\n".
    return juce::JSON::toString (juce::var (root), false, 10);
}

bool DeviceManager::saveConfig()
{
    const auto file = makerFolder.getChildFile ("config.txt");
    // Written atomically with default access, since this text holds no password.
    bool allWritten = AtomicFile::replaceWithText (file, toJSON(), AtomicFile::defaultAccess);

    if (! allWritten)
        juce::Logger::writeToLog ("Could not write " + file.getFullPathName());

    for (auto& d : getDevices())
        allWritten = d->saveToFile() && allWritten;

    return allWritten;
}

void DeviceManager::loadDevices()
{
    // loading during the scan, then connecting afterwards, so the next tick of a running timer
    // handles the loaded devices as connecting.
    state = loading;
    sendChangeMessage();

    for (auto& file : devicesFolder.findChildFiles (juce::File::findFiles, true, "*.txt"))
    {
        // Names with "_" are frequency-response files.
        if (file.getFileName().containsChar ('_'))
            continue;

        // The size is checked before reading, so an oversized file is never loaded into memory.
        if (file.getSize() > maxDeviceFileBytes)
            continue;

        juce::MemoryBlock bytes;
        if (! file.loadFileAsData (bytes))
            continue;

        juce::var parsed;
        // An empty file, a parse failure, or JSON that is not an object is skipped.
        if (bytes.isEmpty() || ! JsonUtil::parse (bytes, parsed).wasOk() || parsed.getDynamicObject() == nullptr)
            continue;

        const auto mac = parsed["mac"].toString();

        // Loading again, or a device already discovered: one object per device.
        if (mac.isNotEmpty() && findDeviceByMac (mac) != nullptr)
            continue;

        // Made without an address: loadFromFile supplies the settings, and the IP read from them
        // is passed to initialize.
        auto device = std::make_shared<Loudspeaker> (juce::String(), mac, parsed["type"].toString());

        if (! device->loadFromFile (file))
            continue;

        addDevice (device);
        device->initialize (device->getSettings().ip);
    }

    sendChangeMessage();
    state = connecting;
}
