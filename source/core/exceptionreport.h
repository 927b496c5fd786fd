#pragma once

#include <juce_core/juce_core.h>

#include <cxxabi.h>
#include <exception>
#include <utility>

// The one policy for exceptions that reach the edge of a pass, a job or a reader: each is handed
// to the application's exception hook, which writes "exception occurred in: <source> at line <n>";
// the thread-cancel unwind of a stopping thread always passes through.
namespace ExceptionReport
{
    // To the application's hook, or the same line straight to the log when no application runs
    // (tests, tools).
    void report (const std::exception* e, const char* source, int line);

    // Runs body. Returns true when it finished, false when it threw (the exception reported,
    // then told what it said: what() of a standard exception, nullptr for anything else).
    // The thread-cancel unwind carries no C++ object, so the handler that lets it pass binds
    // its reference to null; the sanitizer's null check is off here for that reason alone.
    template <typename Body, typename Told>
    __attribute__ ((no_sanitize ("undefined")))
    bool guard (const char* source, int line, Body&& body, Told&& told)
    {
        try
        {
            body();
            return true;
        }
        catch (abi::__forced_unwind&) { throw; }
        catch (const std::exception& e) { report (&e, source, line); told (e.what()); }
        catch (...)                     { report (nullptr, source, line); told (nullptr); }

        return false;
    }

    // The same, for a caller that needs only whether body finished.
    template <typename Body>
    bool guard (const char* source, int line, Body&& body)
    {
        return guard (source, line, std::forward<Body> (body), [] (const char*) {});
    }
}
