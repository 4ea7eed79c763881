/*
 * Picks the reply to each option request from TelnetOptionPolicy, and hands on a reply failure
 * that was kept while a chunk was parsed.
 */
#include "engine/TelnetNegotiator.h"

#include <utility>

namespace {

const TTelnetOptionRule* RuleFor(std::uint8_t option)
{
    for (const TTelnetOptionRule& rule : TelnetOptionPolicy) {
        if (rule.Option == option)
            return &rule;
    }
    return nullptr;
}

}  // namespace

TTelnetOptionAnswer TelnetAnswerTo(std::uint8_t verb, std::uint8_t option)
{
    const TTelnetOptionRule* rule = RuleFor(option);
    TTelnetOptionAnswer answer{telnet::WONT, rule && rule->ReportsEcho, tncEcho};
    // An option without a rule leaves rule null, so its WILL gets DONT and its DO gets WONT.
    switch (verb) {
    case telnet::WILL:
        answer.Reply = rule && rule->ServerMay ? telnet::DO : telnet::DONT;
        answer.Status = tncNoLocalEcho;
        break;
    case telnet::DO:
        answer.Reply = rule && rule->ClientWill ? telnet::WILL : telnet::WONT;
        answer.Status = tncLocalEcho;
        break;
    case telnet::WONT:
        answer.Reply = telnet::DONT;
        answer.Status = tncLocalEcho;
        break;
    default:  // DONT
        answer.Reply = telnet::WONT;
        answer.Status = tncEcho;
        break;
    }
    return answer;
}

void TTelnetNegotiator::ThrowIfReplyFailed()
{
    // The exchange empties replyFailure_ before the throw, so a second call does nothing and
    // OfferReply offers replies again.
    if (std::exception_ptr failure = std::exchange(replyFailure_, nullptr))
        std::rethrow_exception(failure);
}
