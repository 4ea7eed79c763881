/*
 * Gathers subnegotiation data across calls, up to kMaxSubnegotiation bytes; a run that would
 * exceed this leaves the whole subnegotiation unanswered.
 */
#include "engine/TelnetParser.h"

void TTelnetParser::Reset()
{
    State = tpsData;
    subOption_ = 0;
    subData_.clear();
    subDataOverflowed_ = false;
}

void TTelnetParser::AppendSubData(const char* bytes, std::size_t count)
{
    if (subDataOverflowed_)
        return;
    if (subData_.size() + count > kMaxSubnegotiation) {
        subDataOverflowed_ = true;
        return;
    }
    subData_.append(bytes, count);
}
