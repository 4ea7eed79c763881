#pragma once

#include "platform/Exception.h"

namespace demoserver {

// The server cannot start: a bad command line, or the address cannot be served.
VORN_DECLARE_EXCEPTION(EDemoServerError, Exception);

}  // namespace demoserver
