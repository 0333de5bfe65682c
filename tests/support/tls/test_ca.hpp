#pragma once
// A certificate authority made at run time for loopback TLS peers: a fresh P-256 key and a
// self-signed CA certificate, issuing short-lived server certificates. Nothing is written to disk;
// clients trust it by adding certificate_pem() as an extra trust anchor.
#include <memory>
#include <string>
#include <vector>

namespace qb::standin {

struct IssuedCertificate {
  std::string certificate_pem;
  std::string private_key_pem;
};

class TestCa {
 public:
  explicit TestCa(const std::string& common_name = "Quillbrook Loopback Test CA");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& certificate_pem() const { return certificate_pem_; }

  // A server certificate whose subject alternative names are `names`: IP texts become IP entries,
  // everything else DNS entries. The default covers every loopback form a test uses.
  IssuedCertificate issue(const std::vector<std::string>& names = {"localhost", "127.0.0.1", "::1"}) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string certificate_pem_;
};

}  // namespace qb::standin
