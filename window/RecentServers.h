#pragma once

#include <vector>

#include "engine/ServerAddress.h"
#include "window/Storage.h"

// The servers the player has reached, newest first, at most MaxServers: the
// config file "recent-servers", one link a line ("telnet://host:4001",
// "telnets://[::1]:992"). Read afresh on each call, so that a connect made
// by another client running at the same time is offered too.
class TRecentServers {
public:
    static constexpr int MaxServers = 20;

    // Failures are told through notices, which must outlive the list.
    explicit TRecentServers(TStorageNotices& notices);

    std::vector<TServerIdentity> Servers() const;
    // Puts server at the top; an earlier entry for it goes.
    void Add(const TServerIdentity& server) const;

    // The file's lines as servers; false when a line is not a link.
    static bool ReadLinks(const QByteArray& content, std::vector<TServerIdentity>& servers);

private:
    TStoredFile file_;
};
