#pragma once

class Zone;

// The registry's zone of that id, or null. The user interface holds zones by id and looks
// them up again after every asynchronous step (a menu, a dialog, a change message): the
// registry may have deleted the zone meanwhile.
Zone* findZone (int zoneId);
