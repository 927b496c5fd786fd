/*
 * Checks that ExceptionReport::guard returns true when its body returns, false when the body
 * throws anything, and logs one line per throw naming unit and line.
 */
#include "core/exceptionreport.h"
#include "support/loudspeakertestsupport.h"

#include <gtest/gtest.h>

TEST (ExceptionReport, ReportsAndLetsTheBodyFinish)
{
    testsupport::CapturingLogger log;
    EXPECT_TRUE (ExceptionReport::guard ("unit", 1, [] {}));
    EXPECT_FALSE (ExceptionReport::guard ("unit", 2, [] { throw std::runtime_error ("x"); }));
    EXPECT_FALSE (ExceptionReport::guard ("unit", 3, [] { throw 42; }));
    EXPECT_EQ (log.get(), juce::StringArray ({ "exception occurred in: unit at line 2", "exception occurred in: unit at line 3" }));
}
