#!/usr/bin/env python3
"""Writes the seeds of fuzz_settings into tests/fuzz/corpus/settings, one file per story below.

An input of fuzz_settings is a list of steps, each a byte naming it (taken modulo 40) and the
bytes it reads. The stories name their steps with the helpers here, so that the seeds can be
read and written again when the target's steps change: run this file, then commit the corpus.
Each story reaches a branch of a setting's merge that random bytes find only rarely.
"""

import os
import sys

# Endpoints (as fuzz_settings.cpp numbers them) and the ways the device answers one.
ENDPOINTS = ["info", "id", "features", "network", "zone", "volume", "profiles", "inputs", "power",
             "led", "iss", "events", "trace", "filters", "sensitivity", "delay", "eventsSetup", "upload"]
KINDS = ["ok", "A", "B", "C", "D", "E", "400", "404", "500", "503", "401", "refused", "timeout",
         "timeoutTaken", "cut", "garbage"]
MODES = ["ANALOG", "DIGITAL", "AUTO", "MIX", "AOIP", "NO_INPUT"]
TYPES = ["NOTCH", "LPS", "HPS", "LP", "HP", "COEFF", "PEQ"]
FREQUENCIES = [10, 50, 100, 500, 800, 1000, 1900, 5000, 20000, 47999, 60000, 0, -5, 1e300, 0.001, 12345.678]
GAINS = [0, -10, -3.5, 6, 12, -30, 100, -1e9]
QS = [1, 0.5, 0.707, 2, 4, 10, 0, -1, 1e-9, 1e9]
OWNERS = ["DEVICE", "USER", "CALIBRATION"]
COLOURS = ["white", "red", "green", "blue"]
VERSIONS = ["1.0.0", "1.1.0", "2.0.0"]
USER_POWER = ["active", "standby", "boot"]
DEVICE_POWER = ["ACTIVE", "STANDBY", "SLEEP", "ISS_SLEEP", "ECO"]
ODD_LEVELS = [-200, 6, 1e6, 1e39, -1e39, -0.04, 3.3e38, -130.04]

# Filter fields of an edit (the mask's bits).
TYPE, FREQUENCY, GAIN, Q, OWNER, COEFFICIENTS = 1, 2, 4, 8, 16, 32

# Ranges the target reads a byte into by its remainder: a value outside one would wrap into
# another, and a story would not do what it says.
PROFILES = 6            # profile numbers 0 to 5
ZONES = 4               # zones 0 to 3
MAX_STEPS = 96          # steps the target runs of one input
MAX_ANSWERS = 4         # requests one answer step covers, 1 to 4
MAX_HELD_STEPS = 4      # steps a held reply runs, 1 to 4
LED_INTENSITIES = 101   # 0 to 100
THRESHOLDS = 100        # -99 to 0


def level(dB):
    """The byte of a level a user can choose (-130 to 0 dB in 0.5 dB steps)."""
    return 0 if dB <= -130 else 255 - int(round(-dB * 2))


def device_level(value):
    return 248 + ODD_LEVELS.index(value) if value in ODD_LEVELS else int(round((value + 130) / 0.53))


def volume(mute, dB):       return [0, int(mute), level(dB)]
def mute(on):               return [1, int(on)]
def sleep_byte(field, value):
    """The byte of a sleep value: a delay in 10 s steps, a threshold, a LED intensity."""
    if field == 0:
        assert value % 10 == 0 and 0 <= value // 10 < 256, value
        return value // 10
    if field == 1:
        assert -THRESHOLDS < value <= 0, value
        return -value
    assert 0 <= value < LED_INTENSITIES, value
    return value
def sleep_all(delay_s, threshold, led):
    return [2, sleep_byte(0, delay_s), sleep_byte(1, threshold), sleep_byte(2, led)]
def sleep_one(which, value):
    field = ["sleepDelay", "threshold", "ledIntensity"].index(which)
    return [3, field, sleep_byte(field, value)]
def led(take, flash, colour, intensity, sleep_intensity):
    assert 0 <= intensity < LED_INTENSITIES and 0 <= sleep_intensity < LED_INTENSITIES
    return [4, int(take) | int(flash) << 1, COLOURS.index(colour), intensity, sleep_intensity]
def power(state):           return [5, USER_POWER.index(state)]
def inputs(mode, flag):     return [6, MODES.index(mode), int(flag)]
def delay(ms):              return [7, int(ms * 4)]
def sensitivity(value):     return [8, int(value * 2) + 128]
def filter_edit(slot, fields, kind="NOTCH", fc=1000, g=0, q=1, owner="USER", coefficients=None):
    """An edit of a slot (20 and 21 are none); coefficients given as (b0, b1, a1) in 64ths, else
    computed from the record."""
    steps = [9, slot, fields, TYPES.index(kind), FREQUENCIES.index(fc), GAINS.index(g), QS.index(q),
             OWNERS.index(owner)]
    return steps + ([1] if coefficients is None else [0] + [c + 128 for c in coefficients])
