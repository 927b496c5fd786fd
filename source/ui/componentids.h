#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>

// Every component id the windows set, in one list. The panels set their ids from here, tests
// find controls by them (tests/support/controls.h) and the window scripts (tools/netns/e2e_*.sh)
// by the same text; ui_windowids_test checks the scripts' ids against everyId(). Ids are never
// shown to users.
namespace componentIds
{
    // What tells apart the copies of a panel shown more than once: a device's MAC address, a
    // zone's number, a tab's name, a slot. Callers pass the value itself.
    struct Key
    {
        Key (const juce::String& s) : text (s) {}
        Key (const char* s) : text (s) {}
        Key (int n) : text (n) {}

        juce::String text;
    };

    // A part of a panel shown more than once: the panel's id, a slash and the part's name, so
    // that every id in a window stays unique (setPartIds, source/ui/partids.h).
    inline juce::String partId (const juce::String& ownerId, const juce::String& name)
    {
        return ownerId + "/" + name;
    }

    // The main window.
    constexpr const char* status = "status";
    constexpr const char* tree   = "tree";
    constexpr const char* tabs   = "tabs";
    inline juce::String tab (const Key& name) { return "tab/" + name.text; } // a detail tab's button

    // An open pop-up menu's items, top to bottom: JUCE gives them no id, the component bounds
    // report names them.
    inline juce::String menuItem (const Key& index) { return "menu/" + index.text; }

    // The dialog that asks for the network interface.
    constexpr const char* interfaceBox   = "interface";
    constexpr const char* continueButton = "continue";

    // The detail tabs.
    namespace inputs
    {
        constexpr const char* analog      = "inputs/analog";
        constexpr const char* aoip        = "inputs/aoip";
        constexpr const char* stream1     = "inputs/stream1";
        constexpr const char* stream2     = "inputs/stream2";
        constexpr const char* inLevel     = "inputs/inLevel";
        constexpr const char* inputMeter  = "inputs/inputMeter";
        constexpr const char* outLevel    = "inputs/outLevel";
        constexpr const char* outputMeter = "inputs/outputMeter";
    }

    namespace acoustics
    {
        constexpr const char* delay       = "acoustics/delay";
        constexpr const char* sensitivity = "acoustics/sensitivity";
        constexpr const char* type        = "acoustics/type";
        constexpr const char* preset      = "acoustics/preset";
        constexpr const char* frequency   = "acoustics/frequency";
        constexpr const char* q           = "acoustics/q";
        constexpr const char* gain        = "acoustics/gain";
        constexpr const char* graph       = "acoustics/graph";
        inline juce::String filter (const Key& slot) { return "acoustics/filter/" + slot.text; }
    }

    namespace info
    {
        constexpr const char* blink             = "info/blink";
        constexpr const char* boot              = "info/boot";
        constexpr const char* standby           = "info/standby";
        constexpr const char* update            = "info/update";
        constexpr const char* confirm           = "info/confirm";
        constexpr const char* message           = "info/message";
        constexpr const char* sleepDelay        = "info/sleepDelay";
        constexpr const char* sleepThreshold    = "info/sleepThreshold";
        constexpr const char* ledIntensity      = "info/ledIntensity";
        constexpr const char* sleepLedIntensity = "info/sleepLedIntensity";
    }

    namespace events
    {
        constexpr const char* cpuLoad = "events/cpuLoad";
        constexpr const char* cpuTemp = "events/cpuTemp";
        constexpr const char* network = "events/network";
        constexpr const char* clear   = "events/clear";
        constexpr const char* log     = "events/log";
    }

    namespace network
    {
        constexpr const char* mode     = "network/mode";
        constexpr const char* zone     = "network/zone";
        constexpr const char* ip       = "network/ip";
        constexpr const char* mask     = "network/mask";
        constexpr const char* gateway  = "network/gateway";
        constexpr const char* volPort  = "network/volPort";
        constexpr const char* hostName = "network/hostName";
        constexpr const char* user     = "network/user";
        constexpr const char* password = "network/password";
        constexpr const char* apply    = "network/apply";
        constexpr const char* message  = "network/message";
    }

