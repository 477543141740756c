// The extra CA certificate (PEM) that a test build trusts besides the system roots, for the web
// view and the update client. Empty in a release build, which trusts the system roots only.
#pragma once

#include <string_view>

namespace corvelle {

std::string_view testCaCertificate();
// The certificate the test build's local services show (PEM), issued by the CA above; empty in
// a release build and wherever no such certificate was given.
std::string_view testServerCertificate();

}  // namespace corvelle
