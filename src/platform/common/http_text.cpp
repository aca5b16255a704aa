// What both HTTP backends share: URL escaping, the host and scheme of a URL,
// and network errors in words.
#include <cstdio>
#include <string>

#include "platform/http.h"

namespace vt::platform {

// Works byte by byte, so a UTF-8 character becomes one escape per byte: "ä" (C3 A4) gives "%C3%A4"
// and a blank "%20". The percent sign itself is left alone, so escapes already in the URL survive
// and a second pass changes nothing.
std::string EscapeUrl(const std::string& url) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (const char ch : url) {
    // Where plain char is signed, bytes from 0x80 up are negative, and the shift below would index
    // before the start of kHex.
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool unsafe = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
                        c == '`' || c == '{' || c == '|' || c == '}';
    if (unsafe) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Only `text` is folded, so `prefix` must be given in lower case. A text shorter than the prefix
// does not match.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  size_t i = 0;
  for (; prefix[i] != 0; ++i) {
    if (i >= text.size() || Lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool IsHttpsUrl(const std::string& url) { return StartsWithNoCase(url, "https://"); }

std::string UrlHost(const std::string& url) {
  size_t at;
  if (StartsWithNoCase(url, "http://")) {
    at = 7;
  } else if (StartsWithNoCase(url, "https://")) {
    at = 8;
  } else {
    return {};
  }
  const size_t end = url.find_first_of("/?#", at);
  std::string authority = url.substr(at, end == std::string::npos ? std::string::npos : end - at);
  // User info goes before the port is looked for, because it may hold a colon of its own.
  if (const size_t user = authority.rfind('@'); user != std::string::npos) authority.erase(0, user + 1);
  std::string host;
  // An IPv6 literal is full of colons, so it ends at its bracket instead: "[::1]:80" gives
  // "[::1]", brackets kept. Without a closing bracket the whole rest is taken.
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    host = authority.substr(0, close == std::string::npos ? std::string::npos : close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  for (char& c : host) c = Lower(c);
  return host;
}

std::string NetErrorWords(ErrorCode code) {
  switch (code) {
    case neterr::Timeout: return "the server did not answer in time";
    case neterr::InvalidUrl: return "the address of the download is not valid";
    case neterr::UnrecognizedScheme: return "the address of the download is not an http or https address";
    case neterr::NameNotResolved: return "the server's name could not be found";
    case neterr::OperationCancelled: return "the download was cancelled";
    case neterr::CannotConnect: return "the server could not be reached";
    case neterr::ConnectionAborted: return "the connection broke off";
    case neterr::ConnectionReset: return "the connection was reset";
    case neterr::SecCertDateInvalid: return "the server's certificate has expired or is not yet valid";
    case neterr::SecCertCnInvalid: return "the server's certificate is made out for another host";
    case neterr::InvalidCa: return "the server's certificate is not issued by a trusted authority";
    case neterr::SecInvalidCert: return "the server's certificate is not valid";
    case neterr::SecCertRevoked: return "the server's certificate has been revoked";
    case neterr::SecureFailure: return "the secure connection to the server failed";
    case neterr::InvalidServerResponse: return "the server's answer was not usable";
    case neterr::RedirectFailed: return "the server's redirect could not be followed";
    default: break;
  }
  // A code without a sentence keeps its decimal number; with ten digits at most the text fits the
  // buffer.
  char text[48];
  std::snprintf(text, sizeof(text), "network error %u", unsigned(code));
  return text;
}

// An empty result means the redirect may be followed; otherwise it is the reason in words. The
// limit is reached as soon as `redirects` equals kMaxRedirects.
std::string RedirectRefusal(const std::string& from, const std::string& next, int redirects) {
  if (redirects >= kMaxRedirects) return "the server redirected more than " + std::to_string(kMaxRedirects) + " times";
  // `next` must be an absolute URL: a relative target such as "/a" has no host here and is refused
  // too.
  if (UrlHost(next).empty()) return "the server redirected to " + next + ", which is not an http or https address";
  // Data that was asked for over TLS never travels in the clear.
  if (IsHttpsUrl(from) && !IsHttpsUrl(next))
    return "the server redirected from https to http (" + next + "), which is refused";
  return "";
}

}  // namespace vt::platform
