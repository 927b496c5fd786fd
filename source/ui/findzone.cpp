/*
 * Asks the global device manager for the zone; null when no manager exists.
 */
#include "ui/findzone.h"

#include "core/devicemanager.h"
#include "core/globals.h"

Zone* findZone (int zoneId)
{
    return deviceManager != nullptr ? deviceManager->getZone (zoneId) : nullptr;
}
