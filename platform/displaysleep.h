#pragma once

// Keeps the display awake while the session light is shown. At most one
// assertion is held: take() while one is held and release() while none is
// are no-ops. Neither call may keep the caller waiting on the platform's
// service, and a failure to keep the display awake is not reported.
class DisplaySleepAssertion
{
public:
    virtual ~DisplaySleepAssertion() = default;
    virtual void take() = 0;
    virtual void release() = 0;
    virtual bool isHeld() const = 0;
};