def profile(number):
    assert 0 <= number < PROFILES, number
    return [10, number]
def zone(number):
    assert 0 <= number < ZONES, number
    return [11, number]
def firmware(version, bundle=True):
    return [12, VERSIONS.index(version), int(bundle)]


def device(what, *values):
    """The device changes behind the application's back."""
    names = ["level", "mute", "power", "inputs", "delay", "sensitivity", "led", "sleepDelay",
             "threshold", "sleepLed", "ledDisable", "profile", "stored", "filter", "noFilter",
             "zone", "fwId", "restoreReplacesAudio", "storeAudio"]
    return [13, names.index(what)] + list(values)


def device_level_is(value):     return device("level", device_level(value))
def device_power_is(state):     return device("power", DEVICE_POWER.index(state))
def device_filter_is(slot, kind, fc, g, q, owner="DEVICE"):
    return device("filter", slot, TYPES.index(kind), FREQUENCIES.index(fc), GAINS.index(g),
                  QS.index(q), OWNERS.index(owner))
def device_fw_is(version):      return device("fwId", VERSIONS.index(version))
def restore_replaces_audio(on): return device("restoreReplacesAudio", int(on))
def store_audio(number):
    """The device's panel stores the audio settings it holds as a profile."""
    assert 0 <= number < PROFILES, number
    return device("storeAudio", number)


def answer(method, endpoint, kind, count=1):
    """The next count requests (1 to MAX_ANSWERS) of an endpoint answered the given way; a
    step given later for the same endpoint replaces what is left of it."""
    assert 1 <= count <= MAX_ANSWERS, count
    target = (18 if method == "PUT" else 0) + ENDPOINTS.index(endpoint)
    return [14, target, KINDS.index(kind), count - 1]


def always(method, endpoint, kind):
    """Every request of an endpoint answered the given way until another step says otherwise
    ("ok" ends it)."""
    target = (18 if method == "PUT" else 0) + ENDPOINTS.index(endpoint)
    return [21, target, KINDS.index(kind)]


def event(name):            return [15, ["standby", "issSleep", "wakeup"].index(name)]
DISCOVERY = [16]            # found again: initialised
OFFLINE = [17]              # the application marks it offline
def away(on):               return [18, int(on)]
def hold(steps):
    """The next write's reply waits for this many steps."""
    assert 1 <= steps <= MAX_HELD_STEPS, steps
    return [19, steps - 1]
REGISTRY_TICK = [20]     # the registry's clock: zone rows follow, reads are asked again
TICK = [26]              # the write-back timer


def zone_named(zone):
    """A zone a choice names: None (the device's own), "app" (the one it last reported, given as
    such), or a zone number."""
    if zone is None:
        return 0
    if zone == "app":
        return 1
    assert 0 <= zone < ZONES, zone
    return zone + 2


def zone_volume(zone, mute, dB):    return [22, 0, zone_named(zone), int(mute), level(dB)]
def zone_mute(zone, on):            return [22, 1, zone_named(zone), int(on)]
def zone_profile(zone, number):
    assert 0 <= number < PROFILES, number
    return [22, 2, zone_named(zone), number]


def row(zone, what, *values):
    """The user acts in the row of a zone, on the devices it lists (as of the registry's last tick)."""
    assert 0 <= zone < ZONES, zone
    return [23, zone, ["volume", "mute", "recall", "ownLevel", "follow", "assign"].index(what)] + list(values)


def row_volume(zone, mute, dB):     return row(zone, "volume", int(mute), level(dB))
def row_mute(zone, on):             return row(zone, "mute", int(on))
def row_recall(zone, number):
    assert 0 <= number < PROFILES, number
    return row(zone, "recall", number)


FIRST_REFRESH_READS = ["id", "network", "zone", "volume"]
FIRST_REFRESH_FAILURES = ["500", "404", "refused", "timeout", "garbage", "cut", "503"]


def return_in_zone(zone, endpoint, kind, for_ever=False):
    """The device goes away and comes back in another zone; a read of the first refresh fails."""
    assert 0 <= zone < ZONES, zone
    return [24, zone, FIRST_REFRESH_READS.index(endpoint), FIRST_REFRESH_FAILURES.index(kind), int(for_ever)]


