/*
 * Gathers a subnegotiation's data across chunks, up to the cap, and starts afresh at each option
 * code or new session.
 */
#include "telnet/TelnetParser.h"

void TTelnetParser::Reset()
{
    State = tpsData;
    BeginSubnegotiation(0);
}

void TTelnetParser::BeginSubnegotiation(std::uint8_t option)
{
    subOption_ = option;
    subData_.clear();
    subDataOverflowed_ = false;
}

void TTelnetParser::AppendSubData(const char* bytes, std::size_t count)
{
    if (subDataOverflowed_)
        return;
    // The piece that would pass the cap is left out whole, as is all after it.
    if (subData_.size() + count > maxSubnegotiation_) {
        subDataOverflowed_ = true;
        return;
    }
    subData_.append(bytes, count);
}
