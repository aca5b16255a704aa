// Signs a setup file with Authenticode through osslsigncode. The signature
// goes into the image's certificate table, appended behind the container
// end, where the setup program never reads records.
#pragma once
#include <string>

namespace vt::build {

struct SignOptions {
  std::string key;           // a PKCS#12 file with the key and its certificate chain
  std::string password;      // its password; handed to the tool on its standard input only
  std::string tool = "osslsigncode";
  std::string timestampUrl;  // empty: no time stamp (reproducible signatures need none)
};

// Signs `path` in place; throws with the tool's own words when it fails.
// The password appears in no message and on no command line.
void SignSetupFile(const std::string& path, const SignOptions& options);

// The signing password: from the file named by VTBUILD_SIGN_PASSWORD_FILE,
// else from the variable VTBUILD_SIGN_PASSWORD; throws when neither is set.
std::string SigningPassword();

}  // namespace vt::build
