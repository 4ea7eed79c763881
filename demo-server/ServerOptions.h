#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demoserver {

struct TServerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 4001;  // 0: any free port
    bool showUsage = false;

    // The arguments after the program name. Throws EDemoServerError on a bad one.
    static TServerOptions Parse(const std::vector<std::string>& args);
    static const char* Usage();
};

}  // namespace demoserver
