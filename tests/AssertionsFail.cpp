// Makes JUCE's assertions, its leak detector's among them, fail the test that trips them. A build
// with assertions on (the sanitizer build) logs each one through JUCE's logger; this logger stops
// the process there, so the test fails with the assertion's file and line as its last words.

#include <juce_core/juce_core.h>

#include <cstdio>
#include <cstdlib>

namespace
{
struct FailOnAssertion final : juce::Logger
{
    FailOnAssertion() { juce::Logger::setCurrentLogger (this); }
    ~FailOnAssertion() override { juce::Logger::setCurrentLogger (nullptr); }

    void logMessage (const juce::String& message) override
    {
        std::fprintf (stderr, "%s\n", message.toRawUTF8());
        if (message.startsWith ("JUCE Assertion failure"))
            std::abort();
    }
};

// Built before main and destroyed after every function-local static, so it also hears the leak
// detector's report at exit.
FailOnAssertion failOnAssertion;
} // namespace

#if JUCE_DEBUG && JUCE_LOG_ASSERTIONS
#include <gtest/gtest.h>

TEST (Assertions, AFailedAssertionEndsTheTest)
{
    EXPECT_DEATH (jassertfalse, "JUCE Assertion failure");
}
#endif
