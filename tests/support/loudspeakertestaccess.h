#pragma once

// The test door of the loudspeaker, which names this struct its friend. It opens only what no
// public operation reaches: the write-back tick, and a mark set for the write-back job's own
// tests. Every other test acts through the public operations and checks what the simulated
// device received or what the screen shows.

#include "core/loudspeaker.h"

struct LoudspeakerTestAccess
{
    // The job's marks, as the loudspeaker lists them.
    using Mark = Loudspeaker::Mark;

    // One tick of the write-back timer, as the loudspeaker's own timer makes it: the job goes to
    // the pool when something is marked and the device may be sent to.
    static void writeBackTick (Loudspeaker& l) { l.timerCallback (Loudspeaker::writeBackTimer); }

    // Marks work for the next job, as a setter, a timer or the event parser would.
    static void setMark (Loudspeaker& l, Mark m) { l.mark (m).set(); }
};