    // The firmware details call-out of Info's Update button.
    namespace update
    {
        constexpr const char* version     = "update/version";
        constexpr const char* releaseNote = "update/releaseNote";
    }

    // The command panel and the cloud login, which no window opens yet.
    namespace commands
    {
        constexpr const char* boot     = "commands/boot";
        constexpr const char* blink    = "commands/blink";
        constexpr const char* standby  = "commands/standby";
        constexpr const char* upload   = "commands/upload";
        constexpr const char* download = "commands/download";
        constexpr const char* traces   = "commands/traces";
        constexpr const char* timing   = "commands/timing";
    }

    namespace cloudLogin
    {
        constexpr const char* email    = "cloudLoginEmail";
        constexpr const char* password = "cloudLoginPassword";
        constexpr const char* login    = "cloudLoginButton";
        constexpr const char* cancel   = "cloudLoginCancel";
    }

    // Dialogs.
    namespace storePreset
    {
        constexpr const char* slot    = "storePreset/slot";
        constexpr const char* name    = "storePreset/name";
        constexpr const char* store   = "storePreset/store";
        constexpr const char* message = "storePreset/message";
    }

    namespace createZone
    {
        constexpr const char* name   = "createZone/name";
        constexpr const char* create = "createZone/create";
        constexpr const char* id     = "createZone/id";
    }

    namespace about
    {
        constexpr const char* build   = "about/build";
        constexpr const char* version = "about/version";
        constexpr const char* notice  = "about/notice";
        constexpr const char* link    = "about/link";
    }

    // Panels shown more than once: each namespace has the panel's id and its parts' names.

    // A device's row in the tree (DeviceTreeComponent), by the device's MAC address.
    namespace row
    {
        inline juce::String id (const Key& mac) { return "row/" + mac.text; }
        constexpr const char* alert       = "alert";
        constexpr const char* image       = "image";
        constexpr const char* danteName   = "danteName";
        constexpr const char* hostIp      = "hostIp";
        constexpr const char* input       = "input";
        constexpr const char* inputMeter  = "inputMeter";
        constexpr const char* outputMeter = "outputMeter";
        constexpr const char* status      = "status";
    }

    // A zone's row in the tree (ZoneTreeComponent), by the zone's number.
    namespace zone
    {
        inline juce::String id (const Key& zoneId) { return "zone/" + zoneId.text; }
        constexpr const char* name   = "name";
        constexpr const char* count  = "count";
        constexpr const char* mute   = "mute";
        constexpr const char* volume = "volume";
        constexpr const char* preset = "preset";
    }

    // A device in a zone's list (DeviceListItemComponent), by its MAC address.
    namespace item
    {
        inline juce::String id (const Key& mac) { return "item/" + mac.text; }
        constexpr const char* name  = "name";
        constexpr const char* ip    = "ip";
        constexpr const char* zone  = "zone";
        constexpr const char* input = "input";
        constexpr const char* type  = "type";
    }

    // A device's tile (MiniDeviceComponent), by its MAC address.
    namespace tile
    {
        inline juce::String id (const Key& mac) { return "tile/" + mac.text; }
        constexpr const char* name     = "name";
        constexpr const char* profile  = "profile";
        constexpr const char* input    = "input";
        constexpr const char* image    = "image";
        constexpr const char* inLevel  = "inLevel";
        constexpr const char* twLevel  = "twLevel";
        constexpr const char* bsLevel  = "bsLevel";
        constexpr const char* bsPrefix = "bsPrefix";
    }

    // A zone's list of devices (DeviceListComponent), by the zone's number.
    namespace devices
    {
        inline juce::String id (const Key& zoneId) { return "devices/" + zoneId.text; }
        constexpr const char* list = "list";
    }

