#include "engine/TelnetParser.h"

#include <utility>

namespace {

// A subnegotiation longer than this is read to its end but neither kept nor
// answered: the only one answered is one byte long.
constexpr std::size_t kMaxSubData = 4096;

const TTelnetOptionRule* RuleFor(std::uint8_t option)
{
    for (const TTelnetOptionRule& rule : TelnetOptionPolicy) {
        if (rule.Option == option)
            return &rule;
    }
    return nullptr;
}

}  // namespace

TTelnetOptionAnswer TelnetAnswerTo(TIdTelnetParseState request, std::uint8_t option)
{
    const TTelnetOptionRule* rule = RuleFor(option);
    TTelnetOptionAnswer answer{telnet::WONT, rule && rule->ReportsEcho, tncEcho};
    switch (request) {
    case tpsWill:
        answer.Reply = rule && rule->ServerMay ? telnet::DO : telnet::DONT;
        answer.Status = tncNoLocalEcho;
        break;
    case tpsDo:
        answer.Reply = rule && rule->ClientWill ? telnet::WILL : telnet::WONT;
        answer.Status = tncLocalEcho;
        break;
    case tpsWont:
        answer.Reply = telnet::DONT;
        answer.Status = tncLocalEcho;
        break;
    default:  // tpsDont
        answer.Reply = telnet::WONT;
        answer.Status = tncEcho;
        break;
    }
    return answer;
}

void TTelnetParser::ThrowIfReplyFailed()
{
    if (std::exception_ptr failure = std::exchange(replyFailure_, nullptr))
        std::rethrow_exception(failure);
}

void TTelnetParser::Reset()
{
    State = tpsData;
    subData_.clear();
    subDataOverflowed_ = false;
    replyFailure_ = nullptr;
}

void TTelnetParser::AppendSubData(const char* bytes, std::size_t count)
{
    if (subDataOverflowed_)
        return;
    if (subData_.size() + count > kMaxSubData) {
        subDataOverflowed_ = true;
        return;
    }
    subData_.append(bytes, count);
}
