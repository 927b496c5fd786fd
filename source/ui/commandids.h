#pragma once

// The commands of every menu of the window, one id each. The File ids are the menu's own
// item ids; clearRegistry, saveConfig and loadDevices are handled but carried by no item.
// Named within CommandId, and plain ints where JUCE's menus take them.
namespace CommandId
{
    enum Id : int
    {
        addZone = 1,
        clearAllMessages = 2,
        queryDevices = 3,
        checkForUpdates = 4,
        clearRegistry = 5,
        saveConfig = 6,
        loadDevices = 7,
        exitApp = 8,

        audioNetwork = 20,
        about = 30,

        // Zone node and zone row menus.
        deleteZone = 40,
        storePreset = 41,
        selectAllDevices = 42,
        operateZone = 43,

        // Device row menu.
        connectDevice = 50
    };
}