def zone_report(zone, refresh=True):
    """The device moves to a zone between two ticks of the registry's clock and is read: by the
    refresh an event asks for, or by a read a waiting choice asks for at the registry's tick."""
    assert 0 <= zone < ZONES, zone
    return [25, zone, 0 if refresh else 1]


# The first tick initialises and reads the device; the second ends with it online and settled.
ONLINE = TICK + TICK


def rounds(count):
    """Ticks of the registry's clock, each followed by one of the write-back timer."""
    return (REGISTRY_TICK + TICK) * count


def story(*parts):
    out = []
    for part in parts:
        out += part
    return bytes(out)


STORIES = {
    # Volume: a mute alone waits for a read of the device's level, which sends it.
    "volume-mute-waits-for-the-level": story(
        ONLINE, OFFLINE, mute(True), DISCOVERY, TICK, TICK),
    # A mute given while a mute alone waits: the later one stands.
    "volume-mute-again-while-waiting": story(
        ONLINE, OFFLINE, mute(True), mute(False), device_level_is(-25.44), DISCOVERY, TICK, TICK),
    # A waiting mute finds the device muted already: not sent.
    "volume-waiting-mute-already-in-place": story(
        ONLINE, device("mute", 1), OFFLINE, mute(True), DISCOVERY, TICK, TICK),
    # The level read is not a number, then not a float: the mute keeps waiting; the tick posts
    # nothing for it until a reply with a level comes.
    "volume-level-unreadable": story(
        ONLINE, OFFLINE, mute(True), answer("GET", "volume", "A"), DISCOVERY, TICK, TICK,
        answer("GET", "volume", "B"), event("wakeup"), TICK, TICK, answer("GET", "volume", "C"),
        event("wakeup"), TICK, TICK, event("wakeup"), TICK, TICK),
    # A level the device reports itself, outside the user's range, goes with a mute.
    "volume-mute-with-the-devices-odd-level": story(
        ONLINE, device_level_is(6), device("mute", 1), event("wakeup"), TICK, mute(False), TICK,
        device_level_is(1e6), event("wakeup"), TICK, mute(True), TICK),
    # A level chosen for the zone, not sent before the device reports another zone: dropped.
    "volume-zone-change-drops-the-choice": story(
        ONLINE, away(True), volume(False, -19.5), TICK, TICK, TICK, TICK, TICK, device("zone", 2),
        away(False), DISCOVERY, TICK, TICK),
    "volume-zone-set-drops-the-choice": story(
        ONLINE, OFFLINE, mute(True), DISCOVERY, answer("GET", "volume", "A"), TICK, zone(3), TICK),
    # A mute sent while the device is initialised again and the user turns the level: the write
    # returning late neither stores its values nor clears the newer choice.
    "volume-write-in-flight-then-a-newer-choice": story(
        ONLINE, device_power_is("STANDBY"), event("standby"), mute(True), hold(3), TICK,
        DISCOVERY, volume(False, -19.5), event("standby"), TICK, TICK, TICK),
    "volume-refused": story(
        ONLINE, volume(True, -40), answer("PUT", "volume", "400"), TICK, mute(False), TICK),
    "volume-fails-and-the-device-moves": story(
        ONLINE, mute(True), answer("PUT", "volume", "500", 3), TICK, device_level_is(-25.44),
        event("wakeup"), TICK, TICK, TICK),

    # Sleep settings: one value moved while the device is away carries the others as read after
    # its return.
    "sleep-one-value-waits-for-a-read": story(
        ONLINE, OFFLINE, sleep_one("sleepDelay", 450), device("threshold", 50), device("sleepLed", 60),
        DISCOVERY, TICK, TICK),
    "sleep-moved-and-moved-back": story(
        ONLINE, OFFLINE, sleep_one("threshold", -70), sleep_one("threshold", -60), DISCOVERY, TICK, TICK),
    "sleep-waits-in-standby": story(
        ONLINE, device_power_is("STANDBY"), OFFLINE, sleep_one("ledIntensity", 20), DISCOVERY, TICK,
        TICK, TICK, event("wakeup"), device_power_is("ACTIVE"), TICK, TICK),
    "sleep-all-and-refused": story(
        ONLINE, sleep_all(600, -50, 10), answer("PUT", "iss", "400"), TICK, sleep_one("threshold", -40), TICK),
    "sleep-write-in-flight": story(
        ONLINE, sleep_one("sleepDelay", 300), hold(2), TICK, sleep_one("threshold", -45), DISCOVERY,
        TICK, TICK, TICK),
    "sleep-read-not-found": story(
        ONLINE, answer("GET", "iss", "404"), OFFLINE, sleep_one("sleepDelay", 100), DISCOVERY, TICK, TICK,
        event("wakeup"), TICK, TICK),

    # Filters: an edit of some fields over the device's record of the slot, read after a return.
    "filter-gain-edit-while-away": story(
        ONLINE, OFFLINE, filter_edit(2, GAIN, g=-10), device_filter_is(2, "NOTCH", 800, 0, 4),
        DISCOVERY, TICK, TICK),
    "filter-frequency-edit-while-away": story(
        ONLINE, OFFLINE, filter_edit(1, FREQUENCY, fc=500), device_filter_is(1, "NOTCH", 1000, -10, 2),
        DISCOVERY, TICK, TICK),
    # A record listed away from its slot, edits of slot 0 then slot 5.
    "filter-record-away-from-its-position": story(
        device_filter_is(5, "NOTCH", 100, 0, 2), device("noFilter", 0), device("noFilter", 1),
        device("noFilter", 2), device("noFilter", 7), ONLINE, filter_edit(0, FREQUENCY, fc=10, q=1),
        filter_edit(5, Q, q=1), TICK),
    "filter-reply-reversed": story(
        answer("GET", "filters", "A"), ONLINE, filter_edit(7, GAIN, g=6), TICK, answer("GET", "filters", "A"),
        OFFLINE, filter_edit(1, TYPE | Q, kind="HP", q=0.707), DISCOVERY, TICK, TICK),
    "filter-reply-with-losing-records": story(
        device_filter_is(9, "LPS", 5000, 6, 0.707), answer("GET", "filters", "B"), ONLINE,
        answer("GET", "filters", "C"), OFFLINE, filter_edit(9, GAIN, g=12), DISCOVERY, TICK, TICK),
    # A shorter reply after a full one: the slots it leaves out hold no record.
    "filter-shorter-reply": story(
        ONLINE, device("noFilter", 1), device("noFilter", 7), OFFLINE, filter_edit(7, GAIN, g=-3.5),
        DISCOVERY, TICK, TICK),
    "filter-reply-without-filters": story(
        ONLINE, OFFLINE, filter_edit(3, FREQUENCY, fc=1900), answer("GET", "filters", "D"), DISCOVERY,
        TICK, answer("GET", "filters", "E"), event("wakeup"), TICK, event("wakeup"), TICK, TICK),
    # An edit in standby waits: the tick posts nothing for it until the device wakes up.
    "filter-waits-in-standby": story(
        ONLINE, device_power_is("STANDBY"), OFFLINE, filter_edit(4, GAIN, g=6), DISCOVERY, TICK, TICK,
        TICK, device_power_is("ACTIVE"), event("wakeup"), TICK, TICK),
    "filter-coefficients-given-then-a-field": story(
        ONLINE, filter_edit(0, COEFFICIENTS, coefficients=(64, -32, 16)), filter_edit(0, GAIN, g=6), TICK,
        filter_edit(1, TYPE | FREQUENCY | GAIN | Q | OWNER | COEFFICIENTS, kind="LPS", fc=800, g=-10, q=2), TICK),
    "filter-not-a-slot": story(
        ONLINE, filter_edit(20, GAIN, g=6), filter_edit(21, 0), TICK),
    "filter-refused": story(
        ONLINE, filter_edit(2, GAIN, g=6), filter_edit(3, GAIN, g=-10), answer("PUT", "filters", "400"), TICK,
        filter_edit(2, GAIN, g=12), TICK),
    "filter-write-in-flight": story(
        ONLINE, filter_edit(2, GAIN, g=6), hold(2), TICK, filter_edit(2, FREQUENCY, fc=500), OFFLINE,
        DISCOVERY, TICK, TICK),
    # A write the device takes while it is being found again is news of the slot: the edit made
    # meanwhile goes out over what the device took, with no read of the filters since.
    "filter-write-taken-while-found-again": story(
        ONLINE, filter_edit(3, GAIN, g=6), hold(3), TICK, filter_edit(3, FREQUENCY, fc=500), DISCOVERY,
        answer("GET", "filters", "D"), TICK, TICK),
    "filter-waiting-edit-already-in-place": story(
        ONLINE, OFFLINE, filter_edit(0, FREQUENCY, fc=100), DISCOVERY, TICK, TICK),
    "filter-empty-edit": story(
        ONLINE, OFFLINE, filter_edit(6, 0), DISCOVERY, TICK, TICK, filter_edit(6, 0), TICK),

    # Power: an event never turns the user's choice around.
    "power-event-keeps-the-choice": story(
        ONLINE, away(True), power("active"), event("standby"), TICK, TICK, TICK, TICK, TICK,
        away(False), DISCOVERY, TICK, TICK),
    "power-sleep-event-then-standby-chosen": story(
        ONLINE, event("issSleep"), power("standby"), TICK, event("wakeup"), TICK),
    "power-refused": story(
        ONLINE, power("standby"), answer("PUT", "power", "400"), TICK, power("active"), TICK),
    "power-busy-device-is-woken": story(
        ONLINE, answer("GET", "volume", "503"), event("wakeup"), TICK, TICK),
    "power-boot-and-back": story(
        ONLINE, power("boot"), TICK, DISCOVERY, TICK, TICK),
    "power-boot-not-found": story(
        ONLINE, power("boot"), answer("PUT", "power", "404", 2), TICK, TICK, TICK),

    # Firmware: an offer of the version the device already runs is skipped; one it lacks is sent
    # and the device restarts into it.
    "firmware-offer-skipped": story(
        device_fw_is("2.0.0"), ONLINE, firmware("2.0.0"), TICK),
    "firmware-upload-and-restart": story(
        ONLINE, firmware("1.1.0"), TICK, TICK, DISCOVERY, TICK, TICK, firmware("1.1.0"), TICK),
    "firmware-without-bundle": story(
        ONLINE, firmware("2.0.0", bundle=False), TICK),
    "firmware-upload-refused-three-times": story(
        ONLINE, firmware("1.1.0"), answer("PUT", "upload", "500", 3), TICK, TICK, TICK, TICK),
    "firmware-found-again-during-the-boot": story(
        ONLINE, firmware("1.1.0"), TICK, firmware("2.0.0"), hold(1), TICK, DISCOVERY, TICK, TICK, TICK),

    # Inputs, delay, sensitivity, LED, profile: every write, a 400 on each, one in flight.
    "inputs-delay-sensitivity-led": story(
        ONLINE, inputs("DIGITAL", True), delay(1.5), sensitivity(-4), led(True, False, "red", 50, 10), TICK,
        inputs("AUTO", False), inputs("NO_INPUT", True), TICK, device("inputs", 1), event("wakeup"), TICK,
        device("inputs", 1 | 64 | 128), event("wakeup"), TICK),
    "inputs-refused": story(ONLINE, inputs("MIX", True), answer("PUT", "inputs", "400"), TICK, TICK),
    "delay-refused": story(ONLINE, delay(3), answer("PUT", "delay", "400"), TICK, TICK),
    "sensitivity-refused": story(ONLINE, sensitivity(2), answer("PUT", "sensitivity", "400"), TICK, TICK),
    "led-refused": story(ONLINE, led(False, True, "green", 20, 30), answer("PUT", "led", "400"), TICK, TICK),
    "led-in-flight": story(
        ONLINE, led(True, True, "blue", 80, 5), hold(2), TICK, led(False, False, "white", 0, 0), DISCOVERY, TICK, TICK),
    "profile-not-stored-is-refused": story(
        ONLINE, profile(5), TICK, TICK, profile(1), TICK),
    "profile-restored": story(
        ONLINE, profile(2), TICK, device("profile", 4), event("wakeup"), TICK),
    "profile-in-flight": story(
        ONLINE, profile(1), hold(1), TICK, profile(2), TICK, TICK),

    # Writes that fail in every way, with the device taking some that timed out; the inputs are
    # refused five times, before and after the device is found again.
    "writes-fail-every-way": story(
        ONLINE, volume(False, -30), answer("PUT", "volume", "timeoutTaken"), TICK,
        delay(2), answer("PUT", "delay", "cut"), TICK, sensitivity(1), answer("PUT", "sensitivity", "garbage"), TICK,
        power("standby"), answer("PUT", "power", "401"), TICK, TICK, DISCOVERY, TICK, TICK,
        inputs("ANALOG", False), answer("PUT", "inputs", "refused", 3), TICK, TICK, TICK, DISCOVERY,
        answer("PUT", "inputs", "refused", 2), TICK, TICK, TICK),
    "reads-fail-every-way": story(
        answer("GET", "info", "timeout"), TICK, DISCOVERY, answer("GET", "zone", "cut"), TICK,
        answer("GET", "profiles", "garbage"), TICK, answer("GET", "led", "500", 4), TICK, TICK, TICK, TICK,
        DISCOVERY, TICK, TICK),
    "inputs-every-mode": story(
        ONLINE, inputs("AOIP", True), TICK, inputs("DIGITAL", False), TICK, answer("GET", "inputs", "garbage"),
        event("wakeup"), TICK, device("inputs", 1), answer("GET", "inputs", "A"), event("wakeup"), TICK,
        inputs("MIX", True), TICK),
    "volume-level-whole-numbers": story(
        answer("GET", "volume", "D"), ONLINE, OFFLINE, mute(True), DISCOVERY, TICK, TICK,
        answer("GET", "volume", "E"), event("wakeup"), TICK, mute(False), TICK),
    "volume-chosen-before-the-first-read": story(
        mute(True), volume(False, -20), TICK, TICK),
    "refused-after-choosing-again": story(
        ONLINE, volume(True, -40), answer("PUT", "volume", "400"), hold(1), TICK, volume(False, -30), TICK, TICK),
    "power-state-without-a-name": story(
        device_power_is("ECO"), answer("GET", "power", "A"), ONLINE, OFFLINE, DISCOVERY, TICK, power("active"), TICK),
    "unauthorized": story(
        ONLINE, answer("GET", "info", "401"), event("wakeup"), TICK, TICK, DISCOVERY, TICK, TICK),
    "refresh-fails-at-each-read": story(
        ONLINE, answer("GET", "id", "500"), event("wakeup"), TICK, answer("GET", "network", "500"), TICK,
        answer("GET", "features", "500"), TICK, answer("GET", "power", "500", 2), TICK, DISCOVERY, TICK,
        answer("GET", "inputs", "500"), event("wakeup"), TICK, answer("GET", "sensitivity", "500"), event("wakeup"), TICK,
        profile(1), answer("GET", "inputs", "500"), TICK,
        DISCOVERY, TICK, answer("GET", "delay", "500"), event("wakeup"), TICK, DISCOVERY, TICK, TICK),
    # Choices that wait for a read while the device is online ask for it.
    "waiting-choices-ask-for-a-read": story(
        ONLINE, device_power_is("STANDBY"), OFFLINE, DISCOVERY, answer("GET", "volume", "A"), TICK,
        sleep_one("threshold", -30), filter_edit(2, GAIN, g=-10), mute(True), TICK, device_power_is("ACTIVE"),
        event("wakeup"), TICK, TICK),
    "firmware-new-offer-during-an-upload": story(
        ONLINE, firmware("1.1.0"), hold(1), TICK, firmware("2.0.0"), TICK, DISCOVERY, TICK, TICK, DISCOVERY, TICK, TICK),
    "firmware-device-without-a-version": story(
        answer("GET", "info", "A"), ONLINE, firmware("1.0.0"), TICK),
    # Each setting's merge on its own: chosen while away and met by the read before its write;
    # chosen again while its write is on the wire, which the device then takes or refuses.
    "every-setting-chosen-while-away": story(
        ONLINE, OFFLINE, inputs("AUTO", True), delay(2.5), sensitivity(-6), profile(2), led(True, True, "blue", 40, 20),
        sleep_all(300, -40, 30), power("active"), DISCOVERY, TICK, TICK),
    "every-setting-chosen-again-in-flight": story(
        ONLINE, inputs("DIGITAL", True), hold(1), TICK, inputs("ANALOG", False), TICK,
        delay(2), hold(1), TICK, delay(3), TICK,
        power("standby"), hold(1), TICK, power("active"), TICK, TICK),
    "every-setting-refused-after-choosing-again": story(
        ONLINE, filter_edit(4, GAIN, g=6), answer("PUT", "filters", "400"), hold(1), TICK, filter_edit(4, GAIN, g=12), TICK,
        inputs("MIX", True), answer("PUT", "inputs", "400"), hold(1), TICK, inputs("AOIP", False), TICK,
        led(True, False, "red", 10, 10), answer("PUT", "led", "400"), hold(1), TICK, led(False, True, "green", 20, 20), TICK,
        sleep_one("sleepDelay", 900), answer("PUT", "iss", "400"), hold(1), TICK, sleep_one("threshold", -20), TICK,
        delay(5), answer("PUT", "delay", "400"), hold(1), TICK, delay(6), TICK,
        profile(1), answer("PUT", "profiles", "400"), hold(1), TICK, profile(2), TICK,
        power("standby"), answer("PUT", "power", "400"), hold(1), TICK, power("active"), TICK),
    "zone-moves-with-a-level-chosen": story(
        ONLINE, volume(True, -60), zone(2), TICK, device("zone", 0), event("wakeup"), volume(False, -10), TICK, TICK),

    # The registry's clock: a mute that waits for a level the refresh did not bring asks for a read
    # of the volume at the next tick; a refresh that failed on an answered read waits for its tick.
    "registry-tick-asks-the-read-a-mute-waits-for": story(
        ONLINE, OFFLINE, mute(True), answer("GET", "volume", "B"), DISCOVERY, TICK, TICK, REGISTRY_TICK, TICK),
    "refresh-failed-on-an-answer-waits-for-the-registry": story(
        ONLINE, OFFLINE, mute(True), DISCOVERY, answer("GET", "volume", "500"), TICK, TICK, TICK, REGISTRY_TICK, TICK,
        TICK),
    # A read of the full refresh fails until the device answers it again: the refresh goes on the
    # registry's clock, with its back-off.
    "refresh-read-fails-for-ever": story(
        ONLINE, always("GET", "led", "500"), event("wakeup"), TICK, TICK, TICK, rounds(6), always("GET", "led", "ok"),
        rounds(4)),
    # The read asked for a waiting mute fails in each way until it answers; a 404 drops the mute.
    **{f"read-asked-fails-for-ever-{kind}": story(
        ONLINE, OFFLINE, mute(True), answer("GET", "volume", "B"), DISCOVERY, TICK, TICK, always("GET", "volume", kind),
        rounds(6), always("GET", "volume", "ok"), rounds(5))
       for kind in ["500", "404", "refused", "timeout", "garbage", "cut"]},
    # Failing for ever, the read is asked at most every ten ticks of the registry's clock.
    "read-asked-backs-off-to-ten-ticks": story(
        ONLINE, OFFLINE, mute(True), answer("GET", "volume", "B"), DISCOVERY, TICK, TICK, always("GET", "volume", "500"),
        rounds(30), always("GET", "volume", "ok"), rounds(11)),
    "write-fails-for-ever": story(
        ONLINE, volume(False, -30), always("PUT", "volume", "500"), TICK, TICK, TICK, TICK, TICK,
        always("PUT", "volume", "ok"), DISCOVERY, TICK, TICK),

    # The device comes back in another zone while a read of its first refresh fails (each read
    # and each way once): the zone's choices made before wait for the zone and are then dropped.
    **{f"zone-return-{read}-fails-{kind}": story(
        ONLINE, OFFLINE, zone_volume("app", False, -30), zone_profile("app", 2), return_in_zone(2, read, kind), TICK,
        TICK, REGISTRY_TICK, TICK, TICK)
       for read, kind in [("id", "500"), ("id", "refused"), ("network", "garbage"), ("network", "503"),
                          ("zone", "404"), ("zone", "cut"), ("volume", "timeout")]},
    "zone-return-zone-read-fails-for-ever": story(
        ONLINE, OFFLINE, zone_mute("app", True), return_in_zone(3, "zone", "500", for_ever=True), TICK, rounds(6),
        always("GET", "zone", "ok"), rounds(3)),
    "zone-return-volume-read-fails-for-ever": story(
        ONLINE, OFFLINE, zone_volume("app", True, -45), return_in_zone(2, "volume", "garbage", for_ever=True), TICK,
        rounds(4), always("GET", "volume", "ok"), rounds(3)),
    # Back in the same zone: the choice goes once the zone has been read.
    "zone-return-same-zone-sends-the-choice": story(
        ONLINE, OFFLINE, zone_volume("app", True, -45), return_in_zone(1, "id", "500"), TICK, TICK, REGISTRY_TICK, TICK,
        TICK),

    # Zone choices: refused for a zone the device does not report, waiting for the zone before any
    # report and dropped when it reports another.
    "zone-choice-for-another-zone-is-refused": story(
        ONLINE, zone_volume(3, False, -20), zone_mute(2, True), zone_profile(0, 1), zone_volume("app", True, -50),
        zone_volume(None, False, -12), TICK),
    "zone-choice-before-any-report-waits-for-the-zone": story(
        device("zone", 2), zone_volume(1, False, -30), zone_profile(3, 2), ONLINE, TICK),
    # A zone row still lists a device that moved before the registry's next tick.
    "zone-row-with-a-stale-member-list": story(
        ONLINE, REGISTRY_TICK, zone_report(2), row_volume(1, False, -25), row_mute(1, True), row_recall(1, 3),
        REGISTRY_TICK, row_volume(2, True, -40), row_mute(2, False), TICK),
    # The move is read by the refresh whose turn the registry's tick brings; before a read the
    # device takes what the application last learnt it to be in.
    "zone-report-read-by-a-paced-refresh": story(
        ONLINE, REGISTRY_TICK, answer("GET", "led", "500"), event("wakeup"), TICK, zone_report(3, refresh=False),
        row_volume(1, False, -10), REGISTRY_TICK, row_volume(3, False, -10), TICK),
    "zone-move-not-read-yet": story(
        ONLINE, REGISTRY_TICK, zone_report(3, refresh=False), row_volume(1, False, -10), TICK, event("wakeup"), TICK,
        REGISTRY_TICK, row_volume(3, False, -10), TICK),
    # A zone whose device holds no level has none to send: not its placeholder, on a recall neither.
    "zone-row-never-sends-its-placeholder": story(
        device_level_is(1e39), ONLINE, REGISTRY_TICK, row(1, "ownLevel"), row_recall(1, 1), row_mute(1, True), TICK,
        device_level_is(-25.44), event("wakeup"), TICK, REGISTRY_TICK, row(1, "follow"), row(1, "ownLevel"), TICK),
    "zone-row-recall-sends-the-zone-level": story(
        ONLINE, REGISTRY_TICK, row_volume(1, False, -18), TICK, REGISTRY_TICK, row_recall(1, 2), TICK, TICK),
    # A zone row acts while the job's volume write is on the wire.
    "zone-row-acts-while-a-write-is-held": story(
        ONLINE, REGISTRY_TICK, volume(False, -30), hold(3), TICK, row_volume(1, True, -12), row_recall(1, 2),
        row_mute(1, False), TICK, TICK),
    "zone-row-assigns-the-device": story(
        ONLINE, REGISTRY_TICK, row_recall(2, 4), row(2, "assign"), TICK, REGISTRY_TICK, row_volume(2, False, -33), TICK),

    # A recall drops the audio edits before it that were not sent; those after it go after its
    # restore, over what the device restored.
    "recall-supersedes-the-edits-before-it": story(
        ONLINE, inputs("DIGITAL", True), delay(2), sensitivity(-3), filter_edit(3, GAIN, g=6), filter_edit(6, 0),
        profile(2), filter_edit(4, FREQUENCY, fc=5000), delay(4), TICK, TICK, TICK),
    "restore-replaces-the-audio-settings": story(
        ONLINE, restore_replaces_audio(True), profile(1), filter_edit(4, GAIN, g=-10), sensitivity(3),
        inputs("MIX", False), TICK, TICK, TICK),
    "restore-of-a-profile-the-device-stored": story(
        ONLINE, restore_replaces_audio(True), device("inputs", 1), device_filter_is(9, "LPS", 5000, 6, 0.707),
        device("delay", 20), store_audio(4), device("noFilter", 9), device("delay", 3), event("wakeup"), TICK,
        profile(4), filter_edit(9, Q, q=2), TICK, TICK, TICK),
    "restore-in-flight-with-edits-after-it": story(
        ONLINE, restore_replaces_audio(True), profile(2), hold(3), TICK, filter_edit(5, FREQUENCY, fc=500), delay(1),
        REGISTRY_TICK, TICK, TICK, TICK),
    "recall-refused-frees-the-edits-after-it": story(
        ONLINE, profile(5), filter_edit(2, GAIN, g=6), delay(3), TICK, TICK, TICK),
    "restore-fails-and-the-edits-wait": story(
        ONLINE, profile(1), delay(2), answer("PUT", "profiles", "500", 2), TICK, TICK, TICK, TICK),

    # A read answered 404 drops the changes waiting for it; an empty filter list is a report.
    "read-not-found-drops-the-waiting-mute": story(
        ONLINE, OFFLINE, mute(True), answer("GET", "volume", "404"), DISCOVERY, TICK, TICK),
    "read-not-found-drops-the-waiting-filter-edits": story(
        ONLINE, OFFLINE, filter_edit(2, GAIN, g=6), filter_edit(7, Q, q=4), answer("GET", "filters", "404"), DISCOVERY,
        TICK, TICK),
    "zone-read-not-found-drops-the-zone-choices": story(
        ONLINE, OFFLINE, zone_volume("app", False, -30), zone_profile("app", 1), answer("GET", "zone", "404"),
        DISCOVERY, TICK, TICK),
    "read-asked-not-found-drops-the-sleep-value": story(
        ONLINE, device_power_is("STANDBY"), OFFLINE, DISCOVERY, TICK, sleep_one("threshold", -30),
        answer("GET", "iss", "404"), REGISTRY_TICK, TICK),
    "empty-filter-list-is-a-report": story(
        ONLINE, OFFLINE, filter_edit(5, GAIN, g=6), filter_edit(0, FREQUENCY, fc=100), answer("GET", "filters", "E"),
        DISCOVERY, TICK, TICK),
}


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "settings")
    os.makedirs(folder, exist_ok=True)
    for name, data in STORIES.items():
        if len(data) > 600:
            sys.exit(f"{name}: {len(data)} bytes, more than the target reads")
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
