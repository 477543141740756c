/*
 * Turns WinHTTP error codes and certificate fault flags into the sentences that end up in a failed
 * request's error. For a request that got no response, the caller first merges the error code into
 * the callback's flags with certificateFaults, then hands both to describeRequestFailure, which
 * settles certificate trouble before it looks at network errors. Failures while reading the body
 * go to describeTransferFailure instead. Nothing here keeps state.
 */
#include "platform/http/win32/winhttp_errors.h"

namespace corvelle::http::winhttp {
namespace {

// Only the first matching flag is reported, so the order of the tests is the order of priority: a
// wrong host name together with an expired date reads as the wrong host name alone. The general
// INVALID_CERT comes after the flags that name a precise cause.
std::string certificateFault(DWORD faults, const std::string& host) {
  const std::string certificate = "the certificate of " + host;
  if (faults & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) {
    return certificate + " does not name that host";
  }
  if (faults & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) {
    return certificate + " is not issued by a trusted authority";
  }
  if (faults & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
    return certificate + " has expired or is not valid yet";
  }
  if (faults & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) {
    return certificate + " has been revoked";
  }
  if (faults & WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE) {
    return certificate + " is not meant for a server";
  }
  if (faults & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) {
    return certificate + " is not valid";
  }
  if (faults & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED) {
    return certificate + " could not be checked for revocation";
  }
  return "the secure connection to " + host + " failed (fault flags " + std::to_string(faults) +
         ")";
}

}  // namespace

// Some systems name the certificate's fault in the error itself rather than in the callback.
DWORD certificateFaults(DWORD error, DWORD reported) {
  // The flag is added with OR, so what the callback reported survives: a date error on top of a
  // reported INVALID_CA returns both flags.
  switch (error) {
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return reported | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return reported | WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return reported | WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID;
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return reported | WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED;
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return reported | WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE;
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return reported | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT;
    default:
      return reported;
  }
}

bool isCertificateError(DWORD error) {
  // With 0 as the reported flags, the result is nonzero exactly when the switch above knows the
  // code. The two codes compared directly name no particular fault, so that switch would miss
  // them.
  return error == ERROR_WINHTTP_SECURE_FAILURE || certificateFaults(error, 0) != 0 ||
         error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR;
}

std::string describeRequestFailure(DWORD error, DWORD faults, const std::string& host,
                                   const std::string& where, bool requestSent) {
  if (isCertificateError(error)) {
    // Without this branch, certificateFault would fall through to its last line and print "fault
    // flags 0".
    if (faults == 0) {
      return "the secure connection to " + where + " failed: the certificate of " + host +
             " was refused, or the handshake failed (WinHTTP error " + std::to_string(error) + ")";
    }
    return certificateFault(faults, host);
  }
  switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the host name " + host + " could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "could not connect to " + where;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection to " + where + " was closed or reset";
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // Wine's form
      // The same timeout code covers both phases; requestSent tells waiting for an answer from
      // failing to connect.
      return requestSent ? "the transfer stalled" : "the connection to " + where + " timed out";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the answer of " + where + " is not valid HTTP";
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
      return "the answer of " + where + " has too many headers";
    default:
      return "the request to " + where + " failed (WinHTTP error " + std::to_string(error) + ")";
  }
}

std::string describeTransferFailure(DWORD error) {
  switch (error) {
    // Reading a body implies the request was sent, so a timeout needs no such distinction here.
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // Wine's form
      return "the transfer stalled";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was closed before the body ended";
    default:
      return "the body could not be read (WinHTTP error " + std::to_string(error) + ")";
  }
}

}  // namespace corvelle::http::winhttp
