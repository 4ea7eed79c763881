/*
 * Checks the translation of errno values and resolver codes into Windows Sockets numbers, the
 * message built from such a number, and the exceptions that carry them. The first tests call the
 * conversion functions on fixed values, then one raises an error for real, and the last looks at
 * the class tree with dynamic_cast, since handlers that catch a base class depend on it.
 */
#include "platform/net/IdException.h"
#include "platform/net/IdSocketError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>

namespace {

// One errno value with the number and the full text expected for it. Texts are compared to the
// last character, so the space after "Operation would block." and the absent full stop after
// "Directory not empty" count. EPIPE and ESHUTDOWN share 10058, so the number does not lead back
// to one errno.
struct ErrnoCase {
    int errnoValue;
    int code;
    const char* message;
};

// What a player reads for the failures a connection actually meets.
const ErrnoCase kErrnoCases[] = {
    {ECONNREFUSED, 10061, "Socket Error # 10061\r\nConnection refused."},
    {ECONNRESET, 10054, "Socket Error # 10054\r\nConnection reset by peer."},
    {EPIPE, 10058, "Socket Error # 10058\r\nCannot send or receive after socket is closed."},
    {ESHUTDOWN, 10058, "Socket Error # 10058\r\nCannot send or receive after socket is closed."},
    {ECONNABORTED, 10053, "Socket Error # 10053\r\nSoftware caused connection abort."},
    {ETIMEDOUT, 10060, "Socket Error # 10060\r\nConnection timed out."},
    {ENETUNREACH, 10051, "Socket Error # 10051\r\nNetwork is unreachable."},
    {EHOSTUNREACH, 10065, "Socket Error # 10065\r\nNo route to host."},
    {EADDRINUSE, 10048, "Socket Error # 10048\r\nAddress already in use."},
    {EMFILE, 10024, "Socket Error # 10024\r\nToo many open files."},
    {EAGAIN, 10035, "Socket Error # 10035\r\nOperation would block. "},
    {ENOTEMPTY, 10066, "Socket Error # 10066\r\nDirectory not empty"},
    {EINTR, 10004, "Socket Error # 10004\r\nInterrupted system call."},
};

TEST(SocketError, ErrnoValuesGiveWindowsSocketsNumbersAndTexts)
{
    for (const ErrnoCase& c : kErrnoCases) {
        // Names the errno value in a failure message, as the loop runs many cases through the same
        // two checks.
        SCOPED_TRACE(c.errnoValue);
        EXPECT_EQ(WinsockErrorFromErrno(c.errnoValue), c.code);
        EXPECT_EQ(SocketErrorMessage(c.code), c.message);
    }
}

TEST(SocketError, ResolverCodes)
{
    EXPECT_EQ(WinsockErrorFromResolver(EAI_NONAME, 0), 11001);
    EXPECT_EQ(SocketErrorMessage(11001), "Socket Error # 11001\r\nHost not found.");
    EXPECT_EQ(WinsockErrorFromResolver(EAI_AGAIN, 0), 11002);
    // EAI_SYSTEM means that the cause is in errno, so the second argument decides: ECONNREFUSED
    // gives 10061. For the other codes it is 0 here.
    EXPECT_EQ(WinsockErrorFromResolver(EAI_SYSTEM, ECONNREFUSED), 10061);
}

TEST(SocketError, CodesWithoutTextKeepTheLineBreak)
{
    // A number without a text still gets the prefix and the line break, whether it comes from the
    // resolver (11002) or is unknown (12345).
    EXPECT_EQ(SocketErrorMessage(11002), "Socket Error # 11002\r\n");
    EXPECT_EQ(SocketErrorMessage(12345), "Socket Error # 12345\r\n");
}

TEST(SocketError, RaiseCarriesTheCode)
{
    try {
        RaiseSocketErrorFromErrno(ECONNREFUSED);
        // Reached only if the call returns, which would otherwise let the test pass without a
        // check.
        FAIL() << "nothing thrown";
    } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.LastError(), 10061);
        EXPECT_EQ(e.Message(), "Socket Error # 10061\r\nConnection refused.");
        EXPECT_STREQ(e.ClassName(), "EIdSocketError");
    }
}

TEST(SocketError, ExceptionTree)
{
    const EIdConnClosedGracefully closed(RSConnectionClosedGracefully);
    // A graceful close is a silent exception as well as an EIdException, so a handler for either
    // base catches it.
    EXPECT_NE(dynamic_cast<const EIdSilentException*>(&closed), nullptr);
    EXPECT_NE(dynamic_cast<const EIdException*>(&closed), nullptr);
    EXPECT_STREQ(closed.ClassName(), "EIdConnClosedGracefully");

    const EIdSocketError socketError(10061, "x");
    EXPECT_NE(dynamic_cast<const EIdException*>(&socketError), nullptr);

    const EIdConnectTimeout timeout(RSConnectTimeout);
    EXPECT_NE(dynamic_cast<const Exception*>(&timeout), nullptr);
    EXPECT_STREQ(timeout.ClassName(), "EIdConnectTimeout");
    EXPECT_EQ(timeout.Message(), "Connect timed out.");
}

}  // namespace
