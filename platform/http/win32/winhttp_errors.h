// Words for what WinHTTP reports, so that every failure of the update path's requests says what
// went wrong in terms a maintainer can act on.
#pragma once

#include <string>

#include "platform/http/win32/winhttp_handles.h"

namespace corvelle::http::winhttp {

// The certificate faults (WINHTTP_CALLBACK_STATUS_FLAG_*) `reported` by the status callback,
// with the one an error code names itself.
DWORD certificateFaults(DWORD error, DWORD reported);

bool isCertificateError(DWORD error);

// A request that failed before its response: `where` is "host:port"; a timeout after the request
// went out is the stall rule's.
std::string describeRequestFailure(DWORD error, DWORD faults, const std::string& host,
                                   const std::string& where, bool requestSent);

// A body that could not be read to its end.
std::string describeTransferFailure(DWORD error);

}  // namespace corvelle::http::winhttp
