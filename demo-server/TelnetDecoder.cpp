#include "demo-server/TelnetDecoder.h"

#include <algorithm>
#include <cstring>

#include "demo-server/Telnet.h"

namespace demoserver {

void TTelnetDecoder::Feed(std::string_view bytes)
{
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p != end) {
        const unsigned char b = static_cast<unsigned char>(*p);
        switch (state_) {
        case TDecodeState::tdsData: {
            const void* iac = std::memchr(p, telnet::kIac, static_cast<std::size_t>(end - p));
            const char* stop = iac ? static_cast<const char*>(iac) : end;
            if (stop != p)
                sink_.OnData(std::string_view(p, static_cast<std::size_t>(stop - p)));
            if (!iac)
                return;
            p = stop + 1;
            state_ = TDecodeState::tdsCommand;
            break;
        }
        case TDecodeState::tdsCommand:
            ++p;
            switch (b) {
            case telnet::kIac:
                state_ = TDecodeState::tdsData;
                sink_.OnData(std::string_view("\xff", 1));
                break;
            case telnet::kWill:
            case telnet::kWont:
            case telnet::kDo:
            case telnet::kDont:
                verb_ = b;
                state_ = TDecodeState::tdsNegotiation;
                break;
            case telnet::kSb:
                state_ = TDecodeState::tdsSubOption;
                break;
            default:
                state_ = TDecodeState::tdsData;
                break;
            }
            break;
        case TDecodeState::tdsNegotiation:
            ++p;
            state_ = TDecodeState::tdsData;
            sink_.OnNegotiation(verb_, b);
            break;
        case TDecodeState::tdsSubOption:
            ++p;
            subOption_ = b;
            subData_.clear();
            state_ = TDecodeState::tdsSubData;
            break;
        case TDecodeState::tdsSubData: {
            const void* iac = std::memchr(p, telnet::kIac, static_cast<std::size_t>(end - p));
            const char* stop = iac ? static_cast<const char*>(iac) : end;
            AppendSubData(std::string_view(p, static_cast<std::size_t>(stop - p)));
            if (!iac)
                return;
            p = stop + 1;
            state_ = TDecodeState::tdsSubCommand;
            break;
        }
        case TDecodeState::tdsSubCommand:
            ++p;
            switch (b) {
            case telnet::kSe:
                state_ = TDecodeState::tdsData;
                sink_.OnSubnegotiation(subOption_, subData_);
                subData_.clear();
                break;
            case telnet::kIac:
                state_ = TDecodeState::tdsSubData;
                AppendSubData(std::string_view("\xff", 1));
                break;
            default:
                // A malformed subnegotiation is dropped unanswered.
                state_ = TDecodeState::tdsData;
                subData_.clear();
                break;
            }
            break;
        }
    }
}

void TTelnetDecoder::AppendSubData(std::string_view bytes)
{
    const std::size_t room = kMaxSubnegotiation - subData_.size();
    subData_.append(bytes.substr(0, std::min(room, bytes.size())));
}

}  // namespace demoserver
