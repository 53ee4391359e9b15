/*
 * A throwaway test certificate authority that writes PEM files. The constructor makes a P-256 key
 * and a self-signed CA certificate, then writes it to dir/<name>-ca.pem. Issue makes a new P-256
 * key and a server certificate signed by that CA key, and writes both. Make builds every
 * certificate and draws from the shared serial counter; Write stores a certificate in dir_.
 */
#pragma once
// A throwaway certificate authority for tests of HTTPS: the certificates it
// issues are written as PEM files.
//
//   zu::test::Pki pki(dir, "test");                       // dir/test-ca.pem
//   auto issued = pki.Issue("good", {"team.localhost", "127.0.0.1"});  // .cert, .key
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zu::test {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// A throwaway certificate authority and the certificates it issues, written
// as PEM files.
class Pki {
 public:
  struct Issued {
    std::string cert;
    std::string key;
  };

  explicit Pki(std::filesystem::path dir, const std::string& name)
      : dir_(std::move(dir)), name_(name), key_(EVP_EC_gen("P-256"), EVP_PKEY_free), cert_(nullptr, X509_free) {
    // The null issuer makes this certificate self-signed, valid from an hour ago until a day from
    // now.
    cert_ = Make(name + " CA", {}, key_.get(), nullptr, true, -3600, 86400);
    certFile_ = Write(name + "-ca.pem", cert_.get());
  }

  const std::string& CertFile() const { return certFile_; }

  // A server certificate for the names (DNS or IP) valid from..until seconds from now.
  Issued Issue(const std::string& file, const std::vector<std::string>& names, long from = -3600, long until = 86400) {
    KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    // The first name becomes the subject CN, or "server" when no names are given; every name also
    // goes into the subject alternative names.
    CertPtr cert = Make(names.empty() ? "server" : names[0], names, key.get(), cert_.get(), false, from, until);
    Issued out{Write(file + ".pem", cert.get()), (dir_ / (file + "-key.pem")).string()};
    FILE* f = std::fopen(out.key.c_str(), "w");
    // The private key is written without a cipher, so it is unencrypted PEM.
    PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    return out;
  }

 private:
  CertPtr Make(const std::string& cn, const std::vector<std::string>& names, EVP_PKEY* key, X509* issuer, bool ca,
               long from, long until) {
    CertPtr cert(X509_new(), X509_free);
    // The version is zero-based, so 2 means an X.509 v3 certificate, which extensions need.
    X509_set_version(cert.get(), 2);
    // Serials stay distinct: the CA made in the constructor gets 1+1000=1001, and later
    // certificates get 2, 3 and so on.
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(++serial_ + (ca ? 1000 : 0)));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), from);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), until);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : subject);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context names the CA as issuer, or the certificate itself for the CA, so that extensions
    // such as "hash" can be resolved.
    X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    auto add = [&](int nid, const std::string& value) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
      ASSERT_NE(ext, nullptr) << value;
      X509_add_ext(cert.get(), ext, -1);
      X509_EXTENSION_free(ext);
    };
    add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    add(NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    add(NID_subject_key_identifier, "hash");
    if (!ca) {
      add(NID_ext_key_usage, "serverAuth");
      std::string san;
      for (const auto& n : names) {
        san += (san.empty() ? "" : ",") +
               std::string(n.find_first_not_of("0123456789.") == std::string::npos ? "IP:" : "DNS:") + n;
      }
      if (!san.empty()) add(NID_subject_alt_name, san);
    }
    // Issued certificates are signed with the CA key, and the CA with its own key.
    X509_sign(cert.get(), issuer != nullptr ? key_.get() : key, EVP_sha256());
    return cert;
  }

  std::string Write(const std::string& file, X509* cert) {
    std::string path = (dir_ / file).string();
    FILE* f = std::fopen(path.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    return path;
  }

  std::filesystem::path dir_;
  std::string name_;
  KeyPtr key_;
  CertPtr cert_;
  std::string certFile_;
  int serial_ = 0;
};

}  // namespace zu::test