    // A zone's volume column (VolumeComponent), by the zone's number.
    namespace volume
    {
        inline juce::String id (const Key& zoneId) { return "volume/" + zoneId.text; }
        constexpr const char* knob    = "knob";
        constexpr const char* readout = "readout";
        constexpr const char* mute    = "mute";
        constexpr const char* preset1 = "preset1";
        constexpr const char* preset2 = "preset2";
        constexpr const char* dim     = "dim";
    }

    // A zone's list of profiles (ProfilesComponent), by the zone's number.
    namespace profiles
    {
        inline juce::String id (const Key& zoneId) { return "profiles/" + zoneId.text; }
        constexpr const char* list = "list";
    }

    // One profile in that list (ProfileListItemComponent), by the zone's and the profile's number.
    namespace profile
    {
        inline juce::String id (const Key& zoneId, const Key& index) { return "profile/" + zoneId.text + "/" + index.text; }
        constexpr const char* button = "button";
    }

    // A zone's Operate window (OperateZoneComponent), by the zone's number.
    namespace operate
    {
        inline juce::String id (const Key& zoneId) { return "operate/" + zoneId.text; }
        constexpr const char* frame = "frame";
    }

    // Every id above, with `any` for each key: the list the window scripts' ids are checked
    // against. An id missing here fails that check, so a new id goes into both places.
    inline juce::StringArray everyId (const Key& any)
    {
        juce::StringArray ids {
            status, tree, tabs, tab (any), menuItem (any), interfaceBox, continueButton,
            inputs::analog, inputs::aoip, inputs::stream1, inputs::stream2, inputs::inLevel, inputs::inputMeter,
            inputs::outLevel, inputs::outputMeter,
            acoustics::delay, acoustics::sensitivity, acoustics::type, acoustics::preset, acoustics::frequency,
            acoustics::q, acoustics::gain, acoustics::graph, acoustics::filter (any),
            info::blink, info::boot, info::standby, info::update, info::confirm, info::message, info::sleepDelay,
            info::sleepThreshold, info::ledIntensity, info::sleepLedIntensity,
            events::cpuLoad, events::cpuTemp, events::network, events::clear, events::log,
            network::mode, network::zone, network::ip, network::mask, network::gateway, network::volPort,
            network::hostName, network::user, network::password, network::apply, network::message,
            update::version, update::releaseNote,
            commands::boot, commands::blink, commands::standby, commands::upload, commands::download,
            commands::traces, commands::timing,
            cloudLogin::email, cloudLogin::password, cloudLogin::login, cloudLogin::cancel,
            storePreset::slot, storePreset::name, storePreset::store, storePreset::message,
            createZone::name, createZone::create, createZone::id,
            about::build, about::version, about::notice, about::link
        };

        auto panel = [&ids] (const juce::String& ownerId, std::initializer_list<const char*> parts)
        {
            ids.add (ownerId);
            for (auto* name : parts)
                ids.add (partId (ownerId, name));
        };
        panel (row::id (any), { row::alert, row::image, row::danteName, row::hostIp, row::input, row::inputMeter,
                                row::outputMeter, row::status });
        panel (zone::id (any), { zone::name, zone::count, zone::mute, zone::volume, zone::preset });
        panel (item::id (any), { item::name, item::ip, item::zone, item::input, item::type });
        panel (tile::id (any), { tile::name, tile::profile, tile::input, tile::image, tile::inLevel, tile::twLevel,
                                 tile::bsLevel, tile::bsPrefix });
        panel (devices::id (any), { devices::list });
        panel (volume::id (any), { volume::knob, volume::readout, volume::mute, volume::preset1, volume::preset2,
                                   volume::dim });
        panel (profiles::id (any), { profiles::list });
        panel (profile::id (any, any), { profile::button });
        panel (operate::id (any), { operate::frame });
        return ids;
    }
}
