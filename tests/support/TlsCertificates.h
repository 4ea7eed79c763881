#pragma once

// Certificates made at test time by the openssl command: a test authority,
// a server certificate it signed for "localhost", one it signed for another
// name ("mud.example.test"), a self-signed one for "localhost" (also renewed
// and expired with the same key), and another self-signed one with a new key,
// with their SHA-256 fingerprints as openssl prints them. The
// files live in a temporary folder for the object's life.

#include <array>
#include <cctype>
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
              Run("req -x509" + key + " -keyout " + Path("self.key") + " -out " + Path("self.pem") + name) &&
              // The self-signed certificate renewed with the same key, once
              // valid and once long expired, and one made with a new key.
              Run("req -x509 -key " + Path("self.key") + " -days 3 -set_serial 2 -out " + Path("renewed.pem") +
                  name) &&
              MakeExpired() &&
              Run("req -x509" + key + " -keyout " + Path("newkey.key") + " -out " + Path("newkey.pem") + name);
        if (ok_) {
            serverFingerprint_ = Fingerprint(Path("server.pem"));
            otherFingerprint_ = Fingerprint(Path("other.pem"));
            selfFingerprint_ = Fingerprint(Path("self.pem"));
            selfKeyFingerprint_ = KeyFingerprint(Path("self.pem"));
            newKeyFingerprint_ = KeyFingerprint(Path("newkey.pem"));
            ok_ = !serverFingerprint_.empty() && !otherFingerprint_.empty() && !selfFingerprint_.empty() &&
                  !selfKeyFingerprint_.empty() && !newKeyFingerprint_.empty() &&
                  KeyFingerprint(Path("renewed.pem")) == selfKeyFingerprint_ &&
                  KeyFingerprint(Path("expired.pem")) == selfKeyFingerprint_ &&
                  Fingerprint(Path("renewed.pem")) != selfFingerprint_;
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
    // SHA-256 of the self-signed certificate's public key (SubjectPublicKeyInfo).
    const std::string& SelfKeyFingerprint() const { return selfKeyFingerprint_; }
    // Self-signed for localhost with SelfKey(): renewed (another serial and
    // validity), and expired in 2020.
    std::string RenewedSelfCert() const { return Path("renewed.pem"); }
    std::string ExpiredSelfCert() const { return Path("expired.pem"); }
    // Self-signed for localhost with a key of its own.
    std::string NewKeyCert() const { return Path("newkey.pem"); }
    std::string NewKeyKey() const { return Path("newkey.key"); }
    const std::string& NewKeyFingerprint() const { return newKeyFingerprint_; }

private:
    std::string Path(const char* file) const { return dir_ + "/" + file; }

    static bool Run2(const std::string& command) { return std::system(command.c_str()) == 0; }
    static bool Run(const std::string& arguments)
    {
        return Run2(std::string(kOpenSSL) + " " + arguments + " >/dev/null 2>&1");
    }

    // openssl req cannot date a certificate in the past; openssl ca can,
    // with a configuration of its own.
    bool MakeExpired() const
    {
        const std::string config = Path("expired.cnf");
        if (FILE* file = std::fopen(config.c_str(), "w")) {
            std::fputs("[ca]\ndefault_ca = expired\n[expired]\ndatabase = index.txt\nnew_certs_dir = .\n"
                       "serial = serial.txt\ndefault_md = sha256\npolicy = any\ncopy_extensions = copy\n"
                       "[any]\ncommonName = supplied\n",
                       file);
            std::fclose(file);
        } else {
            return false;
        }
        return Run2("cd '" + dir_ + "' && : > index.txt && echo 01 > serial.txt") &&
               Run("req -new -key " + Path("self.key") + " -out " + Path("expired.csr") +
                   " -subj /CN=localhost -addext subjectAltName=DNS:localhost") &&
               Run2("cd '" + dir_ + "' && " + kOpenSSL + " ca -batch -notext -config expired.cnf -selfsign -keyfile "
                    "self.key -in expired.csr -startdate 20200101000000Z -enddate 20200102000000Z "
                    "-out expired.pem >/dev/null 2>&1");
    }

    // What a shell command prints, without the line end.
    static std::string Output(const std::string& command)
    {
        FILE* output = ::popen(command.c_str(), "r");
        if (output == nullptr)
            return "";
        std::string text;
        std::array<char, 256> buffer{};
        while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), output) != nullptr)
            text += buffer.data();
        ::pclose(output);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }

    // "AB:CD:..." from "sha256 Fingerprint=AB:CD:...".
    static std::string Fingerprint(const std::string& certificate)
    {
        const std::string text =
            Output(std::string(kOpenSSL) + " x509 -noout -fingerprint -sha256 -in " + certificate);
        const auto equals = text.find('=');
        return equals == std::string::npos ? "" : text.substr(equals + 1);
    }

    // "AB:CD:..." of the DER public key, from "SHA2-256(stdin)= ab:cd:...".
    static std::string KeyFingerprint(const std::string& certificate)
    {
        const std::string openssl = kOpenSSL;
        std::string text = Output(openssl + " x509 -noout -pubkey -in " + certificate + " | " + openssl +
                                  " pkey -pubin -outform der | " + openssl + " dgst -sha256 -c");
        const auto equals = text.find("= ");
        if (equals == std::string::npos)
            return "";
        text.erase(0, equals + 2);
        for (char& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text.size() == 95 ? text : "";
    }

    std::string dir_;
    bool ok_ = false;
    std::string serverFingerprint_;
    std::string otherFingerprint_;
    std::string selfFingerprint_;
    std::string selfKeyFingerprint_;
    std::string newKeyFingerprint_;
};

// One set of certificates for the whole test program: openssl takes a moment
// each time.
inline const TlsCertificates& Certificates()
{
    static const TlsCertificates certificates;
    return certificates;
}

}  // namespace testing_support
