#pragma once

// Certificates made at test time by the openssl command: a test authority,
// a server certificate it signed for "localhost", one it signed for another
// name ("mud.example.test"), and a self-signed one for "localhost", with their SHA-256 fingerprints as openssl prints them. The
// files live in a temporary folder for the object's life.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

inline const char* const kOpenSSL = "/usr/bin/openssl";

class TlsCertificates {
public:
    TlsCertificates()
    {
        char pattern[] = "/tmp/vorn-tls-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        dir_ = pattern;
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
        const std::string name = " -subj /CN=localhost -addext subjectAltName=DNS:localhost";
        ok_ = Run("req -x509" + key + " -keyout " + Path("ca.key") + " -out " + Path("ca.pem") +
                  " -subj '/CN=VORN Test CA' -addext basicConstraints=critical,CA:TRUE"
                  " -addext keyUsage=critical,keyCertSign") &&
              Run("req" + key + " -keyout " + Path("server.key") + " -out " + Path("server.csr") + name) &&
              Run("x509 -req -days 2 -in " + Path("server.csr") + " -CA " + Path("ca.pem") + " -CAkey " +
                  Path("ca.key") + " -CAcreateserial -copy_extensions copyall -out " + Path("server.pem")) &&
              Run("req" + key + " -keyout " + Path("other.key") + " -out " + Path("other.csr") +
                  " -subj /CN=mud.example.test -addext subjectAltName=DNS:mud.example.test") &&
              Run("x509 -req -days 2 -in " + Path("other.csr") + " -CA " + Path("ca.pem") + " -CAkey " +
                  Path("ca.key") + " -CAcreateserial -copy_extensions copyall -out " + Path("other.pem")) &&
              Run("req -x509" + key + " -keyout " + Path("self.key") + " -out " + Path("self.pem") + name);
        if (ok_) {
            serverFingerprint_ = Fingerprint(Path("server.pem"));
            otherFingerprint_ = Fingerprint(Path("other.pem"));
            selfFingerprint_ = Fingerprint(Path("self.pem"));
            ok_ = !serverFingerprint_.empty() && !otherFingerprint_.empty() && !selfFingerprint_.empty();
        }
    }
    ~TlsCertificates()
    {
        if (!dir_.empty())
            Run2("rm -rf '" + dir_ + "'");
    }
    TlsCertificates(const TlsCertificates&) = delete;
    TlsCertificates& operator=(const TlsCertificates&) = delete;

    // False when openssl is missing or failed.
    bool Ok() const { return ok_; }

    std::string CaFile() const { return Path("ca.pem"); }
    // Signed by the test authority, for localhost.
    std::string ServerCert() const { return Path("server.pem"); }
    std::string ServerKey() const { return Path("server.key"); }
    const std::string& ServerFingerprint() const { return serverFingerprint_; }
    // Signed by the test authority, for mud.example.test.
    std::string OtherCert() const { return Path("other.pem"); }
    std::string OtherKey() const { return Path("other.key"); }
    const std::string& OtherFingerprint() const { return otherFingerprint_; }
    // Self-signed, for localhost.
    std::string SelfCert() const { return Path("self.pem"); }
    std::string SelfKey() const { return Path("self.key"); }
    const std::string& SelfFingerprint() const { return selfFingerprint_; }

private:
    std::string Path(const char* file) const { return dir_ + "/" + file; }

    static bool Run2(const std::string& command) { return std::system(command.c_str()) == 0; }
    static bool Run(const std::string& arguments)
    {
        return Run2(std::string(kOpenSSL) + " " + arguments + " >/dev/null 2>&1");
    }

    // "AB:CD:..." from "sha256 Fingerprint=AB:CD:...".
    static std::string Fingerprint(const std::string& certificate)
    {
        const std::string command = std::string(kOpenSSL) + " x509 -noout -fingerprint -sha256 -in " + certificate;
        FILE* output = ::popen(command.c_str(), "r");
        if (output == nullptr)
            return "";
        std::string text;
        std::array<char, 256> buffer{};
        while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), output) != nullptr)
            text += buffer.data();
        ::pclose(output);
        const auto equals = text.find('=');
        if (equals == std::string::npos)
            return "";
        text.erase(0, equals + 1);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }

    std::string dir_;
    bool ok_ = false;
    std::string serverFingerprint_;
    std::string otherFingerprint_;
    std::string selfFingerprint_;
};

// One set of certificates for the whole test program: openssl takes a moment
// each time.
inline const TlsCertificates& Certificates()
{
    static const TlsCertificates certificates;
    return certificates;
}

}  // namespace testing_support
