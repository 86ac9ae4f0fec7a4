#include "input_events.h"

namespace
{

input_event event(int type, int code, int value, long sec, long usec)
{
    input_event ev{};
    ev.input_event_sec = sec;
    ev.input_event_usec = usec;
    ev.type = static_cast<__u16>(type);
    ev.code = static_cast<__u16>(code);
    ev.value = value;
    return ev;
}

} // namespace

input_event keyEvent(int code, int value, long sec, long usec)
{
    return event(EV_KEY, code, value, sec, usec);
}

input_event relEvent(int value, long sec, long usec)
{
    return event(EV_REL, REL_DIAL, value, sec, usec);
}

input_event synEvent(int code, long sec, long usec)
{
    return event(EV_SYN, code, 0, sec, usec);
}
