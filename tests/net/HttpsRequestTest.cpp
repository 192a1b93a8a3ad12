// HTTPS requests against the local test server with certificates made by the
// openssl tool: unknown authorities accepted, wrong names and expired dates
// refused unless the description accepts invalid certificates, and client
// certificates taken from the user's certificate folder. curl confirms what
// each certificate is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/KelURI.h"
#include "net/HttpRequest.h"
#include "platform/HttpConnection.h"
#include "platform/LastError.h"
#include "tests/net/LocalHttpServer.h"
#include "tests/support/TestSupport.h"

namespace {

using Kel::Test::LocalHttpServer;

// good: 127.0.0.1 and localhost; other: another name; expired: right name,
// dates in the past; client: a client certificate with its key in one file.
const char kMakeCertificates[] = R"(set -e
cd "$1"
ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $ec -keyout good.key -out good.crt -days 2 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" 2>/dev/null
openssl req -x509 $ec -keyout other.key -out other.crt -days 2 -subj "/CN=other.example" \
  -addext "subjectAltName=DNS:other.example" 2>/dev/null
openssl req -new $ec -keyout expired.key -out expired.csr -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null
openssl x509 -req -in expired.csr -signkey expired.key -days -1 -copy_extensions copy \
  -out expired.crt 2>/dev/null
openssl req -x509 $ec -keyout client.key -out client.crt -days 2 \
  -subj "/O=Tallisk Test/CN=Test Player" 2>/dev/null
mkdir -p config/tallisk/certificates/MY
cat client.crt client.key > config/tallisk/certificates/MY/player.pem
cp good.crt config/tallisk/certificates/MY/no-key.pem
)";

class HttpsRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto r = Kel::Test::RunProgram({"sh", "-c", kMakeCertificates, "sh", certs_.Str()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Kel::Test::WriteFileBytes(root_.Path() / "one.txt", "secure body\n");
    setenv("XDG_CONFIG_HOME", (certs_.Path() / "config").c_str(), 1);
  }

  std::unique_ptr<LocalHttpServer> Serve(const std::string& name, const std::vector<std::string>& more = {}) {
    std::vector<std::string> flags = {"--tls", (certs_.Path() / (name + ".crt")).string(),
                                      (certs_.Path() / (name + ".key")).string()};
    flags.insert(flags.end(), more.begin(), more.end());
    return std::make_unique<LocalHttpServer>(root_.Path(), flags);
  }

  static KelURI Secure(const LocalHttpServer& server) {
    return KelURI("https://127.0.0.1:" + std::to_string(server.Port()) + "/one.txt", true);
  }

  // curl's exit code for the address with the given certificate as its only
  // trusted authority.
  int CurlWithAuthority(const KelURI& url, const std::string& name) {
    const auto r = Kel::Test::RunProgram({"curl", "-sS", "--noproxy", "*", "-o", "/dev/null", "--cacert",
                                          (certs_.Path() / (name + ".crt")).string(), url.ToString()});
    return r.exitCode;
  }

  Kel::Test::TempDir certs_;
  Kel::Test::TempDir root_;
};

TEST_F(HttpsRequestTest, CertificateChecksFollowTheDescription) {
  struct Case {
    const char* certificate;
    int curlExit;  // witness: 0 accepted, 60 refused
    uint32_t errorByDefault;  // 0: accepted with the default description
  };
  const Case cases[] = {
      {"good", 0, 0},
      {"other", 60, Kel::Sys::kInternetSecCertCnInvalid},
      {"expired", 60, Kel::Sys::kInternetSecCertDateInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.certificate);
    const auto server = Serve(c.certificate);
    const KelURI url = Secure(*server);
    EXPECT_EQ(CurlWithAuthority(url, c.certificate), c.curlExit);

    std::string body;
    bool sent = true;
    EXPECT_EQ(HttpGetString(url, body, sent), c.errorByDefault == 0);
    EXPECT_EQ(Kel::Sys::GetLastError(), c.errorByDefault);
    EXPECT_EQ(sent, c.errorByDefault == 0);

    HttpRequestDesc lenient;
    lenient.ignoreInvalidCertificate = true;
    EXPECT_TRUE(HttpGetString(url, body, sent, lenient));
    EXPECT_EQ(body, "secure body\n");
  }
}

TEST_F(HttpsRequestTest, ClientCertificateComesFromTheUsersFolderBySubject) {
  const auto server = Serve("good", {"--client-ca", (certs_.Path() / "client.crt").string()});
  const KelURI url = Secure(*server);
  std::string body;
  bool sent = false;

  HttpRequestDesc desc;
  desc.clientCertificate = "test player";  // part of the subject, any case
  EXPECT_TRUE(HttpGetString(url, body, sent, desc));
  EXPECT_EQ(body, "secure body\n");

  desc.clientCertificate = "Somebody Else";
  EXPECT_FALSE(HttpGetString(url, body, sent, desc));
  EXPECT_FALSE(sent);
  EXPECT_EQ(Kel::Sys::GetLastError(), Kel::Sys::kInternetClientAuthCertNeeded);

  // Without a certificate the server refuses the connection.
  EXPECT_FALSE(HttpGetString(url, body, sent));

  // Plain http never looks at the store, whatever the description names.
  LocalHttpServer plain(root_.Path());
  EXPECT_TRUE(HttpGetString(KelURI(plain.Url("/one.txt"), true), body, sent, desc));
}

}  // namespace
