/*
 * Turns POSIX errno values and getaddrinfo() results into Windows Sockets numbers, and those
 * numbers into the text and the exception that callers see. One table maps errno to number, a
 * second maps number to text, so the number is what links them. An errno failure passes through
 * WinsockErrorFromErrno to RaiseSocketError, which builds the message and throws. Resolver results
 * go through a switch that falls back on the errno table for EAI_SYSTEM. There is no mutable
 * state, so any thread may call in.
 */
#include "platform/net/IdSocketError.h"

#include "platform/net/IdException.h"

#include <cerrno>
#include <netdb.h>

namespace {

// Two errno values may share a number (EACCES and EPERM both give 10013), so the mapping cannot be
// reversed.
struct ErrnoCode {
    int errnoValue;
    int code;
};

// errno values and the Windows Sockets numbers they stand for.
constexpr ErrnoCode kErrnoCodes[] = {
    {EINTR, 10004},         {EBADF, 10009},           {EACCES, 10013},
    {EPERM, 10013},         {EFAULT, 10014},          {EINVAL, 10022},
    {EMFILE, 10024},        {ENFILE, 10024},          {EAGAIN, 10035},
    {EINPROGRESS, 10036},   {EALREADY, 10037},        {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},  {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},   {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},    {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},    {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},   {ENETRESET, 10052},       {ECONNABORTED, 10053},
    {ECONNRESET, 10054},    {ENOBUFS, 10055},         {ENOMEM, 10055},
    {EISCONN, 10056},       {ENOTCONN, 10057},        {ESHUTDOWN, 10058},
    // A send on a socket whose sending side is shut down is what Windows
    // calls "cannot send after socket is closed".
    {EPIPE, 10058},         {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},  {ELOOP, 10062},           {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},     {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},
};

struct CodeText {
    int code;
    const char* text;
};

// Of the resolver's own numbers only 11001 has a text; 11002, 11003, 11004 and 10109 have none.
constexpr CodeText kTexts[] = {
    {10004, "Interrupted system call."},
    {10009, "Bad file number."},
    {10013, "Access denied."},
    {10014, "Bad address."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Operation would block. "},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported on socket."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Net dropped connection or reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Cannot send or receive after socket is closed."},
    {10059, "Too many references, cannot splice."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10062, "Too many levels of symbolic links."},
    {10063, "File name too long."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10066, "Directory not empty"},
    {11001, "Host not found."},
};

}  // namespace

int WinsockErrorFromErrno(int errnoValue)
{
    // The first match wins, so where a platform gives two errno names the same value, the earlier
    // row decides.
    for (const ErrnoCode& entry : kErrnoCodes) {
        if (entry.errnoValue == errnoValue)
            return entry.code;
    }
    // ENOENT, 2 on Linux, stays 2, and SocketErrorText then finds no text for it.
    return errnoValue;
}

// systemErrno is read for EAI_SYSTEM alone; the caller must save errno right after getaddrinfo(),
// before another call overwrites it.
int WinsockErrorFromResolver(int gaiError, int systemErrno)
{
    switch (gaiError) {
    case EAI_NONAME:
        return 11001;  // host not found
    case EAI_AGAIN:
        return 11002;  // non-authoritative host not found, try again
    case EAI_FAIL:
        return 11003;  // non-recoverable lookup failure
#ifdef EAI_NODATA
    // Not every netdb.h defines this code or the next one, hence the guards.
    case EAI_NODATA:
        return 11004;  // name known, no address
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return 11004;
#endif
    case EAI_FAMILY:
        return 10047;
    case EAI_SOCKTYPE:
        return 10044;
    case EAI_BADFLAGS:
        return 10022;
    case EAI_MEMORY:
        return 10055;
    case EAI_SERVICE:
        return 10109;  // class type not found
    case EAI_SYSTEM:
        return WinsockErrorFromErrno(systemErrno);
    // Resolver results are not errno values, so an unlisted one becomes a general lookup failure
    // instead of passing through as a number.
    default:
        return 11003;
    }
}

const char* SocketErrorText(int code)
{
    for (const CodeText& entry : kTexts) {
        if (entry.code == code)
            return entry.text;
    }
    // Empty rather than null, because SocketErrorMessage appends the result to a std::string,
    // which must not be given a null pointer.
    return "";
}

std::string SocketErrorMessage(int code)
{
    // A number without a text still gets the line break: 11002 gives "Socket Error # 11002\r\n"
    // and nothing after it.
    return "Socket Error # " + std::to_string(code) + "\r\n" + SocketErrorText(code);
}

void RaiseSocketError(int code)
{
    throw EIdSocketError(code, SocketErrorMessage(code));
}

// ECONNRESET, for example, is thrown as 10054.
void RaiseSocketErrorFromErrno(int errnoValue)
{
    RaiseSocketError(WinsockErrorFromErrno(errnoValue));
}
