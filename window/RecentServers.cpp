/*
 * Turns stored text into server identities and back, with ReadLinks as the one parser: it is the
 * check given to the stored file, it supplies Servers, and it tests a new entry before Add writes
 * it. No list is kept in memory between calls, so Add builds its change inside Update, from the
 * content handed to it there.
 */
#include "window/RecentServers.h"

#include <QByteArrayList>

#include <algorithm>

bool TRecentServers::ReadLinks(const QByteArray& content, std::vector<TServerIdentity>& servers)
{
    servers.clear();
    for (const QByteArray& line : content.split('\n')) {
        // The newline after the last link makes split yield a final empty piece.
        if (line.isEmpty())
            continue;
        // Links only: a plain host would lose its port.
        if (!line.startsWith("telnet://") && !line.startsWith("telnets://"))
            return false;
        try {
            const TServerAddress address = ParseServerAddress(line.toStdString());
            servers.push_back(IdentityOf(address, DefaultPort(address.Transport)));
        } catch (const EServerAddressError&) {
            // On failure servers still holds the links read before the bad line.
            return false;
        }
    }
    return true;
}

TRecentServers::TRecentServers(TStorageNotices& notices)
    : file_(notices, TStorePlace::Config, QStringLiteral("recent-servers"), QStringLiteral("the list of recent servers"),
            [](const QByteArray& content) {
                std::vector<TServerIdentity> servers;
                return ReadLinks(content, servers);
            })
{
}

std::vector<TServerIdentity> TRecentServers::Servers() const
{
    std::vector<TServerIdentity> servers;
    ReadLinks(file_.Read(), servers);
    return servers;
}

void TRecentServers::Add(const TServerIdentity& server) const
{
    // A host that a link cannot carry would make the whole file unreadable.
    std::vector<TServerIdentity> readBack;
    if (!ReadLinks(QByteArray::fromStdString(LinkOf(server)), readBack) || readBack.size() != 1 ||
        readBack.front() != server)
        return;
    file_.Update([&](const QByteArray& current) {
        std::vector<TServerIdentity> servers;
        ReadLinks(current, servers);
        servers.erase(std::remove(servers.begin(), servers.end(), server), servers.end());
        servers.insert(servers.begin(), server);
        // With 20 stored, a new server in front makes 21 and the last, the oldest, is cut. A known
        // server was erased first, so the count stays at 20.
        if (servers.size() > static_cast<std::size_t>(MaxServers))
            servers.resize(MaxServers);
        QByteArray content;
        for (const TServerIdentity& each : servers)
            content += QByteArray::fromStdString(LinkOf(each)) + '\n';
        return content;
    });
}
